// The tool's output as lines for a log: the screen's live display, which
// redraws one line after a carriage return, becomes one line per action with
// the state it was last drawn in. The other lines pass as printed.
#ifndef PELLWICK_LOGLINES_H
#define PELLWICK_LOGLINES_H

#include <stddef.h>

// Longer lines are cut into pieces of this length less one.
enum { LOG_LINE_SIZE = 512 };

typedef void (*LogLineSink)(const char* line, void* context);

struct LogLines {
    char shown[LOG_LINE_SIZE];     // the last redrawn state, not yet logged
    size_t shownLength;
    char drawing[LOG_LINE_SIZE];   // what has been drawn since the last carriage return
    size_t drawingLength;
    LogLineSink sink;
    void* context;
};

void log_lines_start(LogLines& lines, LogLineSink sink, void* context);
// Hands each line that is complete, without its end, to the sink.
void log_lines_add(LogLines& lines, const char* bytes, size_t size);
// The last line, when the output did not end with one.
void log_lines_finish(LogLines& lines);

#endif
