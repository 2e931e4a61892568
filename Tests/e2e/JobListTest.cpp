// Job lists through pellwick-sim --jobs, as a boot stick runs them: the list
// checked whole before any job, dumps that never overwrite a file, the
// resume after a failure or a power cut, the log and the restart decision.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "../core/CaseTable.h"
#include "BoardFiles.h"
#include "JobBoard.h"
#include "TestUtil.h"

namespace {

using case_table::operator<<;
using e2e::hasLogLine;
using e2e::occurrences;

const char STICK[] = "stick";

// A stick folder with NEW.BIN and LOGO.BMP from the simulator's examples.
class JobList : public e2e::JobBoard {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(JobBoard::SetUp());
        runProcess({"/bin/mkdir", dir.file(STICK)});
        put("NEW.BIN", newImage);
        put("LOGO.BMP", readFile(dir.file("examples/logo.bmp")));
    }

    ProcessResult runJobs(const std::vector<std::string>& faults = {}) const
    {
        std::vector<std::string> args = {"--board", "board"};
        for (const std::string& fault : faults)
            args.insert(args.end(), {"--fault", fault});
        args.insert(args.end(), {"--jobs", STICK});
        return sim(args);
    }

    void put(const std::string& name, const std::string& bytes) const { writeFile(stickFile(name), bytes); }
    std::string stickFile(const std::string& name) const { return dir.file(std::string(STICK) + "/" + name); }
    std::string stick(const std::string& name) const { return contents(stickFile(name)); }
    int restarts() const
    {
        const std::string path = dir.file("board/" + std::string(BOARD_RESTART_FILE));
        return fileExists(path) ? std::stoi(readFile(path)) : 0;
    }
    static std::string contents(const std::string& path) { return fileExists(path) ? readFile(path) : "(none)"; }
};

const char NEWCOMERS_LIST[] = "-db BACKUP.BIN\r\n-ab NEW.BIN\r\n";

TEST_F(JobList, AFailedSecondJobLeavesTheBackupAndTheNextStartRunsOnlyThatJob)
{
    put("PELLWICK.TXT", NEWCOMERS_LIST);
    const ProcessResult first = runJobs({"wp-drop=400"});
    EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
    EXPECT_TRUE(stick("BACKUP.BIN") == oldImage);
    EXPECT_TRUE(flash() != oldImage && flash() != newImage) << "the write was to stop half-way";
    EXPECT_TRUE(hasLogLine(stick("PELLWICK.LOG"),
                        "Job 2 of 2 failed with exit code 13: -ab NEW.BIN. The jobs after it were not run; "
                        "PELLWICK.TXT stays on the stick, and the next start goes on with this job."))
        << stick("PELLWICK.LOG");
    EXPECT_EQ(restarts(), 0);

    const size_t logBefore = stick("PELLWICK.LOG").size();
    const ProcessResult second = runJobs();
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(stick("BACKUP.BIN") == oldImage) << "the first backup is the one that counts";
    EXPECT_TRUE(flash() == newImage);
    const std::string secondLog = stick("PELLWICK.LOG").substr(logBefore);
    EXPECT_TRUE(hasLogLine(secondLog, "Job 1 of 2 finished in an earlier start and is not run again; the list goes on "
                                   "with job 2.")) << secondLog;
    EXPECT_EQ(occurrences(secondLog, "Job 1 of 2: PELLWICK.EXE"), 0u) << secondLog;
    EXPECT_EQ(occurrences(secondLog, "Job 2 of 2: PELLWICK.EXE -ab NEW.BIN -nr\r\n"), 1u) << secondLog;
    EXPECT_EQ(stick("PELLWICK.TXT"), "(none)");
    EXPECT_EQ(stick("PELLWICK.DON"), NEWCOMERS_LIST);
    EXPECT_EQ(stick("PELLWICK.RES"), "(none)");
    EXPECT_EQ(restarts(), 1);
}

TEST_F(JobList, APowerCutInTheSecondJobIsCompletedByTheNextStart)
{
    put("PELLWICK.TXT", NEWCOMERS_LIST);
    const ProcessResult cut = runJobs({"power-cut=3000"});
    EXPECT_EQ(cut.signal, SIGKILL) << cut.out << cut.err;
    EXPECT_NE(cut.out.find("pellwick-sim: power cut"), std::string::npos) << "shown with the job's output";
    EXPECT_TRUE(stick("BACKUP.BIN") == oldImage);
    EXPECT_TRUE(flash() != oldImage && flash() != newImage) << "the cut was to fall inside the write";

    const ProcessResult second = runJobs();
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(stick("BACKUP.BIN") == oldImage);
    EXPECT_TRUE(flash() == newImage);
    EXPECT_EQ(occurrences(stick("PELLWICK.LOG"), "Job 1 of 2: PELLWICK.EXE"), 1u);
    EXPECT_EQ(restarts(), 1);
}

TEST_F(JobList, TheLogHoldsOneLinePerActionAndNoCarriageReturnRuns)
{
    put("PELLWICK.TXT", "-db BACKUP.BIN\r\n-l LOGO.BMP\r\n");
    const ProcessResult r = runJobs();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = stick("PELLWICK.LOG");
    for (size_t at = log.find('\r'); at != std::string::npos; at = log.find('\r', at + 1))
        ASSERT_EQ(log[at + 1], '\n') << "a carriage return inside a line at " << at;
    EXPECT_EQ(occurrences(log, "Dumping     - Bios"), 1u);
    EXPECT_EQ(occurrences(log, "Programming - Logo"), 1u);
    EXPECT_TRUE(hasLogLine(log, "*********** 100% Dumping     - Bios................(100%)")) << log;
    EXPECT_LT(log.size(), 8000u);
    EXPECT_NE(occurrences(r.out, "\r"), 0u) << "the screen keeps the live display";
}

TEST_F(JobList, AFinishedListIsNamedAtTheNextStart)
{
    put("PELLWICK.TXT", "-db BACKUP.BIN\r\n");
    ASSERT_EQ(runJobs().exitCode, 0);
    const ProcessResult again = runJobs();
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.out, "PELLWICK.DON on the stick holds a job list that has finished. To run it again, remove or "
                         "rename the files its dumps made, and rename it to PELLWICK.TXT.\n\n");
}

TEST_F(JobList, AnEditedListStartsFromItsFirstJobAndKeepsTheBackup)
{
    put("PELLWICK.TXT", NEWCOMERS_LIST);
    ASSERT_EQ(runJobs({"wp-drop=400"}).exitCode, 1);
    put("PELLWICK.TXT", std::string(NEWCOMERS_LIST) + "-l LOGO.BMP\r\n");
    const ProcessResult r = runJobs();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(hasLogLine(stick("PELLWICK.LOG"),
                        "Line 1 of PELLWICK.TXT: -db would overwrite BACKUP.BIN, which is already on the stick: "
                        "rename or remove it; the first backup is the one that counts. No job was run."));
    EXPECT_TRUE(stick("BACKUP.BIN") == oldImage);
}

struct RestartCase {
    const char* name;
    const char* list;
    int restarts;
};

const RestartCase restartCases[] = {
    {"NothingWrittenNoRestart", "-db BACKUP.BIN\r\n-du USER.TXT\r\n", 0},
    {"TheLastJobWroteOneRestart", "-db BACKUP.BIN\r\n-cu\r\n", 1},
    {"AnEarlierJobWroteOneRestartAfterTheLast", "-cu\r\n-cu\r\n-db AFTER.BIN\r\n", 1},
};

class JobListRestart : public JobList, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(JobListRestart, RestartsOnceAfterTheLastJobWhenAJobChangedTheFlash)
{
    put("PELLWICK.TXT", GetParam().list);
    const ProcessResult r = runJobs();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(restarts(), GetParam().restarts);
    EXPECT_EQ(occurrences(r.out, "System will restart in 1 second"), static_cast<size_t>(GetParam().restarts));
    const size_t lastExit = r.out.rfind("=== exit code 0");
    EXPECT_TRUE(GetParam().restarts == 0 || r.out.find("System will restart") > lastExit);
}

INSTANTIATE_TEST_SUITE_P(JobList, JobListRestart, ::testing::ValuesIn(restartCases), case_table::CaseName());

std::string longList()
{
    std::string list;
    for (int i = 1; i <= 65; ++i)
        list += "-du U" + std::to_string(i) + ".TXT\r\n";
    return list;
}

struct RefusalCase {
    const char* name;
    std::string list;
    std::vector<std::pair<std::string, std::string>> files;   // besides NEW.BIN and LOGO.BMP
    std::string line;
};

const std::string SUM_OF_ZEROS = std::string(64, '0');

const RefusalCase refusalCases[] = {
    {"UnknownOption", NEWCOMERS_LIST + std::string("-AB NEW.BIN\r\n"), {},
     "Line 3 of PELLWICK.TXT: unknown option \"-AB\": options are case-sensitive; write -ab. No job was run."},
    {"MissingFileName", "-db BACKUP.BIN\r\n-ab\r\n", {},
     "Line 2 of PELLWICK.TXT: -ab needs a file name after it, as in \"-ab FILE.BIN\". No job was run."},
    {"MissingFile", "-db BACKUP.BIN\r\n-ab OTHER.BIN\r\n", {},
     "Line 2 of PELLWICK.TXT: -ab reads OTHER.BIN, which is not on the stick: copy it there, or correct the name. "
     "No job was run."},
    {"OverlongDosName", "-db BACKUP.BIN\r\n-l BOOTLOGO2026.BMP\r\n", {{"BOOTLOGO2026.BMP", "x"}},
     "Line 2 of PELLWICK.TXT: \"BOOTLOGO2026.BMP\" is not a name DOS can open: use at most 8 letters or digits, a "
     "dot and at most 3 more (8.3), folders separated by \\. No job was run."},
    {"MismatchedChecksum", NEWCOMERS_LIST, {{"PELLWICK.SUM", SUM_OF_ZEROS + "  NEW.BIN\n"}},
     "Line 2 of PELLWICK.TXT: NEW.BIN does not match its SHA-256 in PELLWICK.SUM: the copy on the stick is damaged "
     "or not the one meant; copy it again. No job was run."},
    {"MissingChecksumLine", NEWCOMERS_LIST, {{"PELLWICK.SUM", SUM_OF_ZEROS + "  LOGO.BMP\n"}},
     "Line 2 of PELLWICK.TXT: NEW.BIN has no line in PELLWICK.SUM: add one (sha256sum NEW.BIN >> PELLWICK.SUM) "
     "from the file you checked. No job was run."},
    {"ExistingDumpTarget", NEWCOMERS_LIST, {{"BACKUP.BIN", "the backup of last year"}},
     "Line 1 of PELLWICK.TXT: -db would overwrite BACKUP.BIN, which is already on the stick: rename or remove it; "
     "the first backup is the one that counts. No job was run."},
    {"DumpTargetOfAnEarlierLine", "-db BACKUP.BIN\r\n-l LOGO.BMP\r\n-db backup.bin\r\n", {},
     "Line 3 of PELLWICK.TXT: -db would overwrite backup.bin, which line 1 dumps to: give each dump a name of its "
     "own. No job was run."},
    {"DumpAndWriteOnOneLine", "-db BACKUP.BIN -ab NEW.BIN\r\n", {},
     "Line 1 of PELLWICK.TXT both dumps and changes the flash: put the dump on a line of its own before the jobs "
     "that write, so that running the line again can never replace the backup. No job was run."},
    {"FileNameWithoutOption", "-db BACKUP.BIN NEW.BIN\r\n", {},
     "Line 1 of PELLWICK.TXT: \"NEW.BIN\" is not an option: a file name goes right after the option that reads or "
     "writes it, as in \"-ab NEW.BIN\". No job was run."},
    {"NotAscii", "-db BACKUP.BIN\r\n-l L\xC3\x96GO.BMP\r\n", {},
     "Line 2 of PELLWICK.TXT holds a character that is not plain ASCII (byte 0xC3): write the list with a plain "
     "text editor, names in ASCII letters and digits. No job was run."},
    {"Utf16", std::string("\xFF\xFE-\0d\0b\0 \0B\0.\0B\0I\0N\0", 20), {},
     "PELLWICK.TXT is saved as UTF-16 (\"Unicode\"): save it as plain text (ANSI or ASCII). No job was run."},
    {"LongerThanTheRunnerHolds", longList(), {},
     "PELLWICK.TXT holds more than 64 jobs: split it into lists of 64 at most. No job was run."},
    {"LineTooLongForDos", "-db BACKUP.BIN\r\n-ab " + std::string(118, 'N') + "\r\n", {},
     "Line 2 of PELLWICK.TXT is too long: with \" -nr\" added, DOS would get more than 126 characters of command "
     "line. No job was run."},
};

class JobListRefusal : public JobList, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(JobListRefusal, IsNamedInOneLineAndNoJobRuns)
{
    const RefusalCase& c = GetParam();
    put("PELLWICK.TXT", c.list);
    for (const auto& file : c.files)
        put(file.first, file.second);
    const ProcessResult r = runJobs();
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
    const std::string log = stick("PELLWICK.LOG");
    EXPECT_EQ(log, c.line + "\r\n");
    EXPECT_TRUE(flash() == oldImage);
    EXPECT_EQ(stick("PELLWICK.TXT"), c.list);
    EXPECT_EQ(stick("PELLWICK.RES"), "(none)");
    for (const char* dump : {"BACKUP.BIN", "AFTER.BIN", "U1.TXT"}) {
        if (c.files.empty() || c.files[0].first != dump) {
            EXPECT_EQ(stick(dump), "(none)") << dump;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(JobList, JobListRefusal, ::testing::ValuesIn(refusalCases), case_table::CaseName());

TEST_F(JobList, ImagesThatMatchTheirChecksumsRunAndTheLogSaysSo)
{
    put("PELLWICK.TXT", "-db BACKUP.BIN\r\n-l LOGO.BMP\r\n");
    runProcess({"/bin/sh", "-c", "sha256sum LOGO.BMP > PELLWICK.SUM"}, stickFile(""));
    const ProcessResult r = runJobs({"no-chip"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(hasLogLine(stick("PELLWICK.LOG"), "The input files match their SHA-256 in PELLWICK.SUM."));
    EXPECT_EQ(occurrences(stick("PELLWICK.LOG"), "=== exit code"), 2u) << "both jobs ran";

    runProcess({"/bin/rm", stickFile("PELLWICK.SUM")});
    EXPECT_EQ(runJobs({"no-chip"}).exitCode, 1);
    EXPECT_TRUE(hasLogLine(stick("PELLWICK.LOG"), "There is no PELLWICK.SUM beside the list: the input files were not "
                                               "checked against checksums."));
}

TEST_F(JobList, AFlippedBitInTheBiosBlockIsCaughtByTheChecksum)
{
    put("PELLWICK.TXT", NEWCOMERS_LIST);
    runProcess({"/bin/sh", "-c", "sha256sum NEW.BIN > PELLWICK.SUM"}, stickFile(""));
    std::string damaged = newImage;
    damaged[0xF4240] = static_cast<char>(damaged[0xF4240] ^ 0x08);
    put("NEW.BIN", damaged);
    const ProcessResult r = runJobs();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find("NEW.BIN does not match its SHA-256 in PELLWICK.SUM"), std::string::npos) << r.out;
    EXPECT_TRUE(flash() == oldImage);
}

} // namespace
