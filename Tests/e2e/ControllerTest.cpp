// Boards whose firmware locked the SPI controller, protects flash ranges, or
// takes write access back mid-run, through pellwick-sim: what the tool
// writes, what it refuses before anything is erased, and what it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

const std::string TYPICAL = "typical";
const std::string WITHOUT_SECTOR_ERASE = "lockdown,prefix=06:50,menu=02/3:03/2:D8/3:05/0:9F/0:01/1:90/2:C7/1";
const std::string CHIP_ERASE_FIRST = "lockdown,prefix=06:50,menu=C7/1:02/3:03/2:20/3:05/0:9F/0:01/1:90/2";
const std::string BOOT_BLOCK_PROTECTED = "range=0FE000-0FFFFF";   // 0xFFFFE000-0xFFFFFFFF on a 1 MB chip

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A line of pellwick-sim's report.
std::string reportLine(const std::string& label, const std::string& value)
{
    return "  " + label + std::string(22 - label.size(), ' ') + " " + value + "\n";
}

// The inputs of the three actions, each different from the board's contents.
struct Inputs {
    explicit Inputs(const Board& board)
    {
        std::string image = demoImage();
        for (size_t i = 0x26000; i < 0x29000; ++i)
            image[i] = static_cast<char>(i * 5);
        board.put("new.bin", image);
        board.put("text.txt", "Locked board");
        ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--examples", "ex"}, board.folder());
        if (r.exitCode != 0)
            throw std::runtime_error(r.err);
    }
};

const std::vector<std::vector<std::string>> actions = {
    {"-ab", "new.bin", "-nr"}, {"-l", "ex/logo.bmp", "-fw", "-nr"}, {"-u", "text.txt", "-nr"}};

// The locked menu holds every command the tool needs: the same flash results.
TEST(LockedController, WritesWhatAnOpenOneWrites)
{
    Board open;
    Board locked(demoImage(), TYPICAL);
    Inputs openInputs(open), lockedInputs(locked);
    for (const std::vector<std::string>& action : actions) {
        SCOPED_TRACE(action[0]);
        ProcessResult a = open.run(action);
        ProcessResult b = locked.run(action);
        EXPECT_EQ(0, a.exitCode) << a.err;
        EXPECT_EQ(0, b.exitCode) << b.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_TRUE(open.flash() == locked.flash());
    }
}

TEST(LockedController, WithoutTheSectorEraseIsRefusedBeforeAnyErase)
{
    Board board(demoImage(), WITHOUT_SECTOR_ERASE);
    Inputs inputs(board);
    const std::string before = board.flash();
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--report"});
    EXPECT_EQ(23, r.exitCode);
    EXPECT_EQ(refusedInCheck("Bios Programming", 23), r.out);
    EXPECT_TRUE(contains(r.err, "The firmware locked the SPI controller's configuration, and its opcode menu offers "
                                "no 4 KB sector erase (20h)"))
        << r.err;
    EXPECT_TRUE(contains(r.err, reportLine("sectors erased", "0"))) << r.err;
    EXPECT_TRUE(board.flash() == before);
}

// Entry 0 holds chip erase: the tool never sends anything through it.
TEST(LockedController, ChipEraseInEntryZeroIsNeverSent)
{
    Board board(demoImage(), CHIP_ERASE_FIRST);
    Inputs inputs(board);
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--report"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_FALSE(contains(r.err, "0xC7")) << r.err;
    EXPECT_TRUE(contains(r.err, "0x20 4 KB sector erase")) << r.err;
}

TEST(ProtectedRange, OverTheBootBlockRefusesTheWholeFlashButNotTheLogo)
{
    Board board(demoImage(), BOOT_BLOCK_PROTECTED);
    Inputs inputs(board);
    const std::string before = board.flash();
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--report"});
    EXPECT_EQ(22, r.exitCode);
    EXPECT_EQ(refusedInCheck("Bios Programming", 22), r.out);
    EXPECT_TRUE(contains(r.err, "Boot Block (0xFFFFE000-0xFFFFFFFF) overlaps protected BIOS range 0 "
                                "(0xFFFFE000-0xFFFFFFFF)"))
        << r.err;
    EXPECT_TRUE(contains(r.err, reportLine("sectors erased", "0"))) << r.err;
    EXPECT_TRUE(board.flash() == before);

    ProcessResult logo = board.run({"-l", "ex/logo.bmp", "-fw", "-nr"});
    EXPECT_EQ(0, logo.exitCode) << logo.err;
}

// The firmware clears write access mid-run: the first blocked command ends
// the action, named with its address and cause, without a time-out's wait.
TEST(DroppedWriteProtection, EndsTheActionAtTheBlockedCommand)
{
    Board board;
    Inputs inputs(board);
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--fault", "wp-drop=3000", "--report"});
    EXPECT_EQ(13, r.exitCode);
    EXPECT_TRUE(contains(r.out, errorLine(13, inputs::statusMessage(13)))) << r.out;
    EXPECT_TRUE(contains(r.err, "The chipset blocked the program at 0xFFF2")) << r.err;
    EXPECT_TRUE(contains(r.err, "BIOS write protection is on")) << r.err;
    EXPECT_TRUE(contains(r.err, reportLine("blocked write cycles", "1"))) << r.err;
}

} // namespace
