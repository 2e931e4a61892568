// The chipset's SPI controller, software sequencing registers only.
#ifndef PELLWICK_SIM_SPICONTROLLER_H
#define PELLWICK_SIM_SPICONTROLLER_H

#include <cstdint>

#include "FlashChip.h"

enum : uint32_t {
    SPI_BLOCK_BASE = 0xFED1F020,
    SPI_BLOCK_SIZE = 0x60
};

// Offsets in the block.
enum : uint32_t {
    SPIR_STATUS = 0x00,
    SPIR_CONTROL = 0x02,
    SPIR_ADDRESS = 0x04,
    SPIR_DATA = 0x08,
    SPIR_PREFIX = 0x54,
    SPIR_TYPES = 0x56,
    SPIR_MENU = 0x58
};

enum : uint16_t {
    SPIS_CYCLE_DONE = 0x0004,
    SPIS_BLOCKED = 0x0008,
    SPIC_GO = 0x0002,
    SPIC_MENU_INDEX = 0x0070,
    SPIC_DATA_COUNT = 0x3F00,
    SPIC_DATA_CYCLE = 0x4000,
    // Everything else, the atomic cycle sequence (bit 2) and prefix select
    // (bit 3) among it, is not modelled: a cycle started with any of these
    // bits runs as a plain cycle and counts as a stray access.
    SPIC_MODELLED = SPIC_GO | SPIC_MENU_INDEX | SPIC_DATA_COUNT | SPIC_DATA_CYCLE
};

struct SpiRegister {
    uint32_t offset;
    uint32_t size;
    const char* name;
};

enum { SPI_REGISTER_COUNT = 7, SPI_DATA_SIZE = 64 };
extern const SpiRegister spiRegisters[SPI_REGISTER_COUNT];

// What one cycle did.
struct SpiCycle {
    uint8_t opcode;
    bool blocked;          // a write cycle refused by BIOS write protection
    bool hung;             // the controller never finished it
    bool unmodelled;       // started with control bits the model does not carry out
    SimNanos wireTime;     // time the bytes took on the bus
};

class SpiController {
public:
    void attach(FlashChip* chip) { m_chip = chip; }
    void powerUp();

    // True when [offset, offset + width) lies inside one register and width is 1, 2 or 4.
    static bool isRegisterAccess(uint32_t offset, uint32_t width);

    uint32_t read(uint32_t offset, uint32_t width) const;
    // Returns true when the write set the go bit: the caller then runs the cycle.
    bool write(uint32_t offset, uint32_t width, uint32_t value);
    SpiCycle runCycle(SimNanos now, bool writesAllowed, bool hang);

private:
    uint16_t reg16(uint32_t offset) const;
    bool writeByte(uint32_t offset, uint8_t value);

    FlashChip* m_chip = nullptr;
    uint8_t m_regs[SPI_BLOCK_SIZE] = {};
};

#endif
