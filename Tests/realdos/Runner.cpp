// The test runner of the DOS machines (DOSBox, FreeDOS on QEMU): runs the
// jobs of a list one after the other, with each job's standard output and
// standard error in files of its own, records every exit status, makes all
// of it reach the disk and, when asked, powers the virtual PC off through
// QEMU's isa-debug-exit port. It can be the shell itself (CONFIG.SYS SHELL=).
//
//   RUNNER JOBS [/POWEROFF]
//
// A line of JOBS: NAME PROGRAM [ARGUMENT...]. The job's output goes to
// NAME.OUT and NAME.ERR, and "NAME STATUS MILLISECONDS" to RESULTS.TXT, all
// in the current folder; STATUS is -1 when the program could not be started,
// and the time counts in the BIOS timer's 55 ms steps.
#include <dos.h>
#include <fcntl.h>
#include <io.h>
#include <conio.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>

#include "DosJob.h"

namespace {

const int MAX_ARGUMENTS = 16;
const int LINE_SIZE = 256;
const int NAME_SIZE = 16;
const unsigned DEBUG_EXIT_PORT = 0xF4;

int create(const char* name, const char* extension)
{
    char path[NAME_SIZE + 4];
    sprintf(path, "%.8s.%s", name, extension);
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, S_IREAD | S_IWRITE);
}

// The job's standard output and error go to files of its own.
int runJob(char* words[])
{
    const int out = create(words[0], "OUT");
    const int err = create(words[0], "ERR");
    if (out < 0 || err < 0)
        return -1;
    const int status = runWithOutput(words + 1, out, err);
    commitAndClose(out);
    commitAndClose(err);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        printf("usage: RUNNER JOBS [/POWEROFF]\n");
        return 2;
    }
    FILE* jobs = fopen(argv[1], "r");
    FILE* results = fopen("RESULTS.TXT", "w");
    if (jobs == NULL || results == NULL) {
        printf("RUNNER: cannot open %s or RESULTS.TXT\n", argv[1]);
        return 2;
    }
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, jobs) != NULL) {
        char* words[MAX_ARGUMENTS + 1];
        if (splitWords(line, words, MAX_ARGUMENTS) < 2)
            continue;
        const clock_t started = clock();
        const int status = runJob(words);
        const long milliseconds = static_cast<long>((clock() - started) * 1000L / CLOCKS_PER_SEC);
        fprintf(results, "%s %d %ld\n", words[0], status, milliseconds);
    }
    fclose(jobs);
    fflush(results);
    _dos_commit(fileno(results));
    fclose(results);
    flushAllDisks();
    if (argc > 2 && strcmp(argv[2], "/POWEROFF") == 0)
        outp(DEBUG_EXIT_PORT, 0);
    return 0;
}
