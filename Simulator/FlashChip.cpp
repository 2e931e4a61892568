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
    {CMD_AAI_WORD_PROGRAM, "AAI word program"},
    {CMD_BLOCK_ERASE, "64 KB block erase"},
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
    m_aai = false;
}

uint8_t FlashChip::statusRegister(SimNanos now) const
{
    return static_cast<uint8_t>(m_status | (m_wel ? SR_WEL : 0) | (m_aai ? SR_AAI : 0) |
                                (now < m_busyUntil ? SR_BUSY : 0));
}

void FlashChip::powerLost(SimNanos now)
{
    if (!m_eraseKnown || now >= m_eraseStart + SECTOR_ERASE_NS)
        return;
    // Power that goes while the erase command is still on the wire erases nothing.
    const SimNanos elapsed = now > m_eraseStart ? now - m_eraseStart : 0;
    for (uint32_t i = 0; i < m_eraseSize; ++i) {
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
    // Busy, or within an AAI sequence, the chip answers nothing but read status.
    if ((m_ignored || m_aai) && m_opcode != CMD_READ_STATUS)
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

void FlashChip::erase(uint32_t offset, uint32_t size, SimNanos now)
{
    m_eraseKnown = true;
    m_eraseOffset = offset;
    m_eraseSize = size;
    m_eraseStart = now;
    memcpy(m_beforeErase, m_memory + offset, size);
    memset(m_memory + offset, 0xFF, size);
    for (uint32_t sector = offset; sector < offset + size; sector += FLASH_SECTOR_SIZE)
        m_observer->sectorErased(sector);
}

// Flash can only clear bits.
void FlashChip::program(uint32_t offset, uint8_t value)
{
    if (!(m_faults.stuck && offset == m_faults.stuckOffset))
        m_memory[offset] &= value;
    m_observer->byteProgrammed(offset);
}

// SST25VF080B data sheet, "Auto Address Increment (AAI) Word-Program": within
// the sequence only AAI word (ADh), WRDI (04h) and RDSR (05h) are valid; a
// following word carries its two data bytes without an address; WRDI ends
// the sequence. The other commands are not carried out. "There is no wrap
// mode during AAI programming": past the top address the sequence ends.
void FlashChip::executeInAai(uint32_t argBytes, SimNanos& busyFor)
{
    switch (m_opcode) {
    case CMD_WRITE_DISABLE:
        m_aai = false;
        m_wel = false;
        break;
    case CMD_AAI_WORD_PROGRAM:
        if (argBytes < 2)
            break;
        program(m_aaiAddress, m_args[0]);
        program(m_aaiAddress + 1, m_args[1]);
        busyFor = BYTE_PROGRAM_NS;
        m_aaiAddress += 2;
        if (m_aaiAddress >= m_model->size) {
            m_aai = false;
            m_wel = false;
        }
        break;
    default:
        break;
    }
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

    if (m_aai) {
        executeInAai(argBytes, busyFor);
        if (busyFor != 0)
            m_busyUntil = m_faults.stuckBusy ? FOREVER_NS : now + busyFor;
        return;
    }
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
    case CMD_BLOCK_ERASE:
        if (m_opcode == CMD_BLOCK_ERASE && m_faults.ignoresBlockErase)
            break;
        if (argBytes >= 3 && canModify()) {
            // The block erase takes the 4 KB sector erase's time (data sheet: 18 ms typical for both).
            const uint32_t size = m_opcode == CMD_BLOCK_ERASE ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
            erase(address() & ~(size - 1), size, now);
            m_wel = false;
            busyFor = SECTOR_ERASE_NS;
        }
        break;
    case CMD_BYTE_PROGRAM:
        if (argBytes >= 4 && canModify()) {
            program(address(), m_args[3]);
            m_wel = false;
            busyFor = BYTE_PROGRAM_NS;
        }
        break;
    case CMD_AAI_WORD_PROGRAM:
        // The first word: its address, A0 taken as 0, and two data bytes. The
        // write enable latch stays set until WRDI ends the sequence.
        if (argBytes >= 5 && canModify()) {
            m_aai = true;
            m_aaiAddress = address() & ~1u;
            program(m_aaiAddress, m_args[3]);
            program(m_aaiAddress + 1, m_args[4]);
            m_aaiAddress += 2;
            busyFor = BYTE_PROGRAM_NS;
        }
        break;
    default:
        break;
    }
    if (busyFor != 0)
        m_busyUntil = m_faults.stuckBusy ? FOREVER_NS : now + busyFor;
}
