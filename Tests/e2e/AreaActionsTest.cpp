// Logo, setup options, NVS, option ROM and video BIOS through pellwick-sim:
// the input checks, files made by other people's tools, clears, dumps and
// the interplay with whole-flash programming.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

struct ProgrammingOption {
    const char* option;
    const char* title;
    Area area;
};

const ProgrammingOption programmingOptions[] = {
    {"-l", "Logo Programming", LOGO},
    {"-o", "Setup Options Programming", SETUP},
    {"-n", "NVS Programming", NVS},
    {"-c", "Option ROM Programming", OPTION_ROM},
    {"-v", "Video Bios Programming", VIDEO_BIOS},
};

const ProgrammingOption& programmingOption(const std::string& option)
{
    for (const ProgrammingOption& p : programmingOptions)
        if (option == p.option)
            return p;
    throw std::invalid_argument("no programming option " + option);
}

// One programming option with one file, alone in its run: status 0 puts the
// file into its area, any other status refuses it before anything is written.
void expectProgramming(const Board& board, const std::string& option, const std::string& fileName,
                       const std::string& bytes, int status)
{
    const ProgrammingOption& p = programmingOption(option);
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();
    ProcessResult r = board.run({option, fileName, "-nr"});
    EXPECT_EQ(r.exitCode, status);
    std::string expected = flash;
    if (status == 0) {
        putAt(expected, p.area.offset, programmedArea(areaOf(flash, p.area), bytes));
        EXPECT_EQ(r.out, succeeded(programmingLines(p.area, static_cast<uint32_t>(bytes.size()), p.area.size)));
    } else {
        EXPECT_EQ(r.out, refusedInCheck(p.title, status));
    }
    EXPECT_TRUE(sameBytes(board.flash(), expected));
    EXPECT_EQ(board.cmos(), cmos);
}

std::string flipped(std::string bytes, size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// 100 x 50 at 4 bits: rows of 50 bytes padded to 52 (104 pixels), 2,600 bytes of pixels.
std::string bitmap100x50WithPixelData(uint32_t pixelDataSize)
{
    std::string b = with32(bitmap(100, 50), BMP_IMAGE_SIZE, pixelDataSize);
    return with32(b, BMP_FILE_SIZE, get32(b, BMP_DATA_OFFSET) + pixelDataSize);
}

std::string swappedSignature(std::string rom)
{
    std::swap(rom[0], rom[1]);
    return rom;
}

TEST(AreaChecks, ARefusedInputStopsTheRunBeforeAnythingIsWritten)
{
    struct Case {
        const char* what;
        const char* option;
        std::string bytes;
        int status;
    };
    const std::string largest = bitmap(640, 480);
    const std::string oversizedRom = flipped(optionRom(pattern(65537, 5), 0x80), 100);
    const Case cases[] = {
        {"logo of 118 bytes", "-l", largest.substr(0, 118), 9},
        {"logo of 153,719 bytes", "-l", largest + '\0', 9},
        {"logo 641 pixels wide", "-l", bitmap(641, 2), 4},
        {"logo 481 pixels high", "-l", bitmap(8, 481), 4},
        {"top-down logo", "-l", with32(bitmap(100, 50), BMP_HEIGHT, static_cast<uint32_t>(-50)), 4},
        {"8-bit logo", "-l", bitmap(100, 50, 8), 4},
        {"compressed logo", "-l", with32(bitmap(100, 50), BMP_COMPRESSION, 2), 4},
        {"rows of 99 pixels for a width of 100", "-l", bitmap100x50WithPixelData(2475), 4},
        {"fileSize 153,720 on 640 x 480", "-l", with32(largest, BMP_FILE_SIZE, 153720), 4},
        {"119 bytes claiming 640 x 480", "-l", largest.substr(0, 119), 4},
        {"dataOffset 0", "-l", with32(with32(largest, BMP_DATA_OFFSET, 0), BMP_FILE_SIZE, 153600), 4},
        {"dataOffset 0xFFFFFFFF", "-l", with32(with32(largest, BMP_DATA_OFFSET, 0xFFFFFFFF), BMP_FILE_SIZE, 153599), 4},
        {"pixelDataSize 0x80025800, twice which wraps to 640 x 480 pixels", "-l",
         with32(with32(largest, BMP_IMAGE_SIZE, 0x80025800), BMP_FILE_SIZE, 0x80025876), 4},
        {"setup options of 4,095 bytes", "-o", setupFile(1).substr(0, 4095), 9},
        {"setup options of 4,097 bytes", "-o", setupFile(1) + '\0', 9},
        {"setup options with a bad region B sum", "-o", flipped(setupFile(1), 47), 3},
        {"NVS data of 4,097 bytes", "-n", pattern(4097, 1), 9},
        {"option ROM of 2,047 bytes", "-c", optionRom(pattern(2047, 2), 4), 9},
        {"65,537 bytes are too many for the option ROM", "-c", oversizedRom, 9},
        {"65,537 bytes fit the video BIOS, which then sums them", "-v", oversizedRom, 3},
        {"length byte 0x40 (32,768 bytes) in a file of 16,384", "-c", optionRom(pattern(16384, 3), 0x40), 10},
        {"AA 55 instead of 55 AA", "-c", swappedSignature(optionRom(pattern(4096, 4), 8)), 4},
        {"option ROM whose sum is not 0", "-c", flipped(optionRom(pattern(4096, 4), 8), 9), 3},
        {"length byte 0x80 sums up to the last of 65,536 bytes", "-c",
         flipped(optionRom(pattern(65536, 6), 0x80), 65535), 3},
    };
    Board board;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectProgramming(board, c.option, board.put("input.bin", c.bytes), c.bytes, c.status);
    }
    SCOPED_TRACE("a logo that is not there");
    expectProgramming(board, "-l", "missing.bmp", "", 5);
}

TEST(AreaActions, AcceptedFilesLandInTheirAreaUnchanged)
{
    struct Case {
        const char* what;
        const char* option;
        std::string bytes;
    };
    const std::string romWithoutLength = optionRom(pattern(2048, 8), 0);
    ASSERT_NE(sum8(romWithoutLength, 0, 2048), 0);
    const Case cases[] = {
        {"100 x 50 logo, rows padded to 104 pixels", "-l", bitmap100x50WithPixelData(2600)},
        {"100 x 50 logo, rows of 100 pixels", "-l", bitmap100x50WithPixelData(2500)},
        {"NVS data of 1,000 bytes", "-n", pattern(1000, 9)},
        {"NVS data of 4,096 bytes", "-n", pattern(4096, 10)},
        {"option ROM of 2,048 bytes with length byte 0, whatever its sum", "-c", romWithoutLength},
        {"option ROM of 65,536 bytes, all summed", "-c", optionRom(pattern(65536, 11), 0x80)},
    };
    Board board(patternedImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectProgramming(board, c.option, board.put("input.bin", c.bytes), c.bytes, 0);
    }
}

const char IMAGEMAGICK[] = "/usr/bin/convert";

std::vector<std::string> sixteenColours(const std::string& size)
{
    return {"-size", size, "gradient:red-blue", "+dither", "-colors", "16", "-type", "palette"};
}

TEST(AreaActions, ImageMagickBitmapsAreTakenAsTheyAre)
{
    if (!fileExists(IMAGEMAGICK))
        GTEST_SKIP() << IMAGEMAGICK << " is missing: install Debian's imagemagick (Build/setup.sh)";
    struct Made {
        const char* name;
        std::vector<std::string> how;
        uint16_t bitsPerPixel;
        uint32_t pixelDataSize;
        int status;
    };
    const Made made[] = {
        {"padded.bmp", sixteenColours("101x37"), 4, 52 * 37, 0},      // 51 bytes a row, padded to 52
        {"unpadded.bmp", sixteenColours("104x50"), 4, 52 * 50, 0},
        {"largest.bmp", sixteenColours("640x480"), 4, 320 * 480, 0},  // 153,718 bytes
        {"wide.bmp", sixteenColours("641x8"), 4, 324 * 8, 4},
        {"256colours.bmp",
         {"-size", "100x50", "gradient:red-blue", "+dither", "-colors", "256", "-type", "palette", "-compress", "None"},
         8, 100 * 50, 4},
        {"2colours.bmp", {"-size", "100x50", "xc:red", "-type", "palette"}, 1, 16 * 50, 4},
    };
    Board board(patternedImage());
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        std::vector<std::string> argv = {IMAGEMAGICK, "-limit", "thread", "1"};
        argv.insert(argv.end(), m.how.begin(), m.how.end());
        argv.push_back(std::string("BMP3:") + m.name);
        ProcessResult convert = runProcess(argv, board.folder());
        ASSERT_EQ(convert.exitCode, 0) << convert.err;
        const std::string bytes = board.read(m.name);
        // What a hexdump of the header shows: bits per pixel, no compression, the row padding.
        ASSERT_GE(bytes.size(), 54u);
        ASSERT_EQ(bytes.substr(0, 2), "BM");
        ASSERT_EQ(get32(bytes, BMP_BITS) & 0xFFFF, m.bitsPerPixel);
        ASSERT_EQ(get32(bytes, BMP_COMPRESSION), 0u);
        ASSERT_EQ(get32(bytes, BMP_IMAGE_SIZE), m.pixelDataSize);
        expectProgramming(board, "-l", m.name, bytes, m.status);
    }
}

struct PackagedRom {
    const char* path;
    const char* option;
    int status;
};

void expectPackagedRoms(const std::vector<PackagedRom>& roms)
{
    Board board(patternedImage());
    for (const PackagedRom& rom : roms) {
        const std::string bytes = readFile(rom.path);
        SCOPED_TRACE(std::string(rom.option) + " " + rom.path + ", " + std::to_string(bytes.size()) + " bytes");
        expectProgramming(board, rom.option, rom.path, bytes, rom.status);
    }
}

bool allInstalled(const std::vector<PackagedRom>& roms)
{
    for (const PackagedRom& rom : roms)
        if (!fileExists(rom.path))
            return false;
    return true;
}

TEST(AreaActions, SeaBiosVideoBiosesAreTakenAsTheyAre)
{
    const std::vector<PackagedRom> roms = {
        {"/usr/share/seabios/vgabios-stdvga.bin", "-v", 0},          // 39,936 bytes: ends inside a sector
        {"/usr/share/seabios/vgabios-bochs-display.bin", "-c", 0},   // 28,672 bytes: seven whole sectors
    };
    if (!allInstalled(roms))
        GTEST_SKIP() << "seabios's video BIOS images are missing: install Debian's seabios (Build/setup.sh)";
    expectPackagedRoms(roms);
}

TEST(AreaActions, IpxeOptionRomsGoWhereTheirSizeAllows)
{
    const std::vector<PackagedRom> roms = {
        {"/usr/lib/ipxe/qemu/pxe-e1000.rom", "-c", 9},   // 75,264 bytes: more than the option ROM area
        {"/usr/lib/ipxe/qemu/pxe-e1000.rom", "-v", 0},   // but within the video BIOS area
        {"/usr/lib/ipxe/qemu/efi-e1000.rom", "-v", 9},   // 249,856 bytes with its EFI driver
    };
    if (!allInstalled(roms))
        GTEST_SKIP() << "iPXE's option ROMs are missing: install Debian's ipxe-qemu (Build/setup.sh)";
    expectPackagedRoms(roms);
}

TEST(AreaActions, SetupOptionsGoToTheAreaAndThenToTheCmosRam)
{
    Board board;
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();
    const std::string setup = setupFile(7);
    board.put("setup.bin", setup);

    ProcessResult r = board.run({"-do", "saved.bin", "-o", "setup.bin", "-nr"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dumpLines =
        progressLine(0, dumping, SETUP.name, 0) + progressLine(50, dumping, SETUP.name, 100);
    EXPECT_EQ(r.out, succeeded(dumpLines + programmingLines(SETUP, SECTOR, 2 * SECTOR, SECTOR)));
    EXPECT_EQ(board.read("saved.bin"), areaOf(flash, SETUP));
    std::string expected = flash;
    putAt(expected, SETUP.offset, setup);
    EXPECT_TRUE(sameBytes(board.flash(), expected));
    EXPECT_EQ(board.cmos(), withCmosSetupImage(cmos, setupImage(7)));

    // The dump given back restores the area, and its setup values go to the CMOS RAM.
    r = board.run({"-o", "saved.bin", "-nr"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(sameBytes(board.flash(), flash));
    EXPECT_EQ(board.cmos(), withCmosSetupImage(cmos, areaOf(flash, SETUP).substr(0, CMOS_IMAGE_SIZE)));
}

TEST(AreaActions, SetupOptionsThatCannotBeWrittenLeaveTheCmosRamAlone)
{
    Board board;
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();
    board.put("setup.bin", setupFile(8));
    // The firmware's lock keeps the BIOS writable bit clear: every write cycle is blocked.
    ProcessResult r = board.run({"-o", "setup.bin", "-nr"}, {"--fault", "locked"});
    EXPECT_EQ(r.exitCode, 13);
    const std::string failure = errorLine(13, statusMessage(13));
    EXPECT_EQ(r.out, banner + warning + checking + progressLine(0, programming, SETUP.name, 0) + "\n" + failure +
                         "\n" + failure);
    EXPECT_TRUE(sameBytes(board.flash(), flash));
    EXPECT_EQ(board.cmos(), cmos);
}

// The controller reports the blocked erase cycles as done: only the sectors
// show that nothing was erased.
TEST(AreaActions, ClearsOnALockedBoardFailWith13)
{
    Board board(patternedImage());
    const std::string flash = board.flash();
    const std::string failure = errorLine(13, statusMessage(13));
    const std::pair<const char*, Area> clears[] = {{"-cl", LOGO}, {"-cn", NVS}, {"-cc", OPTION_ROM}, {"-co", SETUP}};
    for (const auto& [option, area] : clears) {
        SCOPED_TRACE(option);
        ProcessResult r = board.run({option}, {"--fault", "locked"});
        EXPECT_EQ(r.exitCode, 13);
        EXPECT_EQ(r.out, banner + warning + checking + progressLine(0, erasing, area.name, 0) + "\n" + failure +
                             "\n" + failure);
        EXPECT_TRUE(sameBytes(board.flash(), flash));
        EXPECT_FALSE(board.restartRequested());
    }
}

// Into a pipe, standard output is kept back until it is flushed; a board that
// loses power while the chip is identified must still have shown the warning.
TEST(AreaActions, PowerCutDuringIdentificationLeavesTheWarningShown)
{
    Board board(patternedImage());
    ProcessResult r = board.run({"-cl"}, {"--fault", "power-cut=1"});
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, banner + warning + checking);
}

TEST(AreaActions, NvsFileOfZeroBytesWritesNothingAndNeedsNoRestart)
{
    Board board(patternedImage());
    const std::string flash = board.flash();
    board.put("empty.bin", "");
    ProcessResult r = board.run({"-n", "empty.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, succeeded(progressLine(0, programming, NVS.name, 100)));
    EXPECT_TRUE(sameBytes(board.flash(), flash));
    EXPECT_FALSE(board.restartRequested());
}

TEST(AreaActions, ClearsEraseTheirAreasAndLeaveTheCmosRam)
{
    Board board(patternedImage());
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();
    ProcessResult r = board.run({"-cl", "-cn", "-cc", "-co", "-nr"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string expected = flash;
    for (const Area& area : {LOGO, NVS, OPTION_ROM, SETUP})
        putAt(expected, area.offset, erased(area.size));
    EXPECT_TRUE(sameBytes(board.flash(), expected));
    EXPECT_EQ(board.cmos(), cmos);
}

// Had a clear run, the sectors after a short file would read erased.
TEST(AreaActions, AClearYieldsToItsAreasProgrammingInTheSameRun)
{
    Board board(patternedImage());
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();
    const std::string logo = bitmap(160, 120);           // 9,718 bytes: 3 of 38 sectors
    const std::string nvs = pattern(1000, 12);
    const std::string rom = optionRom(pattern(6000, 13), 11);     // 2 of 16 sectors
    const std::string setup = setupFile(14);
    board.put("logo.bmp", logo);
    board.put("nvs.bin", nvs);
    board.put("rom.bin", rom);
    board.put("setup.bin", setup);

    ProcessResult r = board.run({"-cl", "-l", "logo.bmp", "-cn", "-n", "nvs.bin", "-cc", "-c", "rom.bin", "-co", "-o",
                                 "setup.bin", "-nr"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find(erasing), std::string::npos) << r.out;
    std::string expected = flash;
    putAt(expected, LOGO.offset, programmedArea(areaOf(flash, LOGO), logo));
    putAt(expected, NVS.offset, programmedArea(areaOf(flash, NVS), nvs));
    putAt(expected, OPTION_ROM.offset, programmedArea(areaOf(flash, OPTION_ROM), rom));
    putAt(expected, SETUP.offset, setup);
    EXPECT_TRUE(sameBytes(board.flash(), expected));
    EXPECT_EQ(board.cmos(), withCmosSetupImage(cmos, setupImage(14)));
}

// The BIOS image differs from the board in its logo and setup options only.
TEST(AreaActions, WholeFlashProgrammingLeavesAnAreaToItsOwnOptions)
{
    const std::string board0 = patternedImage();
    std::string image = board0;
    putAt(image, LOGO.offset, pattern(LOGO.size, 15));
    putAt(image, SETUP.offset, setupFile(16));
    const std::string logo = bitmap(160, 120);
    const std::string setup = setupFile(17);

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string logoArea;
        std::string setupArea;
    };
    const Case cases[] = {
        {"-cl: the logo ends up erased", {"-cl"}, erased(LOGO.size), setupFile(16)},
        {"-sl keeps the logo, -o gives the setup options", {"-sl", "-o", "setup.bin"}, areaOf(board0, LOGO), setup},
        {"-l: the logo holds the new one", {"-l", "logo.bmp"}, programmedArea(areaOf(board0, LOGO), logo),
         setupFile(16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(board0);
        const std::string cmos = board.cmos();
        board.put("image.bin", image);
        board.put("logo.bmp", logo);
        board.put("setup.bin", setup);
        std::vector<std::string> options = {"-ab", "image.bin"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.push_back("-nr");
        ProcessResult r = board.run(options);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::string expected = image;
        putAt(expected, LOGO.offset, c.logoArea);
        putAt(expected, SETUP.offset, c.setupArea);
        EXPECT_TRUE(sameBytes(board.flash(), expected));
        EXPECT_EQ(board.cmos(), withCmosSetupImage(cmos, c.setupArea.substr(0, CMOS_IMAGE_SIZE)));
    }
}

} // namespace
