// pellwick-jobs as the network boot's script runs it: --files to learn what
// to fetch, then the list in a folder, each job through a tool that runs the
// simulator on a virtual board, and after each job a program that copies the
// folder away, standing in for the upload to the server.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "../core/CaseTable.h"
#include "BoardFiles.h"
#include "JobBoard.h"
#include "TestUtil.h"

namespace {

using case_table::operator<<;
using e2e::hasLogLine;
using e2e::occurrences;

const char DUMP_AND_WRITE[] = "-db BACKUP.BIN\r\n-ab NEW.BIN\r\n";

// A folder "net" holding NEW.BIN, and the stand-ins for the boot script's
// programs: tool.sh (the simulator on the board, with the faults its test
// gives), keep.sh (copies the folder to kept/1, kept/2, ...) and fail.sh (an
// upload that fails).
class LinuxJobs : public e2e::JobBoard {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(JobBoard::SetUp());
        for (const char* folder : {"net", "kept"})
            ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
        put("NEW.BIN", newImage);
        useTool("");
        script("keep.sh", "n=$(ls " + dir.file("kept") + " | wc -l)\nexec cp -R \"$1\" " + dir.file("kept") +
                              "/$((n + 1))\n");
        script("fail.sh", "exit 1\n");
    }

    void script(const std::string& name, const std::string& body) const
    {
        writeFile(dir.file(name), "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0755), 0);
    }

    // `faults`: pellwick-sim's fault options for every job, as "--fault locked".
    void useTool(const std::string& faults) const
    {
        script("tool.sh", "exec " + std::string(PELLWICK_SIM_PROGRAM) + " --board " + dir.file("board") + " " +
                              faults + " -- \"$@\"\n");
    }

    ProcessResult jobs(const std::vector<std::string>& options) const
    {
        std::vector<std::string> argv = {"/usr/bin/timeout", "300", PELLWICK_JOBS_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        return runProcess(argv, dir.path());
    }

    ProcessResult run(const std::string& afterJob = "keep.sh", const std::string& folder = "net") const
    {
        return jobs({"--tool", dir.file("tool.sh"), "--after-job", dir.file(afterJob), folder});
    }

    void put(const std::string& name, const std::string& bytes) const { writeFile(dir.file("net/" + name), bytes); }
    // PELLWICK.SUM for NEW.BIN, as the server hands it out.
    void putSums() const { runProcess({"/bin/sh", "-c", "sha256sum NEW.BIN > PELLWICK.SUM"}, dir.file("net")); }
    std::string file(const std::string& path) const
    {
        return fileExists(dir.file(path)) ? readFile(dir.file(path)) : "(none)";
    }
    int copies() const
    {
        int n = 0;
        while (fileExists(dir.file("kept/" + std::to_string(n + 1))))
            ++n;
        return n;
    }
};

struct FilesCase {
    const char* name;
    const char* list;   // NULL: no PELLWICK.TXT
    int exitCode;
    std::string out;
    std::string err;
};

const FilesCase filesCases[] = {
    {"InputsAndDumpsEachOnceInListOrder",
     "-db BACKUP.BIN\r\n-l LOGO.BMP -u USER.TXT\r\n\r\n-ab NEW.BIN\r\n-du USERS.TXT\r\n-l LOGO.BMP\r\n", 0,
     "out BACKUP.BIN\nin LOGO.BMP\nin USER.TXT\nin NEW.BIN\nout USERS.TXT\n", ""},
    {"NoList", NULL, 2, "", "pellwick-jobs: PELLWICK.TXT cannot be read.\n"},
    {"UnknownOption", "-db BACKUP.BIN\n-AB NEW.BIN\n", 2, "",
     "pellwick-jobs: Line 2 of PELLWICK.TXT: unknown option \"-AB\": options are case-sensitive; write -ab.\n"},
    {"NameOutsideTheFolder", "-db ../BACKUP.BIN\n", 2, "",
     "pellwick-jobs: Line 1 of PELLWICK.TXT: \"../BACKUP.BIN\" is not a name DOS can open: use at most 8 letters "
     "or digits, a dot and at most 3 more (8.3), folders separated by \\.\n"},
    {"AbsoluteName", "-ab /etc/NEW.BIN\n", 2, "",
     "pellwick-jobs: Line 1 of PELLWICK.TXT: \"/etc/NEW.BIN\" is not a name DOS can open: use at most 8 letters "
     "or digits, a dot and at most 3 more (8.3), folders separated by \\.\n"},
    {"NameInAFolder", "-ab BIOS\\NEW.BIN\n", 2, "",
     "pellwick-jobs: Line 1 of PELLWICK.TXT: \"BIOS\\NEW.BIN\" names a folder (\\), which the network boot does not "
     "take: keep every file beside the list.\n"},
};

class LinuxJobsFiles : public LinuxJobs, public ::testing::WithParamInterface<FilesCase> {};

// The input files need not be there yet: --files says what to fetch.
TEST_P(LinuxJobsFiles, NamesEachFileTheListReadsOrDumpsTo)
{
    const FilesCase& c = GetParam();
    runProcess({"/bin/rm", dir.file("net/NEW.BIN")});
    if (c.list != NULL)
        put("PELLWICK.TXT", c.list);
    const ProcessResult r = jobs({"--files", dir.file("net")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(LinuxJobs, LinuxJobsFiles, ::testing::ValuesIn(filesCases), case_table::CaseName());

TEST_F(LinuxJobs, AListWithoutChecksumsIsRefusedAndNoJobRuns)
{
    put("PELLWICK.TXT", DUMP_AND_WRITE);
    const ProcessResult r = run();
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    const std::string line = "There is no PELLWICK.SUM beside the list: on the server every list comes with one, "
                             "holding the SHA-256 of each of its input files (sha256sum FILE... > PELLWICK.SUM; "
                             "empty when there are none). No job was run.";
    EXPECT_EQ(r.out, line + "\n");
    EXPECT_EQ(file("net/PELLWICK.LOG"), line + "\r\n");
    EXPECT_TRUE(flash() == oldImage);
    EXPECT_EQ(file("net/BACKUP.BIN"), "(none)");
    EXPECT_EQ(copies(), 0);
}

struct FinishCase {
    const char* name;
    const char* list;
    int exitCode;
    bool written;
};

const FinishCase finishCases[] = {
    {"AWriteListAsksForTheRestart", DUMP_AND_WRITE, 3, true},
    {"ADumpOnlyListDoesNot", "-db BACKUP.BIN\r\n-du USER.TXT\r\n", 0, false},
};

class LinuxJobsFinish : public LinuxJobs, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(LinuxJobsFinish, EveryJobFinishesAndItsResultsAreKeptAfterEach)
{
    const FinishCase& c = GetParam();
    put("PELLWICK.TXT", c.list);
    putSums();
    const ProcessResult r = run();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(flash() == (c.written ? newImage : oldImage));
    EXPECT_TRUE(file("net/BACKUP.BIN") == oldImage);
    EXPECT_TRUE(file("kept/1/BACKUP.BIN") == oldImage) << "the backup is kept before the write";
    EXPECT_EQ(copies(), 2);
    EXPECT_EQ(file("net/PELLWICK.DON"), c.list);
    EXPECT_EQ(file("net/PELLWICK.TXT"), "(none)");
    const std::string log = file("net/PELLWICK.LOG");
    EXPECT_EQ(occurrences(log, "Job 1 of 2: pellwick-linux -db BACKUP.BIN -nr\r\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "=== exit code 0\r\n"), 2u) << log;
    EXPECT_EQ(occurrences(r.out, "the board restarts once the results are on the server"), c.written ? 1u : 0u);
    EXPECT_EQ(file("board/" + std::string(BOARD_RESTART_FILE)), "(none)") << "the boot script restarts the board";
}

INSTANTIATE_TEST_SUITE_P(LinuxJobs, LinuxJobsFinish, ::testing::ValuesIn(finishCases), case_table::CaseName());

// The server's copy after the failed write is all a second start needs.
TEST_F(LinuxJobs, AFailedWriteLeavesTheBackupKeptAndAStartFromThatCopyGoesOnWithTheWrite)
{
    put("PELLWICK.TXT", DUMP_AND_WRITE);
    putSums();
    useTool("--fault locked");
    const ProcessResult failed = run();
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_TRUE(flash() == oldImage);
    EXPECT_EQ(copies(), 2) << "kept after the failed job too";
    EXPECT_TRUE(file("kept/1/BACKUP.BIN") == oldImage);
    EXPECT_NE(file("kept/1/PELLWICK.RES").find("\r\nfinished 1\r\n"), std::string::npos);
    EXPECT_TRUE(hasLogLine(file("kept/2/PELLWICK.LOG"),
                           "Job 2 of 2 failed with exit code 13: -ab NEW.BIN. The jobs after it were not run; "
                           "PELLWICK.TXT stays on the server, and the next start goes on with this job."))
        << file("kept/2/PELLWICK.LOG");

    useTool("");
    ASSERT_EQ(runProcess({"/bin/cp", "-R", dir.file("kept/2"), dir.file("again")}).exitCode, 0);
    const ProcessResult again = run("keep.sh", "again");
    EXPECT_EQ(again.exitCode, 3) << again.out << again.err;
    EXPECT_TRUE(flash() == newImage);
    EXPECT_TRUE(file("again/BACKUP.BIN") == oldImage) << "the dump is not made again";
    const std::string log = file("again/PELLWICK.LOG");
    EXPECT_TRUE(hasLogLine(log, "Job 1 of 2 finished in an earlier start and is not run again; the list goes on "
                                "with job 2.")) << log;
    EXPECT_EQ(occurrences(log, "Job 1 of 2: pellwick-linux"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Job 2 of 2: pellwick-linux -ab NEW.BIN -nr\r\n"), 2u) << log;
}

TEST_F(LinuxJobs, ResultsThatCannotBeKeptStopTheListBeforeTheWrite)
{
    put("PELLWICK.TXT", DUMP_AND_WRITE);
    putSums();
    const ProcessResult r = run("fail.sh");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(flash() == oldImage);
    EXPECT_TRUE(file("net/BACKUP.BIN") == oldImage);
    const std::string line = "Job 1 of 2: its results could not be kept on the server (" + dir.file("fail.sh") +
                             " ended with exit code 1), so no further job runs: a job goes ahead only once the "
                             "results before it, a backup among them, are safe.";
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
    const std::string log = file("net/PELLWICK.LOG");
    EXPECT_TRUE(hasLogLine(log, line)) << log;
    EXPECT_EQ(occurrences(log, "=== exit code"), 1u) << log;
    EXPECT_NE(file("net/PELLWICK.RES").find("\r\nfinished 1\r\n"), std::string::npos);
    EXPECT_EQ(file("net/PELLWICK.TXT"), DUMP_AND_WRITE);
}

TEST_F(LinuxJobs, AToolThatCannotStartFailsTheJob)
{
    put("PELLWICK.TXT", "-db BACKUP.BIN\r\n");
    put("PELLWICK.SUM", "");
    const ProcessResult r = jobs({"--tool", dir.file("no-such-tool"), "net"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(hasLogLine(file("net/PELLWICK.LOG"), "Job 1 of 1 could not be started: -db BACKUP.BIN. The jobs "
                                                     "after it were not run; PELLWICK.TXT stays on the server."))
        << file("net/PELLWICK.LOG");
}

} // namespace
