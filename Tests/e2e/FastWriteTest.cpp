// Auto-address-increment word programs and 64 KB block erases through
// pellwick-sim: where the tool uses them, where it keeps byte programs and
// 4 KB erases, that the flash ends the same either way, and that a power cut
// inside a block erase or a run of words is mended by running the action again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

// The firmware locked a menu without ADh and D8h.
const std::string WITHOUT_AAI_AND_BLOCK_ERASE = "lockdown,prefix=06:50,menu=9F/0:90/2:02/3:20/3:01/1:04/0:05/0:03/2";

// The demo image with new bytes in whole 64 KB blocks of the empty area (from
// 0x30000 on) and in one sector of the NVS data.
std::string imageWithNewBlocks(uint32_t blocks)
{
    std::string image = demoImage();
    putAt(image, 0x30000, pattern(0x10000 * blocks, 3));
    putAt(image, NVS.offset, pattern(0x800, 4));
    return image;
}

// A board whose empty area holds other bytes than the new image there, so
// that an erase cut short shows in the flash; from 0x20000 a block that
// spans the logo's end and the empty area's start.
std::string boardWithOldBlocks()
{
    std::string image = demoImage();
    putAt(image, 0x20000, pattern(0x20000, 7));
    putAt(image, LOGO.offset, pattern(0x12000, 8));
    return image;
}

// A logo of one whole 64 KB block, two more sectors and a tail.
std::string bigLogo()
{
    return bitmap(320, 480);
}

// "    16  0xAD AAI word program" in a report: the count, 0 without the line.
uint64_t commandCount(const std::string& report, const std::string& opcodeAndName)
{
    const size_t at = report.find(opcodeAndName);
    if (at == std::string::npos)
        return 0;
    const size_t lineStart = report.rfind('\n', at) + 1;
    return std::stoull(report.substr(lineStart, at - lineStart));
}

struct ActionRun {
    const char* name;
    std::vector<std::string> options;
};

const ActionRun wholeFlash = {"-ab", {"-ab", "new.bin", "-nr"}};
const ActionRun logo = {"-l", {"-l", "logo.bmp", "-nr"}};

void putInputs(const Board& board, uint32_t blocks = 2)
{
    board.put("new.bin", imageWithNewBlocks(blocks));
    board.put("logo.bmp", bigLogo());
}

// The open controller uses both; the locked menu neither; the flash ends the same.
TEST(FastWrite, WordsAndBlocksWhereOfferedTheSameFlashEitherWay)
{
    for (const ActionRun& run : {wholeFlash, logo}) {
        SCOPED_TRACE(run.name);
        Board open(patternedImage());
        Board locked(patternedImage(), WITHOUT_AAI_AND_BLOCK_ERASE);
        putInputs(open);
        putInputs(locked);
        ProcessResult fast = open.run(run.options, {"--report"});
        ProcessResult slow = locked.run(run.options, {"--report"});
        ASSERT_EQ(0, fast.exitCode) << fast.err;
        ASSERT_EQ(0, slow.exitCode) << slow.err;
        EXPECT_EQ(fast.out, slow.out);
        EXPECT_TRUE(open.flash() == locked.flash());
        EXPECT_LT(0u, commandCount(fast.err, "0xAD AAI word program"));
        EXPECT_EQ(0u, commandCount(fast.err, "0x02 byte program"));
        EXPECT_EQ(0u, commandCount(slow.err, "0xAD AAI word program"));
        EXPECT_EQ(0u, commandCount(slow.err, "0xD8 64 KB block erase"));
        EXPECT_LT(0u, commandCount(slow.err, "0x02 byte program"));
    }
}

// The demo image with other bytes than any new one at `offset`: there the
// tool has to erase before it writes.
std::string demoWrittenAt(uint32_t offset, uint32_t size)
{
    std::string image = demoImage();
    putAt(image, offset, pattern(size, 9));
    return image;
}

// -ab: one block erase for each of the two blocks every sector of which
// changes, a 4 KB erase for the NVS sector; every other sector is left alone.
TEST(FastWrite, BlockEraseOnlyWhereEverySectorOfTheBlockIsRewritten)
{
    std::string old = demoWrittenAt(0x30000, 0x20000);
    putAt(old, NVS.offset, pattern(0x1000, 10));
    Board board(old);
    putInputs(board);
    ProcessResult r = board.run(wholeFlash.options, {"--report"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(2u, commandCount(r.err, "0xD8 64 KB block erase"));
    EXPECT_EQ(1u, commandCount(r.err, "0x20 4 KB sector erase"));
    EXPECT_TRUE(board.flash().substr(board.flash().size() - 0x100000) == imageWithNewBlocks(2));

    // A block with one sector already right gets 4 KB erases for the other fifteen.
    Board partly(demoWrittenAt(0x30000, 0xF000));
    std::string fifteen = demoImage();
    putAt(fifteen, 0x30000, pattern(0xF000, 5));
    partly.put("new.bin", fifteen);
    r = partly.run(wholeFlash.options, {"--report"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, commandCount(r.err, "0xD8 64 KB block erase"));
    EXPECT_EQ(15u, commandCount(r.err, "0x20 4 KB sector erase"));
}

// Where the board reads erased, nothing is erased: the demo image's empty
// area and NVS sector only get their new bytes programmed, and the report
// tells those sectors from the ones left alone.
TEST(FastWrite, WhatReadsErasedIsOnlyProgrammed)
{
    Board board;
    putInputs(board);
    ProcessResult r = board.run(wholeFlash.options, {"--report"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, commandCount(r.err, "0xD8 64 KB block erase"));
    EXPECT_EQ(0u, commandCount(r.err, "0x20 4 KB sector erase"));
    EXPECT_TRUE(board.flash().substr(board.flash().size() - 0x100000) == imageWithNewBlocks(2));
    EXPECT_NE(std::string::npos, r.err.find("  sectors programmed     33\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("sectors left alone     223 (")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("    FFF30000  wwwwwwwwwwwwwwww\n")) << r.err;
}

// The 64 KB block from 0x20000 holds the logo's last 24 KB and the empty
// area's first 40 KB: one block erase where -ab writes both areas, sector
// erases of the empty area's part only where -sl leaves the logo out.
TEST(FastWrite, ABlockSpanningTwoAreasIsErasedWholeOnlyWhereTheRunWritesBoth)
{
    std::string image = demoImage();
    putAt(image, 0x20000, pattern(0x10000, 6));
    for (const bool skipLogo : {false, true}) {
        SCOPED_TRACE(skipLogo ? "-sl" : "both areas");
        Board board(demoWrittenAt(0x20000, 0x10000));
        board.put("new.bin", image);
        std::vector<std::string> options = wholeFlash.options;
        if (skipLogo)
            options.push_back("-sl");
        ProcessResult r = board.run(options, {"--report"});
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(skipLogo ? 0u : 1u, commandCount(r.err, "0xD8 64 KB block erase"));
        EXPECT_EQ(skipLogo ? 10u : 0u, commandCount(r.err, "0x20 4 KB sector erase"));
        std::string wanted = image;
        if (skipLogo)
            wanted.replace(LOGO.offset, LOGO.size, demoWrittenAt(0x20000, 0x10000).substr(LOGO.offset, LOGO.size));
        EXPECT_TRUE(board.flash().substr(board.flash().size() - 0x100000) == wanted);
    }
}

// The actions that keep a rescue file erase their one sector on its own.
TEST(FastWrite, RescueFileActionsKeepSectorErases)
{
    Board board(patternedImage());
    board.put("text.txt", "Words, not bytes");
    ProcessResult r = board.run({"-u", "text.txt", "-nr"}, {"--report"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(1u, commandCount(r.err, "0x20 4 KB sector erase"));
    EXPECT_EQ(0u, commandCount(r.err, "0xD8 64 KB block erase"));
    EXPECT_LT(0u, commandCount(r.err, "0xAD AAI word program"));
}

// Cut points: dense over the block erase, which is the run's first write
// (its status reads are some 22,500 commands), then spread evenly over the
// runs of words and the rest. Every cut is mended by running the action
// again, with nothing lost. One block keeps the runs short.
class PowerCutFastWrite : public ::testing::TestWithParam<ActionRun> {};

TEST_P(PowerCutFastWrite, EveryCutIsMendedByRunningTheActionAgain)
{
    const ActionRun& run = GetParam();
    Board board(boardWithOldBlocks());
    putInputs(board, 1);
    const std::string before = board.flash();
    ProcessResult uncut = board.run(run.options, {"--report"});
    ASSERT_EQ(0, uncut.exitCode) << uncut.err;
    ASSERT_LT(0u, commandCount(uncut.err, "0xD8 64 KB block erase"));
    const std::string wanted = board.flash();
    const uint64_t commands = spiCyclesOf(uncut.err);

    std::vector<uint64_t> cuts;
    for (uint64_t n = 10; n <= 22000; n += 1800)
        cuts.push_back(n);
    for (unsigned i = 1; i <= 40; ++i)
        cuts.push_back(22000 + (commands - 22000) * i / 41);
    EXPECT_GE(cuts.size(), 50u);

    unsigned partlyWritten = 0;
    for (uint64_t cut : cuts) {
        SCOPED_TRACE("power cut after " + std::to_string(cut) + " SPI commands");
        board.setFlash(before);
        ProcessResult r = board.run(run.options, {"--fault", "power-cut=" + std::to_string(cut)});
        ASSERT_EQ(r.signal, 9) << r.err;
        const std::string cutShort = board.flash();
        partlyWritten += cutShort != before && cutShort != wanted;
        r = board.run(run.options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(board.flash() == wanted);
        if (HasFailure())
            return;
    }
    EXPECT_GE(partlyWritten, 48u);
}

INSTANTIATE_TEST_SUITE_P(Actions, PowerCutFastWrite, ::testing::Values(wholeFlash, logo),
                         [](const ::testing::TestParamInfo<ActionRun>& info) {
                             return std::string(info.param.name[1] == 'a' ? "WholeFlash" : "Logo");
                         });

} // namespace
