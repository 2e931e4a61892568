// pellwick-sim --inspect and --extract: what an image or a board holds as the
// tool sees it, the areas given back as their options take them, and files
// that are no image at all.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

ProcessResult sim(const Board& board, std::vector<std::string> args)
{
    args.insert(args.begin(), PELLWICK_SIM_PROGRAM);
    return runProcess(args, board.folder());
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line of one block; names take the first 20 columns.
std::string blockLine(const std::string& output, const std::string& name)
{
    const std::string column = name + std::string(21 - name.size(), ' ');
    for (const std::string& line : linesOf(output))
        if (line.compare(0, column.size(), column) == 0)
            return line;
    return "no line for " + name;
}

std::string holds(const std::string& output, const std::string& name)
{
    const std::string line = blockLine(output, name);
    return line.size() > 47 ? line.substr(47) : line;
}

const char* const columns = "Block                Address   Offset    Size  Holds\n";

const std::string demoBlocks =
    "Logo                 FFF00000  00000   155648  bitmap 200 x 60, 4 bits per pixel, 6118 bytes; -l accepts it\n"
    "Empty                FFF26000  26000   204800  empty\n"
    "Custom Data          FFF58000  58000     4096  custom data, 38 bytes, revision 2; tables: id 1 (20 bytes); "
    "no factory defaults; -t accepts it\n"
    "Nvs                  FFF59000  59000     4096  empty\n"
    "Video 02             FFF5A000  5A000   131072  in use\n"
    "Ahci                 FFF7A000  7A000    20480  in use\n"
    "Eeprom               FFF7F000  7F000     4096  CMOS setup image valid; -o accepts it\n"
    "User's Option Rom    FFF80000  80000    65536  empty\n"
    "Pxe Lan              FFF90000  90000    65536  in use\n"
    "Acpi                 FFFA0000  A0000    32768  in use\n"
    "Setup                FFFA8000  A8000    32768  in use\n"
    "Chipset Microcode    FFFB0000  B0000    65536  in use\n"
    "Bios                 FFFC0000  C0000    65536  BIOS marker found, board identification \"VARN 7316\" found\n"
    "User String          FFFC0000  C0000     4096  text \"Pellwick demo board\", field sum 0x28\n"
    "Video 01             FFFD0000  D0000   131072  option ROM 55 AA, length 96 x 512 = 49152 bytes, sum 0x00; "
    "-v accepts it\n"
    "Smm code             FFFF0000  F0000    32768  in use\n"
    "Cpu Microcode        FFFF8000  F8000    20480  in use\n"
    "Boot Block 32        FFFFD000  FD000     4096  in use\n"
    "Boot Block           FFFFE000  FE000     8192  BIOS marker found, board identification \"VARN 7316\" found\n"
    "The BIOS window as an image: -ab accepts it\n";

TEST(Inspect, DemoBoardAndItsImageAsTheToolSeesThem)
{
    Board board;
    board.put("demo.bin", demoImage());
    ProcessResult onBoard = sim(board, {"--board", "board", "--inspect"});
    EXPECT_EQ(onBoard.exitCode, 0) << onBoard.err;
    EXPECT_EQ(onBoard.out, std::string("board board: 1048576 bytes\n") + columns + demoBlocks);
    EXPECT_EQ(onBoard.err, "");

    ProcessResult onFile = sim(board, {"--inspect", "demo.bin"});
    EXPECT_EQ(onFile.out, std::string("demo.bin: 1048576 bytes\n") + columns + demoBlocks);

    // The blocks tile the window in address order; the user string is the Bios block's first sector.
    uint32_t next = 0xFFF00000;
    for (const std::string& line : linesOf(demoBlocks)) {
        if (line.rfind("User String", 0) == 0 || line.rfind("The BIOS window", 0) == 0)
            continue;
        SCOPED_TRACE(line);
        EXPECT_EQ(std::stoul(line.substr(21, 8), nullptr, 16), next);
        EXPECT_EQ(std::stoul(line.substr(31, 5), nullptr, 16), next & 0xFFFFF);
        next += static_cast<uint32_t>(std::stoul(line.substr(38, 7)));
    }
    EXPECT_EQ(next, 0u);
}

TEST(Inspect, WholeFlashDumpShowsItsLastMegabyte)
{
    TempDir dir;
    ProcessResult made = runProcess({PELLWICK_SIM_PROGRAM, "--board", "big", "--new", "--chip", "SST25VF032B"},
                                    dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--inspect", "big/flash.bin"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "big/flash.bin: 4194304 bytes, a whole-flash dump; its last 1 MB (from offset 0x300000) is the "
                     "BIOS window\n" +
                         std::string(columns) + demoBlocks);
}

struct Sample {
    const char* file;
    const char* option;
    const char* holds;
};

const Sample samples[] = {
    {"logo.bmp", "-l", "bitmap 160 x 120, 4 bits per pixel, 9718 bytes; -l accepts it"},
    {"setup.bin", "-o", "CMOS setup image valid; -o accepts it"},
    {"nvs.bin", "-n", "4096 bytes in use; -n accepts it"},
    {"optionrom.bin", "-c", "option ROM 55 AA, length 16 x 512 = 8192 bytes, sum 0x00; -c accepts it"},
    {"videobios.bin", "-v", "option ROM 55 AA, length 64 x 512 = 32768 bytes, sum 0x00; -v accepts it"},
    {"customdata.bin", "-t",
     "custom data, 38 bytes, revision 2; tables: id 1 (20 bytes); no factory defaults; -t accepts it"},
    {"userstring.txt", "-u", "text \"Pellwick sample user string\\n\", field sum 0x28"},
};

const char* const sampleArea[] = {"Logo", "Eeprom", "Nvs", "User's Option Rom", "Video 01", "Custom Data",
                                  "User String"};

std::vector<std::string> programmingOptions(const std::string& folder)
{
    std::vector<std::string> options;
    for (const Sample& s : samples) {
        options.push_back(s.option);
        options.push_back(folder + "/" + s.file);
    }
    return options;
}

TEST(Inspect, SampleInputsComeBackByteForByteAndGoBackWithoutAChange)
{
    Board board;
    ASSERT_EQ(sim(board, {"--examples", "ex"}).exitCode, 0);
    std::vector<std::string> options = programmingOptions("ex");
    options.push_back("-nr");
    ProcessResult programmed = board.run(options);
    ASSERT_EQ(programmed.exitCode, 0) << programmed.out;

    ProcessResult inspected = sim(board, {"--board", "board", "--inspect"});
    EXPECT_EQ(inspected.exitCode, 0) << inspected.err;
    for (size_t i = 0; i < std::size(samples); ++i)
        EXPECT_EQ(holds(inspected.out, sampleArea[i]), samples[i].holds);

    ProcessResult extracted = sim(board, {"--board", "board", "--extract", "out"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        EXPECT_EQ(board.read(std::string("out/") + s.file), board.read(std::string("ex/") + s.file));
        EXPECT_NE(extracted.out.find(std::string("out/") + s.file), std::string::npos) << extracted.out;
    }

    // Without -nr: a written sector would ask for a restart.
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();
    ProcessResult again = board.run(programmingOptions("out"));
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(sameBytes(board.flash(), flash));
    EXPECT_EQ(board.cmos(), cmos);
    EXPECT_FALSE(board.restartRequested());
}

TEST(Inspect, DemoImageGivesBackItsNonEmptyAreas)
{
    Board board;
    board.put("demo.bin", demoImage());
    ProcessResult r = sim(board, {"--extract", "out", "demo.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "out/logo.bmp                        6118 bytes, for -l\n"
                     "out/customdata.bin                    38 bytes, for -t\n"
                     "out/setup.bin                       4096 bytes, for -o\n"
                     "out/userstring.txt                    19 bytes, for -u\n"
                     "out/videobios.bin                  49152 bytes, for -v\n");
    EXPECT_EQ(board.read("out/userstring.txt"), "Pellwick demo board");
    EXPECT_EQ(board.read("out/logo.bmp"), demoImage().substr(LOGO.offset, 6118));
    EXPECT_FALSE(board.has("out/nvs.bin"));
    EXPECT_FALSE(board.has("out/optionrom.bin"));
}

const char IMAGEMAGICK[] = "/usr/bin/convert";

TEST(Inspect, RealBitmapAndOptionRomsShowTheirTrueSizes)
{
    struct Packaged {
        const char* path;
        const char* option;
        const char* area;
        const char* fileName;
        const char* holds;
    };
    const Packaged packaged[] = {
        {"/usr/share/seabios/vgabios-stdvga.bin", "-v", "Video 01", "videobios.bin",
         "option ROM 55 AA, length 78 x 512 = 39936 bytes, sum 0x00; -v accepts it"},
        {"/usr/share/seabios/vgabios-bochs-display.bin", "-c", "User's Option Rom", "optionrom.bin",
         "option ROM 55 AA, length 56 x 512 = 28672 bytes, sum 0x00; -c accepts it"},
    };
    if (!fileExists(IMAGEMAGICK) || !fileExists(packaged[0].path) || !fileExists(packaged[1].path))
        GTEST_SKIP() << "install Debian's imagemagick and seabios (Build/setup.sh)";
    Board board;
    ProcessResult convert = runProcess({IMAGEMAGICK, "-limit", "thread", "1", "-size", "101x37", "gradient:red-blue",
                                        "+dither", "-colors", "16", "-type", "palette", "BMP3:made.bmp"},
                                       board.folder());
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    const std::string bitmap = board.read("made.bmp");
    ProcessResult programmed = board.run({"-l", "made.bmp", "-v", packaged[0].path, "-c", packaged[1].path, "-nr"});
    ASSERT_EQ(programmed.exitCode, 0) << programmed.out;

    ProcessResult r = sim(board, {"--board", "board", "--inspect"});
    EXPECT_EQ(holds(r.out, "Logo"),
              "bitmap 101 x 37, 4 bits per pixel, " + std::to_string(bitmap.size()) + " bytes; -l accepts it");
    ProcessResult extracted = sim(board, {"--board", "board", "--extract", "out"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(board.read("out/logo.bmp"), bitmap);
    for (const Packaged& p : packaged) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(holds(r.out, p.area), p.holds);
        EXPECT_EQ(board.read(std::string("out/") + p.fileName), readFile(p.path));
    }
}

std::string flippedAt(std::string bytes, size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

std::string raisedAt(std::string bytes, size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] + 1);
    return bytes;
}

TEST(Inspect, MalformedAreasAreReportedAsSuch)
{
    struct Case {
        const char* what;
        uint32_t offset;
        std::string bytes;
        const char* area;
        std::string holds;
    };
    std::string topDown = bitmap(100, 50);
    put32(topDown, BMP_HEIGHT, static_cast<uint32_t>(-50));
    const std::string badCmos = flippedAt(setupImage(3), 47);
    const std::string runsPast = customData(superIoTable(20, 4) + superIoTable(10, 5), 18 + 20 + 5);
    const Case cases[] = {
        {"an 8-bit logo", LOGO.offset, bitmap(100, 50, 8), "Logo",
         "bitmap 100 x 50, 8 bits per pixel, 6078 bytes; -l refuses it: Header error"},
        {"a top-down logo", LOGO.offset, topDown, "Logo",
         "bitmap 100 x -50, 4 bits per pixel, 2718 bytes; -l refuses it: Header error"},
        {"no bitmap", LOGO.offset, pattern(LOGO.size, 1), "Logo", "no bitmap; -l refuses it: File size error"},
        {"a setup image with a bad region B sum", SETUP.offset, badCmos, "Eeprom",
         "CMOS setup image not valid; -o refuses it: Checksum error"},
        {"an option ROM whose sum is not 0", OPTION_ROM.offset, raisedAt(optionRom(pattern(4096, 4), 8), 9),
         "User's Option Rom", "option ROM 55 AA, length 8 x 512 = 4096 bytes, sum 0x01; -c refuses it: Checksum error"},
        {"a video BIOS starting AA 55", VIDEO_BIOS.offset, std::string("\xAA\x55\x10", 3), "Video 01",
         "no option ROM signature (55 AA); -v refuses it: Header error"},
        {"custom data with a bad sum", CUSTOM_DATA.offset, flippedAt(customData(superIoTable(20, 1)), 30),
         "Custom Data", "custom data not valid; -t refuses it: Checksum error"},
        {"custom data whose second table runs past its end", CUSTOM_DATA.offset, runsPast, "Custom Data",
         "custom data not valid; -t refuses it: Header error"},
        {"custom data without its signature", CUSTOM_DATA.offset, "X" + customData("").substr(1), "Custom Data",
         "no custom data signature; -t refuses it: Header error"},
        {"factory defaults with a bad CMOS sum", CUSTOM_DATA.offset, customData(factoryDefaultsTable(badCmos)),
         "Custom Data",
         "custom data, 69 bytes, revision 2; tables: id 2 (51 bytes); factory defaults with a CMOS setup image that is "
         "not valid; -t accepts it"},
        {"a user string with quotes and control bytes", USER_STRING_FIELD_AT, std::string("say \"hi\"\\\x01\t\xFF", 13),
         "User String", "text \"say \\\"hi\\\"\\\\\\x01\\t\\xFF\", field sum 0x"},
        {"a boot block without the BIOS marker", 0xFE010, "X", "Boot Block",
         "BIOS marker not found, board identification \"VARN 7316\" found"},
        {"a Bios block with the identification one byte late", 0xC0000, " VARN 7316", "Bios",
         "BIOS marker found, board identification \"VARN 7316\" not found"},
    };
    Board board;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = demoImage();
        putAt(image, c.offset, c.bytes);
        board.put("image.bin", image);
        ProcessResult r = sim(board, {"--inspect", "image.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(holds(r.out, c.area).substr(0, c.holds.size()), c.holds);
    }
}

TEST(Inspect, ImageTheToolRefusesIsSaidSoAndItsRefusedAreasAreNotExtracted)
{
    std::string image = demoImage();
    putAt(image, 0xFE010, "X");
    putAt(image, SETUP.offset + 47, "\x01");
    Board board;
    board.put("image.bin", image);
    ProcessResult inspected = sim(board, {"--inspect", "image.bin"});
    EXPECT_EQ(linesOf(inspected.out).back(), "The BIOS window as an image: -ab refuses it: This is not a VARN BIOS");

    ProcessResult r = sim(board, {"--extract", "out", "image.bin"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "pellwick-sim: setup.bin not written: -o refuses it: Checksum error\n");
    EXPECT_FALSE(board.has("out/setup.bin"));
    EXPECT_TRUE(board.has("out/logo.bmp"));
}

TEST(Inspect, ComparisonShowsWhatAnUpdateChanges)
{
    Board board;
    ASSERT_EQ(sim(board, {"--examples", "ex"}).exitCode, 0);
    ASSERT_EQ(board.run({"-db", "before.bin", "-l", "ex/logo.bmp", "-u", "ex/userstring.txt", "-nr"}).exitCode, 0);

    ProcessResult r = sim(board, {"--inspect", "before.bin", "board/flash.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u + 19u + 2u + 1u + 2u + 1u) << r.out;
    EXPECT_EQ(lines[0], "before.bin: 1048576 bytes");
    EXPECT_EQ(lines[1], "board/flash.bin: 1048576 bytes");
    EXPECT_EQ(blockLine(r.out, "Logo"), "Logo                 FFF00000  00000   155648  differs in 3 of 38 sectors");
    EXPECT_EQ(r.out.substr(r.out.find("User String ")),
              "User String          FFFC0000  C0000     4096  differs in 1 of 1 sectors; field sum kept (0x28)\n"
              "    before.bin: text \"Pellwick demo board\"\n"
              "    board/flash.bin: text \"Pellwick sample user string\\n\"\n" +
                  r.out.substr(r.out.find("Video 01 ")));
    EXPECT_EQ(r.out.substr(r.out.find("Bios ")),
              "Bios                 FFFC0000  C0000    65536  differs in 1 of 16 sectors\n"
              "    both: BIOS marker found, board identification \"VARN 7316\" found\n" +
                  r.out.substr(r.out.find("User String ")));
    EXPECT_EQ(holds(r.out, "Empty"), "same");
    EXPECT_EQ(lines.back(), "In all, 4 of 256 sectors differ");

    ProcessResult same = sim(board, {"--board", "board", "--inspect", "board/flash.bin"});
    EXPECT_EQ(linesOf(same.out).back(), "In all, 0 of 256 sectors differ");
}

TEST(Inspect, FilesThatAreNoImageGiveOneLineAndNoCrash)
{
    Board board;
    board.put("empty.bin", "");
    board.put("short.bin", demoImage().substr(0, 1000));
    board.put("odd.bin", demoImage() + demoImage() + demoImage());
    board.put("huge.bin", std::string(0x400001, '\xFF'));
    const std::vector<std::vector<std::string>> cases = {
        {"--inspect", "missing.bin"},
        {"--inspect", "empty.bin"},
        {"--inspect", "short.bin"},
        {"--inspect", "odd.bin"},
        {"--inspect", "huge.bin"},
        {"--inspect", "board"},
        {"--inspect", "board/flash.bin", "short.bin"},
        {"--extract", "out", "short.bin"},
        {"--board", "none", "--inspect"},
        {"--inspect", "a.bin", "b.bin", "c.bin"},
        {"--inspect", "board/flash.bin", "-l", "x.bmp"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[2] : ""));
        ProcessResult r = sim(board, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("pellwick-sim: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_FALSE(board.has("out"));
}

TEST(SimProgram, HelpPrintsTheUsageAndSucceeds)
{
    TempDir dir;
    ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--help"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: pellwick-sim ", 0), 0u) << r.out;
    for (const char* option : {"--inspect [FILE [OTHER]]", "--extract DIR [FILE]", "--help", "--examples DIR"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_FALSE(fileExists(dir.file("pellwick-board")));
}

} // namespace
