// -db and -ab end to end: pellwick-sim runs the tool on a virtual board in a
// temporary folder; each test looks at the exact standard output, the exit
// code and the board's files afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;
using inputs::cmosSetupImage;
using inputs::regionSum;

const uint32_t MIB = 0x100000;
const uint32_t WINDOW_BASE = 0xFFF00000;

// The blocks of -ab in the order the tool programs and reports them.
struct Block {
    const char* name;
    uint32_t offset;   // in the image
    uint32_t size;
};

// In address order: the top 64 KB block, boot blocks included, comes up whole.
const Block PROGRAMMING_ORDER[] = {
    {"Logo", 0x00000, 0x26000},              {"Empty", 0x26000, 0x32000},
    {"Custom Data", 0x58000, 0x1000},        {"Nvs", 0x59000, 0x1000},
    {"Video 02", 0x5A000, 0x20000},          {"Ahci", 0x7A000, 0x5000},
    {"Eeprom", 0x7F000, 0x1000},             {"User's Option Rom", 0x80000, 0x10000},
    {"Pxe Lan", 0x90000, 0x10000},           {"Acpi", 0xA0000, 0x8000},
    {"Setup", 0xA8000, 0x8000},              {"Chipset Microcode", 0xB0000, 0x10000},
    {"Bios", 0xC0000, 0x10000},              {"Video 01", 0xD0000, 0x20000},
    {"Smm code", 0xF0000, 0x8000},           {"Cpu Microcode", 0xF8000, 0x5000},
    {"Boot Block 32", 0xFD000, 0x1000},      {"Boot Block", 0xFE000, 0x2000},
};

const Block WHOLE_FLASH = {"Bios", 0, MIB};

const Block& blockNamed(const std::string& name)
{
    for (const Block& b : PROGRAMMING_ORDER)
        if (name == b.name)
            return b;
    throw std::invalid_argument("no block " + name);
}

// ---------------------------------------------------------------------
// Expected console output
// ---------------------------------------------------------------------

// The line shown before chunk i of a block, `handled` bytes into a run of `total`.
std::string chunkLine(const std::string& label, const Block& b, uint32_t i, uint32_t handled, uint32_t total)
{
    return progressLine(handled * 100u / total, label, b.name, i * 409600u / (b.size - 1));
}

// One line per 4 KB chunk, then the block's closing line.
std::string blockLines(const std::string& label, const Block& b, uint32_t total, uint32_t& handled)
{
    std::string lines;
    for (uint32_t i = 0; i < b.size / SECTOR; ++i, handled += SECTOR)
        lines += chunkLine(label, b, i, handled, total);
    return lines + progressLine(handled * 100u / total, label, b.name, 100);
}

// -ab's lines for its whole list, without the blocks the run leaves out.
std::string imageLines(uint32_t total, uint32_t& handled, const std::set<std::string>& leftOut = {})
{
    std::string lines;
    for (const Block& b : PROGRAMMING_ORDER)
        if (leftOut.count(b.name) == 0)
            lines += blockLines(programming, b, total, handled);
    return lines;
}

const std::string runStart = banner + warning + checking;
const std::string runEnd = progressBar(100) + "\n";

std::string imageRun(const std::set<std::string>& leftOut = {})
{
    uint32_t handled = 0;
    return runStart + imageLines(MIB, handled, leftOut) + runEnd;
}

// The verifying pass stops at -ab's check; the run sequence repeats the status.
std::string refusedImage(int status)
{
    return runStart + "\nBios Programming: " + statusMessage(status) + "\n\n" + errorLine(status, statusMessage(status));
}

// A failure in the execution pass is reported where it happens and again at the end.
std::string failureTail(int status)
{
    return "\n" + errorLine(status, statusMessage(status)) + "\n" + errorLine(status, statusMessage(status));
}

std::string visible(const std::string& text)
{
    std::string shown;
    for (char c : text)
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
}

// Outputs run to thousands of progress lines: on a mismatch, show where they part.
::testing::AssertionResult sameOutput(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const size_t from = at < 60 ? 0 : at - 60;
    return ::testing::AssertionFailure() << "outputs part at byte " << at << " of " << actual.size() << " (expected "
                                         << expected.size() << ")\n  got:      ..." << visible(actual.substr(from, 140))
                                         << "\n  expected: ..." << visible(expected.substr(from, 140));
}

std::string lastBytes(const std::string& text)
{
    return visible(text.substr(text.size() < 200 ? 0 : text.size() - 200));
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------

std::string bytesFrom(unsigned first, unsigned step, size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(first + step * i);
    return bytes;
}

const std::string OLD_SETUP = cmosSetupImage(bytesFrom(1, 1, 30), bytesFrom(2, 3, 14));
const std::string NEW_SETUP = cmosSetupImage(bytesFrom(7, 5, 30), bytesFrom(9, 1, 14));

// The first bytes of a block: `id` at offset 0 and the BIOS marker at `markerAt`
// (none when negative), the rest of the window zero.
std::string withMarks(std::string image, uint32_t block, const std::string& id, int markerAt)
{
    image.replace(block, 128, std::string(128, '\0'));
    image.replace(block, id.size(), id);
    if (markerAt >= 0)
        image.replace(block + markerAt, BIOS_MARKER_LENGTH, BIOS_MARKER_TEXT);
    return image;
}

// A valid BIOS image whose sectors all differ from each other.
std::string biosImage()
{
    std::string image(MIB, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char& byte : image) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<char>(x >> 24);
    }
    image = withMarks(withMarks(image, IMAGE_BOOT_BLOCK, BOARD_ID_TEXT, 16), IMAGE_BIOS_BLOCK, BOARD_ID_TEXT, 16);
    return image.replace(IMAGE_SETUP_AREA, CMOS_IMAGE_SIZE, OLD_SETUP);
}

const std::string OLD_IMAGE = biosImage();

// A byte in the middle of a block's first sector, clear of the identity marks
// and of the setup image.
uint32_t changeIn(const Block& b)
{
    return b.offset + SECTOR / 2;
}

// The image with one byte changed at each offset, never to 0xFF.
std::string changedAt(std::string image, const std::vector<uint32_t>& offsets)
{
    for (uint32_t at : offsets)
        image[at] = image[at] == '\x42' ? '\x24' : '\x42';
    return image;
}

std::string withArea(std::string image, const Block& b, const std::string& from)
{
    return image.replace(b.offset, b.size, from, b.offset, b.size);
}

// An option that keeps one area of the flash out of -ab.
struct AreaOption {
    const char* option;
    const char* block;
};

// A new image that differs from the old one in the boot block, in each
// option's area and in its setup image.
template <size_t N>
std::string imageChangedIn(const AreaOption (&cases)[N])
{
    std::vector<uint32_t> changes = {changeIn(blockNamed("Boot Block"))};
    for (const AreaOption& c : cases)
        changes.push_back(changeIn(blockNamed(c.block)));
    return changedAt(OLD_IMAGE, changes).replace(IMAGE_SETUP_AREA, CMOS_IMAGE_SIZE, NEW_SETUP);
}

// ---------------------------------------------------------------------
// The board
// ---------------------------------------------------------------------

class WholeFlash : public ::testing::Test {
protected:
    // A new board whose BIOS window holds `image`.
    void makeBoard(const std::string& image, const std::string& chip = "")
    {
        m_board = std::make_unique<Board>(image, "", chip);
        cmosBefore = cmos();
    }

    // Writes a file beside the board and gives back its name for the command line.
    std::string input(const std::string& name, const std::string& bytes) const { return board().put(name, bytes); }

    ProcessResult run(const std::vector<std::string>& toolOptions, const std::vector<std::string>& simOptions = {})
    {
        return board().run(toolOptions, simOptions);
    }

    const Board& board() const { return *m_board; }
    std::string flash() const { return board().flash(); }
    std::string window() const
    {
        const std::string all = flash();
        return all.substr(all.size() - MIB);
    }
    std::string cmos() const { return board().cmos(); }
    std::string cmosSetup() const { return cmos().substr(CMOS_IMAGE_FIRST_INDEX, CMOS_IMAGE_SIZE); }
    bool restartRequested() const { return board().restartRequested(); }

    // Outside indices 0x10..0x3F the CMOS RAM never changes.
    void expectCmosOutsideSetupKept() const
    {
        const std::string now = cmos();
        const size_t setupEnd = CMOS_IMAGE_FIRST_INDEX + CMOS_IMAGE_SIZE;
        EXPECT_EQ(now.substr(0, CMOS_IMAGE_FIRST_INDEX), cmosBefore.substr(0, CMOS_IMAGE_FIRST_INDEX));
        EXPECT_EQ(now.substr(setupEnd), cmosBefore.substr(setupEnd));
    }

    std::string cmosBefore;

private:
    std::unique_ptr<Board> m_board;
};

// ---------------------------------------------------------------------
// -db
// ---------------------------------------------------------------------

// A 2 MB chip: the window shows its top megabyte, which is what the dump holds.
TEST_F(WholeFlash, DumpSavesTheWindowInAddressOrder)
{
    makeBoard(OLD_IMAGE, "SST25VF016B");
    const std::string chipBefore = flash();
    ProcessResult r = run({"-db", "dump.bin", "-nr"});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    uint32_t handled = 0;
    EXPECT_TRUE(sameOutput(r.out, runStart + blockLines(dumping, WHOLE_FLASH, MIB, handled) + runEnd));
    EXPECT_TRUE(board().read("dump.bin") == OLD_IMAGE);
    EXPECT_TRUE(flash() == chipBefore);
    EXPECT_FALSE(restartRequested());
}

TEST_F(WholeFlash, DumpHoldsTheFlashFromBeforeTheRunWroteIt)
{
    makeBoard(OLD_IMAGE);
    const std::string image = changedAt(OLD_IMAGE, {changeIn(blockNamed("Logo")), changeIn(blockNamed("Bios"))});
    ProcessResult r = run({"-ab", input("new.bin", image), "-db", "dump.bin", "-nr"});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    uint32_t handled = 0;
    const std::string dumpLines = blockLines(dumping, WHOLE_FLASH, 2 * MIB, handled);
    EXPECT_TRUE(sameOutput(r.out, runStart + dumpLines + imageLines(2 * MIB, handled) + runEnd));
    EXPECT_TRUE(board().read("dump.bin") == OLD_IMAGE);
    EXPECT_TRUE(window() == image);
}

// ---------------------------------------------------------------------
// -ab
// ---------------------------------------------------------------------

// Every block changed in its first sector, and a new setup image. On a 2 MB
// chip the window is the top half; the lower half stays as it was.
TEST_F(WholeFlash, ProgramsEveryBlockInListOrderAndLoadsTheCmos)
{
    makeBoard(OLD_IMAGE, "SST25VF016B");
    const std::string lowerHalf = flash().substr(0, MIB);
    std::vector<uint32_t> changes;
    for (const Block& b : PROGRAMMING_ORDER)
        changes.push_back(changeIn(b));
    const std::string image = changedAt(OLD_IMAGE, changes).replace(IMAGE_SETUP_AREA, CMOS_IMAGE_SIZE, NEW_SETUP);
    ProcessResult r = run({"-ab", input("new.bin", image), "-nr"});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameOutput(r.out, imageRun()));
    EXPECT_TRUE(window() == image);
    EXPECT_TRUE(flash().substr(0, MIB) == lowerHalf);
    EXPECT_EQ(cmosSetup(), NEW_SETUP);
    expectCmosOutsideSetupKept();
    EXPECT_FALSE(restartRequested());
}

TEST_F(WholeFlash, EachSkipOptionKeepsItsArea)
{
    const AreaOption cases[] = {
        {"-sl", "Logo"}, {"-so", "Eeprom"}, {"-sn", "Nvs"},
        {"-sc", "User's Option Rom"}, {"-sv", "Video 01"}, {"-st", "Custom Data"},
    };
    const std::string image = imageChangedIn(cases);

    for (const AreaOption& c : cases) {
        SCOPED_TRACE(c.option);
        makeBoard(OLD_IMAGE);
        ProcessResult r = run({"-ab", input("new.bin", image), c.option, "-nr"});

        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(sameOutput(r.out, imageRun({c.block})));
        EXPECT_TRUE(window() == withArea(image, blockNamed(c.block), OLD_IMAGE));
        const std::string setupBefore = cmosBefore.substr(CMOS_IMAGE_FIRST_INDEX, CMOS_IMAGE_SIZE);
        EXPECT_EQ(cmosSetup(), std::string(c.option) == "-so" ? setupBefore : NEW_SETUP);
    }
}

// The clear runs first and the image leaves the area alone, whatever it holds there.
TEST_F(WholeFlash, EachClearOptionLeavesItsAreaErased)
{
    const AreaOption cases[] = {
        {"-cl", "Logo"}, {"-co", "Eeprom"}, {"-cn", "Nvs"}, {"-cc", "User's Option Rom"}, {"-ct", "Custom Data"},
    };
    const std::string image = imageChangedIn(cases);

    for (const AreaOption& c : cases) {
        SCOPED_TRACE(c.option);
        makeBoard(OLD_IMAGE);
        ProcessResult r = run({"-ab", input("new.bin", image), c.option, "-nr"});

        const Block& cleared = blockNamed(c.block);
        const uint32_t total = MIB + cleared.size;
        uint32_t handled = 0;
        const std::string clearLines = blockLines(erasing, cleared, total, handled);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(sameOutput(r.out, runStart + clearLines + imageLines(total, handled, {c.block}) + runEnd));
        EXPECT_TRUE(window() == withArea(image, cleared, std::string(MIB, '\xFF')));
        const std::string setupBefore = cmosBefore.substr(CMOS_IMAGE_FIRST_INDEX, CMOS_IMAGE_SIZE);
        EXPECT_EQ(cmosSetup(), std::string(c.option) == "-co" ? setupBefore : NEW_SETUP);
    }
}

// Only a setup image whose two regions pass their sums reaches the setup
// area and the CMOS RAM; otherwise both stay as they are and the run succeeds.
TEST_F(WholeFlash, SetupImageGoesInOnlyWhenItsSumsHold)
{
    const std::string validA = bytesFrom(7, 5, 30);
    const std::string validB = bytesFrom(9, 1, 14);
    const std::string sum0x0123 = std::string("\xFF\x24", 2) + std::string(28, '\0');   // 255 + 36
    struct Case {
        const char* name;
        std::string setup;
        bool valid;
    };
    const Case cases[] = {
        {"RegionAAllZero", cmosSetupImage(std::string(30, '\0'), validB), false},
        {"SumStoredHighByteFirst", cmosSetupImage(sum0x0123, 0x0123, validB, regionSum(validB)), true},
        {"SumStoredLowByteFirst", cmosSetupImage(sum0x0123, 0x2301, validB, regionSum(validB)), false},
        {"RegionBSumWrong", cmosSetupImage(validA, regionSum(validA), validB, 0x0102), false},
    };
    ASSERT_EQ(regionSum(sum0x0123), 0x0123);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.setup.size(), size_t(CMOS_IMAGE_SIZE));
        makeBoard(OLD_IMAGE);
        const std::string image =
            changedAt(OLD_IMAGE, {changeIn(blockNamed("Bios"))}).replace(IMAGE_SETUP_AREA, CMOS_IMAGE_SIZE, c.setup);
        ProcessResult r = run({"-ab", input("new.bin", image), "-nr"});

        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (c.valid) {
            EXPECT_TRUE(sameOutput(r.out, imageRun()));
            EXPECT_TRUE(window() == image);
            EXPECT_EQ(cmosSetup(), c.setup);
        } else {
            EXPECT_TRUE(sameOutput(r.out, imageRun({"Eeprom"})));
            EXPECT_TRUE(window() == withArea(image, blockNamed("Eeprom"), OLD_IMAGE));
            EXPECT_TRUE(cmos() == cmosBefore);
        }
        expectCmosOutsideSetupKept();
    }
}

// ---------------------------------------------------------------------
// Image checks
// ---------------------------------------------------------------------

TEST_F(WholeFlash, ImageChecksRefuseBeforeAnyWrite)
{
    const std::string marker100 =
        withMarks(withMarks(OLD_IMAGE, IMAGE_BOOT_BLOCK, BOARD_ID_TEXT, 100), IMAGE_BIOS_BLOCK, BOARD_ID_TEXT, 100);
    struct Case {
        const char* name;
        std::string image;   // empty: the path below is given as it is
        std::string path;
        std::set<int> statuses;   // 1: accepted
    };
    const Case cases[] = {
        {"OneByteShort", OLD_IMAGE.substr(0, MIB - 1), "", {9}},
        {"OneByteLong", OLD_IMAGE + '\0', "", {9}},
        {"MarkerAtOffset100", marker100, "", {1}},
        {"MarkerAtOffset101InBootBlock", withMarks(OLD_IMAGE, IMAGE_BOOT_BLOCK, BOARD_ID_TEXT, 101), "", {6}},
        {"MarkerAtOffset101InBiosBlock", withMarks(OLD_IMAGE, IMAGE_BIOS_BLOCK, BOARD_ID_TEXT, 101), "", {6}},
        {"IdentificationAtOffset1InBootBlock", withMarks(OLD_IMAGE, IMAGE_BOOT_BLOCK, " VARN 7316", 16), "", {14}},
        {"IdentificationAtOffset1InBiosBlock", withMarks(OLD_IMAGE, IMAGE_BIOS_BLOCK, " VARN 7316", 16), "", {14}},
        {"NoMarkerAndWrongIdentification", withMarks(OLD_IMAGE, IMAGE_BOOT_BLOCK, "VARN 7317", -1), "", {6}},
        {"MissingFile", "", "missing.bin", {5}},
        {"Folder", "", ".", {9, 10}},   // fopen takes a folder; its size is not an image's
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool accepted = c.statuses.count(1) != 0;
        // An accepted image goes to a board that holds it already, so nothing is written either way.
        makeBoard(accepted ? c.image : OLD_IMAGE);
        const std::string windowBefore = window();
        ProcessResult r = run({"-ab", c.image.empty() ? c.path : input("new.bin", c.image), "-nr"});

        ASSERT_EQ(r.signal, 0);
        const int status = r.exitCode == 0 ? 1 : r.exitCode;
        ASSERT_EQ(c.statuses.count(status), 1u) << status;
        EXPECT_TRUE(sameOutput(r.out, accepted ? imageRun() : refusedImage(status)));
        EXPECT_TRUE(window() == windowBefore);
        EXPECT_FALSE(restartRequested());
    }
}

// As a user would meet it: as root, the run goes as "nobody", whom the board
// lets in but the image does not.
TEST_F(WholeFlash, UnreadableImageIsRefused)
{
    makeBoard(OLD_IMAGE);
    const std::string image = board().path(input("new.bin", changedAt(OLD_IMAGE, {changeIn(blockNamed("Logo"))})));
    ASSERT_EQ(chmod(image.c_str(), 0), 0);
    const uid_t nobody = 65534;
    const uid_t user = geteuid() == 0 ? nobody : 0;
    for (const std::string& path : {board().folder(), board().boardFolder()})
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    for (const char* name : {BOARD_FLASH_FILE, BOARD_CMOS_FILE})
        ASSERT_EQ(chmod((board().boardFolder() + "/" + name).c_str(), 0666), 0);
    ProcessResult r =
        runProcess({PELLWICK_SIM_PROGRAM, "--board", board().boardFolder(), "--", "-ab", image, "-nr"}, "", user);

    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(sameOutput(r.out, refusedImage(5)));
    EXPECT_TRUE(window() == OLD_IMAGE);
}

// ---------------------------------------------------------------------
// Restart
// ---------------------------------------------------------------------

// Equal sectors are left alone, so the run changed nothing and restarts nothing.
TEST_F(WholeFlash, ImageEqualToTheFlashWritesNoSectorAndNeedsNoRestart)
{
    makeBoard(OLD_IMAGE);
    ProcessResult r = run({"-ab", input("same.bin", OLD_IMAGE)}, {"--report"});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameOutput(r.out, imageRun()));
    EXPECT_NE(r.err.find("  sectors erased         0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  bytes programmed       0\n"), std::string::npos) << r.err;
    EXPECT_FALSE(restartRequested());
    EXPECT_TRUE(window() == OLD_IMAGE);
}

// The only test that pays for the countdown's four seconds.
TEST_F(WholeFlash, RunThatWroteCountsDownAndRequestsTheRestart)
{
    makeBoard(OLD_IMAGE);
    const std::string image = changedAt(OLD_IMAGE, {changeIn(blockNamed("Empty"))});
    ProcessResult r = run({"-ab", input("new.bin", image)});

    std::string countdown = "\r\n\r\n";
    for (int n = 4; n >= 1; --n)
        countdown += "\rSystem will restart in " + std::to_string(n) + " seconds";
    uint32_t handled = 0;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(sameOutput(r.out, runStart + imageLines(MIB, handled) + progressBar(100) + countdown + "\n"));
    EXPECT_EQ(readFile(board().boardFolder() + "/" + BOARD_RESTART_FILE), "1\n");
    EXPECT_TRUE(window() == image);
    // The seconds pass on the virtual board's clock (SimProgram.TheRestartCountdownRunsOnTheBoardsClock),
    // a real board's on the processor's (Facade.AWaitLastsItsTimeOnTheProcessorsClock).
}

// ---------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------

TEST_F(WholeFlash, WithoutASupportedChipNothingIsWritten)
{
    makeBoard(OLD_IMAGE);
    const std::string image = changedAt(OLD_IMAGE, {changeIn(blockNamed("Logo"))});
    ProcessResult r = run({"-ab", input("new.bin", image)}, {"--fault", "no-chip"});

    EXPECT_EQ(r.exitCode, 20);
    EXPECT_TRUE(sameOutput(r.out, runStart + failureTail(20)));
    EXPECT_TRUE(window() == OLD_IMAGE);
    EXPECT_FALSE(restartRequested());
}

// One sector differs; the write fails there, after the lines of the blocks before it.
TEST_F(WholeFlash, FailedWriteEndsTheActionWith13)
{
    const Block& logo = blockNamed("Logo");
    const uint32_t at = logo.offset + 5 * SECTOR + 0x123;   // in the logo's sixth chunk
    const std::string image = changedAt(OLD_IMAGE, {at});
    std::string stuckSector = image.substr(at - at % SECTOR, SECTOR);
    stuckSector[at % SECTOR] = '\xFF';
    struct Case {
        std::string fault;
        std::string windowAfter;
    };
    const Case cases[] = {
        {"locked", OLD_IMAGE},
        {"stuck=" + hexAddress(WINDOW_BASE + at), std::string(OLD_IMAGE).replace(at - at % SECTOR, SECTOR, stuckSector)},
    };
    const uint32_t handledBefore = 5 * SECTOR;   // five logo chunks: the boot blocks come last
    const std::string failingLine = chunkLine(programming, logo, 5, handledBefore, MIB);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        makeBoard(OLD_IMAGE);
        ProcessResult r = run({"-ab", input("new.bin", image)}, {"--fault", c.fault});

        EXPECT_EQ(r.exitCode, 13);
        EXPECT_EQ(r.out.rfind(runStart, 0), 0u);
        EXPECT_TRUE(endsWith(r.out, failingLine + failureTail(13))) << lastBytes(r.out);
        EXPECT_TRUE(window() == c.windowAfter);
        EXPECT_FALSE(restartRequested());
    }
}

TEST_F(WholeFlash, PowerCutIsMendedByRunningTheSameCommandAgain)
{
    makeBoard(OLD_IMAGE);
    std::vector<uint32_t> changes;
    for (const char* name : {"Boot Block", "Logo", "Empty", "Nvs", "Bios", "Smm code"})
        changes.push_back(changeIn(blockNamed(name)));
    const std::string image = changedAt(OLD_IMAGE, changes);
    const std::vector<std::string> command = {"-ab", input("new.bin", image), "-nr"};

    // A sector takes some 71,000 SPI commands, the controller's status reads
    // included: the cut falls about the third of six.
    ProcessResult cut = run(command, {"--fault", "power-cut=180000"});
    EXPECT_EQ(cut.signal, SIGKILL);
    const std::string halfway = window();
    EXPECT_FALSE(halfway == OLD_IMAGE);
    EXPECT_FALSE(halfway == image);

    ProcessResult again = run(command);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(sameOutput(again.out, imageRun()));
    EXPECT_TRUE(window() == image);
}

// -ab fails in the execution pass, the later -n succeeds: the run still ends
// with -ab's status, without the 100 % bar, the countdown or a restart.
TEST_F(WholeFlash, LaterSuccessDoesNotHideTheFailure)
{
    makeBoard(OLD_IMAGE);
    const Block& logo = blockNamed("Logo");
    const std::string image = changedAt(OLD_IMAGE, {changeIn(logo)});
    const std::string nvsData = bytesFrom(0x30, 7, 100);
    ProcessResult r = run({"-ab", input("new.bin", image), "-n", input("nvs.bin", nvsData)},
                          {"--fault", "stuck=" + hexAddress(WINDOW_BASE + changeIn(logo))});

    // The logo's first sector failed before anything else was done.
    const uint32_t handled = static_cast<uint32_t>(nvsData.size());
    const std::string nvsLine = progressLine(handled * 100u / (MIB + SECTOR), programming, "Nvs", 100);
    EXPECT_EQ(r.exitCode, 13);
    EXPECT_TRUE(endsWith(r.out, "\n" + errorLine(13, statusMessage(13)) + nvsLine + "\n" + errorLine(13, statusMessage(13))))
        << lastBytes(r.out);
    EXPECT_EQ(r.out.find("System will restart"), std::string::npos);
    EXPECT_FALSE(restartRequested());
    const Block& nvs = blockNamed("Nvs");
    EXPECT_EQ(window().substr(nvs.offset, SECTOR), nvsData + std::string(SECTOR - nvsData.size(), '\xFF'));
}

} // namespace
