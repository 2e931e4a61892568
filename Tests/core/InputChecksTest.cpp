// The checks that every input file passes before anything is written:
// sizes and sums, BIOS image marks, the CMOS setup image, the logo's bitmap
// header, option ROMs and the custom data table.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "CaseTable.h"
#include "TestUtil.h"
#include "TunnelCreek.h"

namespace {

using case_table::operator<<;

// Opens byte strings as read-only files that stay open until the test ends.
class InputFiles : public ::testing::Test {
protected:
    FILE* open(const std::string& bytes)
    {
        const std::string path = m_dir.file("input" + std::to_string(m_files.size()));
        writeFile(path, bytes);
        FILE* fp = kept(fopen(path.c_str(), "rb"));
        EXPECT_NE(fp, nullptr) << path;
        return fp;
    }
    FILE* openFolder() { return kept(fopen(m_dir.path().c_str(), "rb")); }
    // A file of `size` bytes that takes no room on disk.
    FILE* openSparse(off_t size)
    {
        const std::string path = m_dir.file("sparse" + std::to_string(m_files.size()));
        writeFile(path, "");
        EXPECT_EQ(truncate(path.c_str(), size), 0) << path;
        return kept(fopen(path.c_str(), "rb"));
    }
    void TearDown() override
    {
        for (FILE* fp : m_files)
            fclose(fp);
    }

private:
    FILE* kept(FILE* fp)
    {
        if (fp != nullptr)
            m_files.push_back(fp);
        return fp;
    }

    TempDir m_dir;
    std::vector<FILE*> m_files;
};

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string le16(uint16_t value)
{
    return bytes({value & 0xFF, value >> 8});
}

uint8_t byteSum(const std::string& s, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count && i < s.size(); ++i)
        sum = static_cast<uint8_t>(sum + static_cast<unsigned char>(s[i]));
    return sum;
}

// Bytes whose sum is not 0 over any short range.
std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// ---------------------------------------------------------------------
// check_file and checksum_ok
// ---------------------------------------------------------------------

// Sums: bytes 0-1 and 2-3 to 0, bytes 1-2 and 0-9 not.
const std::string ten_bytes = bytes({0x10, 0xF0, 0x01, 0xFF, 0, 0, 0, 0, 0, 0x80});

struct CheckFileCase {
    const char* name;
    int32_t minSize, maxSize, from, to;
    bool underChecksum;
    int expected;
};

class CheckFile : public InputFiles, public ::testing::WithParamInterface<CheckFileCase> {};

TEST_P(CheckFile, BoundsAreInclusiveAndTheSumIsOptional)
{
    const CheckFileCase& c = GetParam();
    EXPECT_EQ(check_file(open(ten_bytes), c.minSize, c.maxSize, c.from, c.to, c.underChecksum), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFile,
                         ::testing::Values(CheckFileCase{"ExactSize", 10, 10, 0, 0, false, 1},
                                           CheckFileCase{"BelowMinimum", 11, 20, 0, 0, false, 9},
                                           CheckFileCase{"AboveMaximum", 0, 9, 0, 0, false, 9},
                                           CheckFileCase{"SumZero", 0, 10, 0, 3, true, 1},
                                           CheckFileCase{"SumNotZero", 0, 10, 0, 9, true, 3},
                                           CheckFileCase{"SizeBeforeSum", 11, 20, 0, 9, true, 9}),
                         case_table::CaseName());

struct ChecksumCase {
    const char* name;
    int32_t from, to;
    int expected;
};

class ChecksumOk : public InputFiles, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumOk, SumsTheInclusiveRange)
{
    EXPECT_EQ(checksum_ok(open(ten_bytes), GetParam().from, GetParam().to), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChecksumOk,
                         ::testing::Values(ChecksumCase{"FirstPair", 0, 1, 1}, ChecksumCase{"SecondPair", 2, 3, 1},
                                           ChecksumCase{"MiddlePair", 1, 2, 3}, ChecksumCase{"WholeFile", 0, 9, 3},
                                           ChecksumCase{"EmptyRange", 5, 4, 1},
                                           ChecksumCase{"EmptyRangeAtStart", 0, -1, 1},
                                           ChecksumCase{"PastTheEnd", 0, 10, 10},
                                           ChecksumCase{"StartingAtTheEnd", 10, 10, 10}),
                         case_table::CaseName());

// ---------------------------------------------------------------------
// BIOS image marks
// ---------------------------------------------------------------------

const size_t IMAGE_SIZE = 1048576;
const size_t BOOT_BLOCK_OFFSET = 0xFE000;
const size_t BIOS_BLOCK_OFFSET = 0xC0000;
const std::string MARKER = "RiCoNoScImEnTo";
const std::string BOARD_ID = "VARN 7316";

struct RecognizeCase {
    const char* name;
    std::string text;
    uint16_t max;
    uint32_t where;
    std::string file;
    int expected;
};

std::string placed(const std::string& text, size_t at, size_t size)
{
    std::string s(size, '\0');
    s.replace(at, text.size(), text);
    return s;
}

class RecognizeBiosBinary : public InputFiles, public ::testing::WithParamInterface<RecognizeCase> {};

TEST_P(RecognizeBiosBinary, SearchesItsWindowOnly)
{
    const RecognizeCase& c = GetParam();
    EXPECT_EQ(recognize_bios_binary(c.text.c_str(), c.max, c.where, open(c.file)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecognizeBiosBinary,
    ::testing::Values(RecognizeCase{"MarkerAtLastStart", MARKER, 100, 0, placed(MARKER, 100, 115), 1},
                      RecognizeCase{"MarkerOnePastLastStart", MARKER, 100, 0, placed(MARKER, 101, 200), 6},
                      RecognizeCase{"WindowPastTheEnd", MARKER, 100, 0, placed(MARKER, 100, 114), 10},
                      RecognizeCase{"MarkerBeforeTheWindow", MARKER, 100, 1, placed(MARKER, 0, 200), 6},
                      RecognizeCase{"IdAtWindowStart", BOARD_ID, 0, 64, placed(BOARD_ID, 64, 74), 1},
                      RecognizeCase{"IdOneByteLate", BOARD_ID, 0, 64, placed(BOARD_ID, 65, 100), 6}),
    case_table::CaseName());

struct BlockMarks {
    int marker;   // offset from the block start, -1 when absent
    int id;
};

const BlockMarks GOOD = {16, 0};

std::string biosImage(size_t size, BlockMarks boot, BlockMarks biosBlock)
{
    std::string image(size, '\0');
    const std::pair<size_t, BlockMarks> blocks[] = {{BOOT_BLOCK_OFFSET, boot}, {BIOS_BLOCK_OFFSET, biosBlock}};
    for (auto [offset, marks] : blocks) {
        if (marks.marker >= 0)
            image.replace(offset + marks.marker, MARKER.size(), MARKER);
        if (marks.id >= 0)
            image.replace(offset + marks.id, BOARD_ID.size(), BOARD_ID);
    }
    return image;
}

struct VarnBiosCase {
    const char* name;
    size_t size;
    BlockMarks boot, biosBlock;
    int expected;
};

class CheckVarnBios : public InputFiles, public ::testing::WithParamInterface<VarnBiosCase> {};

TEST_P(CheckVarnBios, AcceptsOnlyAWholeImageWithBothMarksInBothBlocks)
{
    const VarnBiosCase& c = GetParam();
    EXPECT_EQ(check_varn_bios(open(biosImage(c.size, c.boot, c.biosBlock))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckVarnBios,
                         ::testing::Values(VarnBiosCase{"Valid", IMAGE_SIZE, GOOD, GOOD, 1},
                                           VarnBiosCase{"OneByteShort", IMAGE_SIZE - 1, GOOD, GOOD, 9},
                                           VarnBiosCase{"OneByteLong", IMAGE_SIZE + 1, GOOD, GOOD, 9},
                                           VarnBiosCase{"MarkersAtLastStart", IMAGE_SIZE, {100, 0}, {100, 0}, 1},
                                           VarnBiosCase{"BootMarkerTooLate", IMAGE_SIZE, {101, 0}, GOOD, 6},
                                           VarnBiosCase{"BiosMarkerTooLate", IMAGE_SIZE, GOOD, {101, 0}, 6},
                                           VarnBiosCase{"BootIdAtOffsetOne", IMAGE_SIZE, {16, 1}, GOOD, 14},
                                           VarnBiosCase{"BiosIdAtOffsetOne", IMAGE_SIZE, GOOD, {16, 1}, 14},
                                           VarnBiosCase{"MarkerMissingAndIdWrong", IMAGE_SIZE, {-1, -1}, {-1, 1}, 6}),
                         case_table::CaseName());

// ---------------------------------------------------------------------
// CMOS setup image
// ---------------------------------------------------------------------

// Region A (30 bytes) and region B (14 bytes), each followed by its stored sum, high byte first.
std::string cmosImage(std::string regionA, uint8_t storedAHigh, uint8_t storedALow, std::string regionB,
                      uint8_t storedBHigh, uint8_t storedBLow)
{
    regionA.resize(30, '\0');
    regionB.resize(14, '\0');
    return regionA + bytes({storedAHigh, storedALow}) + regionB + bytes({storedBHigh, storedBLow});
}

// Region A sums to 0x0123, region B to 0x0005.
const std::string A_0123 = bytes({0xFF, 0x24});
const std::string B_0005 = bytes({0x05});
const std::string VALID_CMOS = cmosImage(A_0123, 0x01, 0x23, B_0005, 0x00, 0x05);

struct CmosCase {
    const char* name;
    std::string image;
    uint32_t offset;
    size_t fileSize;     // 0: the image ends the file
    bool regionAValid;   // looked at only when the image could be read
    int expected;
};

class SetupImage : public InputFiles, public ::testing::WithParamInterface<CmosCase> {};

TEST_P(SetupImage, NeedsBothRegionSumsStoredHighByteFirst)
{
    const CmosCase& c = GetParam();
    std::string file = std::string(c.offset, '\xAA') + c.image;
    if (c.fileSize != 0)
        file.resize(c.fileSize);
    memset(buffer, 0x5A, sizeof buffer);

    EXPECT_EQ(check_setup_option(open(file), c.offset), c.expected);
    if (c.expected != STATUS_READ_ERROR) {
        EXPECT_EQ(checksumCMOS(0, 30), c.regionAValid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupImage,
    ::testing::Values(CmosCase{"Valid", VALID_CMOS, 0, 0, true, 1},
                      CmosCase{"ValidInABiosImage", VALID_CMOS, 0x7F000, 0, true, 1},
                      CmosCase{"SumBytesSwapped", cmosImage(A_0123, 0x23, 0x01, B_0005, 0x00, 0x05), 0, 0, false, 3},
                      CmosCase{"RegionAAllZero", cmosImage("", 0, 0, B_0005, 0x00, 0x05), 0, 0, false, 3},
                      CmosCase{"RegionBWrong", cmosImage(A_0123, 0x01, 0x23, B_0005, 0x00, 0x06), 0, 0, true, 3},
                      CmosCase{"RegionBAllZero", cmosImage(A_0123, 0x01, 0x23, "", 0, 0), 0, 0, true, 3},
                      CmosCase{"FileOneByteShort", VALID_CMOS, 0, 47, false, 10},
                      CmosCase{"BiosImageOneByteShort", VALID_CMOS, 0x7F000, 0x7F000 + 47, false, 10}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Logo bitmap header
// ---------------------------------------------------------------------

struct Bitmap {
    uint16_t signature = 0x4D42;
    uint32_t fileSize = 0;
    uint32_t reserved = 0;
    uint32_t dataOffset = 118;
    uint32_t infoHdrLen = 40;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bmpMode = 0x00040001;
    uint32_t compression = 0;
    uint32_t pixelDataSize = 0;
    uint32_t coloursUsed = 0;   // 0: the full palette of 16
};

void put32(unsigned char* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void loadHeader(const Bitmap& b)
{
    memset(buffer, 0, sizeof buffer);
    buffer[0] = static_cast<unsigned char>(b.signature & 0xFF);
    buffer[1] = static_cast<unsigned char>(b.signature >> 8);
    put32(buffer + 2, b.fileSize);
    put32(buffer + 6, b.reserved);
    put32(buffer + 10, b.dataOffset);
    put32(buffer + 14, b.infoHdrLen);
    put32(buffer + 18, b.width);
    put32(buffer + 22, b.height);
    put32(buffer + 26, b.bmpMode);
    put32(buffer + 30, b.compression);
    put32(buffer + 34, b.pixelDataSize);
    put32(buffer + 46, b.coloursUsed);
}

// A 4-bit bitmap whose file size is its 118-byte header and palette plus the pixels.
Bitmap bitmap(uint32_t width, uint32_t height, uint32_t pixelDataSize)
{
    Bitmap b;
    b.width = width;
    b.height = height;
    b.pixelDataSize = pixelDataSize;
    b.fileSize = b.dataOffset + pixelDataSize;
    return b;
}

template <typename Change>
Bitmap changed(Bitmap b, Change change)
{
    change(b);
    return b;
}

struct BitmapCase {
    const char* name;
    Bitmap header;
    bool accepted;
};

class LogoHeader : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(LogoHeader, AcceptsOnlyFourBitUncompressedBottomUpUpTo640x480)
{
    loadHeader(GetParam().header);
    EXPECT_EQ(ImageHeaderError(), GetParam().accepted);
}

const Bitmap VGA = bitmap(640, 480, 153600);

INSTANTIATE_TEST_SUITE_P(
    Cases, LogoHeader,
    ::testing::Values(
        BitmapCase{"Largest", VGA, true},
        BitmapCase{"FileSizeNotHeaderPlusPixels", changed(VGA, [](Bitmap& b) { b.fileSize = 153720; }), false},
        BitmapCase{"TooWide", bitmap(641, 480, 153840), false},
        BitmapCase{"TooHigh", bitmap(640, 481, 153920), false},
        BitmapCase{"TopDown", changed(VGA, [](Bitmap& b) { b.height = static_cast<uint32_t>(-480); }), false},
        BitmapCase{"ZeroHeight", bitmap(640, 0, 153600), false},
        BitmapCase{"EightBit", changed(VGA, [](Bitmap& b) { b.bmpMode = 0x00080001; }), false},
        BitmapCase{"Compressed", changed(VGA, [](Bitmap& b) { b.compression = 2; }), false},
        BitmapCase{"NotABitmap", changed(VGA, [](Bitmap& b) { b.signature = 0x4142; }), false},
        BitmapCase{"OtherInfoHeader", changed(VGA, [](Bitmap& b) { b.infoHdrLen = 12; }), false},
        BitmapCase{"ReservedSet", changed(VGA, [](Bitmap& b) { b.reserved = 1; }), false},
        BitmapCase{"PaddedRows", bitmap(100, 50, 2600), true},
        BitmapCase{"UnpaddedRows", bitmap(100, 50, 2500), true},
        BitmapCase{"RowsShorterThanWidth", bitmap(100, 50, 2475), false},
        BitmapCase{"RowsNotWhole", bitmap(100, 50, 2510), false},
        // Twice 0x80025800 is 640 x 480 pixels when cut to 32 bits.
        BitmapCase{"PixelDataSizeWrappingTheRowRule", bitmap(640, 480, 0x80025800), false},
        BitmapCase{"PixelsOverTheHeaders", changed(VGA, [](Bitmap& b) { b.dataOffset = 0; b.fileSize = 153600; }),
                   false},
        BitmapCase{"PixelsOverThePalette",
                   changed(VGA, [](Bitmap& b) { b.dataOffset = 117; b.fileSize = 117 + 153600; }), false},
        BitmapCase{"PaletteOfTheTwoColoursNamed",
                   changed(VGA, [](Bitmap& b) { b.coloursUsed = 2; b.dataOffset = 62; b.fileSize = 62 + 153600; }),
                   true},
        BitmapCase{"PixelsOverThePaletteOfTheColoursNamed",
                   changed(VGA, [](Bitmap& b) { b.coloursUsed = 2; b.dataOffset = 61; b.fileSize = 61 + 153600; }),
                   false}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Option ROM
// ---------------------------------------------------------------------

const int32_t OPTION_ROM_AREA = 65536;
const int32_t VIDEO_AREA = 131072;

// An option ROM of `size` bytes whose first lengthByte * 512 bytes sum to 0,
// when the file holds them.
std::string optionRom(size_t size, uint8_t lengthByte)
{
    std::string rom = pattern(size);
    rom[0] = 0x55;
    rom[1] = static_cast<char>(0xAA);
    rom[2] = static_cast<char>(lengthByte);
    const size_t length = lengthByte * 512u;
    if (length > 0 && length <= size) {
        rom[length - 1] = 0;
        rom[length - 1] = static_cast<char>(-byteSum(rom, length));
    }
    return rom;
}

std::string withByteChanged(std::string s, size_t position)
{
    s[position] = static_cast<char>(static_cast<unsigned char>(s[position]) + 1);
    return s;
}

std::string signatureSwapped(std::string rom)
{
    std::swap(rom[0], rom[1]);
    return rom;
}

struct OptionRomCase {
    const char* name;
    std::string file;
    int32_t limit;
    int expected;
};

class OptionRom : public InputFiles, public ::testing::WithParamInterface<OptionRomCase> {};

TEST_P(OptionRom, ChecksSizeSignatureAndTheSumOverItsLength)
{
    EXPECT_EQ(check_custom_bios(open(GetParam().file), GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRom,
    ::testing::Values(
        OptionRomCase{"TooSmall", optionRom(2047, 3), OPTION_ROM_AREA, 9},
        OptionRomCase{"Smallest", optionRom(2048, 4), OPTION_ROM_AREA, 1},
        OptionRomCase{"FillsTheArea", optionRom(65536, 0x80), OPTION_ROM_AREA, 1},
        OptionRomCase{"OneByteOverTheArea", optionRom(65537, 0x80), OPTION_ROM_AREA, 9},
        OptionRomCase{"SameFileAsVideoBios", optionRom(65537, 0x80), VIDEO_AREA, 1},
        OptionRomCase{"OneByteOverTheVideoArea", optionRom(131073, 0xFF), VIDEO_AREA, 9},
        OptionRomCase{"LengthBeyondTheFile", optionRom(16384, 0x40), OPTION_ROM_AREA, 10},
        OptionRomCase{"SignatureSwapped", signatureSwapped(optionRom(4096, 8)), OPTION_ROM_AREA, 4},
        OptionRomCase{"SecondSignatureByteWrong", withByteChanged(optionRom(4096, 8), 1), OPTION_ROM_AREA, 4},
        OptionRomCase{"BadSum", withByteChanged(optionRom(4096, 8), 100), OPTION_ROM_AREA, 3},
        OptionRomCase{"LastOfAllLengthBytesCounts", withByteChanged(optionRom(65536, 0x80), 65535), OPTION_ROM_AREA,
                      3},
        OptionRomCase{"BytesBeyondTheLengthNotSummed", withByteChanged(optionRom(8192, 4), 5000), OPTION_ROM_AREA, 1},
        OptionRomCase{"LengthZeroSumsNothing", optionRom(4096, 0), OPTION_ROM_AREA, 1}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Custom data table file
// ---------------------------------------------------------------------

std::string customTable(uint8_t id, uint16_t size)
{
    return bytes({id}) + le16(size) + pattern(size >= 3 ? size - 3 : 0);
}

// The 18-byte header and `tables`, byteSize their length unless given, the
// checksum set over the used bytes the file holds; padded with erased bytes
// or cut to `fileSize` when given.
std::string customDataFile(const std::string& tables, int byteSize = -1, size_t fileSize = 0)
{
    std::string file = MARKER + le16(0) + bytes({0, 2}) + tables;
    const uint16_t used = static_cast<uint16_t>(byteSize < 0 ? file.size() : byteSize);
    file.replace(14, 2, le16(used));
    if (fileSize > file.size())
        file.resize(fileSize, '\xFF');
    file[16] = static_cast<char>(-byteSum(file, used));
    if (fileSize != 0)
        file.resize(fileSize);
    return file;
}

struct CustomDataCase {
    const char* name;
    std::string file;
    int expected;
};

class CustomDataFile : public InputFiles, public ::testing::WithParamInterface<CustomDataCase> {};

TEST_P(CustomDataFile, IsRefusedUnlessWellFormed)
{
    EXPECT_EQ(check_custom_data(open(GetParam().file)), GetParam().expected);
}

std::string superIo(uint16_t size)
{
    return customTable(CD_SUPERIO_ID, size);
}

std::string factoryDefaults(uint16_t size)
{
    return customTable(CD_FACTORY_DEFAULTS, size);
}

const std::string SUPERIO_82 = superIo(82);   // makes a 100-byte file

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomDataFile,
    ::testing::Values(
        CustomDataCase{"HeaderOnly", customDataFile(""), 1},
        CustomDataCase{"TwoTables", customDataFile(superIo(20) + factoryDefaults(51)), 1},
        CustomDataCase{"ErasedBytesAfterTheUsedOnes", customDataFile(factoryDefaults(51), -1, 4096), 1},
        CustomDataCase{"TablesFillTheArea", customDataFile(superIo(4078)), 1},
        CustomDataCase{"ThirteenBytes", customDataFile("", -1, 13), 9},
        CustomDataCase{"LargerThanTheArea", customDataFile("", -1, 4097), 9},
        CustomDataCase{"WrongSignature", withByteChanged(customDataFile(SUPERIO_82), 0), 4},
        CustomDataCase{"WrongSum", withByteChanged(customDataFile(SUPERIO_82), 50), 3},
        CustomDataCase{"UsedBytesBeyondTheFile", customDataFile(SUPERIO_82, 200), 10},
        CustomDataCase{"FourteenBytes", customDataFile("", -1, 14), 4},
        CustomDataCase{"FifteenBytes", customDataFile("", -1, 15), 4},
        CustomDataCase{"SixteenBytes", customDataFile("", -1, 16), 4},
        CustomDataCase{"SeventeenBytes", customDataFile("", -1, 17), 4},
        CustomDataCase{"UsedBytesBelowTheHeader", customDataFile("", 17), 4},
        CustomDataCase{"UsedBytesBeyondTheArea", customDataFile(SUPERIO_82, 4097, 4096), 4},
        CustomDataCase{"TableShorterThanItsHeader", customDataFile(superIo(2)), 4},
        CustomDataCase{"TableRunsPastTheUsedBytes", customDataFile(superIo(20), 30), 4},
        CustomDataCase{"TableHeaderCutByTheAreaEnd", customDataFile(superIo(4076) + "\x01\x01"), 4},
        CustomDataCase{"ShortFactoryDefaults", customDataFile(factoryDefaults(50)), 4},
        CustomDataCase{"LongFactoryDefaults", customDataFile(factoryDefaults(52)), 4},
        CustomDataCase{"TwoFactoryDefaults", customDataFile(factoryDefaults(51) + superIo(20) + factoryDefaults(51)), 4},
        CustomDataCase{"TwoSuperIoTables", customDataFile(superIo(20) + superIo(30)), 4}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Files that are missing or cannot be read
// ---------------------------------------------------------------------

TEST(MissingFile, IsNotFound)
{
    EXPECT_EQ(check_file(nullptr, 0, 10, 0, 0, false), STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(check_varn_bios(nullptr), STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(check_custom_bios(nullptr, OPTION_ROM_AREA), STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(check_custom_data(nullptr), STATUS_FILE_NOT_FOUND);
}

class UnreadableFile : public InputFiles {};

// fopen accepts a folder for reading on Linux; every check must still refuse it.
TEST_F(UnreadableFile, FolderIsRefusedByEveryCheck)
{
    FILE* folder = openFolder();
    ASSERT_NE(folder, nullptr);
    const int statuses[] = {check_varn_bios(folder), check_custom_bios(folder, VIDEO_AREA),
                            check_custom_data(folder), check_file(folder, 0, 0x7FFFFFFF, 0, 0, true)};
    for (int status : statuses)
        EXPECT_NE(status, STATUS_OK);
}

// A file the size check refuses gets the size check's status from the -t
// check as from every other, whatever the file system makes of a folder.
TEST_F(InputFiles, CustomDataFileOf5GiBOrAFolderGetsTheSizeChecksStatus)
{
    FILE* huge = openSparse(off_t(5) << 30);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(check_custom_data(huge), STATUS_FILE_SIZE_ERROR);
    FILE* folder = openFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(check_custom_data(folder), check_file(folder, 14, 4096, 0, 0, false));
}

} // namespace
