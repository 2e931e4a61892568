// pellwick-jobs: the network boot's job list runner. The boot script fetches
// a list into a folder, asks --files which files to fetch beside it, then
// runs the list here through the job runner: each job as pellwick-linux in
// the folder, and after each job a program that keeps the folder's results
// on the server; when it cannot, no further job runs. Lists and files come
// from the network: every name is checked by the boot stick's rule, so none
// leaves the folder, and nothing runs through a shell.
#if defined(__linux__)
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "JobList.h"
#include "JobRunner.h"
#include "Options.h"

namespace {

const char USAGE[] =
    "usage: pellwick-jobs --files FOLDER\n"
    "       pellwick-jobs [--tool PATH] [--after-job PROGRAM] FOLDER\n"
    "  --files      prints the files FOLDER/PELLWICK.TXT names, each once, in its order:\n"
    "               \"in NAME\" for a file a job reads, \"out NAME\" for one a dump makes\n"
    "  --tool       the tool each job runs (default /bin/pellwick-linux)\n"
    "  --after-job  runs PROGRAM FOLDER after each job; when it fails, no further job runs\n"
    "  FOLDER       runs the list there; it needs PELLWICK.SUM beside it\n"
    "exit code: 0 every job finished; 3 every job finished and the board is to restart;\n"
    "1 a job or PROGRAM failed; 2 the list was refused, or there is none\n";

enum ExitCode { EXIT_FINISHED = 0, EXIT_FAILED = 1, EXIT_REFUSED = 2, EXIT_RESTART = 3 };

struct Settings {
    const char* tool;
    const char* afterJob;   // NULL: none
    const char* folder;
    bool files;
};

Settings settings = {"/bin/pellwick-linux", NULL, NULL, false};
char folderPrefix[JOB_PATH_SIZE];
bool restartDue;

bool readSettings(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const bool valued = strcmp(argv[i], "--tool") == 0 || strcmp(argv[i], "--after-job") == 0;
        if (valued && i + 1 >= argc)
            return false;
        if (strcmp(argv[i], "--files") == 0)
            settings.files = true;
        else if (strcmp(argv[i], "--tool") == 0)
            settings.tool = argv[++i];
        else if (strcmp(argv[i], "--after-job") == 0)
            settings.afterJob = argv[++i];
        else if (argv[i][0] == '-' || settings.folder != NULL)
            return false;
        else
            settings.folder = argv[i];
    }
    return settings.folder != NULL && settings.folder[0] != '\0' &&
           strlen(settings.folder) + 1 < sizeof folderPrefix;
}

// A backslash separates folders on the stick but is part of a name here,
// where the folder holds no others.
const char* networkNameProblem(const char* name)
{
    if (strchr(name, '\\') != NULL)
        return "names a folder (\\), which the network boot does not take: keep every file beside the list";
    return dos_name_problem(name);
}

// ---- programs ----

// The exit code of `child`, 128 + the signal that ended it, or -1 when it
// cannot be waited for.
int waitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts `path` with `arguments` in a process of its own: in `folder` unless
// NULL, its standard output and error onto `output` unless it is -1. The
// child, or -1 with errno set when it could not be started (nor exec'd).
pid_t start(const char* path, char* const arguments[], const char* folder, int output)
{
    fflush(stdout);
    fflush(stderr);
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(started[0]);
        if ((output < 0 || (dup2(output, STDOUT_FILENO) >= 0 && dup2(output, STDERR_FILENO) >= 0)) &&
            (folder == NULL || chdir(folder) == 0))
            execv(path, arguments);
        const int error = errno;
        _exit(write(started[1], &error, sizeof error) < 0 ? 126 : 127);
    }
    int error = errno;
    close(started[1]);
    const bool failed = child < 0 || read(started[0], &error, sizeof error) > 0;
    close(started[0]);
    if (!failed)
        return child;
    if (child > 0)
        waitFor(child);
    errno = error;
    return -1;
}

void passOutputOn(int from)
{
    char chunk[512];
    ssize_t got;
    while ((got = read(from, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        fwrite(chunk, 1, static_cast<size_t>(got), stdout);
        fflush(stdout);
        job_output(chunk, static_cast<size_t>(got));
    }
}

// ---- the hooks ----

int runJob(char* const arguments[])
{
    char* toolArguments[JOB_MAX_WORDS + 3];
    toolArguments[0] = const_cast<char*>(settings.tool);
    for (int i = 1; (toolArguments[i] = arguments[i]) != NULL; ++i) {
    }
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return JOB_NOT_STARTED;
    const pid_t child = start(settings.tool, toolArguments, settings.folder, output[1]);
    close(output[1]);
    if (child >= 0)
        passOutputOn(output[0]);
    close(output[0]);
    const int status = child >= 0 ? waitFor(child) : -1;
    return status >= 0 ? status : JOB_NOT_STARTED;
}

const char* keepResults()
{
    static char problem[JOB_TEXT_SIZE / 2];
    char* arguments[] = {const_cast<char*>(settings.afterJob), const_cast<char*>(settings.folder), NULL};
    const pid_t child = start(settings.afterJob, arguments, NULL, -1);
    if (child < 0) {
        snprintf(problem, sizeof problem, "%s could not be started: %s", settings.afterJob, strerror(errno));
        return problem;
    }
    const int status = waitFor(child);
    if (status == 0)
        return NULL;
    snprintf(problem, sizeof problem, "%s ended with exit code %d", settings.afterJob, status);
    return problem;
}

// The boot script restarts the board once the results are on the server.
void restartLater()
{
    restartDue = true;
    printf("A job changed the flash: the board restarts once the results are on the server.\n");
}

JobHooks networkHooks()
{
    strcpy(folderPrefix, settings.folder);
    strcat(folderPrefix, "/");
    const JobHooks hooks = {
        folderPrefix, "the server", "pellwick-linux", NULL, 0, networkNameProblem, NULL, runJob, restartLater,
        true, settings.afterJob != NULL ? keepResults : NULL,
    };
    return hooks;
}

// ---- the two commands ----

char lineCopies[JOB_LIST_MAX_JOBS][JOB_LINE_SIZE];
const char* listed[JOB_LIST_MAX_JOBS * JOB_MAX_WORDS];

bool isListed(const char* name, int count)
{
    for (int i = 0; i < count; ++i)
        if (strcmp(listed[i], name) == 0)
            return true;
    return false;
}

int printFiles(const JobHooks& hooks)
{
    option_factory();
    char problem[JOB_TEXT_SIZE];
    // Every job counted as finished: the options and names are checked, not
    // the files, which are fetched after.
    if (!job_list_load(hooks, problem) || !job_list_check(hooks, jobList.count, false, problem)) {
        fprintf(stderr, "pellwick-jobs: %s\n", problem);
        return EXIT_REFUSED;
    }
    int count = 0;
    for (int j = 0; j < jobList.count; ++j) {
        strcpy(lineCopies[j], jobList.jobs[j].options);
        JobFileUse uses[JOB_MAX_WORDS];
        const int used = job_file_uses(lineCopies[j], uses, JOB_MAX_WORDS);
        for (int u = 0; u < used; ++u) {
            if (isListed(uses[u].name, count))
                continue;
            listed[count++] = uses[u].name;
            printf("%s %s\n", option_dumps(uses[u].opt) ? "out" : "in", uses[u].name);
        }
    }
    return EXIT_FINISHED;
}

int runList(const JobHooks& hooks)
{
    switch (run_job_list(hooks)) {
    case JOBS_FINISHED:
        return restartDue ? EXIT_RESTART : EXIT_FINISHED;
    case JOBS_FAILED:
        return EXIT_FAILED;
    case JOBS_NO_LIST:
        fprintf(stderr, "pellwick-jobs: %s holds no %s\n", settings.folder, JOB_LIST);
        return EXIT_REFUSED;
    case JOBS_REFUSED:
        break;
    }
    return EXIT_REFUSED;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!readSettings(argc, argv)) {
        fputs(USAGE, stderr);
        return EXIT_REFUSED;
    }
    const JobHooks hooks = networkHooks();
    return settings.files ? printFiles(hooks) : runList(hooks);
}

#endif
