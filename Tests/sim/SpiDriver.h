// Drives the virtual board's SPI controller the way the tool does: status
// cleared, the opcode into menu entry 0, its cycle type, the address, then
// the control word with the go bit, and the status polled for cycle done.
#ifndef PELLWICK_TEST_SPIDRIVER_H
#define PELLWICK_TEST_SPIDRIVER_H

#include <cstdint>
#include <vector>

#include "SysSim.h"

namespace spi {

enum : uint32_t {
    STATUS = 0xFED1F020,
    CONTROL = 0xFED1F022,
    ADDRESS = 0xFED1F024,
    DATA = 0xFED1F028,
    PREFIX = 0xFED1F074,
    TYPES = 0xFED1F076,
    MENU = 0xFED1F078
};

enum CycleType : uint8_t { READ = 0, WRITE = 1, READ_ADDRESS = 2, WRITE_ADDRESS = 3 };

inline void write8(uint32_t address, uint8_t value) { sys.WriteMemory(address, 1, &value); }

inline void write16(uint32_t address, uint16_t value)
{
    uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    sys.WriteMemory(address, 2, bytes);
}

inline void write32(uint32_t address, uint32_t value)
{
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    sys.WriteMemory(address, 4, bytes);
}

inline uint8_t read8(uint32_t address)
{
    uint8_t value = 0;
    sys.ReadMemory(address, 1, &value);
    return value;
}

inline uint32_t read32(uint32_t address)
{
    uint8_t b[4] = {};
    sys.ReadMemory(address, 4, b);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

struct Result {
    bool done;
    bool blocked;
    std::vector<uint8_t> in;   // data register bytes 0.. after a read cycle
};

// One command: `out` goes to the data register first (write types send it);
// a read type fills `inCount` bytes.
inline Result command(uint8_t opcode, CycleType type, uint32_t address, const std::vector<uint8_t>& out = {},
                      uint8_t inCount = 0)
{
    write8(STATUS, 0x0C);
    write8(MENU, opcode);
    write8(TYPES, type);
    write32(ADDRESS, address);
    for (size_t i = 0; i < out.size(); ++i)
        write8(DATA + uint32_t(i), out[i]);
    uint32_t count = out.empty() ? inCount : uint32_t(out.size());
    uint16_t control = uint16_t(count != 0 ? ((count - 1) << 8) | 0x4000 : 0) | 0x0002;
    write16(CONTROL, control);
    uint8_t status = 0;
    for (int polls = 0; polls < 100 && !(status & 0x04); ++polls)
        status = read8(STATUS);
    Result result = {(status & 0x04) != 0, (status & 0x08) != 0, {}};
    for (uint32_t i = 0; i < inCount; ++i)
        result.in.push_back(read8(DATA + i));
    write8(STATUS, 0x0C);
    return result;
}

inline uint8_t readStatus() { return command(0x05, READ, 0, {}, 1).in[0]; }
inline Result writeEnable() { return command(0x06, READ, 0); }
inline Result writeDisable() { return command(0x04, READ, 0); }
inline Result writeStatus(uint8_t value) { return command(0x01, WRITE, 0, {value}); }
inline Result eraseSector(uint32_t chipAddress) { return command(0x20, WRITE_ADDRESS, chipAddress); }
inline Result programByte(uint32_t chipAddress, uint8_t value) { return command(0x02, WRITE_ADDRESS, chipAddress, {value}); }

// Polls read status until BUSY clears; returns the number of polls, or -1.
inline int waitWhileBusy(int limit = 65535)
{
    for (int polls = 1; polls <= limit; ++polls)
        if (!(readStatus() & 0x01))
            return polls;
    return -1;
}

// ---- BIOS control register, PCI 0:31.0 offset 0xD8 ----

inline PCI_DEVICE_INFO lpcBridge()
{
    PCI_DEVICE_INFO info = {};
    info.DevFunc = 31 << 3;
    return info;
}

inline uint8_t biosControl()
{
    uint8_t value = 0;
    sys.ReadPCIConfigurationSpace(lpcBridge(), 0xD8, &value, 1);
    return value;
}

inline void setBiosControl(uint8_t value) { sys.WritePCIConfigurationSpace(lpcBridge(), 0xD8, &value, 1); }

// Write protection lifted in the chipset and in the chip, as before a sector write.
inline void unlockForWrites()
{
    setBiosControl(biosControl() | 1);
    writeEnable();
    writeStatus(0x00);
}

inline bool eraseAndWait(uint32_t chipAddress)
{
    writeEnable();
    eraseSector(chipAddress);
    return waitWhileBusy() > 0;
}

inline bool programAndWait(uint32_t chipAddress, uint8_t value)
{
    writeEnable();
    programByte(chipAddress, value);
    return waitWhileBusy() > 0;
}

} // namespace spi

#endif
