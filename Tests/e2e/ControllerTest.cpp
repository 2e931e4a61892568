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

// Entry 0 holds chip erase: the tool never sends anything through it, even
// where every sector needs an erase.
TEST(LockedController, ChipEraseInEntryZeroIsNeverSent)
{
    Board board(patternedImage(), CHIP_ERASE_FIRST);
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

// The demo image with every byte inverted: each sector differs from the image.
std::string invertedImage()
{
    std::string image = demoImage();
    for (char& byte : image)
        byte = static_cast<char>(~byte);
    return image;
}

// "  0x90 read ID" in the report: how many such cycles the chip received.
uint64_t cyclesOf(const std::string& report, const std::string& opcodeAndName)
{
    const size_t at = report.find("  " + opcodeAndName + "\n");
    if (at == std::string::npos)
        return 0;
    const size_t lineStart = report.rfind('\n', at) + 1;
    return std::stoull(report.substr(lineStart, at - lineStart));
}

// The address in "... at 0xFFF26A3C: ..." of the line that starts with `text`.
uint32_t addressAfter(const std::string& err, const std::string& text)
{
    const size_t at = err.find(text);
    if (at == std::string::npos)
        throw std::runtime_error("no \"" + text + "\" in: " + err);
    return static_cast<uint32_t>(std::stoul(err.substr(at + text.size()), nullptr, 16));
}

const uint32_t WINDOW = 0xFFF00000u;

// A locked menu whose only read-ID command is 90h: the chip answers it with
// its maker's and device's bytes, which identify it, on every chip size.
TEST(LockedController, IdentifiesTheChipByReadIdNinetyAlone)
{
    const std::string firmware = "lockdown,prefix=06:50,menu=90/2:02/3:20/3:D8/3:AD/1:01/1:04/0:05/0";
    const char* chips[] = {"SST25VF080B", "SST25VF016B", "SST25VF032B"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(chips[i]);
        Board board(demoImage(), firmware, chips[i]);
        Inputs inputs(board);
        ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--report"});
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        // The table tries the smaller chips' 90h entries first.
        EXPECT_EQ(cyclesOf(r.err, "0x90 read ID"), i + 1) << r.err;
        const std::string flash = board.flash();
        EXPECT_TRUE(sameBytes(flash.substr(flash.size() - 0x100000), board.read("new.bin")));
    }
}

// A locked menu that types 20h as a write without address cannot erase a
// sector: the write is refused before anything reaches the chip.
TEST(LockedController, SectorEraseTypedWithoutAddressIsRefused)
{
    Board board(demoImage(), "lockdown,prefix=06:50,menu=9F/0:02/3:20/1:05/0:01/1:04/0");
    Inputs inputs(board);
    const std::string before = board.flash();
    ProcessResult r = board.run({"-n", "ex/nvs.bin", "-nr"}, {"--report"});
    EXPECT_EQ(23, r.exitCode) << r.err;
    EXPECT_TRUE(contains(r.err, "its opcode menu offers no 4 KB sector erase (20h)")) << r.err;
    EXPECT_EQ(cyclesOf(r.err, "0x20 4 KB sector erase"), 0u) << r.err;
    EXPECT_TRUE(board.flash() == before);
}

// Every sector to be rewritten: the top 64 KB block, boot blocks included,
// goes with one block erase like the others, and no sector erase is needed.
TEST(BlockErase, EveryBlockOfAWholeRewriteIsErasedWhole)
{
    Board board(invertedImage());
    board.put("new.bin", demoImage());
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--report"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(cyclesOf(r.err, "0xD8 64 KB block erase"), 16u) << r.err;
    EXPECT_EQ(cyclesOf(r.err, "0x20 4 KB sector erase"), 0u) << r.err;
    EXPECT_TRUE(sameBytes(board.flash(), demoImage()));
}

// A skipped area is never erased, wherever it lies in its 64 KB block
// (the setup area is the last sector of one, the custom data the ninth of
// another): the rest of the flash is written as usual.
TEST(BlockErase, NeverErasesASkippedAreaInItsBlock)
{
    const struct {
        const char* option;
        Area area;
    } cases[] = {{"-so", SETUP}, {"-st", CUSTOM_DATA}, {"-sn", NVS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string old = invertedImage();
        Board board(old);
        board.put("new.bin", demoImage());
        ProcessResult r = board.run({"-ab", "new.bin", c.option, "-nr"});
        EXPECT_EQ(0, r.exitCode) << r.err;
        std::string expected = demoImage();
        putAt(expected, c.area.offset, areaOf(old, c.area));
        EXPECT_TRUE(sameBytes(board.flash(), expected));
    }
}

// The chip ignores the block erase while the controller ends the cycle: each
// sector then still holds its old bytes, first byte erased or not, and is
// erased on its own before it is written.
TEST(BlockErase, ASectorTheBlockEraseLeftWrittenIsErasedOnItsOwn)
{
    std::string old = invertedImage();
    for (size_t sector = 0; sector < old.size(); sector += SECTOR)
        old[sector] = '\xFF';
    Board board(old);
    board.put("new.bin", demoImage());
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--fault", "no-block-erase", "--report"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(sameBytes(board.flash(), demoImage()));
    EXPECT_GT(cyclesOf(r.err, "0x20 4 KB sector erase"), 0u) << r.err;
}

// Each of the three range registers protects its range, also against an
// action whose areas lie elsewhere in the image, and no range matters to an
// area a skip option leaves out.
TEST(ProtectedRange, EveryRegisterCountsButNotForASkippedArea)
{
    const std::string logoRange = "range=000000-025FFF";
    {
        SCOPED_TRACE("the third register over the logo");
        Board board(demoImage(), "range=0FE000-0FFFFF,range=0F0000-0F0FFF," + logoRange);
        Inputs inputs(board);
        const std::string before = board.flash();
        ProcessResult r = board.run({"-l", "ex/logo.bmp", "-fw", "-nr"}, {"--report"});
        EXPECT_EQ(22, r.exitCode);
        EXPECT_TRUE(contains(r.err, "overlaps protected BIOS range 2 (0xFFF00000-0xFFF25FFF)")) << r.err;
        EXPECT_TRUE(contains(r.err, reportLine("sectors erased", "0"))) << r.err;
        EXPECT_TRUE(board.flash() == before);
    }
    {
        SCOPED_TRACE("-ab -sl with a range over the logo");
        Board board(demoImage(), logoRange);
        Inputs inputs(board);
        ProcessResult r = board.run({"-ab", "new.bin", "-sl", "-nr"});
        EXPECT_EQ(0, r.exitCode) << r.err;
        std::string expected = board.read("new.bin");
        putAt(expected, LOGO.offset, areaOf(demoImage(), LOGO));
        EXPECT_TRUE(sameBytes(board.flash(), expected));
    }
}

// Write access dropped while the words of a sector go out: the message names
// the word the chipset refused, the first the flash does not hold.
TEST(DroppedWriteProtection, NamesTheWordTheChipsetRefused)
{
    Board board;
    Inputs inputs(board);
    // The status write and the erase with its status reads take some 22,500 commands, each word about 13.
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--fault", "wp-drop=30000"});
    EXPECT_EQ(13, r.exitCode);
    const uint32_t blocked = addressAfter(r.err, "The chipset blocked the program at ");
    EXPECT_NE(blocked % SECTOR, 0u) << r.err;
    const std::string flash = board.flash();
    const std::string wanted = board.read("new.bin");
    size_t firstWrong = blocked - WINDOW - blocked % SECTOR;
    while (firstWrong < flash.size() && flash[firstWrong] == wanted[firstWrong])
        ++firstWrong;
    EXPECT_EQ(blocked - WINDOW, firstWrong & ~size_t(1)) << r.err;
}

// Write access dropped during a block erase: the next sector cannot lift the
// protection, and says so with its address.
TEST(DroppedWriteProtection, DuringABlockEraseNamesTheSectorAndTheCause)
{
    Board board(invertedImage());
    board.put("new.bin", demoImage());
    // The first block erase waits some 22,500 status reads.
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--fault", "wp-drop=10000", "--report"});
    EXPECT_EQ(13, r.exitCode);
    EXPECT_TRUE(contains(r.out, errorLine(13, inputs::statusMessage(13)))) << r.out;
    EXPECT_TRUE(contains(r.err, "\nThe chipset kept BIOS write protection on for the program at 0xFFF00000: the "
                                "write enable bit of the BIOS control register does not stay set.\n"))
        << r.err;
}

// Write access that cannot be lifted at all: the first block's sectors were
// compared and found to differ, and the report does not call them right.
TEST(DroppedWriteProtection, TheReportOfTheFailedRunCallsNoComparedSectorRight)
{
    Board board(invertedImage());
    board.put("new.bin", demoImage());
    ProcessResult r = board.run({"-ab", "new.bin", "-nr"}, {"--fault", "locked", "--report"});
    EXPECT_EQ(13, r.exitCode);
    EXPECT_TRUE(contains(r.err, "\nThe chipset kept BIOS write protection on for the erase at 0xFFF00000: the "
                                "write enable bit of the BIOS control register does not stay set.\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, reportLine("sectors left alone", "16 (compared, not erased; the run failed, so some "
                                                                  "may not hold the wanted bytes)")))
        << r.err;
    EXPECT_TRUE(contains(r.err, "= compared, not erased;")) << r.err;
    EXPECT_FALSE(contains(r.err, "already")) << r.err;
}

// A -u cut short by write protection: the next run puts the saved sector
// back without blaming a power loss, then does its work.
TEST(DroppedWriteProtection, TheNextRunRestoresTheUserStringSector)
{
    Board board;
    Inputs inputs(board);
    const std::string before = board.flash();
    ProcessResult cut = board.run({"-u", "text.txt", "-nr"}, {"--fault", "wp-drop=15000"});
    ASSERT_EQ(13, cut.exitCode) << cut.err;
    ASSERT_TRUE(board.has("FFFC0000.RSC"));
    ProcessResult r = board.run({"-u", "text.txt", "-nr"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(r.err, "Sector FFFC0000 was left unfinished by an earlier run; putting back its contents saved in "
                     "FFFC0000.RSC\n");
    EXPECT_FALSE(board.has("FFFC0000.RSC"));
}

} // namespace
