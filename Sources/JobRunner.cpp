#include "JobRunner.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "DurableFile.h"
#include "JobList.h"
#include "LogLines.h"
#include "Options.h"
#include "Sha256.h"

namespace {

const char JOBS_DONE[] = "PELLWICK.DON";
const char LOG[] = "PELLWICK.LOG";
const char RESUME[] = "PELLWICK.RES";

FILE* jobLog;   // open while a job runs
LogLines jobLines;

FILE* openLog(const JobHooks& hooks)
{
    char path[JOB_PATH_SIZE];
    return job_path(hooks, LOG, path) ? fopen(path, "ab") : NULL;
}

bool closeLog(FILE* log)
{
    const bool durable = makeFileDurable(log);
    return fclose(log) == 0 && durable;
}

bool writeLogLine(FILE* log, const char* line)
{
    return fputs(line, log) >= 0 && fputs("\r\n", log) >= 0;
}

void logJobLine(const char* line, void*)
{
    if (jobLog != NULL)
        writeLogLine(jobLog, line);
}

// "2026-12-16 21:03:05 " when the system keeps a date; "" when it only has
// the one DOS starts with (1980-01-01) for want of a clock.
void describeNow(char* text)
{
    text[0] = '\0';
    const time_t now = time(NULL);
    const struct tm* local = localtime(&now);
    if (local == NULL || (local->tm_year <= 80 && local->tm_mon == 0 && local->tm_mday == 1))
        return;
    sprintf(text, "%04d-%02d-%02d %02d:%02d:%02d ", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
            local->tm_hour, local->tm_min, local->tm_sec);
}

// ---- the resume record ----

// "list KEY\r\nfinished N\r\n" and a line with the SHA-256 of those two, so
// that a record cut short is never taken for one.
void describeRecord(char* text, const char* key, int finished)
{
    sprintf(text, "list %s\r\nfinished %d\r\n", key, finished);
}

void appendCheck(char* text)
{
    Sha256 hash;
    sha256_start(hash);
    sha256_add(hash, text, strlen(text));
    char hex[SHA256_HEX_SIZE + 1];
    sha256_finish(hash, hex);
    sprintf(text + strlen(text), "check %s\r\n", hex);
}

bool writeRecord(const JobHooks& hooks, int finished)
{
    char text[3 * SHA256_HEX_SIZE];
    describeRecord(text, jobList.key, finished);
    appendCheck(text);
    char path[JOB_PATH_SIZE];
    FILE* out = job_path(hooks, RESUME, path) ? fopen(path, "wb") : NULL;
    if (out == NULL)
        return false;
    const bool written = fputs(text, out) >= 0 && makeFileDurable(out);
    return fclose(out) == 0 && written && makeFolderDurable(hooks.folder);
}

// How many jobs of this list finished in earlier starts; -1 when the record
// is for another list, damaged, or not there.
int readRecord(const JobHooks& hooks)
{
    char path[JOB_PATH_SIZE];
    FILE* in = job_path(hooks, RESUME, path) ? fopen(path, "rb") : NULL;
    if (in == NULL)
        return -1;
    char text[3 * SHA256_HEX_SIZE + 1];
    const size_t length = fread(text, 1, sizeof text - 1, in);
    fclose(in);
    text[length] = '\0';
    for (int finished = 0; finished <= jobList.count; ++finished) {
        char expected[3 * SHA256_HEX_SIZE];
        describeRecord(expected, jobList.key, finished);
        appendCheck(expected);
        if (strcmp(text, expected) == 0)
            return finished;
    }
    return -1;
}

// Also a list that cannot be opened, so that it is named.
bool namePresent(const JobHooks& hooks, const char* name)
{
    char path[JOB_PATH_SIZE];
    struct stat info;
    return job_path(hooks, name, path) && stat(path, &info) == 0;
}

void removeFile(const JobHooks& hooks, const char* name)
{
    char path[JOB_PATH_SIZE];
    if (job_path(hooks, name, path))
        remove(path);
}

// ---- running ----

// False, said on the screen and in the log, when the folder has no room
// for a job; `notRun` ends the line.
bool haveRoom(const JobHooks& hooks, const char* title, const char* notRun)
{
    const char* full = hooks.roomProblem != NULL ? hooks.roomProblem() : NULL;
    if (full == NULL)
        return true;
    char text[JOB_TEXT_SIZE];
    sprintf(text, "%.31s: %.200s %.250s", title, full, notRun);
    job_report(hooks, text);
    return false;
}

// Runs one job: its heading, the tool's output and exit code in the log.
int runOne(const JobHooks& hooks, const char* title, const char* options, const char* notRun)
{
    char text[JOB_TEXT_SIZE];
    jobLog = openLog(hooks);
    char when[80];
    describeNow(when);
    sprintf(text, "=== %s%s: %s %s %s", when, title, hooks.tool, options, NO_RESTART);
    if (jobLog == NULL || !writeLogLine(jobLog, text) || fflush(jobLog) != 0) {
        if (jobLog != NULL)
            fclose(jobLog);
        jobLog = NULL;
        printf("%s: %s cannot be written. %s\n", title, LOG, notRun);
        return JOB_NOT_RUN;
    }
    if (hooks.beforeJob != NULL)
        printf("%s\n", hooks.beforeJob);
    printf("%s\n", text);
    fflush(stdout);

    char line[JOB_LINE_SIZE];
    strcpy(line, options);
    char* arguments[JOB_MAX_WORDS + 3];
    arguments[0] = const_cast<char*>(hooks.tool);
    const int count = split_job_words(line, arguments + 1, JOB_MAX_WORDS);
    arguments[count + 1] = const_cast<char*>(NO_RESTART);
    arguments[count + 2] = NULL;
    log_lines_start(jobLines, logJobLine, NULL);
    const int status = hooks.runJob(arguments);
    log_lines_finish(jobLines);

    if (status == JOB_NOT_STARTED)
        sprintf(text, "=== %s could not be started", hooks.tool);
    else
        sprintf(text, "=== exit code %d", status);
    const bool logged = writeLogLine(jobLog, text);
    const bool closed = closeLog(jobLog) && logged;
    jobLog = NULL;
    if (!closed)
        printf("%s may not hold all of this: %s refused part of it.\n", LOG, hooks.place);
    printf("%s\n", text);
    fflush(stdout);
    return status;
}

bool jobFailed(const JobHooks& hooks, int job, int status)
{
    if (status == 0)
        return false;
    char text[JOB_TEXT_SIZE];
    char title[32];
    sprintf(title, "Job %d of %d", job + 1, jobList.count);
    if (status == JOB_NOT_STARTED)
        sprintf(text, "%s could not be started: %s. The jobs after it were not run; %s stays on %s.", title,
                jobList.jobs[job].options, JOB_LIST, hooks.place);
    else
        sprintf(text, "%s failed with exit code %d: %s. The jobs after it were not run; %s stays on %s, and the "
                      "next start goes on with this job.", title, status, jobList.jobs[job].options, JOB_LIST,
                hooks.place);
    job_report(hooks, text);
    return true;
}

// False, said on the screen and in the log, when the system could not keep
// the results of the job that just ended where it keeps them.
bool resultsKept(const JobHooks& hooks, const char* title)
{
    const char* problem = hooks.afterJob != NULL ? hooks.afterJob() : NULL;
    if (problem == NULL)
        return true;
    char text[JOB_TEXT_SIZE];
    sprintf(text, "%s: its results could not be kept on %.40s (%.200s), so no further job runs: a job goes ahead "
                  "only once the results before it, a backup among them, are safe.", title, hooks.place, problem);
    job_report(hooks, text);
    return false;
}

// After a job that ran: its failure, or the record that it finished, then
// the system's keeping of its results. False when the list stops.
bool jobEnded(const JobHooks& hooks, int job, const char* title, int status)
{
    bool goesOn = !jobFailed(hooks, job, status);
    if (goesOn && !writeRecord(hooks, job + 1)) {
        char text[JOB_TEXT_SIZE];
        sprintf(text, "%s succeeded, but %s cannot be written: the jobs after it were not run; %s stays on %s.",
                title, RESUME, JOB_LIST, hooks.place);
        job_report(hooks, text);
        goesOn = false;
    }
    return resultsKept(hooks, title) && goesOn;
}

// Checks the list whole; false when it was refused (said once).
bool checkList(const JobHooks& hooks, int finished)
{
    char problem[JOB_TEXT_SIZE];
    char note[JOB_TEXT_SIZE];
    const bool resumed = finished >= 0;
    if (!job_list_check(hooks, resumed ? finished : 0, resumed, problem) ||
        !job_list_check_sums(hooks, resumed ? finished : 0, problem, note)) {
        strcat(problem, " No job was run.");
        job_report(hooks, problem);
        return false;
    }
    if (note[0] != '\0')
        job_report(hooks, note);
    return true;
}

void reportResume(const JobHooks& hooks, int finished)
{
    char text[JOB_TEXT_SIZE];
    if (finished == 1)
        sprintf(text, "Job 1 of %d finished in an earlier start and is not run again; the list goes on with job 2.",
                jobList.count);
    else
        sprintf(text, "Jobs 1 to %d of %d finished in an earlier start and are not run again; the list goes on with "
                      "job %d.", finished, jobList.count, finished + 1);
    job_report(hooks, text);
}

JobListOutcome finishList(const JobHooks& hooks, bool wrote)
{
    char text[JOB_TEXT_SIZE];
    char from[JOB_PATH_SIZE];
    char to[JOB_PATH_SIZE];
    removeFile(hooks, JOBS_DONE);
    if (!job_path(hooks, JOB_LIST, from) || !job_path(hooks, JOBS_DONE, to) || rename(from, to) != 0) {
        sprintf(text, "Every job succeeded, but %s could not be renamed to %s: remove it, or the next start finds "
                      "its jobs finished and renames it.", JOB_LIST, JOBS_DONE);
        job_report(hooks, text);
        return JOBS_FAILED;
    }
    makeFolderDurable(hooks.folder);
    removeFile(hooks, RESUME);
    sprintf(text, "Every job succeeded; %s is now %s, so the next start does not run them again.", JOB_LIST,
            JOBS_DONE);
    job_report(hooks, text);
    if (wrote)
        hooks.restart();
    else
        printf("Done: no job changed the flash, so the board does not restart. Power it off.\n");
    return JOBS_FINISHED;
}

JobListOutcome noList(const JobHooks& hooks)
{
    removeFile(hooks, RESUME);
    if (job_file_exists(hooks, JOBS_DONE))
        printf("%s on %s holds a job list that has finished. To run it again, remove or rename the files its "
               "dumps made, and rename it to %s.\n\n", JOBS_DONE, hooks.place, JOB_LIST);
    return JOBS_NO_LIST;
}

} // namespace

void job_report(const JobHooks& hooks, const char* line)
{
    printf("%s\n", line);
    fflush(stdout);
    FILE* log = openLog(hooks);
    if (log == NULL || !writeLogLine(log, line) || !closeLog(log))
        printf("%s cannot be written: the line above is not in it.\n", LOG);
}

void job_output(const char* bytes, size_t size)
{
    log_lines_add(jobLines, bytes, size);
}

bool job_writes(const char* options)
{
    char copy[JOB_LINE_SIZE];
    copy_text(copy, sizeof copy, options);
    char* words[JOB_MAX_WORDS + 1];
    const int count = split_job_words(copy, words, JOB_MAX_WORDS);
    for (int i = 0; i < count; ++i) {
        const option* opt = find_option(words[i]);
        if (opt != NULL && option_writes_flash(opt))
            return true;
    }
    return false;
}

JobListOutcome run_job_list(const JobHooks& hooks)
{
    option_factory();
    if (!namePresent(hooks, JOB_LIST))
        return noList(hooks);
    char problem[JOB_TEXT_SIZE];
    if (!job_list_load(hooks, problem)) {
        strcat(problem, " No job was run.");
        job_report(hooks, problem);
        return JOBS_REFUSED;
    }
    const int recorded = readRecord(hooks);
    if (!checkList(hooks, recorded))
        return JOBS_REFUSED;
    const int finished = recorded > 0 ? recorded : 0;
    if (finished > 0 && finished < jobList.count)
        reportResume(hooks, finished);
    bool wrote = false;
    for (int job = finished; job < jobList.count; ++job) {
        char title[32];
        sprintf(title, "Job %d of %d", job + 1, jobList.count);
        char notRun[JOB_TEXT_SIZE];
        sprintf(notRun, "It was not run, nor were the jobs after it; %s stays on %s.", JOB_LIST, hooks.place);
        if (!haveRoom(hooks, title, notRun))
            return JOBS_FAILED;
        if (!writeRecord(hooks, job)) {
            sprintf(problem, "%s: %s cannot be written, so a second start could not tell where to go on. %s was not "
                             "run; %s stays on %s.", title, RESUME, title, JOB_LIST, hooks.place);
            job_report(hooks, problem);
            return JOBS_FAILED;
        }
        const int status = runOne(hooks, title, jobList.jobs[job].options, notRun);
        if (status == JOB_NOT_RUN || !jobEnded(hooks, job, title, status))
            return JOBS_FAILED;
        wrote = wrote || jobList.jobs[job].writes;
    }
    return finishList(hooks, wrote);
}

int run_job_command(const JobHooks& hooks, const char* options)
{
    option_factory();
    char text[JOB_TEXT_SIZE];
    if (strlen(options) >= JOB_LINE_SIZE ||
        (hooks.commandLineLimit > 0 && command_line_length(options) > hooks.commandLineLimit)) {
        describe_too_long(text, "The command", hooks.commandLineLimit);
        strcat(text, " It was not run.");
        job_report(hooks, text);
        return JOB_NOT_RUN;
    }
    const char notRun[] = "It was not run.";
    if (!haveRoom(hooks, "Command", notRun))
        return JOB_NOT_RUN;
    return runOne(hooks, "Command", options, notRun);
}
