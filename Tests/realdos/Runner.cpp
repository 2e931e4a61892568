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
#include <i86.h>
#include <io.h>
#include <conio.h>
#include <process.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>

namespace {

const int MAX_ARGUMENTS = 16;
const int LINE_SIZE = 256;
const int NAME_SIZE = 16;
const unsigned DEBUG_EXIT_PORT = 0xF4;

// Splits `line` at blanks in place; the list ends with NULL.
int split(char* line, char* words[MAX_ARGUMENTS + 1])
{
    int count = 0;
    for (char* word = strtok(line, " \t\r\n"); word != NULL && count < MAX_ARGUMENTS; word = strtok(NULL, " \t\r\n"))
        words[count++] = word;
    words[count] = NULL;
    return count;
}

int create(const char* name, const char* extension)
{
    char path[NAME_SIZE + 4];
    sprintf(path, "%.8s.%s", name, extension);
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, S_IREAD | S_IWRITE);
}

void commitAndClose(int handle)
{
    _dos_commit(handle);
    close(handle);
}

// Handles 1 and 2 point at the job's files while it runs, and back afterwards.
int runJob(char* words[])
{
    const int out = create(words[0], "OUT");
    const int err = create(words[0], "ERR");
    if (out < 0 || err < 0)
        return -1;
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(out, 1);
    dup2(err, 2);
    const int status = spawnv(P_WAIT, words[1], words + 1);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    commitAndClose(out);
    commitAndClose(err);
    return status;
}

// DOS function 0Dh: every buffer of every drive goes to its disk.
void resetDisks()
{
    union REGS regs;
    regs.h.ah = 0x0D;
    int386(0x21, &regs, &regs);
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
        if (split(line, words) < 2)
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
    resetDisks();
    if (argc > 2 && strcmp(argv[2], "/POWEROFF") == 0)
        outp(DEBUG_EXIT_PORT, 0);
    return 0;
}
