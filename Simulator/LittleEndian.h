// Register values kept as little-endian bytes. The widths of device
// registers (1, 2, 4) are spelled out so that the compiler makes each one
// access: a value stored byte by byte and read back whole stalls the processor.
#ifndef PELLWICK_SIM_LITTLEENDIAN_H
#define PELLWICK_SIM_LITTLEENDIAN_H

#include <cstdint>

// 0 for sizes above 4.
inline uint32_t loadLittleEndian(const uint8_t* data, uint32_t size)
{
    switch (size) {
    case 1:
        return data[0];
    case 2:
        return uint32_t(data[0]) | uint32_t(data[1]) << 8;
    case 4:
        return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    case 3:
        return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
    default:
        return 0;
    }
}

// Sizes up to 4.
inline void storeLittleEndian(uint8_t* data, uint32_t size, uint32_t value)
{
    switch (size) {
    case 4:
        data[3] = static_cast<uint8_t>(value >> 24);
        data[2] = static_cast<uint8_t>(value >> 16);
        data[1] = static_cast<uint8_t>(value >> 8);
        data[0] = static_cast<uint8_t>(value);
        break;
    case 3:
        data[2] = static_cast<uint8_t>(value >> 16);
        [[fallthrough]];
    case 2:
        data[1] = static_cast<uint8_t>(value >> 8);
        [[fallthrough]];
    case 1:
        data[0] = static_cast<uint8_t>(value);
        break;
    default:
        break;
    }
}

#endif
