// Failures of the hardware and of the output files through pellwick-sim: the
// CMOS RAM, the BIOS write lock, dumps that cannot be written, a refused
// restart and two failing actions in one run. None of them may end as success.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

const std::string programmingError = errorLine(13, statusMessage(13));

// A failure of the execution pass: its own error line, then the run's.
std::string failedInExecution(int status)
{
    return "\n" + errorLine(status, statusMessage(status)) + "\n" + errorLine(status, statusMessage(status));
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------
// CMOS RAM
// ---------------------------------------------------------------------

struct CmosCase {
    const char* name;
    std::vector<std::string> options;
    std::string fault;
    bool cmosKept;   // the settings never reached the CMOS RAM
};

std::ostream& operator<<(std::ostream& os, const CmosCase& c)
{
    return os << c.name;
}

class CmosFailure : public ::testing::TestWithParam<CmosCase> {};

// The area is written, then the settings that go with it are not stored or
// cannot be seen to be: the run ends with 13, never with the 100 % bar.
TEST_P(CmosFailure, EndsTheRunWith13)
{
    const CmosCase& c = GetParam();
    Board board;
    const std::string cmos = board.cmos();
    board.put("setup.bin", setupFile(7));
    std::string image = demoImage();
    putAt(image, SETUP.offset, setupFile(7));
    board.put("new.bin", image);

    ProcessResult r = board.run(c.options, {"--fault", c.fault});
    EXPECT_EQ(r.exitCode, 13);
    EXPECT_TRUE(endsWith(r.out, failedInExecution(13))) << r.out;
    EXPECT_EQ(areaOf(board.flash(), SETUP), setupFile(7));
    if (c.cmosKept) {
        EXPECT_EQ(board.cmos(), cmos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CmosFailure,
    ::testing::Values(CmosCase{"SetupOptionsNotStored", {"-o", "setup.bin", "-nr"}, "cmos-readonly", true},
                      CmosCase{"SetupOptionsNotReadBack", {"-o", "setup.bin", "-nr"}, "cmos-unreadable=0x3F", false},
                      CmosCase{"ImageSettingsNotStored", {"-ab", "new.bin", "-nr"}, "cmos-readonly", true},
                      CmosCase{"ImageSettingsNotReadBack", {"-ab", "new.bin", "-nr"}, "cmos-unreadable=0x3F", false}),
    [](const ::testing::TestParamInfo<CmosCase>& info) { return std::string(info.param.name); });

// Settings that cannot be read are not stored as factory defaults: the run
// stops in its checking pass.
TEST(HardwareFailures, FactoryDefaultsFromAnUnreadableCmosRamAreRefused)
{
    Board board;
    const std::string flash = board.flash();
    ProcessResult r = board.run({"-cf", "-f", "-nr"}, {"--fault", "cmos-unreadable=0x3F"});
    EXPECT_EQ(r.exitCode, 13);
    EXPECT_EQ(r.out, refusedInCheck("Programming Factory Defaults", 13));
    EXPECT_TRUE(sameBytes(board.flash(), flash));
}

// ---------------------------------------------------------------------
// BIOS write protection
// ---------------------------------------------------------------------

// A firmware lock refuses write access: the run fails at its first sector
// without sending one blocked cycle, writes nothing and restarts nothing.
TEST(HardwareFailures, LockedBoardFailsAtOnce)
{
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-n", "nvs.bin"}, std::vector<std::string>{"-cl"}, std::vector<std::string>{"-f"},
          std::vector<std::string>{"-u", "text.txt"}}) {
        SCOPED_TRACE(options[0]);
        Board board(patternedImage());
        const std::string flash = board.flash();
        board.put("nvs.bin", pattern(100, 5));
        board.put("text.txt", "Board 7");
        ProcessResult r = board.run(options, {"--fault", "locked", "--report"});
        EXPECT_EQ(r.exitCode, 13);
        EXPECT_TRUE(endsWith(r.out, failedInExecution(13))) << r.out;
        EXPECT_EQ(r.err.find("blocked write cycles"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  write access refused   1\n"), std::string::npos) << r.err;
        EXPECT_TRUE(sameBytes(board.flash(), flash));
        EXPECT_FALSE(board.restartRequested());
    }
}

// The actions that write one sector themselves stop with 13 when no chip answers.
TEST(HardwareFailures, SingleSectorActionsWithoutAChipEndWith13)
{
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-f"}, std::vector<std::string>{"-u", "text.txt"}}) {
        SCOPED_TRACE(options[0]);
        Board board(patternedImage());
        const std::string flash = board.flash();
        board.put("text.txt", "Board 7");
        ProcessResult r = board.run(options, {"--fault", "no-chip"});
        EXPECT_EQ(r.exitCode, 13);
        EXPECT_TRUE(endsWith(r.out, failedInExecution(13))) << r.out;
        EXPECT_TRUE(sameBytes(board.flash(), flash));
    }
}

// Writes lifted for the sector, then the register can no longer be read:
// writes are shut out from its last value, and as nothing confirms it the
// run does not pass for a success.
TEST(HardwareFailures, UnconfirmedWriteProtectionEndsTheRunWith13)
{
    Board board(patternedImage());
    board.put("nvs.bin", pattern(100, 5));
    ProcessResult r = board.run({"-n", "nvs.bin", "-nr"}, {"--fault", "pci-read-fails=3"});
    EXPECT_EQ(r.exitCode, 13);
    EXPECT_TRUE(endsWith(r.out, failedInExecution(13))) << r.out;
}

// ---------------------------------------------------------------------
// Dump files
// ---------------------------------------------------------------------

struct DumpCase {
    const char* name;
    std::vector<std::string> options;
    std::string title;
    std::string err;   // what standard error says of the file
};

std::ostream& operator<<(std::ostream& os, const DumpCase& c)
{
    return os << c.name;
}

class DumpFailure : public ::testing::TestWithParam<DumpCase> {};

// The dumps run in the checking pass: a dump that cannot be written stops
// the run with 11 before anything is written.
TEST_P(DumpFailure, EndsTheRunWith11BeforeAnyWrite)
{
    const DumpCase& c = GetParam();
    std::string image = patternedImage();
    putAt(image, USER_STRING_FIELD_AT, std::string("Board 42", 9));
    Board board(image);
    const std::string flash = board.flash();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-n", board.put("nvs.bin", pattern(100, 5))});
    ProcessResult r = board.run(options);

    EXPECT_EQ(r.exitCode, 11);
    EXPECT_TRUE(endsWith(r.out, "\n" + c.title + ": Error writing file\n\n" + errorLine(11, "Error writing file")))
        << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(sameBytes(board.flash(), flash));
    EXPECT_TRUE(fileExists("/dev/full"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DumpFailure,
    ::testing::Values(DumpCase{"CannotCreate", {"-db", "no-such-folder/dump.bin"}, "Bios Dumping", ""},
                      DumpCase{"TextCannotBeCreated", {"-du", "no-such-folder/text.txt"}, "User String Dumping", ""},
                      DumpCase{"ShortWrite", {"-db", "/dev/full"}, "Bios Dumping",
                               "/dev/full: incomplete dump, do not use it\n"},
                      DumpCase{"FailedFlush", {"-du", "/dev/full"}, "User String Dumping",
                               "/dev/full: incomplete dump, do not use it\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// The disk fills up half-way through the backup of `-db backup.bin -ab new.bin`:
// the image is not written, and the half backup is named as incomplete.
TEST(HardwareFailures, DiskFullDuringTheBackupStopsTheRunAndNamesTheBackup)
{
    Board board(patternedImage());
    const std::string flash = board.flash();
    board.put("new.bin", demoImage());
    // 512 KiB of file size, the signal of an oversized write ignored: writes past it fail as on a full disk.
    ProcessResult r = runProcess({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 512; exec \"$0\" \"$@\"",
                                  PELLWICK_SIM_PROGRAM, "--board", "board", "--", "-db", "backup.bin", "-ab",
                                  "new.bin"},
                                 board.folder());

    EXPECT_EQ(r.exitCode, 11);
    EXPECT_TRUE(endsWith(r.out, "\nBios Dumping: Error writing file\n\n" + errorLine(11, "Error writing file")))
        << r.out;
    EXPECT_EQ(r.err, "backup.bin: incomplete dump, do not use it\n");
    EXPECT_LT(board.read("backup.bin").size(), 0x100000u);
    EXPECT_TRUE(sameBytes(board.flash(), flash));
}

// ---------------------------------------------------------------------
// Restart
// ---------------------------------------------------------------------

// The flash was written; the system will not restart: the user hears of it
// and restarts by hand, and the run's status stays as it was.
TEST(HardwareFailures, RefusedRestartIsReported)
{
    Board board(patternedImage());
    board.put("nvs.bin", pattern(100, 5));
    ProcessResult r = board.run({"-n", "nvs.bin"}, {"--fault", "no-restart"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(endsWith(r.out, "\rSystem will restart in 1 seconds\n")) << r.out;
    EXPECT_EQ(r.err, "\nThe system refused to restart. Power off the system to restart\n");
    EXPECT_FALSE(board.restartRequested());
}

// ---------------------------------------------------------------------
// Two failures
// ---------------------------------------------------------------------

// No chip answers for the logo (20), then the user string cannot be read
// (13): both are reported, and the first decides the exit code.
TEST(HardwareFailures, TheFirstOfTwoFailuresDecidesTheExitCode)
{
    Board board(patternedImage());
    const std::string flash = board.flash();
    ProcessResult r = board.run({"-cu", "-cl"}, {"--fault", "unreadable=0xFFFC0100", "--fault", "no-chip"});
    const std::string noChip = errorLine(20, "Flash ROM not Supported");
    EXPECT_EQ(r.exitCode, 20);
    EXPECT_TRUE(endsWith(r.out, "\n" + noChip + "\n" + programmingError + "\n" + noChip)) << r.out;
    EXPECT_TRUE(sameBytes(board.flash(), flash));
}

} // namespace
