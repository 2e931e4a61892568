// The boot stick's start program, which the DOS kernel runs as its shell.
// With a job list PELLWICK.TXT on the stick it runs each line as the
// options of PELLWICK.EXE (plus -nr), logs each run to PELLWICK.LOG and,
// when all succeed, renames the list to PELLWICK.DON and restarts the board
// if the flash was changed. Without a list it prompts for options on
// standard input. Everything stays in the current folder, the stick's root.
#include <dos.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "DosJob.h"
#include "TunnelCreek.h"

namespace {

const char JOB_LIST[] = "PELLWICK.TXT";
const char JOBS_DONE[] = "PELLWICK.DON";
const char LOG[] = "PELLWICK.LOG";
const char TOOL[] = "PELLWICK.EXE";
const char NO_RESTART[] = "-nr";

// DOS hands a program at most 126 characters of command line.
const int COMMAND_TAIL_LIMIT = 126;
// Room for a line of any length up to that, so that a longer one is seen whole.
const int LINE_SIZE = 256;
const int MAX_JOBS = 64;
const int MAX_WORDS = COMMAND_TAIL_LIMIT / 2 + 2;
// The tool's output and the log's lines for one job take a few KB; a stick
// with less than this left may not hold them.
const unsigned long FREE_BYTES_NEEDED = 32768UL;
const int TEXT_SIZE = 512;

char jobs[MAX_JOBS][LINE_SIZE];
int jobCount;

// Appends `text` to the log and commits it; false when the stick refused it.
bool appendToLog(const char* text)
{
    const int log = open(LOG, O_WRONLY | O_CREAT | O_BINARY, S_IREAD | S_IWRITE);
    if (log < 0)
        return false;
    const unsigned size = static_cast<unsigned>(strlen(text));
    const bool written = lseek(log, 0, SEEK_END) >= 0 && write(log, text, size) == static_cast<int>(size);
    return commitAndClose(log) && written;
}

// One line on the screen and in the log.
void report(const char* line)
{
    printf("%s\n", line);
    char text[TEXT_SIZE + 2];
    sprintf(text, "%.*s\r\n", TEXT_SIZE - 1, line);
    if (!appendToLog(text))
        printf("%s cannot be written: the line above is not in it.\n", LOG);
    flushAllDisks();
}

// "2026-12-16 21:03:05 " when DOS keeps a date, "" when it only has the
// one it starts with (1980-01-01) for want of a clock.
void describeNow(char* text)
{
    struct dosdate_t date;
    struct dostime_t time;
    _dos_getdate(&date);
    _dos_gettime(&time);
    text[0] = '\0';
    if (date.year > 1980 || date.month > 1 || date.day > 1)
        sprintf(text, "%04u-%02u-%02u %02u:%02u:%02u ", date.year, date.month, date.day, time.hour, time.minute,
                time.second);
}

bool stickHasRoom()
{
    struct diskfree_t space;
    if (_dos_getdiskfree(0, &space) != 0)
        return false;
    const unsigned long clusterBytes =
        static_cast<unsigned long>(space.sectors_per_cluster) * space.bytes_per_sector;
    return static_cast<unsigned long>(space.avail_clusters) >= (FREE_BYTES_NEEDED + clusterBytes - 1) / clusterBytes;
}

// The characters DOS would get as the tool's command line: each word after a
// blank, then " -nr".
int commandTailLength(const char* line)
{
    char copy[LINE_SIZE];
    strcpy(copy, line);
    char* words[MAX_WORDS + 1];
    const int count = splitWords(copy, words, MAX_WORDS);
    int length = static_cast<int>(strlen(NO_RESTART)) + 1;
    for (int i = 0; i < count; ++i)
        length += static_cast<int>(strlen(words[i])) + 1;
    return length;
}

bool isBlank(const char* line)
{
    return line[strspn(line, " \t\r\n")] == '\0';
}

// Reads one line into `line` without its end; false at the end of the file.
// A line that does not fit is read to its end and marked `tooLong`.
bool readLine(FILE* in, char* line, bool& tooLong)
{
    if (fgets(line, LINE_SIZE, in) == NULL)
        return false;
    tooLong = strchr(line, '\n') == NULL && !feof(in);
    if (tooLong) {
        int c;
        do
            c = fgetc(in);
        while (c != '\n' && c != EOF);
    }
    line[strcspn(line, "\r\n")] = '\0';
    return true;
}

// "WHAT is too long: ..." into `text`.
void describeTooLong(char* text, const char* what)
{
    sprintf(text, "%s is too long: with \" %s\" added, DOS would get more than %d characters of command line.",
            what, NO_RESTART, COMMAND_TAIL_LIMIT);
}

// Reads the whole list and checks every line before any job runs. A list
// that fails gets one line on the screen and in the log.
bool loadJobList()
{
    char problem[TEXT_SIZE];
    problem[0] = '\0';
    jobCount = 0;
    FILE* list = fopen(JOB_LIST, "r");
    if (list != NULL) {
        int lineNumber = 0;
        char line[LINE_SIZE];
        bool tooLong = false;
        while (problem[0] == '\0' && readLine(list, line, tooLong)) {
            ++lineNumber;
            const int length = tooLong ? LINE_SIZE : commandTailLength(line);
            char where[32];
            sprintf(where, "Line %d of %s", lineNumber, JOB_LIST);
            if (length > COMMAND_TAIL_LIMIT)
                describeTooLong(problem, where);
            else if (isBlank(line))
                continue;
            else if (jobCount == MAX_JOBS)
                sprintf(problem, "%s holds more than %d jobs.", JOB_LIST, MAX_JOBS);
            else
                strcpy(jobs[jobCount++], line);
        }
        if (problem[0] == '\0' && ferror(list) != 0)
            sprintf(problem, "%s cannot be read.", JOB_LIST);
        fclose(list);
    } else {
        sprintf(problem, "%s cannot be read.", JOB_LIST);
    }
    if (problem[0] == '\0' && jobCount == 0)
        sprintf(problem, "%s holds no job.", JOB_LIST);
    if (problem[0] == '\0')
        return true;
    strcat(problem, " No job was run.");
    report(problem);
    return false;
}

// Copies what the log holds from `from` on to the screen.
void showLogFrom(long from)
{
    FILE* log = fopen(LOG, "rb");
    if (log == NULL || fseek(log, from, SEEK_SET) != 0) {
        if (log != NULL)
            fclose(log);
        return;
    }
    char chunk[TEXT_SIZE];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, log)) > 0)
        fwrite(chunk, 1, got, stdout);
    fclose(log);
    fflush(stdout);
}

const int NOT_STARTED = -1;
const int NOT_RUN = -2;

// Runs the tool with `options` and -nr, its output into the log after a line
// naming the command, then the exit code; shows all of it once the tool has
// ended. Returns the exit code, NOT_STARTED when DOS could not start the
// tool, or NOT_RUN when the stick has no room for the log; that is reported
// at once, followed by `notRun`.
int runTool(const char* title, const char* options, const char* notRun)
{
    char text[TEXT_SIZE];
    if (!stickHasRoom()) {
        sprintf(text, "%s: the stick is full; the output and the log need %lu bytes free. %s", title,
                FREE_BYTES_NEEDED, notRun);
        report(text);
        return NOT_RUN;
    }
    char when[32];
    describeNow(when);
    char heading[TEXT_SIZE];
    sprintf(heading, "=== %s%s: %s %s %s\r\n", when, title, TOOL, options, NO_RESTART);
    printf("%s (its output follows when it ends; do not power off meanwhile)\n", title);
    fflush(stdout);

    const int log = open(LOG, O_WRONLY | O_CREAT | O_BINARY, S_IREAD | S_IWRITE);
    const long start = log < 0 ? -1 : lseek(log, 0, SEEK_END);
    const unsigned headingSize = static_cast<unsigned>(strlen(heading));
    if (start < 0 || write(log, heading, headingSize) != static_cast<int>(headingSize)) {
        if (log >= 0)
            close(log);
        printf("%s: %s cannot be written. %s\n", title, LOG, notRun);
        return NOT_RUN;
    }

    char line[LINE_SIZE];
    strcpy(line, options);
    char* arguments[MAX_WORDS + 3];
    arguments[0] = const_cast<char*>(TOOL);
    const int count = splitWords(line, arguments + 1, MAX_WORDS);
    arguments[count + 1] = const_cast<char*>(NO_RESTART);
    arguments[count + 2] = NULL;
    const int status = runWithOutput(arguments, log, log);

    char ending[64];
    if (status < 0)
        sprintf(ending, "=== %s could not be started\r\n", TOOL);
    else
        sprintf(ending, "=== exit code %d\r\n", status);
    const unsigned endingSize = static_cast<unsigned>(strlen(ending));
    const bool logged = write(log, ending, endingSize) == static_cast<int>(endingSize);
    const bool committed = commitAndClose(log) && logged;
    flushAllDisks();
    showLogFrom(start);
    if (!committed)
        printf("%s may not hold all of this: the stick refused part of it.\n", LOG);
    return status < 0 ? NOT_STARTED : status;
}

// Notes whether the options change the flash, with the tool's own table.
void noteWhatItWrites(const char* options)
{
    char line[LINE_SIZE];
    strcpy(line, options);
    char* words[MAX_WORDS + 2];
    words[0] = const_cast<char*>(TOOL);
    const int count = splitWords(line, words + 1, MAX_WORDS) + 1;
    for (int i = 1; i < count; ++i)
        parse_option(&i, words, count);
}

// Restarts the board as the tool would have, when the flash was changed.
void finishAfterSuccess()
{
    if (!selected_options_write()) {
        printf("Done. Power the board off, or type more options below.\n");
        return;
    }
    restart_countdown();
    printf("\nThe board did not restart: power it off and on.\n");
}

void runJobList()
{
    if (!loadJobList())
        return;
    char text[TEXT_SIZE];
    for (int job = 0; job < jobCount; ++job) {
        char title[32];
        sprintf(title, "Job %d of %d", job + 1, jobCount);
        sprintf(text, "It was not run, nor were the jobs after it; %s stays on the stick.", JOB_LIST);
        const int status = runTool(title, jobs[job], text);
        if (status == NOT_RUN)
            return;
        if (status == NOT_STARTED) {
            sprintf(text, "%s could not be started: %s. The jobs after it were not run; %s stays on the stick.",
                    title, jobs[job], JOB_LIST);
            report(text);
            return;
        }
        if (status != 0) {
            sprintf(text, "%s failed with exit code %d: %s. The jobs after it were not run; %s stays on the stick.",
                    title, status, jobs[job], JOB_LIST);
            report(text);
            return;
        }
        noteWhatItWrites(jobs[job]);
    }
    remove(JOBS_DONE);
    if (rename(JOB_LIST, JOBS_DONE) != 0) {
        sprintf(text, "Every job succeeded, but %s could not be renamed to %s: remove it, or the next start runs "
                      "the jobs again.",
                JOB_LIST, JOBS_DONE);
        report(text);
        return;
    }
    sprintf(text, "Every job succeeded; %s is now %s, so the next start does not run them again.", JOB_LIST,
            JOBS_DONE);
    report(text);
    finishAfterSuccess();
}

void printUsage()
{
    printf("This stick dumps and programs the BIOS flash of the board it starts.\n"
           "\n"
           "Put a job list %s on it: the options of %s, one command line\n"
           "per line, for example\n"
           "    -db BACKUP.BIN\n"
           "    -ab NEW.BIN\n"
           "and start the board from the stick. The lines run in turn; their output and\n"
           "exit codes go to %s. When all succeed, the list is renamed to\n"
           "%s, and the board restarts if its flash was changed.\n"
           "\n"
           "Without a list, type the options here.\n",
           JOB_LIST, TOOL, LOG, JOBS_DONE);
}

// Reads options from standard input until its end. The console has none
// (Ctrl+Z is ignored there): as the shell, this program must not end.
void prompt()
{
    const bool console = isatty(fileno(stdin)) != 0;
    char line[LINE_SIZE];
    for (;;) {
        printf("\n%s ", TOOL);
        fflush(stdout);
        bool tooLong = false;
        if (!readLine(stdin, line, tooLong)) {
            if (!console)
                return;
            clearerr(stdin);
            continue;
        }
        if (!console)
            printf("%s\n", line);
        const int length = tooLong ? LINE_SIZE : commandTailLength(line);
        if (length > COMMAND_TAIL_LIMIT) {
            char problem[TEXT_SIZE];
            describeTooLong(problem, "The command");
            strcat(problem, " It was not run.");
            report(problem);
        } else if (!isBlank(line) && runTool("Command", line, "It was not run.") == 0) {
            option_factory();
            noteWhatItWrites(line);
            if (selected_options_write())
                finishAfterSuccess();
        }
    }
}

} // namespace

int main()
{
    printf("\nPellwick boot stick\n\n");
    option_factory();
    if (access(JOB_LIST, F_OK) == 0)
        runJobList();
    else
        printUsage();
    prompt();
    return 0;
}
