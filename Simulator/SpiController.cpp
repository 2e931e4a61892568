#include "SpiController.h"

#include <cstring>

#include "LittleEndian.h"

const SpiRegister spiRegisters[SPI_REGISTER_COUNT] = {
    {SPIR_STATUS, 2, "status"},
    {SPIR_CONTROL, 2, "control"},
    {SPIR_ADDRESS, 4, "address"},
    {SPIR_DATA, SPI_DATA_SIZE, "data"},
    {SPIR_PREFIX, 2, "prefix opcodes"},
    {SPIR_TYPES, 2, "opcode types"},
    {SPIR_MENU, 8, "opcode menu"},
};

namespace {

enum : uint8_t {
    TYPE_WRITE = 1,          // opcode type bit 0: the cycle sends data to the chip
    TYPE_ADDRESS = 2         // opcode type bit 1: the cycle sends an address
};

// For every offset of the block, the end of the register that holds it (0:
// none), so that an access finds its register by offset.
struct RegisterEnds {
    uint8_t end[SPI_BLOCK_SIZE] = {};
    RegisterEnds()
    {
        for (const SpiRegister& reg : spiRegisters)
            for (uint32_t offset = reg.offset; offset < reg.offset + reg.size; ++offset)
                end[offset] = static_cast<uint8_t>(reg.offset + reg.size);
    }
};
const RegisterEnds registerEnds;

} // namespace

void SpiController::powerUp()
{
    memset(m_regs, 0, sizeof m_regs);
}

bool SpiController::isRegisterAccess(uint32_t offset, uint32_t width)
{
    if (width != 1 && width != 2 && width != 4)
        return false;
    return offset < SPI_BLOCK_SIZE && offset + width <= registerEnds.end[offset];
}

uint32_t SpiController::read(uint32_t offset, uint32_t width) const
{
    return loadLittleEndian(m_regs + offset, width);
}

bool SpiController::write(uint32_t offset, uint32_t width, uint32_t value)
{
    // Status and control act on what is written; the other registers only store it.
    if (offset >= SPIR_ADDRESS) {
        storeLittleEndian(m_regs + offset, width, value);
        return false;
    }
    if (offset == SPIR_CONTROL && width == 2) {   // the go bit starts a cycle and reads back as 0
        storeLittleEndian(m_regs + offset, 2, value & ~uint32_t(SPIC_GO));
        return (value & SPIC_GO) != 0;
    }
    bool go = false;
    for (uint32_t i = 0; i < width; ++i)
        go |= writeByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
    return go;
}

bool SpiController::writeByte(uint32_t offset, uint8_t value)
{
    switch (offset) {
    case SPIR_STATUS:   // done and blocked are cleared by writing 1
        m_regs[offset] &= static_cast<uint8_t>(~(value & (SPIS_CYCLE_DONE | SPIS_BLOCKED)));
        return false;
    case SPIR_STATUS + 1:
        return false;
    case SPIR_CONTROL:  // the go bit starts a cycle and reads back as 0
        m_regs[offset] = static_cast<uint8_t>(value & ~SPIC_GO);
        return (value & SPIC_GO) != 0;
    default:
        m_regs[offset] = value;
        return false;
    }
}

uint16_t SpiController::reg16(uint32_t offset) const
{
    return static_cast<uint16_t>(read(offset, 2));
}

SpiCycle SpiController::runCycle(SimNanos now, bool writesAllowed, bool hang)
{
    uint16_t control = reg16(SPIR_CONTROL);
    uint32_t entry = (control >> 4) & 7;
    uint8_t type = (reg16(SPIR_TYPES) >> (2 * entry)) & 3;
    SpiCycle cycle = {m_regs[SPIR_MENU + entry], false, false, (control & ~SPIC_MODELLED) != 0, 0};

    // A hung controller finishes nothing, not even a refusal.
    if (hang) {
        cycle.hung = true;
        return cycle;
    }
    if ((type & TYPE_WRITE) && !writesAllowed) {
        cycle.blocked = true;
        m_regs[SPIR_STATUS] |= SPIS_CYCLE_DONE | SPIS_BLOCKED;
        return cycle;
    }

    uint32_t dataBytes = (control & SPIC_DATA_CYCLE) ? ((control >> 8) & 0x3F) + 1 : 0;
    uint32_t address = read(SPIR_ADDRESS, 4);
    uint32_t wireBytes = 1 + ((type & TYPE_ADDRESS) ? 3 : 0) + dataBytes;
    cycle.wireTime = wireBytes * SPI_BYTE_NS;

    m_chip->select(now);
    m_chip->exchange(cycle.opcode);
    if (type & TYPE_ADDRESS) {
        m_chip->exchange(static_cast<uint8_t>(address >> 16));
        m_chip->exchange(static_cast<uint8_t>(address >> 8));
        m_chip->exchange(static_cast<uint8_t>(address));
    }
    uint8_t* data = m_regs + SPIR_DATA;
    for (uint32_t i = 0; i < dataBytes; ++i) {
        if (type & TYPE_WRITE)
            m_chip->exchange(data[i]);
        else
            data[i] = m_chip->exchange(0xFF);
    }
    m_chip->deselect(now + cycle.wireTime);
    m_regs[SPIR_STATUS] |= SPIS_CYCLE_DONE;
    return cycle;
}
