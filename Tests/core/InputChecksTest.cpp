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
#include "InputFormats.h"
#include "TestUtil.h"
#include "TunnelCreek.h"

namespace {

using case_table::operator<<;
using inputs::BALANCE_LAST_SUMMED;
using inputs::cmosSetupImage;
using inputs::customData;
using inputs::dataTable;
using inputs::optionRom;
using inputs::with16;
using inputs::with32;

// Opens byte strings as read-only files that stay open until the test ends.
class InputFiles : public ::testing::Test {
protected:
    // Each file is named after the number of streams kept so far, input0, input1 and so on, so
    // several can be open at once. The fixture closes the stream in TearDown(); a test must not.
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
        // Extending an empty file leaves a hole that reads as zeros, so 5 GiB of length does not
        // need 5 GiB of disk.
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
        // fclose() on a null stream is undefined, so a failed open is not kept, but null still
        // goes back for the caller to test.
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

// Sizes and the summed range are inclusive at both ends. The expected numbers in this file's
// tables are status codes: 1 accepted, 3 wrong sum, 4 wrong signature or structure, 6 marker or
// text not found, 9 wrong size, 10 data that could not be read, 14 board id not in its place.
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

// The file is ten bytes long, so 10 passes as both bounds, while a minimum of 11 or a maximum of 9
// fails. The last case is wrong in size and in sum and gets 9: the size is checked first.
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

// 0x10 + 0xF0 and 0x01 + 0xFF both end in a zero byte and pass; 0xF0 + 0x01 leaves 0xF1. A range
// that ends before it starts sums nothing and passes; from 0 that end is -1, so the ends must be
// signed. Index 10 is one past the last byte, and touching it is a read error, not a sum error.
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

const std::string MARKER = BIOS_MARKER_TEXT;
const std::string BOARD_ID = BOARD_ID_TEXT;

struct RecognizeCase {
    const char* name;
    std::string text;
    // The last offset, counted from where, at which the text may start; 0 allows one position
    // only.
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

// A limit of 100 makes the check need 115 bytes here: a file of 115 passes, and one of 114 gives
// 10 although it holds the marker whole. A marker one byte past the limit, or one that starts
// before the window, gives 6.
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
    const std::pair<size_t, BlockMarks> blocks[] = {{IMAGE_BOOT_BLOCK, boot}, {IMAGE_BIOS_BLOCK, biosBlock}};
    for (auto [offset, marks] : blocks) {
        // The guard does more than leave the mark out: -1 added to the offset would put the text
        // one byte before the block.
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

// One byte more or less than the whole image fails with 9 even when the marks are good. Offset 100
// is the last for a marker in either block, and an id one byte late gives 14. The last case lacks
// its markers and its ids are wrong too; it gets 6, so a missing marker is reported before a wrong
// id.
INSTANTIATE_TEST_SUITE_P(Cases, CheckVarnBios,
                         ::testing::Values(VarnBiosCase{"Valid", BIOS_IMAGE_BYTES, GOOD, GOOD, 1},
                                           VarnBiosCase{"OneByteShort", BIOS_IMAGE_BYTES - 1, GOOD, GOOD, 9},
                                           VarnBiosCase{"OneByteLong", BIOS_IMAGE_BYTES + 1, GOOD, GOOD, 9},
                                           VarnBiosCase{"MarkersAtLastStart", BIOS_IMAGE_BYTES, {100, 0}, {100, 0}, 1},
                                           VarnBiosCase{"BootMarkerTooLate", BIOS_IMAGE_BYTES, {101, 0}, GOOD, 6},
                                           VarnBiosCase{"BiosMarkerTooLate", BIOS_IMAGE_BYTES, GOOD, {101, 0}, 6},
                                           VarnBiosCase{"BootIdAtOffsetOne", BIOS_IMAGE_BYTES, {16, 1}, GOOD, 14},
                                           VarnBiosCase{"BiosIdAtOffsetOne", BIOS_IMAGE_BYTES, GOOD, {16, 1}, 14},
                                           VarnBiosCase{"MarkerMissingAndIdWrong", BIOS_IMAGE_BYTES, {-1, -1}, {-1, 1},
                                                        6}),
                         case_table::CaseName());

// ---------------------------------------------------------------------
// CMOS setup image
// ---------------------------------------------------------------------

// Region A sums to 0x0123, region B to 0x0005.
const std::string A_0123 = bytes({0xFF, 0x24});
const std::string B_0005 = bytes({0x05});
// 0xFF + 0x24 is 0x123, more than a byte can hold, so region A needs both bytes of its stored sum;
// a check that kept only the low byte would fail.
const std::string VALID_CMOS = cmosSetupImage(A_0123, 0x0123, B_0005, 0x0005);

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
    // The 0xAA bytes in front make a read from the wrong offset find something other than the
    // image.
    std::string file = std::string(c.offset, '\xAA') + c.image;
    if (c.fileSize != 0)
        file.resize(c.fileSize);
    // The buffer is a global shared with the core. Filling it first keeps an image left by an
    // earlier case from passing for the one under test.
    memset(buffer, 0x5A, sizeof buffer);

    EXPECT_EQ(check_setup_option(open(file), c.offset), c.expected);
    // check_setup_option() leaves the image in buffer, where checksumCMOS() then sums region A on
    // its own, so the order of the two calls matters. After a read error there is no whole image
    // to sum.
    if (c.expected != STATUS_READ_ERROR) {
        EXPECT_EQ(checksumCMOS(CMOS_REGION_A, CMOS_REGION_A_SIZE), c.regionAValid);
    }
}

// The swapped case stores 0x2301 for a sum of 0x0123 and fails, which pins down the byte order.
// Where only region B is wrong the file gets 3 although region A passes on its own, so both
// regions count. The short files end one byte before the image does and give 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupImage,
    ::testing::Values(CmosCase{"Valid", VALID_CMOS, 0, 0, true, 1},
                      CmosCase{"ValidInABiosImage", VALID_CMOS, IMAGE_SETUP_AREA, 0, true, 1},
                      CmosCase{"SumBytesSwapped", cmosSetupImage(A_0123, 0x2301, B_0005, 0x0005), 0, 0, false, 3},
                      CmosCase{"RegionAAllZero", cmosSetupImage("", 0, B_0005, 0x0005), 0, 0, false, 3},
                      CmosCase{"RegionBWrong", cmosSetupImage(A_0123, 0x0123, B_0005, 0x0006), 0, 0, true, 3},
                      CmosCase{"RegionBAllZero", cmosSetupImage(A_0123, 0x0123, "", 0), 0, 0, true, 3},
                      CmosCase{"FileOneByteShort", VALID_CMOS, 0, CMOS_IMAGE_SIZE - 1, false, 10},
                      CmosCase{"BiosImageOneByteShort", VALID_CMOS, IMAGE_SETUP_AREA,
                               IMAGE_SETUP_AREA + CMOS_IMAGE_SIZE - 1, false, 10}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Logo bitmap header
// ---------------------------------------------------------------------

void loadHeader(const std::string& headers)
{
    // ImageHeaderError() takes no argument and reads buffer, so the headers have to be put there
    // first. Clearing it removes what an earlier case left beyond them.
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, headers.data(), headers.size());
}

// A logo's headers: 4 bits per pixel, so 118 bytes of headers and palette
// before `pixelDataSize` bytes of pixels.
std::string logoHeaders(uint32_t width, uint32_t height, uint32_t pixelDataSize)
{
    // The 118 bytes are 14 of file header, 40 of info header and 16 palette entries of 4 bytes.
    return inputs::bitmapHeaders(width, height, 4, pixelDataSize);
}

// 640 x 480 pixels at two to a byte; with the 118 bytes in front the whole file has 153718.
const uint32_t VGA_PIXEL_DATA = 153600;
const std::string VGA = logoHeaders(640, 480, VGA_PIXEL_DATA);

// VGA with its pixels at `dataOffset`, after a palette of `coloursUsed` colours (0: all 16).
std::string vgaWithPixelsAt(uint32_t dataOffset, uint32_t coloursUsed = 0)
{
    std::string headers = VGA;
    inputs::put32(headers, BMP_DATA_OFFSET, dataOffset);
    // The file size moves along with the offset, so the rule that it equals offset plus pixels
    // still holds and only the overlap can decide the case.
    inputs::put32(headers, BMP_FILE_SIZE, dataOffset + VGA_PIXEL_DATA);
    inputs::put32(headers, BMP_COLOURS_USED, coloursUsed);
    return headers;
}

struct BitmapCase {
    const char* name;
    std::string headers;
    bool accepted;
};

class LogoHeader : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(LogoHeader, AcceptsOnlyFourBitUncompressedBottomUpUpTo640x480)
{
    loadHeader(GetParam().headers);
    // Despite its name, ImageHeaderError() returns true for a header it accepts.
    EXPECT_EQ(ImageHeaderError(), GetParam().accepted);
}

// 100 pixels take 50 bytes, or 52 when padded to four, so 50 rows may have 2500 or 2600 bytes.
// 2475 is less than the pixels need, and 2510 does not divide into 50 whole rows. A palette of two
// colours ends at 14 + 40 + 8 = 62, so pixels may start there but not at 61; with all 16 colours
// the limit is 118. The headers that are too wide or too high carry pixel sizes that fit their own
// dimensions, so only the dimension can fail them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogoHeader,
    ::testing::Values(
        BitmapCase{"Largest", VGA, true},
        BitmapCase{"FileSizeNotHeaderPlusPixels", with32(VGA, BMP_FILE_SIZE, 153720), false},
        BitmapCase{"TooWide", logoHeaders(641, 480, 153840), false},
        BitmapCase{"TooHigh", logoHeaders(640, 481, 153920), false},
        BitmapCase{"TopDown", with32(VGA, BMP_HEIGHT, static_cast<uint32_t>(-480)), false},
        BitmapCase{"ZeroHeight", logoHeaders(640, 0, 153600), false},
        BitmapCase{"EightBit", with16(VGA, BMP_BITS, 8), false},
        BitmapCase{"Compressed", with32(VGA, BMP_COMPRESSION, 2), false},
        BitmapCase{"NotABitmap", with16(VGA, BMP_SIGNATURE, 0x4142), false},
        BitmapCase{"OtherInfoHeader", with32(VGA, BMP_INFO_SIZE, 12), false},
        BitmapCase{"ReservedSet", with32(VGA, BMP_RESERVED, 1), false},
        BitmapCase{"PaddedRows", logoHeaders(100, 50, 2600), true},
        BitmapCase{"UnpaddedRows", logoHeaders(100, 50, 2500), true},
        BitmapCase{"RowsShorterThanWidth", logoHeaders(100, 50, 2475), false},
        BitmapCase{"RowsNotWhole", logoHeaders(100, 50, 2510), false},
        // Twice 0x80025800 is 640 x 480 pixels when cut to 32 bits.
        BitmapCase{"PixelDataSizeWrappingTheRowRule", logoHeaders(640, 480, 0x80025800), false},
        BitmapCase{"PixelsOverTheHeaders", vgaWithPixelsAt(0), false},
        BitmapCase{"PixelsOverThePalette", vgaWithPixelsAt(117), false},
        BitmapCase{"PaletteOfTheTwoColoursNamed", vgaWithPixelsAt(62, 2), true},
        BitmapCase{"PixelsOverThePaletteOfTheColoursNamed", vgaWithPixelsAt(61, 2), false}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Option ROM
// ---------------------------------------------------------------------

const int32_t OPTION_ROM_AREA = 65536;
const int32_t VIDEO_AREA = 131072;

// An option ROM of `size` bytes whose first lengthByte * 512 bytes sum to 0,
// when the file holds them: the last of them balances the sum.
std::string romFile(size_t size, uint8_t lengthByte)
{
    return optionRom(pattern(size), lengthByte, BALANCE_LAST_SUMMED);
}

std::string withByteChanged(std::string s, size_t position)
{
    // Adding one as unsigned char wraps 255 to 0, so the byte always changes and a sum modulo 256
    // grows by one.
    s[position] = static_cast<char>(static_cast<unsigned char>(s[position]) + 1);
    return s;
}

std::string signatureSwapped(std::string rom)
{
    // A sum does not depend on order, so it stays right and only the signature is wrong.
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

// The length byte counts units of 512 bytes: 4 covers 2048 and 0x80 covers 65536. 0x40 asks for
// 32768 bytes of a 16384-byte file and gives 10. The wrong second signature byte also upsets the
// sum, yet the result is 4, so the signature is checked before the sum. Byte 5000 lies past the
// 2048 summed bytes and may change, while byte 65535 is the last one summed. The file of 65537
// bytes fails or passes by the limit alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRom,
    ::testing::Values(
        OptionRomCase{"TooSmall", romFile(2047, 3), OPTION_ROM_AREA, 9},
        OptionRomCase{"Smallest", romFile(2048, 4), OPTION_ROM_AREA, 1},
        OptionRomCase{"FillsTheArea", romFile(65536, 0x80), OPTION_ROM_AREA, 1},
        OptionRomCase{"OneByteOverTheArea", romFile(65537, 0x80), OPTION_ROM_AREA, 9},
        OptionRomCase{"SameFileAsVideoBios", romFile(65537, 0x80), VIDEO_AREA, 1},
        OptionRomCase{"OneByteOverTheVideoArea", romFile(131073, 0xFF), VIDEO_AREA, 9},
        OptionRomCase{"LengthBeyondTheFile", romFile(16384, 0x40), OPTION_ROM_AREA, 10},
        OptionRomCase{"SignatureSwapped", signatureSwapped(romFile(4096, 8)), OPTION_ROM_AREA, 4},
        OptionRomCase{"SecondSignatureByteWrong", withByteChanged(romFile(4096, 8), 1), OPTION_ROM_AREA, 4},
        OptionRomCase{"BadSum", withByteChanged(romFile(4096, 8), 100), OPTION_ROM_AREA, 3},
        OptionRomCase{"LastOfAllLengthBytesCounts", withByteChanged(romFile(65536, 0x80), 65535), OPTION_ROM_AREA,
                      3},
        OptionRomCase{"BytesBeyondTheLengthNotSummed", withByteChanged(romFile(8192, 4), 5000), OPTION_ROM_AREA, 1},
        OptionRomCase{"LengthZeroSumsNothing", romFile(4096, 0), OPTION_ROM_AREA, 1}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Custom data table file
// ---------------------------------------------------------------------

// A table whose size field says `size`; varied bytes fill what it leaves after the header.
std::string customTable(uint8_t id, uint16_t size)
{
    const size_t header = CUSTOM_DATA_TABLE_HEADER_SIZE;
    // The size field gets the asked value even when that is below the header's length; the
    // comparison keeps the unsigned subtraction from wrapping and leaves such a table without a
    // body.
    return dataTable(id, pattern(size >= header ? size - header : 0), size);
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

// The file header takes 18 bytes, so a table of 4078 just fills the 4096-byte area. Files of 14 to
// 17 bytes pass the size check but cannot hold the header and give 4. A used count of 200 in a
// 100-byte file gives 10; one of 4097 exceeds the area and gives 4. With 30 used bytes a table of
// 20 would end at 38. Factory defaults must be 51 bytes long, and neither kind of table may occur
// twice. The changed signature byte also breaks the sum, yet gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomDataFile,
    ::testing::Values(
        CustomDataCase{"HeaderOnly", customData(""), 1},
        CustomDataCase{"TwoTables", customData(superIo(20) + factoryDefaults(51)), 1},
        CustomDataCase{"ErasedBytesAfterTheUsedOnes", customData(factoryDefaults(51), -1, 4096), 1},
        CustomDataCase{"TablesFillTheArea", customData(superIo(4078)), 1},
        CustomDataCase{"ThirteenBytes", customData("", -1, 13), 9},
        CustomDataCase{"LargerThanTheArea", customData("", -1, 4097), 9},
        CustomDataCase{"WrongSignature", withByteChanged(customData(SUPERIO_82), 0), 4},
        CustomDataCase{"WrongSum", withByteChanged(customData(SUPERIO_82), 50), 3},
        CustomDataCase{"UsedBytesBeyondTheFile", customData(SUPERIO_82, 200), 10},
        CustomDataCase{"FourteenBytes", customData("", -1, 14), 4},
        CustomDataCase{"FifteenBytes", customData("", -1, 15), 4},
        CustomDataCase{"SixteenBytes", customData("", -1, 16), 4},
        CustomDataCase{"SeventeenBytes", customData("", -1, 17), 4},
        CustomDataCase{"UsedBytesBelowTheHeader", customData("", 17), 4},
        CustomDataCase{"UsedBytesBeyondTheArea", customData(SUPERIO_82, 4097, 4096), 4},
        CustomDataCase{"TableShorterThanItsHeader", customData(superIo(2)), 4},
        CustomDataCase{"TableRunsPastTheUsedBytes", customData(superIo(20), 30), 4},
        CustomDataCase{"TableHeaderCutByTheAreaEnd", customData(superIo(4076) + "\x01\x01"), 4},
        CustomDataCase{"ShortFactoryDefaults", customData(factoryDefaults(50)), 4},
        CustomDataCase{"LongFactoryDefaults", customData(factoryDefaults(52)), 4},
        CustomDataCase{"TwoFactoryDefaults", customData(factoryDefaults(51) + superIo(20) + factoryDefaults(51)), 4},
        CustomDataCase{"TwoSuperIoTables", customData(superIo(20) + superIo(30)), 4}),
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
    // 0x7FFFFFFF is the largest int32_t and the range 0 to 0 has to read a byte, so check_file()
    // must refuse the folder by its length or by the failed read.
    const int statuses[] = {check_varn_bios(folder), check_custom_bios(folder, VIDEO_AREA),
                            check_custom_data(folder), check_file(folder, 0, 0x7FFFFFFF, 0, 0, true)};
    for (int status : statuses)
        EXPECT_NE(status, STATUS_OK);
}

// A file the size check refuses gets the size check's status from the -t
// check as from every other, whatever the file system makes of a folder.
TEST_F(InputFiles, CustomDataFileOf5GiBOrAFolderGetsTheSizeChecksStatus)
{
    // The shift is done in off_t, as 5 << 30 does not fit an int. The length is 5368709120 bytes,
    // which cut to 32 bits would look like 1073741824.
    FILE* huge = openSparse(off_t(5) << 30);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(check_custom_data(huge), STATUS_FILE_SIZE_ERROR);
    FILE* folder = openFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(check_custom_data(folder), check_file(folder, 14, 4096, 0, 0, false));
}

} // namespace
