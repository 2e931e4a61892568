// The job list runner: runs the tool once per line of a job list that stands
// in a folder beside the files it names, and keeps a log there. Used by the
// boot stick's start program, by pellwick-sim --jobs and by the network
// boot's pellwick-jobs; any program that runs job lists gives it a JobHooks
// table for what its system does its own way. Nothing is allocated; one list
// at a time.
//
// The folder's files (names fixed, 8.3 so that DOS takes them):
//   PELLWICK.TXT  the list: per line the tool's options, as on its command
//                 line; blank lines are skipped. ASCII, any line end.
//   PELLWICK.SUM  "HEX  NAME" lines as sha256sum writes them; when present,
//                 every input file of the list must match. Optional unless
//                 the system requires it (JobHooks::sumsRequired).
//   PELLWICK.LOG  appended to: the runner's lines, and per job a heading
//                 "=== [DATE TIME ]Job N of M: TOOL OPTIONS -nr", the tool's
//                 output with its live display reduced to one line per
//                 action (LogLines), and "=== exit code N". Lines end in CR LF.
//   PELLWICK.RES  the resume record: which list (by the SHA-256 of its
//                 bytes) and how many of its jobs finished; written to the
//                 disk before each job starts and after it ends. A record
//                 cut short carries no valid check line and is not taken:
//                 the list then starts from its first job, where the files
//                 of finished dumps are refused, never overwritten.
//   PELLWICK.DON  the list once every job finished.
//
// run_job_list() checks the whole list before any job runs: the options by
// the tool's own table, file names by the system's rule, that every input
// file exists (and matches PELLWICK.SUM), that no dump would overwrite a
// file and that no line both dumps and writes. Then it runs the jobs from
// the first one that has not finished, stops at the first that fails, and
// when all have finished renames the list and restarts the board once if a
// job of this start changed the flash. A system that keeps each job's
// results elsewhere does so in afterJob, and the list stops when it cannot.
//
// Files are opened with the C library on `folder` + name, and made durable
// through DurableFile; everything else the system does its own way goes
// through the hooks. Screen lines go to standard output.
#ifndef PELLWICK_JOBRUNNER_H
#define PELLWICK_JOBRUNNER_H

#include <stddef.h>

enum {
    JOB_LIST_MAX_JOBS = 64,
    JOB_NOT_STARTED = -1   // runJob: the tool could not be started
};

struct JobHooks {
    // The folder of the list and its files, ending with the system's
    // separator, or "" for the working folder.
    const char* folder;
    // "the stick", "the folder": where the files are, for the messages.
    const char* place;
    // The tool's name in the log's headings.
    const char* tool;
    // Shown on the screen before each job's heading, or NULL.
    const char* beforeJob;
    // The most characters of command line the system hands the tool (its
    // options with a blank before each, " -nr" included), 0 for no limit.
    int commandLineLimit;
    // NULL when the system can open `name` (relative to the folder), else
    // what is wrong and what to do, after the name in quotes, as in "is not
    // a name DOS can open: use ..." (dos_name_problem in JobList.h). May be
    // NULL: every name is taken.
    const char* (*nameProblem)(const char* name);
    // NULL when the folder has room for a job's output and log, else why
    // not, as in "the stick is full; ...". May be NULL.
    const char* (*roomProblem)();
    // Runs the tool with arguments[0] the tool, then the job's words, "-nr"
    // and NULL, in the folder; hands all it prints, as it comes or when it
    // ends, to job_output (and shows it on the screen). Returns the exit
    // code, or JOB_NOT_STARTED.
    int (*runJob)(char* const arguments[]);
    // Counts down and restarts the board; returns only when it did not.
    void (*restart)();
    // Whether a list without PELLWICK.SUM is refused.
    bool sumsRequired;
    // Called once each job that ran has ended and its log lines and the
    // resume record are on the disk. NULL when its results were kept, else
    // why not, as in "the upload program exited with code 1"; the list then
    // stops. May be NULL: nothing to do.
    const char* (*afterJob)();
};

enum JobListOutcome {
    JOBS_NO_LIST,     // no PELLWICK.TXT (a finished list is then mentioned)
    JOBS_REFUSED,     // a check failed: no job was run
    JOBS_FAILED,      // a job failed or could not run; the list stays
    JOBS_FINISHED     // every job has finished; the list is PELLWICK.DON
};

JobListOutcome run_job_list(const JobHooks& hooks);

// Runs one command typed by hand as a job, logged like one ("Command");
// returns its exit code, JOB_NOT_STARTED, or JOB_NOT_RUN when the folder
// has no room or the log cannot be written (said on the screen).
enum { JOB_NOT_RUN = -2 };
int run_job_command(const JobHooks& hooks, const char* options);

// Where runJob hands what the tool printed.
void job_output(const char* bytes, size_t size);

// Whether the options of a job, as the tool's table reads them, change the
// flash.
bool job_writes(const char* options);

// One line on the screen and in the log.
void job_report(const JobHooks& hooks, const char* line);

#endif
