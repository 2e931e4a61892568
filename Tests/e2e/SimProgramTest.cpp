// pellwick-sim as a user runs it: its own options, the tool's run on the
// virtual board, and the board directory it leaves behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "FileFormats.h"
#include "TestUtil.h"

namespace {

const size_t MIB = 0x100000;

ProcessResult sim(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), PELLWICK_SIM_PROGRAM);
    return runProcess(args, dir.path());
}

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13) ^ (i >> 11));
    return bytes;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SimProgram, DumpOfANewBoardGivesBackItsImage)
{
    struct Case {
        std::vector<std::string> chip;
        size_t imageSize;
        const char* chipInReport;
    };
    const Case cases[] = {
        {{}, MIB, "SST25VF080B"},
        {{"--chip", "SST25VF016B"}, MIB, "SST25VF016B"},
        {{}, 4 * MIB, "SST25VF032B"},   // a whole-flash dump gives the chip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipInReport);
        TempDir dir;
        const std::string image = pattern(c.imageSize);
        writeFile(dir.file("image.bin"), image);
        std::vector<std::string> args = {"--board", "b", "--new", "--image", "image.bin", "--report"};
        args.insert(args.end(), c.chip.begin(), c.chip.end());
        args.insert(args.end(), {"--", "-db", "out.bin", "-nr"});
        ProcessResult r = sim(dir, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readFile(dir.file("out.bin")) == image.substr(c.imageSize - MIB));
        EXPECT_NE(r.err.find(c.chipInReport), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("pellwick-sim"), std::string::npos);
    }
}

TEST(SimProgram, ForeignBoardEndsWithBoardMismatch)
{
    TempDir dir;
    ProcessResult r = sim(dir, {"--new", "--foreign", "--", "-db", "out.bin", "-nr"});
    EXPECT_EQ(r.exitCode, 14);
    EXPECT_TRUE(endsWith(r.out, " [14] - Board/BIOS mismatch\n")) << r.out;
    EXPECT_FALSE(fileExists(dir.file("out.bin")));
}

TEST(SimProgram, BadSimulatorOptionStopsBeforeTheTool)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--chip", "SST25VF064C", "-db", "x"}, {"--fault", "melt"}, {"--fault", "stuck=0x1000"},
        {"--board"}, {"--new", "--image", "missing.bin"},
    };
    for (const std::vector<std::string>& args : cases) {
        TempDir dir;
        ProcessResult r = sim(dir, args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err.rfind("pellwick-sim: ", 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file("pellwick-board/flash.bin"))) << args[0];
    }
}

TEST(SimProgram, ImageOfNoChipSizeIsRefused)
{
    struct Case {
        const char* path;
        size_t size;           // written to path unless it is a device
        const char* message;
    };
    const Case cases[] = {
        {"image.bin", 0, "the image is 0 bytes"},
        {"image.bin", 1000, "the image is 1000 bytes"},
        {"image.bin", 3 * MIB, "the image is 3145728 bytes"},
        {"image.bin", 4 * MIB + 1, "image.bin: more than 4194304 bytes"},
        {"/dev/zero", 0, "/dev/zero: more than 4194304 bytes"},   // read no further than that
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        if (c.path[0] != '/')
            writeFile(dir.file(c.path), pattern(c.size));
        ProcessResult r = sim(dir, {"--new", "--image", c.path, "--", "-db", "out.bin"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.file("pellwick-board")));
    }
}

// A board missing some of its files may hold the user's only dump in the
// others: it is left alone unless --new asks for a fresh one.
TEST(SimProgram, DamagedBoardIsRefusedUntilMadeAfresh)
{
    const std::string image = pattern(2 * MIB);
    for (const char* gone : {"flash.bin", "cmos.bin", "firmware.bin"}) {
        SCOPED_TRACE(gone);
        TempDir dir;
        writeFile(dir.file("image.bin"), image);
        ASSERT_EQ(sim(dir, {"--new", "--image", "image.bin"}).exitCode, 0);
        ASSERT_EQ(remove(dir.file(std::string("pellwick-board/") + gone).c_str()), 0);

        ProcessResult r = sim(dir, {"-db", "out.bin", "-nr"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("pellwick-sim: board pellwick-board is damaged (missing " + std::string(gone) + ")"),
                  std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.file("pellwick-board/") + gone));
        if (std::string(gone) != "flash.bin") {
            EXPECT_TRUE(readFile(dir.file("pellwick-board/flash.bin")) == image);
        }

        EXPECT_EQ(sim(dir, {"--new", "--", "-db", "out.bin", "-nr"}).exitCode, 0);
        EXPECT_EQ(readFile(dir.file("pellwick-board/flash.bin")).size(), MIB);
    }
}

TEST(SimProgram, MissingOrEmptyBoardDirectoryIsMadeAtFirstUse)
{
    for (bool emptyDirectory : {false, true}) {
        SCOPED_TRACE(emptyDirectory ? "empty directory" : "no directory");
        TempDir dir;
        if (emptyDirectory) {
            ASSERT_EQ(mkdir(dir.file("b").c_str(), 0777), 0);
        }
        ProcessResult r = sim(dir, {"--board", "b", "--", "-db", "out.bin", "-nr"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("b/flash.bin")).size(), MIB);
    }
}

// The samples of --examples, each given to its action on a fresh demo board.
TEST(SimProgram, EveryExampleInputIsAccepted)
{
    TempDir dir;
    ASSERT_EQ(sim(dir, {"--examples", "ex"}).exitCode, 0);
    ProcessResult same = sim(dir, {"--new", "--report", "--", "-ab", "ex/bios.bin", "-nr"});
    EXPECT_EQ(same.exitCode, 0) << same.out;
    EXPECT_NE(same.err.find("sectors left alone     256"), std::string::npos) << same.err;

    ProcessResult r = sim(dir, {"--report", "-nr", "-l", "ex/logo.bmp", "-o", "ex/setup.bin", "-n", "ex/nvs.bin", "-c",
                                "ex/optionrom.bin", "-v", "ex/videobios.bin", "-t", "ex/customdata.bin", "-u",
                                "ex/userstring.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find("stray accesses         0"), std::string::npos) << r.err;

    const std::string flash = readFile(dir.file("pellwick-board/flash.bin"));
    struct Area {
        const char* file;
        size_t offset;
    };
    const Area areas[] = {{"logo.bmp", 0x00000},  {"setup.bin", 0x7F000},     {"nvs.bin", 0x59000},
                          {"optionrom.bin", 0x80000}, {"videobios.bin", 0xD0000}, {"customdata.bin", 0x58000}};
    for (const Area& a : areas) {
        const std::string bytes = readFile(dir.file(std::string("ex/") + a.file));
        EXPECT_TRUE(flash.compare(a.offset, bytes.size(), bytes) == 0) << a.file;
    }
    const std::string text = readFile(dir.file("ex/userstring.txt"));
    EXPECT_EQ(flash.substr(IMAGE_BIOS_BLOCK + USER_STRING_FIELD, text.size() + 1), text + '\0');
    EXPECT_EQ(readFile(dir.file("pellwick-board/cmos.bin")).substr(CMOS_IMAGE_FIRST_INDEX, CMOS_IMAGE_SIZE),
              readFile(dir.file("ex/setup.bin")).substr(0, CMOS_IMAGE_SIZE));

    ProcessResult defaults = sim(dir, {"-nr", "-f"});
    EXPECT_EQ(defaults.exitCode, 0) << defaults.out;
}

TEST(SimProgram, ReportMapsTheSectorsARunTouched)
{
    TempDir dir;
    ASSERT_EQ(sim(dir, {"--examples", "ex", "--new"}).exitCode, 0);
    ProcessResult r = sim(dir, {"--report", "--", "-l", "ex/logo.bmp", "-nr"});
    ASSERT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = {
        "  sectors erased         3\n", "  sectors programmed     3\n", "  bytes programmed       9718\n",
        "  restart requested      no\n", "    FFF00000  WWW.............\n", "    FFFF0000  ................\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

TEST(SimProgram, PowerCutKillsTheRunAndTheBoardKeepsWhatWasWritten)
{
    TempDir dir;
    ASSERT_EQ(sim(dir, {"--examples", "ex", "--new"}).exitCode, 0);
    const std::string logo = readFile(dir.file("ex/logo.bmp"));
    // Some 22,500 commands to erase the first block (the controller's status
    // reads included), then about thirteen for each word of two bytes
    // programmed, its prefix and the controller's status reads included.
    ProcessResult cut = sim(dir, {"--fault", "power-cut=27000", "--", "-l", "ex/logo.bmp", "-nr"});
    EXPECT_EQ(cut.signal, SIGKILL);
    const std::string flash = readFile(dir.file("pellwick-board/flash.bin"));
    // Cut in the first sector's programming: a good part written, the rest still erased.
    EXPECT_TRUE(flash.compare(0, 500, logo, 0, 500) == 0);
    EXPECT_TRUE(flash.compare(3000, 1096, std::string(1096, '\xFF')) == 0);

    ProcessResult again = sim(dir, {"-l", "ex/logo.bmp", "-nr"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(readFile(dir.file("pellwick-board/flash.bin")).compare(0, logo.size(), logo) == 0);
}

TEST(SimProgram, RestartIsRecordedNeverCarriedOut)
{
    TempDir dir;
    ASSERT_EQ(sim(dir, {"--examples", "ex", "--new"}).exitCode, 0);
    ProcessResult r = sim(dir, {"-u", "ex/userstring.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(dir.file("pellwick-board/restart-requests")), "1\n");
    EXPECT_NE(r.err.find("restart requested"), std::string::npos) << r.err;
}

// The estimated time on the board, in the report's own words ("4.01 s").
std::string reportedTime(const std::string& report)
{
    const std::string label = "estimated time";
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return "";
    const size_t from = report.find_first_not_of(' ', at + label.size());
    return report.substr(from, report.find('\n', from) - from);
}

// The four seconds pass on the virtual board's clock, which the report
// shows, and nowhere else: the run does not wait for them.
TEST(SimProgram, TheRestartCountdownRunsOnTheBoardsClock)
{
    TempDir dir;
    ASSERT_EQ(sim(dir, {"--examples", "ex", "--new"}).exitCode, 0);
    // Both timed runs then find the sector written, so both erase it.
    ASSERT_EQ(sim(dir, {"--", "-n", "ex/nvs.bin", "-nr"}).exitCode, 0);
    ProcessResult noRestart = sim(dir, {"--report", "--", "-n", "ex/nvs.bin", "-nr", "-fw"});
    ProcessResult restart = sim(dir, {"--report", "--", "-n", "ex/nvs.bin", "-fw"});
    ASSERT_EQ(noRestart.exitCode, 0) << noRestart.err;
    ASSERT_EQ(restart.exitCode, 0) << restart.err;
    const double without = std::stod(reportedTime(noRestart.err));
    const double with = std::stod(reportedTime(restart.err));
    EXPECT_NE(reportedTime(noRestart.err).find(" ms"), std::string::npos) << noRestart.err;
    EXPECT_NE(reportedTime(restart.err).find(" s"), std::string::npos) << restart.err;
    // The report rounds to three digits; the restart request adds a few accesses.
    EXPECT_NEAR(with, 4.0 + without / 1000, 0.01) << reportedTime(noRestart.err) << " and " << reportedTime(restart.err);
    EXPECT_NE(restart.out.find("System will restart in 1 seconds"), std::string::npos);
}

TEST(SimProgram, WithoutArgumentsItPrintsItsUsageAndMakesNothing)
{
    TempDir dir;
    ProcessResult r = sim(dir, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out.rfind("usage: pellwick-sim ", 0), 0u) << r.out;
    EXPECT_EQ(r.out, sim(dir, {"--help"}).out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fileExists(dir.file("pellwick-board")));
}

TEST(SimProgram, VersionIsTheTools)
{
    TempDir dir;
    ProcessResult r = sim(dir, {"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Pellwick Bios Flash Utility - v1.02, on the virtual board (pellwick-sim)\n");
    EXPECT_FALSE(fileExists(dir.file("pellwick-board")));

    ProcessResult tool = sim(dir, {"--", "--version"});
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_EQ(tool.out, "Pellwick Bios Flash Utility - v1.02\n");
}

// Each refusal keeps its line on standard output and ends standard error
// with what the tool found.
TEST(SimProgram, RefusalsNameWhatTheToolFound)
{
    struct Case {
        const char* name;
        std::vector<std::string> board;   // how the board is made
        std::vector<std::string> run;
        int status;
        std::string lastError;
    };
    const std::string chips = "the tool supports the chips that answer BF 25 8E (1 MiB), BF 25 41 (2 MiB), BF 25 4A (4 MiB).\n";
    const Case cases[] = {
        {"missing file", {}, {"-n", "none.bin", "-nr"}, 5, "none.bin: No such file or directory (the file -n reads)\n"},
        {"board of another type", {"--foreign"}, {"-db", "out.bin", "-nr"}, 14,
         "The firmware at 0xF0000 holds \"QX45 0001\" where a board this tool supports holds \"VARN 7316\".\n"},
        {"image of another board", {}, {"-ab", "other.bin", "-nr"}, 14,
         "other.bin: holds \"QX45\\x00\\xFF012\" at offset 0xFE000 where an image for a board this tool supports holds "
         "\"VARN 7316\".\n"},
        {"no chip answers", {}, {"--fault", "no-chip", "--", "-n", "ex/nvs.bin", "-nr"}, 20,
         "The flash chip answered the identification with FF FF FF; " + chips},
        {"the controller never ends a cycle", {}, {"--fault", "spi-hang", "--", "-n", "ex/nvs.bin", "-nr"}, 20,
         "No flash chip answered the identification; " + chips},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> make = {"--new", "--examples", "ex"};
        make.insert(make.end(), c.board.begin(), c.board.end());
        ASSERT_EQ(sim(dir, make).exitCode, 0);
        std::string other = readFile(dir.file("ex/bios.bin"));
        other.replace(IMAGE_BOOT_BLOCK, BOARD_ID_LENGTH, std::string("QX45\0\xFF" "012", 9));
        writeFile(dir.file("other.bin"), other);
        std::vector<std::string> run = c.run;
        if (run[0] != "--fault")
            run.insert(run.begin(), "--");

        ProcessResult r = sim(dir, run);
        EXPECT_EQ(r.exitCode, c.status);
        const std::string statusLine = " [" + std::to_string(c.status) + "] - " + (c.status == 5 ? "File not found"
                                       : c.status == 14 ? "Board/BIOS mismatch" : "Flash ROM not Supported");
        EXPECT_TRUE(endsWith(r.out, statusLine + "\n")) << r.out;
        EXPECT_TRUE(endsWith(r.err, c.lastError)) << r.err;
        EXPECT_EQ(r.err.find(c.lastError), r.err.size() - c.lastError.size()) << "said once: " << r.err;
    }
}

} // namespace
