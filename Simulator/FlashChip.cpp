#include "FlashChip.h"

#include <cstring>

const FlashChipModel flashChipModels[FLASH_CHIP_MODEL_COUNT] = {
    {"SST25VF080B", 0x100000, {0xBF, 0x25, 0x8E}},
    {"SST25VF016B", 0x200000, {0xBF, 0x25, 0x41}},
    {"SST25VF032B", 0x400000, {0xBF, 0x25, 0x4A}},
};

const FlashCommand flashCommands[FLASH_COMMAND_COUNT] = {
    {CMD_WRITE_STATUS, "write status"},
    {CMD_BYTE_PROGRAM, "byte program"},
    {CMD_READ, "read"},
    {CMD_WRITE_DISABLE, "write disable"},
    {CMD_READ_STATUS, "read status"},
    {CMD_WRITE_ENABLE, "write enable"},
    {CMD_SECTOR_ERASE, "4 KB sector erase"},
    {CMD_ENABLE_WRITE_STATUS, "enable write status"},
    {CMD_READ_ID, "read ID"},
    {CMD_READ_ID_AB, "read ID"},
    {CMD_JEDEC_ID, "JEDEC read ID"},
};

const FlashChipModel* findFlashChipModel(const char* name)
{
    for (const FlashChipModel& model : flashChipModels)
        if (strcmp(model.name, name) == 0)
            return &model;
    return nullptr;
}

const FlashChipModel* flashChipModelOfSize(uint64_t size)
{
    for (const FlashChipModel& model : flashChipModels)
        if (model.size == size)
            return &model;
    return nullptr;
}

namespace {

// The moment, within the erase time, at which one cell (bit) of the chip
// reads erased: its own and the same in every erase, as cells differ.
SimNanos cellEraseTime(uint32_t offset, int bit)
{
    uint64_t h = ((uint64_t(offset) << 3) | uint64_t(bit)) + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return (h ^ (h >> 31)) % SECTOR_ERASE_NS;
}

const FlashCommand* findFlashCommand(uint8_t opcode)
{
    for (const FlashCommand& command : flashCommands)
        if (command.opcode == opcode)
            return &command;
    return nullptr;
}

} // namespace

const char* flashCommandName(uint8_t opcode)
{
    const FlashCommand* command = findFlashCommand(opcode);
    return command != nullptr ? command->name : "unknown";
}

bool isKnownCommand(uint8_t opcode)
{
    return findFlashCommand(opcode) != nullptr;
}

bool isIdCommand(uint8_t opcode)
{
    return opcode == CMD_JEDEC_ID || opcode == CMD_READ_ID || opcode == CMD_READ_ID_AB;
}

void FlashChip::attach(const FlashChipModel* model, uint8_t* memory, const FlashChipFaults& faults,
                       FlashChipObserver* observer)
{
    m_model = model;
    m_memory = memory;
    m_faults = faults;
    m_observer = observer;
    powerUp();
}

void FlashChip::powerUp()
{
    m_status = SR_BP;
    m_wel = false;
    m_writeStatusEnabled = false;
    m_busyUntil = 0;
    m_count = 0;
    m_eraseKnown = false;
}

uint8_t FlashChip::statusRegister(SimNanos now) const
{
    return static_cast<uint8_t>(m_status | (m_wel ? SR_WEL : 0) | (now < m_busyUntil ? SR_BUSY : 0));
}

void FlashChip::powerLost(SimNanos now)
{
    if (!m_eraseKnown || now >= m_eraseStart + SECTOR_ERASE_NS)
        return;
    // Power that goes while the erase command is still on the wire erases nothing.
    const SimNanos elapsed = now > m_eraseStart ? now - m_eraseStart : 0;
    for (uint32_t i = 0; i < FLASH_SECTOR_SIZE; ++i) {
        const uint32_t offset = m_eraseOffset + i;
        uint8_t byte = m_beforeErase[i];
        for (int bit = 0; bit < 8; ++bit)
            if (cellEraseTime(offset, bit) < elapsed)
                byte = static_cast<uint8_t>(byte | (1u << bit));
        m_memory[offset] = byte;
    }
    m_eraseKnown = false;
}

void FlashChip::select(SimNanos now)
{
    m_ignored = now < m_busyUntil;
    m_selectTime = now;
    m_count = 0;
    memset(m_args, 0, sizeof m_args);
}

uint8_t FlashChip::exchange(uint8_t in)
{
    uint8_t out = 0xFF;
    if (m_count == 0) {
        m_opcode = in;
    } else {
        uint32_t position = m_count - 1;
        out = output(position);
        if (position < ARG_BYTES)
            m_args[position] = in;
    }
    ++m_count;
    return out;
}

void FlashChip::deselect(SimNanos now)
{
    if (m_count > 0) {
        execute(now);
        m_observer->commandReceived(m_opcode, m_args, m_count - 1 < ARG_BYTES ? m_count - 1 : uint32_t(ARG_BYTES),
                                    now);
    }
    m_count = 0;
}

uint32_t FlashChip::address() const
{
    uint32_t address = (uint32_t(m_args[0]) << 16) | (uint32_t(m_args[1]) << 8) | m_args[2];
    return address & (m_model->size - 1);
}

// The byte the chip drives at `position` (counted after the opcode). During
// an address phase and for commands without output the line floats high.
uint8_t FlashChip::output(uint32_t position) const
{
    if (m_ignored && m_opcode != CMD_READ_STATUS)
        return 0xFF;
    const uint8_t* id = m_model->jedecId;
    switch (m_opcode) {
    case CMD_JEDEC_ID:
        return m_faults.noId ? 0xFF : id[position % 3];
    case CMD_READ_ID:
    case CMD_READ_ID_AB:
        if (m_faults.noId || position < 3)
            return 0xFF;
        return ((address() + position - 3) & 1) ? id[2] : id[0];
    case CMD_READ_STATUS:
        return statusRegister(m_selectTime);
    case CMD_READ:
        if (position < 3)
            return 0xFF;
        return m_memory[(address() + position - 3) & (m_model->size - 1)];
    default:
        return 0xFF;
    }
}

bool FlashChip::canModify() const
{
    return m_wel && (m_status & SR_BP) == 0;
}

void FlashChip::execute(SimNanos now)
{
    if (m_ignored && m_opcode != CMD_READ_STATUS)
        return;
    uint32_t argBytes = m_count - 1;
    // Write status must follow enable write status directly.
    bool writeStatusEnabled = m_writeStatusEnabled;
    m_writeStatusEnabled = false;
    SimNanos busyFor = 0;

    switch (m_opcode) {
    case CMD_WRITE_ENABLE:
        m_wel = true;
        break;
    case CMD_WRITE_DISABLE:
        m_wel = false;
        break;
    case CMD_ENABLE_WRITE_STATUS:
        m_writeStatusEnabled = true;
        break;
    case CMD_WRITE_STATUS:
        if (argBytes >= 1 && (m_wel || writeStatusEnabled)) {
            m_status = static_cast<uint8_t>((m_status & ~(SR_BP | SR_BPL)) | (m_args[0] & (SR_BP | SR_BPL)));
            m_wel = false;
        }
        break;
    case CMD_SECTOR_ERASE:
        if (argBytes >= 3 && canModify()) {
            uint32_t offset = address() & ~uint32_t(FLASH_SECTOR_SIZE - 1);
            m_eraseKnown = true;
            m_eraseOffset = offset;
            m_eraseStart = now;
            memcpy(m_beforeErase, m_memory + offset, FLASH_SECTOR_SIZE);
            memset(m_memory + offset, 0xFF, FLASH_SECTOR_SIZE);
            m_wel = false;
            busyFor = SECTOR_ERASE_NS;
            m_observer->sectorErased(offset);
        }
        break;
    case CMD_BYTE_PROGRAM:
        if (argBytes >= 4 && canModify()) {
            uint32_t offset = address();
            if (!(m_faults.stuck && offset == m_faults.stuckOffset))
                m_memory[offset] &= m_args[3];
            m_wel = false;
            busyFor = BYTE_PROGRAM_NS;
            m_observer->byteProgrammed(offset);
        }
        break;
    default:
        break;
    }
    if (busyFor != 0)
        m_busyUntil = m_faults.stuckBusy ? FOREVER_NS : now + busyFor;
}
