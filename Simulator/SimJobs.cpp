#include "SimJobs.h"

#include <cstdio>

#if defined(_WIN32)
// Each job runs in a process of its own, which the Linux program forks;
// Windows has no fork, and its build runs no job list yet.
int runSimJobs(const std::string&, const std::string&)
{
    fprintf(stderr, "pellwick-sim: --jobs runs in the Linux pellwick-sim; this Windows build runs no job list\n");
    return 2;
}

#else
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "JobList.h"
#include "JobRunner.h"
#include "SysSim.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

namespace {

std::string jobFolder;

void passOutputOn(int from)
{
    char chunk[512];
    ssize_t got;
    while ((got = read(from, chunk, sizeof chunk)) > 0) {
        fwrite(chunk, 1, static_cast<size_t>(got), stdout);
        fflush(stdout);
        job_output(chunk, static_cast<size_t>(got));
    }
}

[[noreturn]] void runTool(char* const arguments[], int output)
{
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    close(output);
    if (chdir(jobFolder.c_str()) != 0)
        _exit(127);
    int count = 0;
    while (arguments[count] != nullptr)
        ++count;
    const int status = TunnelCreekMain(count, const_cast<char**>(arguments));
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int runJob(char* const arguments[])
{
    fflush(stdout);
    fflush(stderr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return JOB_NOT_STARTED;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return JOB_NOT_STARTED;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        runTool(arguments, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    passOutputOn(pipeEnds[0]);
    close(pipeEnds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return JOB_NOT_STARTED;
    // The board lost power: so did the stick's start program.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        raise(SIGKILL);
    return WIFEXITED(status) ? WEXITSTATUS(status) : JOB_NOT_STARTED;
}

// The board records the restart; SimMain says so.
void restartBoard()
{
    restart_countdown();
    SystemAccess::deallocateResources();
}

int runList(const std::string& folder)
{
    jobFolder = folder;
    const std::string prefix = folder + "/";
    const JobHooks hooks = {
        prefix.c_str(), "the stick", "PELLWICK.EXE", nullptr, 126, dos_name_problem, nullptr, runJob, restartBoard,
        false, nullptr,
    };
    switch (run_job_list(hooks)) {
    case JOBS_FINISHED:
        return 0;
    case JOBS_FAILED:
        return 1;
    case JOBS_NO_LIST:
        fprintf(stderr, "pellwick-sim: %s holds no %s\n", folder.c_str(), JOB_LIST);
        return 2;
    case JOBS_REFUSED:
        break;
    }
    return 2;
}

} // namespace

int runSimJobs(const std::string& boardDir, const std::string& folder)
{
    // The board's directory stays valid when a job runs in the list's folder.
    char* board = realpath(boardDir.c_str(), nullptr);
    sys.setBoard(board != nullptr ? board : boardDir);
    free(board);
    const int status = runList(folder);
    if (sys.counters().restartRequests != 0)
        fprintf(stderr, "pellwick-sim: restart requested; recorded in %s/%s, not carried out\n", boardDir.c_str(),
                BOARD_RESTART_FILE);
    return status;
}

#endif
