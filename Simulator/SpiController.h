// The chipset's SPI controller: software sequencing, with its atomic cycle
// sequence, configuration lock-down and protected BIOS ranges.
#ifndef PELLWICK_SIM_SPICONTROLLER_H
#define PELLWICK_SIM_SPICONTROLLER_H

#include <cstdint>
#include <string>

#include "FlashChip.h"

enum : uint32_t {
    SPI_BLOCK_BASE = 0xFED1F020,
    SPI_BLOCK_SIZE = 0x6C
};

// Offsets in the block.
enum : uint32_t {
    SPIR_STATUS = 0x00,
    SPIR_CONTROL = 0x02,
    SPIR_ADDRESS = 0x04,
    SPIR_DATA = 0x08,
    SPIR_PREFIX = 0x54,
    SPIR_TYPES = 0x56,
    SPIR_MENU = 0x58,
    SPIR_RANGES = 0x60   // three protected BIOS range registers, 4 bytes each
};

enum : uint16_t {
    SPIS_CYCLE_IN_PROGRESS = 0x0001,
    SPIS_CYCLE_DONE = 0x0004,
    SPIS_BLOCKED = 0x0008,
    SPIS_LOCK_DOWN = 0x8000,
    SPIC_GO = 0x0002,
    SPIC_ATOMIC = 0x0004,
    SPIC_PREFIX_SELECT = 0x0008,
    SPIC_MENU_INDEX = 0x0070,
    SPIC_DATA_COUNT = 0x3F00,
    SPIC_DATA_CYCLE = 0x4000,
    // Bits 0, 7 and 15 (SMI on completion) are not modelled: a cycle started
    // with any of them counts as a stray access.
    SPIC_MODELLED = SPIC_GO | SPIC_ATOMIC | SPIC_PREFIX_SELECT | SPIC_MENU_INDEX | SPIC_DATA_COUNT | SPIC_DATA_CYCLE
};

// Protected BIOS range register: base and limit are flash address bits 23..12.
enum : uint32_t {
    PBR_BASE_MASK = 0x00000FFF,
    PBR_LIMIT_SHIFT = 12,
    PBR_WRITE_PROTECT = 0x80000000u,
    SPI_RANGE_REGISTERS = 3
};

struct SpiRegister {
    uint32_t offset;
    uint32_t size;
    const char* name;
    bool lockable;   // read only once the configuration is locked down
};

enum { SPI_REGISTER_COUNT = 10, SPI_DATA_SIZE = 64, SPI_MENU_SIZE = 8 };
extern const SpiRegister spiRegisters[SPI_REGISTER_COUNT];

// What the firmware left in the controller at power-up.
struct SpiFirmwareSetup {
    uint16_t prefixes = 0;
    uint16_t types = 0;
    uint8_t menu[SPI_MENU_SIZE] = {};
    bool lockDown = false;
    uint32_t ranges[SPI_RANGE_REGISTERS] = {};   // register values
};

// Parses "lockdown,prefix=06:50,menu=02/3:03/2:...,range=0FE000-0FFFFF"
// (items in any order, "typical" for a usual locked configuration).
bool parseSpiFirmwareSetup(const std::string& text, SpiFirmwareSetup& setup, std::string& error);
std::string spiFirmwareHelp();

// The flash range [first, last] a range register protects from writes; false when not enabled.
bool protectedRange(uint32_t reg, uint32_t& first, uint32_t& last);

// What one cycle did.
struct SpiCycle {
    uint8_t opcode;
    uint8_t prefix;        // sent first by an atomic sequence
    bool atomic;
    bool blocked;          // refused: write protection, a protected range, or a cycle still running
    bool hung;             // the controller never finished it
    bool unmodelled;       // started with control bits the model does not carry out
    uint32_t statusPolls;  // read-status commands the controller sent itself
};

class SpiController {
public:
    void attach(FlashChip* chip) { m_chip = chip; }
    void powerUp(const SpiFirmwareSetup& setup);

    // True when [offset, offset + width) lies inside one register and width is 1, 2 or 4.
    static bool isRegisterAccess(uint32_t offset, uint32_t width);

    // Cycle in progress and done follow the clock.
    uint32_t read(uint32_t offset, uint32_t width, SimNanos now);
    // Returns true when the write set the go bit: the caller then runs the cycle.
    bool write(uint32_t offset, uint32_t width, uint32_t value);
    SpiCycle runCycle(SimNanos now, bool writesAllowed, bool hang);

private:
    uint16_t reg16(uint32_t offset) const;
    uint32_t load(uint32_t offset, uint32_t width) const;
    bool writeByte(uint32_t offset, uint8_t value);
    bool isLocked(uint32_t offset) const;
    bool rangeBlocks(uint32_t address) const;
    void settle(SimNanos now);
    void finish(SimNanos at, uint16_t extraStatus);
    void transact(SimNanos& now, uint8_t opcode, uint8_t type, uint32_t address, uint32_t dataBytes);

    FlashChip* m_chip = nullptr;
    uint8_t m_regs[SPI_BLOCK_SIZE] = {};
    SimNanos m_doneAt = 0;          // when the cycle running sets done
    uint16_t m_statusAtDone = 0;    // and the bits it sets then
};

#endif
