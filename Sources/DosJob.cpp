#include "DosJob.h"

#include <dos.h>
#include <i86.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <string.h>

int splitWords(char* line, char* words[], int capacity)
{
    int count = 0;
    for (char* word = strtok(line, " \t\r\n"); word != NULL && count < capacity; word = strtok(NULL, " \t\r\n"))
        words[count++] = word;
    words[count] = NULL;
    return count;
}

int runWithOutput(char* const arguments[], int output, int errors)
{
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(output, 1);
    dup2(errors, 2);
    const int status = spawnv(P_WAIT, arguments[0], arguments);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    return status;
}

bool commitAndClose(int handle)
{
    const bool committed = _dos_commit(handle) == 0;
    return close(handle) == 0 && committed;
}

void flushAllDisks()
{
    union REGS regs;
    regs.h.ah = 0x0D;
    int386(0x21, &regs, &regs);
}
