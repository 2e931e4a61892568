// Input files built from their formats (FileFormats.h), and the text the
// tool prints for each status: what the tests of the core and of the
// programs share.
#ifndef PELLWICK_TEST_INPUTFORMATS_H
#define PELLWICK_TEST_INPUTFORMATS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "FileFormats.h"

namespace inputs {

inline void put16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

inline void put32(std::string& bytes, size_t at, uint32_t value)
{
    put16(bytes, at, static_cast<uint16_t>(value));
    put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

inline uint8_t sum8(const std::string& bytes, size_t from, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
    return sum;
}

inline std::string with16(std::string bytes, size_t at, uint16_t value)
{
    put16(bytes, at, value);
    return bytes;
}

inline std::string with32(std::string bytes, size_t at, uint32_t value)
{
    put32(bytes, at, value);
    return bytes;
}

// ---- CMOS setup image ----

// A region's 16-bit byte sum.
inline uint16_t regionSum(const std::string& region)
{
    unsigned sum = 0;
    for (unsigned char c : region)
        sum += c;
    return static_cast<uint16_t>(sum);
}

// The 48-byte CMOS setup image: region A and the sum stored after it, region
// B and the sum stored after it, sums high byte first. A short region is
// padded with zeros.
inline std::string cmosSetupImage(const std::string& regionA, uint16_t storedSumA, const std::string& regionB,
                                  uint16_t storedSumB)
{
    if (regionA.size() > CMOS_REGION_A_SIZE || regionB.size() > CMOS_REGION_B_SIZE)
        throw std::invalid_argument("a CMOS setup region longer than its place in the image");
    std::string image(CMOS_IMAGE_SIZE, '\0');
    image.replace(CMOS_REGION_A, regionA.size(), regionA);
    image.replace(CMOS_REGION_B, regionB.size(), regionB);
    const std::pair<size_t, uint16_t> sums[] = {{CMOS_REGION_A + CMOS_REGION_A_SIZE, storedSumA},
                                                {CMOS_REGION_B + CMOS_REGION_B_SIZE, storedSumB}};
    for (auto [at, sum] : sums) {
        image[at] = static_cast<char>(sum >> 8);
        image[at + 1] = static_cast<char>(sum & 0xFF);
    }
    return image;
}

// The image whose regions carry their own sums.
inline std::string cmosSetupImage(const std::string& regionA, const std::string& regionB)
{
    return cmosSetupImage(regionA, regionSum(regionA), regionB, regionSum(regionB));
}

// ---- Custom data ----

// A custom data table: id, size and contents. The size is the table's own
// (its header included) unless `sizeField` gives another.
inline std::string dataTable(uint8_t id, const std::string& contents, int sizeField = -1)
{
    std::string table(CUSTOM_DATA_TABLE_HEADER_SIZE, '\0');
    table[CUSTOM_DATA_TABLE_ID_FIELD] = static_cast<char>(id);
    const size_t size = sizeField < 0 ? CUSTOM_DATA_TABLE_HEADER_SIZE + contents.size() : size_t(sizeField);
    put16(table, CUSTOM_DATA_TABLE_SIZE_FIELD, static_cast<uint16_t>(size));
    return table + contents;
}

// The custom data header and the tables after it. byteSize defaults to the
// bytes given. A `fileSize` larger than that pads the file with erased bytes,
// a smaller one cuts it, after the checksum is set: it makes the 8-bit sum of
// the first byteSize bytes (or of all the padded file holds) 0.
inline std::string customData(const std::string& tables, int byteSize = -1, size_t fileSize = 0)
{
    std::string data = std::string(BIOS_MARKER_TEXT) +
                       std::string(CUSTOM_DATA_HEADER_SIZE - BIOS_MARKER_LENGTH, '\0') + tables;
    const size_t size = byteSize < 0 ? data.size() : static_cast<size_t>(byteSize);
    put16(data, CUSTOM_DATA_SIZE_FIELD, static_cast<uint16_t>(size));
    data[CUSTOM_DATA_REVISION_FIELD] = CUSTOM_DATA_REVISION;
    if (fileSize > data.size())
        data.resize(fileSize, '\xFF');
    const size_t summed = size < data.size() ? size : data.size();
    if (summed > CUSTOM_DATA_CHECKSUM_FIELD)
        data[CUSTOM_DATA_CHECKSUM_FIELD] = static_cast<char>(0x100 - sum8(data, 0, summed));
    if (fileSize != 0)
        data.resize(fileSize);
    return data;
}

// ---- Option ROM ----

// Where an option ROM keeps the byte that brings its sum to 0.
enum RomBalance { BALANCE_AFTER_HEADER, BALANCE_LAST_SUMMED };

// An option ROM made of `bytes`: the signature, the length in 512-byte units,
// and the balance byte chosen so that the 8-bit sum of that length is 0, when
// the file holds it.
inline std::string optionRom(std::string bytes, uint8_t lengthUnits, RomBalance balance = BALANCE_AFTER_HEADER)
{
    bytes[0] = static_cast<char>(OPTION_ROM_SIGNATURE_0);
    bytes[1] = static_cast<char>(OPTION_ROM_SIGNATURE_1);
    bytes[OPTION_ROM_LENGTH] = static_cast<char>(lengthUnits);
    const size_t summed = lengthUnits * size_t(OPTION_ROM_UNIT);
    if (summed <= OPTION_ROM_HEADER_SIZE || summed > bytes.size())
        return bytes;
    const size_t at = balance == BALANCE_AFTER_HEADER ? size_t(OPTION_ROM_HEADER_SIZE) : summed - 1;
    bytes[at] = 0;
    bytes[at] = static_cast<char>(0x100 - sum8(bytes, 0, summed));
    return bytes;
}

// ---- Bitmap ----

// The pixel data of an image whose rows are padded to 4 bytes.
inline uint32_t paddedPixelDataSize(uint32_t width, uint32_t height, uint16_t bitsPerPixel)
{
    return (width * bitsPerPixel + 31) / 32 * 4 * height;
}

// The file and information headers of an uncompressed bottom-up bitmap whose
// `pixelDataSize` bytes of pixels follow a palette of every colour its bits
// can name.
inline std::string bitmapHeaders(uint32_t width, uint32_t height, uint16_t bitsPerPixel, uint32_t pixelDataSize)
{
    const uint32_t dataOffset = BMP_HEADERS_SIZE + BMP_PALETTE_ENTRY_SIZE * (1u << bitsPerPixel);
    std::string h(BMP_HEADERS_SIZE, '\0');
    put16(h, BMP_SIGNATURE, BMP_SIGNATURE_VALUE);
    put32(h, BMP_FILE_SIZE, dataOffset + pixelDataSize);
    put32(h, BMP_DATA_OFFSET, dataOffset);
    put32(h, BMP_INFO_SIZE, BMP_INFO_SIZE_VALUE);
    put32(h, BMP_WIDTH, width);
    put32(h, BMP_HEIGHT, height);
    put16(h, BMP_PLANES, 1);
    put16(h, BMP_BITS, bitsPerPixel);
    put32(h, BMP_IMAGE_SIZE, pixelDataSize);
    return h;
}

// The text the tool prints for a status.
inline std::string statusMessage(int status)
{
    switch (status) {
    case 3: return "Checksum error";
    case 4: return "Header error";
    case 5: return "File not found";
    case 6: return "This is not a VARN BIOS";
    case 9: return "File size error";
    case 10: return "Error reading file";
    case 11: return "Error writing file";
    case 13: return "Flash programming error";
    case 14: return "Board/BIOS mismatch";
    case 18: return "Error Reading BIOS Binary";
    case 19: return "CMOS Checksum Error";
    case 20: return "Flash ROM not Supported";
    case 21: return "Custom data table leaves no room for the factory defaults";
    case 22: return "Flash area protected by the firmware";
    case 23: return "SPI controller locked by the firmware";
    }
    throw std::invalid_argument("no message for status " + std::to_string(status));
}

} // namespace inputs

#endif
