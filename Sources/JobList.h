// The job list as read from its file and checked whole, for the job runner:
// the lines, the options by the tool's own table, the file names, the
// never-overwrite rule and the checksums.
#ifndef PELLWICK_JOBLIST_H
#define PELLWICK_JOBLIST_H

#include <stddef.h>

#include "JobRunner.h"
#include "Options.h"
#include "Sha256.h"

enum {
    JOB_LINE_SIZE = 256,
    JOB_TEXT_SIZE = 512,   // a message
    JOB_PATH_SIZE = 1024,
    JOB_MAX_WORDS = JOB_LINE_SIZE / 2 + 1
};

extern const char JOB_LIST[];        // "PELLWICK.TXT"
extern const char JOB_SUMS[];        // "PELLWICK.SUM"
extern const char NO_RESTART[];      // "-nr"

struct Job {
    char options[JOB_LINE_SIZE];
    int lineNumber;
    bool writes;
};

struct JobList {
    Job jobs[JOB_LIST_MAX_JOBS];
    int count;
    char key[SHA256_HEX_SIZE + 1];   // the SHA-256 of the list's bytes
};

extern JobList jobList;

// `folder` + `name` into `path`; false when it does not fit.
bool job_path(const JobHooks& hooks, const char* name, char* path);
bool job_file_exists(const JobHooks& hooks, const char* name);

// Splits `line` in place at blanks into at most `capacity` words; `words`
// (room for capacity + 1) ends with NULL. Returns the number of words.
int split_job_words(char* line, char* words[], int capacity);

// The characters of command line the tool gets for `options`: each word
// after a blank, then " -nr".
int command_line_length(const char* options);
// "WHAT is too long: ..." into `text`.
void describe_too_long(char* text, const char* what, int limit);

// Reads the list into jobList. False, with the reason in `problem`, for a
// list that cannot be read, is too large, holds no job, or a line that is
// too long or not plain ASCII.
bool job_list_load(const JobHooks& hooks, char* problem);

// Checks every job's options and files; the first `finished` jobs have run
// in an earlier start, so their dumps are theirs, and so is that of the
// next job when `resumed` (it was cut short). False with the first problem.
bool job_list_check(const JobHooks& hooks, int finished, bool resumed, char* problem);

struct JobFileUse {
    const option* opt;   // the option that reads the file or dumps onto it
    const char* name;
};

// The options of `copy`, a line that job_list_check took, that name a file,
// in order, and the file of each; `copy` is split in place and the names
// point into it. Returns how many, at most `capacity`.
int job_file_uses(char* copy, JobFileUse uses[], int capacity);

// Checks every input file against PELLWICK.SUM. False with the first
// problem; `note` says whether the files were checked.
bool job_list_check_sums(const JobHooks& hooks, int finished, char* problem, char* note);

// The DOS rule for names: at most 8 characters, a dot and 3 more, of the
// characters DOS takes; folders separated by a backslash.
const char* dos_name_problem(const char* name);

#endif
