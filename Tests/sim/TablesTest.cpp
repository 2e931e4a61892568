// Invariants of the model's tables and of the sample inputs it hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "Faults.h"
#include "FileFormats.h"
#include "FlashChip.h"
#include "Report.h"
#include "SampleInputs.h"
#include "SpiController.h"
#include "VirtualBoard.h"

namespace {

TEST(Tables, ChipModelsAreTheThreeSstParts)
{
    std::set<std::string> names;
    std::set<uint8_t> devices;
    for (const FlashChipModel& m : flashChipModels) {
        EXPECT_TRUE(names.insert(m.name).second);
        EXPECT_TRUE(devices.insert(m.jedecId[2]).second);
        EXPECT_EQ(m.jedecId[0], 0xBF) << m.name;
        EXPECT_EQ(m.jedecId[1], 0x25) << m.name;
        EXPECT_GE(m.size, 0x100000u) << m.name;
        EXPECT_EQ(m.size & (m.size - 1), 0u) << m.name;
        EXPECT_EQ(findFlashChipModel(m.name), &m);
        EXPECT_EQ(flashChipModelOfSize(m.size), &m);
    }
    EXPECT_EQ(findFlashChipModel("SST25VF064C"), nullptr);
    EXPECT_EQ(flashChipModelOfSize(0x180000), nullptr);
}

TEST(Tables, CommandsHaveOneNameEach)
{
    std::set<uint8_t> opcodes;
    for (const FlashCommand& c : flashCommands) {
        EXPECT_TRUE(opcodes.insert(c.opcode).second);
        EXPECT_STRNE(c.name, "");
    }
    EXPECT_STREQ(flashCommandName(0xC7), "unknown");
}

TEST(Tables, SpiRegistersAreDisjointInsideTheBlock)
{
    uint32_t end = 0;
    for (const SpiRegister& r : spiRegisters) {
        EXPECT_GE(r.offset, end) << r.name;
        end = r.offset + r.size;
        EXPECT_LE(end, uint32_t(SPI_BLOCK_SIZE)) << r.name;
    }
    // The accesses the tool makes, at the widths it makes them.
    const uint32_t used[][2] = {{0x00, 1}, {0x02, 2}, {0x04, 4}, {0x08, 1}, {0x08, 4}, {0x56, 1}, {0x58, 1}};
    for (const auto& u : used)
        EXPECT_TRUE(SpiController::isRegisterAccess(u[0], u[1])) << u[0];
    EXPECT_TRUE(SpiController::isRegisterAccess(SPIR_DATA + SPI_DATA_SIZE - 4, 4));
    EXPECT_FALSE(SpiController::isRegisterAccess(SPIR_DATA + SPI_DATA_SIZE - 2, 4));
}

TEST(Tables, OnlyTheLpcBridgeHasTheBiosControlRegister)
{
    std::set<uint32_t> addresses;
    int withBiosControl = 0;
    for (const PciFunction& f : pciFunctions) {
        EXPECT_TRUE(addresses.insert(f.bus << 8 | f.device << 3 | f.function).second) << f.name;
        EXPECT_EQ(f.vendorId, 0x8086) << f.name;
        if (f.hasBiosControl) {
            ++withBiosControl;
            EXPECT_EQ(f.device, 31);
        }
    }
    EXPECT_EQ(withBiosControl, 1);
}

TEST(Tables, FaultsParseAndRejectWhatTheyShould)
{
    struct Good {
        const char* text;
        bool SimFaults::*flag;
    };
    const Good good[] = {{"no-chip", &SimFaults::noChip},  {"spi-hang", &SimFaults::spiHang},
                         {"busy", &SimFaults::busy},       {"locked", &SimFaults::locked},
                         {"no-block-erase", &SimFaults::noBlockErase},
                         {"stuck=0xFFF00005", &SimFaults::stuck}, {"unreadable=0xFFFFF000", &SimFaults::unreadable},
                         {"unreadable=0xFED1F028", &SimFaults::unreadable},
                         {"cmos-unreadable=0x7F", &SimFaults::cmosUnreadable}, {"power-cut=250", &SimFaults::powerCut},
                         {"pci-read-fails=3", &SimFaults::pciReadsFail}, {"cmos-readonly", &SimFaults::cmosReadOnly},
                         {"no-restart", &SimFaults::restartRefused}};
    for (const Good& g : good) {
        SimFaults faults;
        std::string error;
        EXPECT_TRUE(addSimFault(faults, g.text, error)) << g.text;
        EXPECT_TRUE(faults.*g.flag) << g.text;
    }
    SimFaults faults;
    std::string error;
    ASSERT_TRUE(addSimFault(faults, "stuck=4293918725", error));
    EXPECT_EQ(faults.stuckAddress, 0xFFF00005u);
    ASSERT_TRUE(addSimFault(faults, "power-cut=0", error));
    EXPECT_EQ(faults.powerCutAfter, 0u);
    ASSERT_TRUE(addSimFault(faults, "cmos-unreadable=21", error));
    EXPECT_EQ(faults.cmosUnreadableIndex, 21u);
    ASSERT_TRUE(addSimFault(faults, "pci-read-fails=3", error));
    EXPECT_EQ(faults.pciReadsFailFrom, 3u);

    for (const char* bad : {"", "nochip", "busy=1", "stuck", "stuck=0x1000", "stuck=0x100000000", "stuck=0xFFF0000G", "unreadable=0x100000000",
                            "cmos-unreadable", "cmos-unreadable=0x80", "power-cut", "power-cut=", "power-cut=-1", "power-cut=ten",
                            "pci-read-fails=0", "pci-read-fails", "cmos-readonly=1"})
        EXPECT_FALSE(addSimFault(faults, bad, error)) << bad;
}

// ---- the sample inputs, each checked against its format ----

uint16_t le16At(const Bytes& b, size_t at)
{
    return le16(b.data() + at);
}

uint32_t le32At(const Bytes& b, size_t at)
{
    return le32(b.data() + at);
}

uint8_t sum8(const Bytes& b, size_t from, size_t count)
{
    unsigned sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += b[i];
    return uint8_t(sum);
}

bool regionValid(const Bytes& b, size_t at, size_t size)
{
    unsigned sum = 0;
    for (size_t i = at; i < at + size; ++i)
        sum += b[i];
    return sum != 0 && b[at + size] == (sum >> 8) && b[at + size + 1] == (sum & 0xFF);
}

bool cmosImageValid(const Bytes& b, size_t at)
{
    return regionValid(b, at + CMOS_REGION_A, CMOS_REGION_A_SIZE) &&
           regionValid(b, at + CMOS_REGION_B, CMOS_REGION_B_SIZE);
}

bool contains(const Bytes& b, size_t at, const char* text)
{
    return memcmp(b.data() + at, text, strlen(text)) == 0;
}

bool markerNear(const Bytes& b, size_t block)
{
    for (size_t k = 0; k <= BIOS_MARKER_MAX_OFFSET; ++k)
        if (contains(b, block + k, BIOS_MARKER_TEXT))
            return true;
    return false;
}

bool logoValid(const Bytes& b)
{
    if (b.size() < 119 || b.size() > 153718 || le16At(b, BMP_SIGNATURE) != BMP_SIGNATURE_VALUE ||
        le32At(b, BMP_RESERVED) != 0 || le32At(b, BMP_INFO_SIZE) != BMP_INFO_SIZE_VALUE ||
        le32At(b, BMP_PLANES) != BMP_PLANES_AND_4_BITS || le32At(b, BMP_COMPRESSION) != 0)
        return false;
    uint32_t width = le32At(b, BMP_WIDTH), height = le32At(b, BMP_HEIGHT), pixels = le32At(b, BMP_IMAGE_SIZE);
    const uint32_t fileSize = le32At(b, BMP_FILE_SIZE);
    if (width < 1 || width > 640 || height < 1 || height > 480 || fileSize != le32At(b, BMP_DATA_OFFSET) + pixels)
        return false;
    uint32_t rowPixels = 2 * pixels / height;
    return (2 * pixels) % height == 0 && rowPixels <= 640 && rowPixels >= width && fileSize == b.size();
}

// The length the header gives, in bytes.
size_t optionRomLength(const Bytes& b)
{
    return b[OPTION_ROM_LENGTH] * size_t(OPTION_ROM_UNIT);
}

bool optionRomValid(const Bytes& b, size_t limit)
{
    return b.size() >= 2048 && b.size() <= limit && b[0] == OPTION_ROM_SIGNATURE_0 &&
           b[1] == OPTION_ROM_SIGNATURE_1 && optionRomLength(b) <= b.size() && sum8(b, 0, optionRomLength(b)) == 0;
}

bool customDataValid(const Bytes& b)
{
    if (b.size() < CUSTOM_DATA_HEADER_SIZE || b.size() > 4096 ||
        !contains(b, CUSTOM_DATA_SIGNATURE, BIOS_MARKER_TEXT) || b[CUSTOM_DATA_REVISION_FIELD] != CUSTOM_DATA_REVISION)
        return false;
    uint32_t used = le16At(b, CUSTOM_DATA_SIZE_FIELD);
    if (used < CUSTOM_DATA_HEADER_SIZE || used > b.size() || sum8(b, 0, used) != 0)
        return false;
    uint32_t at = CUSTOM_DATA_HEADER_SIZE;
    while (at < used) {
        uint32_t tableSize = le16At(b, at + CUSTOM_DATA_TABLE_SIZE_FIELD);
        if (tableSize < CUSTOM_DATA_TABLE_HEADER_SIZE)
            return false;
        at += tableSize;
    }
    return at == used;
}

bool userStringFieldValid(const Bytes& b, size_t field)
{
    for (size_t i = 0; i <= USER_STRING_TEXT_MAX; ++i)
        if (b[field + i] == 0)
            return true;
    return false;
}

const SampleInput& sample(const char* option)
{
    for (const SampleInput& s : sampleInputs)
        if (strcmp(s.toolOption, option) == 0)
            return s;
    throw std::runtime_error(option);
}

// The report's sector map: what was done to a sector decides its cell, the
// most telling first; an erase shows whether or not the sector was read.
TEST(Tables, SectorMapCellsNameWhatWasDone)
{
    const struct {
        uint8_t marks;
        char cell;
    } cases[] = {
        {0, '.'},
        {SECTOR_READ, 'r'},
        {SECTOR_READ | SECTOR_COMPARED, '='},
        {SECTOR_COMPARED | SECTOR_ERASED, 'E'},
        {SECTOR_ERASED, 'E'},
        {SECTOR_COMPARED | SECTOR_WRITTEN, 'w'},
        {SECTOR_WRITTEN, 'w'},
        {SECTOR_COMPARED | SECTOR_ERASED | SECTOR_WRITTEN, 'W'},
        {SECTOR_ERASED | SECTOR_WRITTEN, 'W'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cell, sectorMapCell(c.marks)) << int(c.marks);
    for (uint8_t marks = 0; marks < 16; ++marks)
        EXPECT_NE('?', sectorMapCell(marks)) << int(marks);
}

TEST(SampleInputs, OneForEveryActionWithAnInputFile)
{
    std::set<std::string> options, names;
    for (const SampleInput& s : sampleInputs) {
        options.insert(s.toolOption);
        names.insert(s.fileName);
    }
    EXPECT_EQ(options, (std::set<std::string>{"-ab", "-l", "-o", "-n", "-c", "-v", "-t", "-u"}));
    EXPECT_EQ(names.size(), size_t(SAMPLE_INPUT_COUNT));
}

TEST(SampleInputs, BiosImagePassesEveryCheck)
{
    const Bytes image = sample("-ab").make();
    ASSERT_EQ(image, demoBiosImage());
    ASSERT_EQ(image.size(), size_t(BIOS_IMAGE_BYTES));
    for (size_t block : {IMAGE_BOOT_BLOCK, IMAGE_BIOS_BLOCK}) {
        EXPECT_TRUE(contains(image, block, BOARD_ID_TEXT)) << block;
        EXPECT_TRUE(markerNear(image, block)) << block;
    }
    EXPECT_TRUE(cmosImageValid(image, IMAGE_SETUP_AREA));
    EXPECT_TRUE(userStringFieldValid(image, IMAGE_BIOS_BLOCK + USER_STRING_FIELD));
    EXPECT_TRUE(customDataValid(Bytes(image.begin() + 0x58000, image.begin() + 0x59000)));
    EXPECT_TRUE(logoValid(Bytes(image.begin(), image.begin() + le32At(image, BMP_FILE_SIZE))));
    const Bytes video(image.begin() + 0xD0000, image.end());
    EXPECT_TRUE(optionRomValid(Bytes(video.begin(), video.begin() + optionRomLength(video)), 131072));
}

TEST(SampleInputs, AreaFilesPassTheirChecks)
{
    EXPECT_TRUE(logoValid(sample("-l").make()));
    const Bytes setup = sample("-o").make();
    EXPECT_EQ(setup.size(), 4096u);
    EXPECT_TRUE(cmosImageValid(setup, 0));
    EXPECT_LE(sample("-n").make().size(), 4096u);
    EXPECT_TRUE(optionRomValid(sample("-c").make(), 65536));
    EXPECT_TRUE(optionRomValid(sample("-v").make(), 131072));
    EXPECT_TRUE(customDataValid(sample("-t").make()));
    EXPECT_LE(sample("-u").make().size(), size_t(USER_STRING_TEXT_MAX));
}

TEST(SampleInputs, DefaultCmosHoldsAValidSetupImage)
{
    const Bytes cmos = defaultCmos();
    ASSERT_EQ(cmos.size(), 128u);
    EXPECT_TRUE(cmosImageValid(cmos, CMOS_IMAGE_FIRST_INDEX));
}

} // namespace
