#include "LogLines.h"

#include <string.h>

namespace {

// Two drawings of the same action differ only in their counts and bars.
bool isCount(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '-' || c == ' ' || c == '.';
}

bool sameAction(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t i = 0;
    size_t k = 0;
    for (;;) {
        while (i < aLength && isCount(a[i]))
            ++i;
        while (k < bLength && isCount(b[k]))
            ++k;
        if (i == aLength || k == bLength)
            return i == aLength && k == bLength;
        if (a[i++] != b[k++])
            return false;
    }
}

void emit(LogLines& lines, const char* text, size_t length)
{
    char line[LOG_LINE_SIZE];
    memcpy(line, text, length);
    line[length] = '\0';
    lines.sink(line, lines.context);
}

void emitShown(LogLines& lines)
{
    if (lines.shownLength > 0)
        emit(lines, lines.shown, lines.shownLength);
    lines.shownLength = 0;
}

// A carriage return: what was drawn stays on the screen until the next
// drawing replaces it; a drawing of another action ends the line before.
void redraw(LogLines& lines)
{
    if (lines.drawingLength == 0)
        return;
    if (!sameAction(lines.shown, lines.shownLength, lines.drawing, lines.drawingLength))
        emitShown(lines);
    memcpy(lines.shown, lines.drawing, lines.drawingLength);
    lines.shownLength = lines.drawingLength;
    lines.drawingLength = 0;
}

void endLine(LogLines& lines)
{
    if (lines.drawingLength == 0 && lines.shownLength == 0) {
        emit(lines, "", 0);
        return;
    }
    redraw(lines);
    emitShown(lines);
}

} // namespace

void log_lines_start(LogLines& lines, LogLineSink sink, void* context)
{
    lines.shownLength = 0;
    lines.drawingLength = 0;
    lines.sink = sink;
    lines.context = context;
}

void log_lines_add(LogLines& lines, const char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            endLine(lines);
        } else if (c == '\r') {
            redraw(lines);
        } else {
            if (lines.drawingLength == LOG_LINE_SIZE - 1)
                endLine(lines);
            lines.drawing[lines.drawingLength++] = c;
        }
    }
}

void log_lines_finish(LogLines& lines)
{
    if (lines.drawingLength > 0 || lines.shownLength > 0)
        endLine(lines);
}
