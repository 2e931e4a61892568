// Running another DOS program from a DOS/32A program, with its output kept
// in a file, and making what was written reach the disk. Shared by the
// stick's start program and the tests' runner.
#ifndef PELLWICK_DOSJOB_H
#define PELLWICK_DOSJOB_H

// Splits `line` in place at blanks into at most `capacity` words; `words`
// (room for capacity + 1) ends with NULL. Returns the number of words.
int splitWords(char* line, char* words[], int capacity);

// Runs `arguments[0]` with `arguments` (ending with NULL), its standard
// output on the handle `output` and its standard error on `errors` (which may
// be the same), and waits for it. Handles 1 and 2 are ours again afterwards.
// Returns its exit status, or -1 when it could not be started.
int runWithOutput(char* const arguments[], int output, int errors);

// DOS function 68h, then close: the file's data and folder entry reach the disk.
bool commitAndClose(int handle);

// DOS function 0Dh: every buffer of every drive goes to its disk.
void flushAllDisks();

#endif
