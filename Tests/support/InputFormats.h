// Input files built from their formats (FileFormats.h), and the text the
// tool prints for each status: what the tests of the core and of the
// programs share.
#ifndef PELLWICK_TEST_INPUTFORMATS_H
#define PELLWICK_TEST_INPUTFORMATS_H

#include <cstdint>
#include <stdexcept>
#include <string>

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

// A region's 16-bit byte sum, high byte first, as the CMOS setup image stores it.
inline std::string regionSum(const std::string& region)
{
    unsigned sum = 0;
    for (unsigned char c : region)
        sum += c;
    return {static_cast<char>((sum >> 8) & 0xFF), static_cast<char>(sum & 0xFF)};
}

// The 48-byte CMOS setup image: region A, its sum, region B, its sum.
inline std::string cmosSetupImage(const std::string& regionA, const std::string& regionB)
{
    return regionA + regionSum(regionA) + regionB + regionSum(regionB);
}

// A custom data table: id, size (its header included), contents.
inline std::string dataTable(uint8_t id, const std::string& contents)
{
    std::string table(CUSTOM_DATA_TABLE_HEADER_SIZE, static_cast<char>(id));
    put16(table, CUSTOM_DATA_TABLE_SIZE_FIELD, static_cast<uint16_t>(CUSTOM_DATA_TABLE_HEADER_SIZE + contents.size()));
    return table + contents;
}

// The custom data header and the tables after it. byteSize defaults to the
// bytes given; the checksum makes the 8-bit sum of the first byteSize bytes
// (or of all there are) 0.
inline std::string customData(const std::string& tables, int byteSize = -1)
{
    std::string data = std::string(BIOS_MARKER_TEXT) +
                       std::string(CUSTOM_DATA_HEADER_SIZE - BIOS_MARKER_LENGTH, '\0') + tables;
    const size_t size = byteSize < 0 ? data.size() : static_cast<size_t>(byteSize);
    put16(data, CUSTOM_DATA_SIZE_FIELD, static_cast<uint16_t>(size));
    data[CUSTOM_DATA_REVISION_FIELD] = CUSTOM_DATA_REVISION;
    const size_t summed = size < data.size() ? size : data.size();
    if (summed > CUSTOM_DATA_CHECKSUM_FIELD)
        data[CUSTOM_DATA_CHECKSUM_FIELD] = static_cast<char>(0x100 - sum8(data, 0, summed));
    return data;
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
