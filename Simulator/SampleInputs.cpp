#include "SampleInputs.h"

#include <cstring>

#include "FileFormats.h"
#include "FileUtil.h"

namespace {

enum : uint32_t {
    SECTOR = 4096,
    MARKER_OFFSET = 16            // where the demo puts the BIOS marker in its blocks
};

void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

void putText(Bytes& b, size_t at, const char* text)
{
    memcpy(b.data() + at, text, strlen(text));
}

uint8_t sum8(const Bytes& b, size_t from, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    return sum;
}

// Stand-in for code and data: deterministic bytes that do not repeat.
Bytes pseudoCode(uint32_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// ---- CMOS setup image: regions of 30 and 14 bytes, each followed by its
// 16-bit sum, high byte first ----

const uint8_t defaultRegionA[30] = {0x01, 0x02, 0x00, 0x10, 0x26, 0x02, 0x50, 0x80, 0x00, 0x0F,
                                    0x03, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x21, 0x07,
                                    0x00, 0x01, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x02, 0x00};
const uint8_t defaultRegionB[14] = {0x00, 0x01, 0x01, 0x03, 0x00, 0x00, 0x10,
                                    0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00};
const uint8_t sampleRegionA[30] = {0x01, 0x03, 0x00, 0x10, 0x26, 0x02, 0x50, 0x80, 0x01, 0x0F,
                                   0x03, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x21, 0x07,
                                   0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x02, 0x00};
const uint8_t sampleRegionB[14] = {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x10,
                                   0x00, 0x05, 0x00, 0x01, 0x01, 0x00, 0x00};

void putRegion(Bytes& b, size_t at, const uint8_t* region, size_t size)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        b[at + i] = region[i];
        sum = static_cast<uint16_t>(sum + region[i]);
    }
    b[at + size] = static_cast<uint8_t>(sum >> 8);
    b[at + size + 1] = static_cast<uint8_t>(sum);
}

void putSetupImage(Bytes& b, size_t at, const uint8_t (&regionA)[CMOS_REGION_A_SIZE],
                   const uint8_t (&regionB)[CMOS_REGION_B_SIZE])
{
    putRegion(b, at + CMOS_REGION_A, regionA, sizeof regionA);
    putRegion(b, at + CMOS_REGION_B, regionB, sizeof regionB);
}

// ---- 4-bit bitmap within the logo limits ----

Bytes bitmap4(uint32_t width, uint32_t height, uint32_t variant)
{
    const uint32_t headerSize = BMP_HEADERS_SIZE + BMP_4BIT_COLOURS * BMP_PALETTE_ENTRY_SIZE;
    uint32_t rowBytes = ((width + 1) / 2 + 3) & ~3u;
    uint32_t pixelBytes = rowBytes * height;
    Bytes b(headerSize + pixelBytes, 0);
    put16(b, BMP_SIGNATURE, BMP_SIGNATURE_VALUE);
    put32(b, BMP_FILE_SIZE, headerSize + pixelBytes);
    put32(b, BMP_DATA_OFFSET, headerSize);
    put32(b, BMP_INFO_SIZE, BMP_INFO_SIZE_VALUE);
    put32(b, BMP_WIDTH, width);
    put32(b, BMP_HEIGHT, height);
    put32(b, BMP_PLANES, BMP_PLANES_AND_4_BITS);
    put32(b, BMP_IMAGE_SIZE, pixelBytes);
    put32(b, 38, 2835);   // 72 dpi, across and down
    put32(b, 42, 2835);
    for (uint32_t i = 0; i < BMP_4BIT_COLOURS; ++i) {   // the 16 colours of the PC text palette, as B G R 0
        uint8_t off = (i & 8) ? 0x55 : 0x00;
        uint8_t on = (i & 8) ? 0xFF : 0xAA;
        for (uint32_t channel = 0; channel < 3; ++channel)
            b[BMP_HEADERS_SIZE + BMP_PALETTE_ENTRY_SIZE * i + channel] = (i & (1u << channel)) ? on : off;
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t colour = static_cast<uint8_t>(((x / 10) + (y / 10) + variant) & 15);
            uint8_t& cell = b[headerSize + y * rowBytes + x / 2];
            cell |= (x & 1) ? colour : static_cast<uint8_t>(colour << 4);
        }
    return b;
}

// ---- option ROM: 55 AA, length in 512-byte units, 8-bit sum 0 ----

Bytes optionRom(uint8_t blocks, const char* tag, uint32_t seed)
{
    Bytes b = pseudoCode(blocks * uint32_t(OPTION_ROM_UNIT), seed);
    b[0] = OPTION_ROM_SIGNATURE_0;
    b[1] = OPTION_ROM_SIGNATURE_1;
    b[OPTION_ROM_LENGTH] = blocks;
    b[3] = 0xCB;   // far return: an init entry that does nothing
    putText(b, 8, tag);
    b.back() = 0;
    b.back() = static_cast<uint8_t>(0x100 - sum8(b, 0, b.size()));
    return b;
}

// ---- custom data area: signature, byte count, checksum, revision 2, tables ----

Bytes customData(uint8_t variant)
{
    const uint16_t tableSize = 20;
    const uint16_t used = CUSTOM_DATA_HEADER_SIZE + tableSize;
    const uint32_t table = CUSTOM_DATA_HEADER_SIZE;
    Bytes b(used, 0);
    putText(b, CUSTOM_DATA_SIGNATURE, BIOS_MARKER_TEXT);
    put16(b, CUSTOM_DATA_SIZE_FIELD, used);
    b[CUSTOM_DATA_REVISION_FIELD] = CUSTOM_DATA_REVISION;
    b[table + CUSTOM_DATA_TABLE_ID_FIELD] = CD_SUPERIO_ID;   // carried but not interpreted by the tool
    put16(b, table + CUSTOM_DATA_TABLE_SIZE_FIELD, tableSize);
    for (uint16_t i = CUSTOM_DATA_TABLE_HEADER_SIZE; i < tableSize; ++i)
        b[table + i] = static_cast<uint8_t>(0x2E + i + variant);
    b[CUSTOM_DATA_CHECKSUM_FIELD] = static_cast<uint8_t>(0x100 - sum8(b, 0, used));
    return b;
}

// ---- the demo BIOS image ----

// The block where the tool looks for the identity marks.
void putIdentityMarks(Bytes& image, uint32_t blockOffset)
{
    memset(image.data() + blockOffset, 0, USER_STRING_FIELD);
    putText(image, blockOffset, BOARD_ID_TEXT);
    putText(image, blockOffset + MARKER_OFFSET, BIOS_MARKER_TEXT);
}

void putUserString(Bytes& image, uint32_t blockOffset, const char* text)
{
    uint32_t field = blockOffset + USER_STRING_FIELD;
    memset(image.data() + field, 0, USER_STRING_FIELD_SIZE);
    putText(image, field, text);
}

void putBytes(Bytes& image, uint32_t offset, const Bytes& bytes)
{
    memcpy(image.data() + offset, bytes.data(), bytes.size());
}

struct CodeArea {
    uint32_t offset;
    uint32_t size;
    const char* holds;
};

// Areas that hold firmware code and data in a real image; the logo, empty,
// custom data, NVS, setup options and option ROM areas are filled apart.
const CodeArea demoCodeAreas[] = {
    {0x5A000, 0x25000, "Video 02, Ahci"},
    {0x90000, 0x40000, "Pxe Lan, Acpi, Setup, Chipset Microcode, Bios"},
    {0xF0000, 0x10000, "Smm code, Cpu Microcode, Boot Block 32, Boot Block"},
};

Bytes sampleLogo() { return bitmap4(160, 120, 7); }
Bytes sampleNvs() { return pseudoCode(SECTOR, 0x4E5653); }
Bytes sampleOptionRom() { return optionRom(16, "Pellwick sample option ROM", 0xC0DE); }
Bytes sampleVideoBios() { return optionRom(64, "Pellwick sample video BIOS", 0x71DE0); }
Bytes sampleCustomData() { return customData(1); }

Bytes sampleSetupOptions()
{
    Bytes b(SECTOR, 0xFF);
    putSetupImage(b, 0, sampleRegionA, sampleRegionB);
    return b;
}

Bytes sampleUserString()
{
    const char text[] = "Pellwick sample user string\n";
    return Bytes(text, text + strlen(text));
}

} // namespace

Bytes demoBiosImage()
{
    Bytes image(BIOS_IMAGE_BYTES, 0xFF);
    for (const CodeArea& area : demoCodeAreas)
        putBytes(image, area.offset, pseudoCode(area.size, area.offset));
    putBytes(image, 0x00000, bitmap4(200, 60, 0));      // Logo
    putBytes(image, 0x58000, customData(0));            // Custom Data
    putSetupImage(image, IMAGE_SETUP_AREA, defaultRegionA, defaultRegionB);   // Eeprom
    putBytes(image, 0xD0000, optionRom(96, "Pellwick demo video BIOS", 0xD0000));   // Video 01
    putIdentityMarks(image, IMAGE_BIOS_BLOCK);
    putUserString(image, IMAGE_BIOS_BLOCK, "Pellwick demo board");
    putIdentityMarks(image, IMAGE_BOOT_BLOCK);
    const uint8_t resetVector[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};   // jmp far F000:E05B
    memcpy(image.data() + 0xFFFF0, resetVector, sizeof resetVector);
    return image;
}

Bytes defaultCmos()
{
    Bytes cmos(128, 0);
    cmos[0x0A] = 0x26;   // RTC: 32.768 kHz time base
    cmos[0x0B] = 0x02;   // RTC: 24-hour mode
    cmos[0x0D] = 0x80;   // RTC: battery good
    putSetupImage(cmos, CMOS_IMAGE_FIRST_INDEX, defaultRegionA, defaultRegionB);
    return cmos;
}

const SampleInput sampleInputs[SAMPLE_INPUT_COUNT] = {
    {"bios.bin", "-ab", "BIOS image", demoBiosImage},
    {"logo.bmp", "-l", "boot logo, 160 x 120, 16 colours", sampleLogo},
    {"setup.bin", "-o", "setup options", sampleSetupOptions},
    {"nvs.bin", "-n", "NVS data", sampleNvs},
    {"optionrom.bin", "-c", "option ROM, 8 KB", sampleOptionRom},
    {"videobios.bin", "-v", "video BIOS, 32 KB", sampleVideoBios},
    {"customdata.bin", "-t", "custom data table", sampleCustomData},
    {"userstring.txt", "-u", "user string", sampleUserString},
};

bool writeSampleInputs(const std::string& dir, std::string& error)
{
    if (!makeDirectory(dir, error))
        return false;
    for (const SampleInput& sample : sampleInputs)
        if (!writeWholeFile(dir + "/" + sample.fileName, sample.make(), error))
            return false;
    return true;
}
