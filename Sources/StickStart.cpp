// The boot stick's start program, which the DOS kernel runs as its shell.
// With a job list PELLWICK.TXT on the stick it runs the list through the job
// runner, each job as PELLWICK.EXE with its options (plus -nr). Without a
// list it prompts for options on standard input. Everything stays in the
// current folder, the stick's root.
#include <dos.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "DosJob.h"
#include "JobList.h"
#include "JobRunner.h"
#include "TunnelCreek.h"

namespace {

const char TOOL[] = "PELLWICK.EXE";
// Where the tool's output waits until it has ended, for the log and the screen.
const char OUTPUT[] = "PELLWICK.OUT";

// DOS hands a program at most 126 characters of command line.
const int COMMAND_TAIL_LIMIT = 126;
// The tool's output and the log's lines for one job take a few KB; a stick
// with less than this left may not hold them.
const unsigned long FREE_BYTES_NEEDED = 32768UL;
const int LINE_SIZE = 256;

const char* stickFull()
{
    static char text[96];
    struct diskfree_t space;
    if (_dos_getdiskfree(0, &space) == 0) {
        const unsigned long clusterBytes =
            static_cast<unsigned long>(space.sectors_per_cluster) * space.bytes_per_sector;
        if (static_cast<unsigned long>(space.avail_clusters) >=
            (FREE_BYTES_NEEDED + clusterBytes - 1) / clusterBytes)
            return NULL;
    }
    sprintf(text, "the stick is full; the output and the log need %lu bytes free.", FREE_BYTES_NEEDED);
    return text;
}

// Hands what the tool wrote into OUTPUT to the log and shows it.
void passOutputOn()
{
    FILE* output = fopen(OUTPUT, "rb");
    if (output == NULL)
        return;
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, output)) > 0) {
        job_output(chunk, got);
        fwrite(chunk, 1, got, stdout);
    }
    fclose(output);
    fflush(stdout);
}

int runTool(char* const arguments[])
{
    const int output = open(OUTPUT, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, S_IREAD | S_IWRITE);
    if (output < 0)
        return JOB_NOT_STARTED;
    const int status = runWithOutput(arguments, output, output);
    commitAndClose(output);
    passOutputOn();
    remove(OUTPUT);
    flushAllDisks();
    return status < 0 ? JOB_NOT_STARTED : status;
}

void restartBoard()
{
    restart_countdown();
    printf("\nThe board did not restart: power it off and on.\n");
}

const JobHooks stickHooks = {
    "",
    "the stick",
    TOOL,
    "(its output follows when it ends; do not power off meanwhile)",
    COMMAND_TAIL_LIMIT,
    dos_name_problem,
    stickFull,
    runTool,
    restartBoard,
    false,
    NULL,
};

void printUsage()
{
    printf("This stick dumps and programs the BIOS flash of the board it starts.\n"
           "\n"
           "Put a job list %s on it: the options of %s, one command line\n"
           "per line, for example\n"
           "    -db BACKUP.BIN\n"
           "    -ab NEW.BIN\n"
           "and start the board from the stick. The list is checked whole first, then the\n"
           "lines run in turn; their output and exit codes go to PELLWICK.LOG. A start\n"
           "after a failure goes on with the job that did not finish. When all succeed,\n"
           "the list is renamed to PELLWICK.DON, and the board restarts if its flash was\n"
           "changed.\n"
           "\n"
           "Without a list, type the options here.\n",
           JOB_LIST, TOOL);
}

// Reads one line into `line` without its end; false at the end of the file.
// A line that does not fit is read to its end and cut.
bool readLine(FILE* in, char* line)
{
    if (fgets(line, LINE_SIZE, in) == NULL)
        return false;
    if (strchr(line, '\n') == NULL && !feof(in)) {
        int c;
        do
            c = fgetc(in);
        while (c != '\n' && c != EOF);
    }
    line[strcspn(line, "\r\n")] = '\0';
    return true;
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
        if (!readLine(stdin, line)) {
            if (!console)
                return;
            clearerr(stdin);
            continue;
        }
        if (!console)
            printf("%s\n", line);
        if (line[strspn(line, " \t")] != '\0' && run_job_command(stickHooks, line) == 0 && job_writes(line))
            restartBoard();
    }
}

} // namespace

int main()
{
    printf("\nPellwick boot stick\n\n");
    if (run_job_list(stickHooks) == JOBS_NO_LIST)
        printUsage();
    prompt();
    return 0;
}
