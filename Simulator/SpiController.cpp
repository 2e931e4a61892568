#include "SpiController.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LittleEndian.h"

const SpiRegister spiRegisters[SPI_REGISTER_COUNT] = {
    {SPIR_STATUS, 2, "status", false},
    {SPIR_CONTROL, 2, "control", false},
    {SPIR_ADDRESS, 4, "address", false},
    {SPIR_DATA, SPI_DATA_SIZE, "data", false},
    {SPIR_PREFIX, 2, "prefix opcodes", true},
    {SPIR_TYPES, 2, "opcode types", true},
    {SPIR_MENU, SPI_MENU_SIZE, "opcode menu", true},
    {SPIR_RANGES + 0, 4, "protected BIOS range 0", true},
    {SPIR_RANGES + 4, 4, "protected BIOS range 1", true},
    {SPIR_RANGES + 8, 4, "protected BIOS range 2", true},
};

namespace {

enum : uint8_t {
    TYPE_WRITE = 1,          // opcode type bit 0: the cycle sends data to the chip
    TYPE_ADDRESS = 2         // opcode type bit 1: the cycle sends an address
};

// For every offset of the block, the register that holds it (-1: none), so
// that an access finds its register by offset.
struct RegisterIndex {
    int8_t index[SPI_BLOCK_SIZE];
    RegisterIndex()
    {
        memset(index, -1, sizeof index);
        for (int r = 0; r < SPI_REGISTER_COUNT; ++r)
            for (uint32_t offset = spiRegisters[r].offset; offset < spiRegisters[r].offset + spiRegisters[r].size;
                 ++offset)
                index[offset] = static_cast<int8_t>(r);
    }
};
const RegisterIndex registerIndex;

const SpiRegister* registerAt(uint32_t offset)
{
    return offset < SPI_BLOCK_SIZE && registerIndex.index[offset] >= 0 ? &spiRegisters[registerIndex.index[offset]]
                                                                        : nullptr;
}

// ---- firmware set-up text ----

bool parseHex(const std::string& text, uint32_t max, uint32_t& value)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    unsigned long parsed = strtoul(text.c_str(), nullptr, 16);
    if (parsed > max)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool parsePrefixes(SpiFirmwareSetup& s, const std::string& value)
{
    std::vector<std::string> parts = split(value, ':');
    if (parts.size() > 2)
        return false;
    s.prefixes = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        uint32_t opcode = 0;
        if (!parseHex(parts[i], 0xFF, opcode))
            return false;
        s.prefixes = static_cast<uint16_t>(s.prefixes | (opcode << (8 * i)));
    }
    return true;
}

bool parseMenu(SpiFirmwareSetup& s, const std::string& value)
{
    std::vector<std::string> entries = split(value, ':');
    if (entries.size() > SPI_MENU_SIZE)
        return false;
    memset(s.menu, 0, sizeof s.menu);
    s.types = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::string> parts = split(entries[i], '/');
        uint32_t opcode = 0, type = 0;
        if (parts.size() != 2 || !parseHex(parts[0], 0xFF, opcode) || !parseHex(parts[1], 3, type))
            return false;
        s.menu[i] = static_cast<uint8_t>(opcode);
        s.types = static_cast<uint16_t>(s.types | (type << (2 * i)));
    }
    return true;
}

bool parseRange(SpiFirmwareSetup& s, const std::string& value)
{
    std::vector<std::string> parts = split(value, '-');
    uint32_t first = 0, last = 0;
    if (parts.size() != 2 || !parseHex(parts[0], 0xFFFFFF, first) || !parseHex(parts[1], 0xFFFFFF, last) ||
        (first & 0xFFF) != 0 || (last & 0xFFF) != 0xFFF || last < first)
        return false;
    for (uint32_t& reg : s.ranges) {
        if (reg != 0)
            continue;
        reg = PBR_WRITE_PROTECT | (last & 0xFFF000) | (first >> 12);
        return true;
    }
    return false;
}

void setTypical(SpiFirmwareSetup& s)
{
    parsePrefixes(s, "06:50");
    parseMenu(s, "02/3:03/2:20/3:05/0:9F/0:01/1:90/2:C7/1");
    s.lockDown = true;
}

struct SetupItem {
    const char* name;
    bool takesValue;
    const char* usage;
    const char* effect;
};

const SetupItem setupItems[] = {
    {"typical", false, "typical", "prefixes 06:50, menu 02/3:03/2:20/3:05/0:9F/0:01/1:90/2:C7/1, lockdown"},
    {"lockdown", false, "lockdown", "the lock-down bit is set: prefixes, types, menu and ranges are read only"},
    {"prefix", true, "prefix=OP[:OP]", "the two prefix opcodes (hex)"},
    {"menu", true, "menu=OP/T[:OP/T]...", "menu entries 0 to 7: opcode (hex) and type (0 to 3)"},
    {"range", true, "range=FIRST-LAST", "a write-protected range of flash addresses (hex, 4 KB aligned), up to 3"},
};

bool applyItem(SpiFirmwareSetup& s, const std::string& name, const std::string& value)
{
    if (name == "typical")
        setTypical(s);
    else if (name == "lockdown")
        s.lockDown = true;
    else if (name == "prefix")
        return parsePrefixes(s, value);
    else if (name == "menu")
        return parseMenu(s, value);
    else if (name == "range")
        return parseRange(s, value);
    return true;
}

} // namespace

bool parseSpiFirmwareSetup(const std::string& text, SpiFirmwareSetup& setup, std::string& error)
{
    SpiFirmwareSetup parsed;
    for (const std::string& item : text.empty() ? std::vector<std::string>() : split(text, ',')) {
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const SetupItem* known = nullptr;
        for (const SetupItem& candidate : setupItems)
            if (name == candidate.name)
                known = &candidate;
        if (known == nullptr || known->takesValue != (eq != std::string::npos) || !applyItem(parsed, name, value)) {
            error = "bad SPI controller set-up \"" + item + "\"" +
                    (known != nullptr ? std::string(", expected ") + known->usage : std::string());
            return false;
        }
    }
    setup = parsed;
    return true;
}

std::string spiFirmwareHelp()
{
    std::string help;
    for (const SetupItem& item : setupItems)
        help += std::string(18, ' ') + item.usage + std::string(22 - strlen(item.usage), ' ') + item.effect + "\n";
    return help;
}

bool protectedRange(uint32_t reg, uint32_t& first, uint32_t& last)
{
    if (!(reg & PBR_WRITE_PROTECT))
        return false;
    first = (reg & PBR_BASE_MASK) << 12;
    last = (reg & 0x00FFF000) | 0xFFF;
    return last >= first;
}

void SpiController::powerUp(const SpiFirmwareSetup& setup)
{
    memset(m_regs, 0, sizeof m_regs);
    storeLittleEndian(m_regs + SPIR_PREFIX, 2, setup.prefixes);
    storeLittleEndian(m_regs + SPIR_TYPES, 2, setup.types);
    memcpy(m_regs + SPIR_MENU, setup.menu, SPI_MENU_SIZE);
    for (uint32_t i = 0; i < SPI_RANGE_REGISTERS; ++i)
        storeLittleEndian(m_regs + SPIR_RANGES + 4 * i, 4, setup.ranges[i]);
    if (setup.lockDown)
        storeLittleEndian(m_regs + SPIR_STATUS, 2, SPIS_LOCK_DOWN);
    m_doneAt = 0;
    m_statusAtDone = 0;
}

bool SpiController::isRegisterAccess(uint32_t offset, uint32_t width)
{
    if (width != 1 && width != 2 && width != 4)
        return false;
    const SpiRegister* reg = registerAt(offset);
    return reg != nullptr && offset + width <= reg->offset + reg->size;
}

uint32_t SpiController::load(uint32_t offset, uint32_t width) const
{
    return loadLittleEndian(m_regs + offset, width);
}

uint16_t SpiController::reg16(uint32_t offset) const
{
    return static_cast<uint16_t>(load(offset, 2));
}

void SpiController::settle(SimNanos now)
{
    uint16_t status = reg16(SPIR_STATUS);
    if ((status & SPIS_CYCLE_IN_PROGRESS) && now >= m_doneAt) {
        status = static_cast<uint16_t>((status & ~SPIS_CYCLE_IN_PROGRESS) | SPIS_CYCLE_DONE | m_statusAtDone);
        storeLittleEndian(m_regs + SPIR_STATUS, 2, status);
    }
}

uint32_t SpiController::read(uint32_t offset, uint32_t width, SimNanos now)
{
    settle(now);
    return load(offset, width);
}

bool SpiController::isLocked(uint32_t offset) const
{
    const SpiRegister* reg = registerAt(offset);
    return reg != nullptr && reg->lockable && (reg16(SPIR_STATUS) & SPIS_LOCK_DOWN);
}

bool SpiController::write(uint32_t offset, uint32_t width, uint32_t value)
{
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
    case SPIR_STATUS + 1:   // lock-down can be set, and stays set until power-up
        m_regs[offset] |= static_cast<uint8_t>(value & (SPIS_LOCK_DOWN >> 8));
        return false;
    case SPIR_CONTROL:
        m_regs[offset] = static_cast<uint8_t>(value & ~SPIC_GO);
        return (value & SPIC_GO) != 0;
    default:
        if (!isLocked(offset))
            m_regs[offset] = value;
        return false;
    }
}

bool SpiController::rangeBlocks(uint32_t address) const
{
    for (uint32_t i = 0; i < SPI_RANGE_REGISTERS; ++i) {
        uint32_t first = 0, last = 0;
        if (protectedRange(load(SPIR_RANGES + 4 * i, 4), first, last) && address >= first && address <= last)
            return true;
    }
    return false;
}

void SpiController::finish(SimNanos at, uint16_t extraStatus)
{
    storeLittleEndian(m_regs + SPIR_STATUS, 2, reg16(SPIR_STATUS) | SPIS_CYCLE_IN_PROGRESS);
    m_doneAt = at;
    m_statusAtDone = extraStatus;
}

// One transaction on the bus, from `now` on; `now` ends when it does.
void SpiController::transact(SimNanos& now, uint8_t opcode, uint8_t type, uint32_t address, uint32_t dataBytes)
{
    const uint32_t wireBytes = 1 + ((type & TYPE_ADDRESS) ? 3 : 0) + dataBytes;
    m_chip->select(now);
    m_chip->exchange(opcode);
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
    now += wireBytes * SPI_BYTE_NS;
    m_chip->deselect(now);
}

// The atomic sequence: prefix, command, then the chip's status read until it
// is ready; only then is the cycle done. A write-type command that write
// protection or a protected range refuses, or any command while a cycle is
// still running, is blocked: nothing is sent, blocked and done are set.
// The E6xx data sheet checks "the Opcode type information" and "the address
// of the requested command", "only the initial address": the address
// register, which a write without address cycle has as well.
SpiCycle SpiController::runCycle(SimNanos now, bool writesAllowed, bool hang)
{
    settle(now);
    const uint16_t control = reg16(SPIR_CONTROL);
    const uint32_t entry = (control & SPIC_MENU_INDEX) >> 4;
    const uint8_t type = (reg16(SPIR_TYPES) >> (2 * entry)) & 3;
    const bool atomic = (control & SPIC_ATOMIC) != 0;
    const uint8_t prefix = m_regs[SPIR_PREFIX + ((control & SPIC_PREFIX_SELECT) ? 1 : 0)];
    SpiCycle cycle = {m_regs[SPIR_MENU + entry], prefix, atomic, false, false, (control & ~SPIC_MODELLED) != 0, 0};

    // A hung controller finishes nothing, not even a refusal.
    if (hang) {
        cycle.hung = true;
        finish(FOREVER_NS, 0);
        return cycle;
    }
    const uint32_t address = load(SPIR_ADDRESS, 4) & 0xFFFFFF;
    const bool running = (reg16(SPIR_STATUS) & SPIS_CYCLE_IN_PROGRESS) != 0;
    const bool refusedWrite = (type & TYPE_WRITE) && (!writesAllowed || rangeBlocks(address));
    if (running || refusedWrite) {
        cycle.blocked = true;
        storeLittleEndian(m_regs + SPIR_STATUS, 2, reg16(SPIR_STATUS) | SPIS_CYCLE_DONE | SPIS_BLOCKED);
        return cycle;
    }

    SimNanos t = now;
    if (atomic)
        transact(t, prefix, 0, 0, 0);
    const uint32_t dataBytes = (control & SPIC_DATA_CYCLE) ? ((control & SPIC_DATA_COUNT) >> 8) + 1 : 0;
    transact(t, cycle.opcode, type, address, dataBytes);
    if (atomic) {
        if (m_chip->readyAt() == FOREVER_NS) {   // the chip never gets ready: the sequence never ends
            finish(FOREVER_NS, 0);
            return cycle;
        }
        uint8_t status = SR_BUSY;
        while (status & SR_BUSY) {
            m_chip->select(t);
            m_chip->exchange(CMD_READ_STATUS);
            status = m_chip->exchange(0xFF);
            t += 2 * SPI_BYTE_NS;
            m_chip->deselect(t);
            ++cycle.statusPolls;
        }
    }
    finish(t, 0);
    return cycle;
}
