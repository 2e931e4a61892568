// The byte layouts of the files and flash areas the tool reads and writes,
// named once for the core, the simulator and the tests. Offsets are from the
// start of the file or area; multi-byte fields are little-endian.
#ifndef PELLWICK_FILEFORMATS_H
#define PELLWICK_FILEFORMATS_H

#include <stdint.h>

inline uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

inline void put_le16(unsigned char* p, uint16_t value)
{
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void put_le32(unsigned char* p, uint32_t value)
{
    put_le16(p, static_cast<uint16_t>(value));
    put_le16(p + 2, static_cast<uint16_t>(value >> 16));
}

// ---- BIOS image: 1 MiB, the BIOS window's contents ----
// Both the boot block and the BIOS block carry the BIOS marker within their
// first bytes and the board identification at their start.
#define BIOS_MARKER_TEXT "RiCoNoScImEnTo"
#define BOARD_ID_TEXT "VARN 7316"
enum {
    BIOS_IMAGE_BYTES = 0x100000,
    BIOS_MARKER_LENGTH = 14,
    BOARD_ID_LENGTH = 9,
    BIOS_MARKER_MAX_OFFSET = 100,   // the marker may start anywhere from a block's first byte to here
    IMAGE_BOOT_BLOCK = 0xFE000,
    IMAGE_BIOS_BLOCK = 0xC0000,
    IMAGE_SETUP_AREA = 0x7F000
};

// ---- CMOS setup image: CMOS RAM indices 0x10 to 0x3F; two regions, each
// followed by its 16-bit byte sum, high byte first ----
enum {
    CMOS_IMAGE_SIZE = 48,
    CMOS_IMAGE_FIRST_INDEX = 0x10,
    CMOS_REGION_A = 0,
    CMOS_REGION_A_SIZE = 30,
    CMOS_REGION_B = 32,
    CMOS_REGION_B_SIZE = 14
};

// ---- Logo: a Windows bitmap, 4 bits per pixel ----
enum {
    BMP_SIGNATURE = 0,    // "BM"
    BMP_FILE_SIZE = 2,
    BMP_RESERVED = 6,
    BMP_DATA_OFFSET = 10,
    BMP_INFO_SIZE = 14,   // 40: the information header follows the 14-byte file header
    BMP_WIDTH = 18,
    BMP_HEIGHT = 22,
    BMP_PLANES = 26,      // 1, and the bits per pixel in the next 16 bits
    BMP_BITS = 28,
    BMP_COMPRESSION = 30,
    BMP_IMAGE_SIZE = 34,
    BMP_COLOURS_USED = 46,
    BMP_HEADERS_SIZE = 54,   // the palette follows
    BMP_SIGNATURE_VALUE = 0x4D42,
    BMP_INFO_SIZE_VALUE = 40,
    BMP_PLANES_AND_4_BITS = 0x00040001,
    BMP_PALETTE_ENTRY_SIZE = 4,
    BMP_4BIT_COLOURS = 16
};

// ---- Option ROM and video BIOS: 55 AA, then the length in 512-byte units ----
enum {
    OPTION_ROM_SIGNATURE_0 = 0x55,
    OPTION_ROM_SIGNATURE_1 = 0xAA,
    OPTION_ROM_LENGTH = 2,
    OPTION_ROM_UNIT = 512,
    OPTION_ROM_HEADER_SIZE = 3
};

// ---- Custom data: the BIOS marker as signature, a header, then tables of
// id, 16-bit size (header included) and contents; the byte sum of the used
// length is 0 ----
enum {
    CUSTOM_DATA_SIGNATURE = 0,
    CUSTOM_DATA_SIZE_FIELD = 14,   // the used length, header included
    CUSTOM_DATA_CHECKSUM_FIELD = 16,
    CUSTOM_DATA_REVISION_FIELD = 17,
    CUSTOM_DATA_HEADER_SIZE = 18,
    CUSTOM_DATA_REVISION = 2,
    CUSTOM_DATA_TABLE_ID_FIELD = 0,
    CUSTOM_DATA_TABLE_SIZE_FIELD = 1,
    CUSTOM_DATA_TABLE_HEADER_SIZE = 3,
    FACTORY_DEFAULTS_TABLE_SIZE = CUSTOM_DATA_TABLE_HEADER_SIZE + CMOS_IMAGE_SIZE
};
enum CUSTOM_DATA_TABLE_ID { CD_SUPERIO_ID = 1, CD_FACTORY_DEFAULTS = 2 };

// ---- User string: a field in the first 4 KB of the BIOS block: the text,
// zeros, and a balance byte that keeps the field's byte sum ----
enum { USER_STRING_FIELD = 44, USER_STRING_FIELD_SIZE = 84, USER_STRING_TEXT_MAX = 82 };

// ---- Rescue record: a sector saved before the tool erases it ----
#define RESCUE_MAGIC_TEXT "PWRESCUE"
enum {
    RESCUE_SECTOR_SIZE = 4096,
    RESCUE_MAGIC = 0,
    RESCUE_MAGIC_SIZE = 8,
    RESCUE_ADDRESS = 8,
    RESCUE_ORIGINAL = 12,                                 // the sector as it was before the erase
    RESCUE_INTENDED = RESCUE_ORIGINAL + RESCUE_SECTOR_SIZE,   // the sector as it is to read after the write
    RESCUE_CRC = RESCUE_INTENDED + RESCUE_SECTOR_SIZE,      // CRC-32 of everything before it
    RESCUE_FILE_SIZE = RESCUE_CRC + 4
};

#endif
