#include "Spi.h"

#include <stddef.h>

#include "SystemAccess.h"

namespace {

enum {
    CYCLE_READ = 0,
    CYCLE_WRITE = 1,
    CYCLE_READ_ADDRESS = 2,
    CYCLE_WRITE_ADDRESS = 3,
    CYCLE_ADDRESS_BIT = 2
};

enum {
    STATUS_CYCLE_IN_PROGRESS = 0x01,
    STATUS_CYCLE_DONE = 0x04,
    STATUS_BLOCKED = 0x08,
    STATUS_CLEAR_DONE_AND_BLOCKED = STATUS_CYCLE_DONE | STATUS_BLOCKED,
    STATUS_LOCK_DOWN = 0x8000,
    CHIP_STATUS_BUSY = 0x01
};

enum {
    CONTROL_GO = 0x0002,
    CONTROL_ATOMIC = 0x0004,
    CONTROL_SECOND_PREFIX = 0x0008,
    CONTROL_MENU_SHIFT = 4,
    CONTROL_DATA_CYCLE = 0x4000
};

// Protected BIOS range register: base and limit are chip address bits 23..12.
const uint32_t RANGE_WRITE_PROTECT = 0x80000000u;
const uint32_t RANGE_BASE_MASK = 0x00000FFFu;
const uint32_t RANGE_LIMIT_MASK = 0x00FFF000u;

const uint8_t ENABLE_WRITE_STATUS = 0x50;   // SST25VF: enables the next status-register write
const uint8_t READ_DATA = 0x03;             // every supported chip reads with it
const uint8_t READ_STATUS = 0x05;
const int NO_ENTRY = -1;

void writeRegister8(uint32_t address, uint8_t value)
{
    SystemAccess::mem(address, 1, &value, WRITE_ACCESS);
}

void writeRegister16(uint32_t address, uint16_t value)
{
    SystemAccess::mem(address, 2, reinterpret_cast<uint8*>(&value), WRITE_ACCESS);
}

void writeRegister32(uint32_t address, uint32_t value)
{
    SystemAccess::mem(address, 4, reinterpret_cast<uint8*>(&value), WRITE_ACCESS);
}

// A register that cannot be read reads as 0, and `read` becomes false.
uint16_t readRegister16(uint32_t address, bool& read)
{
    uint16_t value = 0;
    if (!SystemAccess::mem(address, 2, reinterpret_cast<uint8*>(&value), READ_ACCESS)) {
        read = false;
        return 0;
    }
    return value;
}

uint32_t readRegister32(uint32_t address, bool& read)
{
    uint32_t value = 0;
    if (!SystemAccess::mem(address, 4, reinterpret_cast<uint8*>(&value), READ_ACCESS)) {
        read = false;
        return 0;
    }
    return value;
}

// A status that cannot be read says the cycle is still running.
uint8_t readStatus()
{
    uint8_t status = 0;
    if (!SystemAccess::mem(SPI_REG_STATUS, 1, &status, READ_ACCESS))
        return STATUS_CYCLE_IN_PROGRESS;
    return status;
}

uint32_t menuWord(const uint8_t* menu)
{
    return static_cast<uint32_t>(menu[0]) | static_cast<uint32_t>(menu[1]) << 8 |
           static_cast<uint32_t>(menu[2]) << 16 | static_cast<uint32_t>(menu[3]) << 24;
}

void storeMenuWord(uint8_t* menu, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        menu[i] = static_cast<uint8_t>(word >> (8 * i));
}

void readConfiguration(SpiControllerSetup& setup)
{
    const uint16_t prefixes = readRegister16(SPI_REG_PREFIX, setup.readable);
    setup.prefix[0] = static_cast<uint8_t>(prefixes);
    setup.prefix[1] = static_cast<uint8_t>(prefixes >> 8);
    setup.types = readRegister16(SPI_REG_OPCODE_TYPE, setup.readable);
    storeMenuWord(setup.menu, readRegister32(SPI_REG_OPCODE_MENU, setup.readable));
    storeMenuWord(setup.menu + 4, readRegister32(SPI_REG_OPCODE_MENU + 4, setup.readable));
}

void writePlannedConfiguration()
{
    uint16_t types = 0;
    uint8_t menu[SPI_MENU_ENTRIES];
    for (int i = 0; i < SPI_MENU_ENTRIES; ++i) {
        types = static_cast<uint16_t>(types | (spiMenuPlan[i].type << (2 * i)));
        menu[i] = spiMenuPlan[i].opcode;
    }
    writeRegister16(SPI_REG_PREFIX, static_cast<uint16_t>(spiPrefixPlan[0] | (spiPrefixPlan[1] << 8)));
    writeRegister16(SPI_REG_OPCODE_TYPE, types);
    writeRegister32(SPI_REG_OPCODE_MENU, menuWord(menu));
    writeRegister32(SPI_REG_OPCODE_MENU + 4, menuWord(menu + 4));
}

bool isPlannedConfiguration(const SpiControllerSetup& setup)
{
    if (setup.prefix[0] != spiPrefixPlan[0] || setup.prefix[1] != spiPrefixPlan[1])
        return false;
    for (int i = 0; i < SPI_MENU_ENTRIES; ++i)
        if (setup.menu[i] != spiMenuPlan[i].opcode || ((setup.types >> (2 * i)) & 3) != spiMenuPlan[i].type)
            return false;
    return true;
}

int menuEntryFor(uint8_t opcode, uint8_t cycleType)
{
    for (int i = 0; i < SPI_MENU_ENTRIES; ++i)
        if (spiController.menu[i] == opcode && ((spiController.types >> (2 * i)) & 3) == cycleType)
            return i;
    return NO_ENTRY;
}

int prefixEntryFor(uint8_t opcode)
{
    for (int i = 0; i < SPI_PREFIX_COUNT; ++i)
        if (opcode != 0 && spiController.prefix[i] == opcode)
            return i;
    return NO_ENTRY;
}

// The prefix entry for a command: the preferred opcode, else the other one.
int prefixEntryFor(const SpiDevice& device, FlashOperation operation, bool& needed)
{
    uint8_t preferred = 0;
    uint8_t other = 0;
    device.prefixesFor(operation, preferred, other);
    needed = preferred != 0;
    const int entry = prefixEntryFor(preferred);
    return entry != NO_ENTRY ? entry : prefixEntryFor(other);
}

// In as few register accesses as the widths allow: 4, 2, then 1 byte.
void writeData(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    for (uint32_t width = 4; width >= 1; width /= 2)
        for (; length - at >= width; at += width)
            SystemAccess::mem(SPI_REG_DATA + at, width, const_cast<uint8*>(data + at), WRITE_ACCESS);
}

// As writeData, out of the data registers; false when one cannot be read.
bool readData(uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    for (uint32_t width = 4; width >= 1; width /= 2)
        for (; length - at >= width; at += width)
            if (!SystemAccess::mem(SPI_REG_DATA + at, width, data + at, READ_ACCESS))
                return false;
    return true;
}

uint16_t controlValue(int entry, int prefix, uint8_t dataLength)
{
    uint16_t control = static_cast<uint16_t>(CONTROL_GO | (entry << CONTROL_MENU_SHIFT));
    if (dataLength != 0)
        control = static_cast<uint16_t>(control | ((dataLength - 1) << 8) | CONTROL_DATA_CYCLE);
    if (prefix != NO_ENTRY)
        control = static_cast<uint16_t>(control | CONTROL_ATOMIC | (prefix == 1 ? CONTROL_SECOND_PREFIX : 0));
    return control;
}

// The commands a run cannot do without, each with the name the user is told.
struct NeededCommand {
    FlashOperation operation;
    const char* name;
};
const NeededCommand needed_commands[] = {
    {FoEraseFlash4kBlock, "4 KB sector erase (20h) with write enable (06h) as its prefix"},
    {FoWriteByte, "byte program (02h) with write enable (06h) as its prefix"},
    {FoWriteFlashStatusRegister, "write status register (01h) with enable write status (50h) or write enable (06h) as its prefix"},
};
const char* const read_id_name = "read ID (9Fh or 90h)";
const int ID_ENTRY = 0;   // of spiMenuPlan

} // namespace

// Read ID 90h gives no more than 9Fh: it has no entry. The read command
// takes the JEDEC read ID's entry once the chip is known. Read status as
// the second prefix lets the controller poll the chip between the words of
// an AAI run; the status register write then goes behind write enable,
// which the chips also take.
const SpiMenuEntry spiMenuPlan[SPI_MENU_ENTRIES] = {
    {0x9F, CYCLE_READ, "JEDEC read ID"},
    {0x02, CYCLE_WRITE_ADDRESS, "byte program"},
    {0x20, CYCLE_WRITE_ADDRESS, "4 KB sector erase"},
    {0xD8, CYCLE_WRITE_ADDRESS, "64 KB block erase"},
    {0xAD, CYCLE_WRITE, "AAI word program"},
    {0x01, CYCLE_WRITE, "write status register"},
    {0x04, CYCLE_READ, "write disable"},
    {0x05, CYCLE_READ, "read status register"},
};
const uint8_t spiPrefixPlan[SPI_PREFIX_COUNT] = {0x06, READ_STATUS};

SpiControllerSetup spiController;

void spiSetUpController()
{
    // Brings the back-end up should it be down: the register accesses below go through it.
    SystemAccess::instance();
    SpiControllerSetup setup = SpiControllerSetup();
    setup.known = true;
    setup.readable = true;
    setup.locked = (readRegister16(SPI_REG_STATUS, setup.readable) & STATUS_LOCK_DOWN) != 0;
    // A refusal the firmware left behind is not ours to report.
    writeRegister8(SPI_REG_STATUS, STATUS_CLEAR_DONE_AND_BLOCKED);
    if (!setup.locked)
        writePlannedConfiguration();
    readConfiguration(setup);
    if (!isPlannedConfiguration(setup))
        setup.locked = true;
    spiController = setup;
}

void spiForgetController()
{
    spiController.known = false;
}

const char* spiMissingCommand()
{
    if (!spiController.known)
        spiSetUpController();
    // Registers that cannot be read say nothing of the firmware; the commands
    // themselves then fail, as they would on any unreachable controller.
    if (!spiController.readable)
        return NULL;
    const SpiDevice& first = SupportedSpiDevices[0];
    for (size_t i = 0; i < sizeof needed_commands / sizeof needed_commands[0]; ++i)
        if (!first.canSend(needed_commands[i].operation))
            return needed_commands[i].name;
    if (spiController.readInIdEntry)
        return NULL;
    for (int i = 0; i < SUPPORTED_SPI_DEVICE_COUNT; ++i)
        if (SupportedSpiDevices[i].canSend(FoGetFlashID))
            return NULL;
    return read_id_name;
}

bool spiProtectedRangeIn(uint32_t first, uint32_t last, SpiProtectedRange& range)
{
    // Brings the back-end up should it be down: the register accesses below go through it.
    SystemAccess::instance();
    for (int i = 0; i < SPI_RANGE_COUNT; ++i) {
        bool read = true;
        const uint32_t reg = readRegister32(SPI_REG_RANGES + 4 * i, read);
        const uint32_t base = (reg & RANGE_BASE_MASK) << 12;
        const uint32_t limit = (reg & RANGE_LIMIT_MASK) | 0xFFF;
        if ((reg & RANGE_WRITE_PROTECT) && base <= limit && first <= limit && last >= base) {
            range.index = i;
            range.first = base;
            range.last = limit;
            return true;
        }
    }
    return false;
}

SpiDevice SupportedSpiDevices[SUPPORTED_SPI_DEVICE_COUNT] = {
    //          id        ids size      wrsr  prog  wrdi  rdsr  wren  erase readid aai  erase64
    // Read ID 90h at address 0 answers the maker's byte, then the device's.
    SpiDevice(0x8EBF, 2, 0x100000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x90, 0xAD, 0xD8), // SST25VF080B
    SpiDevice(0x8E25BF, 3, 0x100000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x9F, 0xAD, 0xD8),
    SpiDevice(0x41BF, 2, 0x200000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x90, 0xAD, 0xD8), // SST25VF016B
    SpiDevice(0x4125BF, 3, 0x200000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x9F, 0xAD, 0xD8),
    SpiDevice(0x4ABF, 2, 0x400000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x90, 0xAD, 0xD8), // SST25VF032B
    SpiDevice(0x4A25BF, 3, 0x400000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x9F, 0xAD, 0xD8),
};

SpiDevice::SpiDevice(uint32_t id, uint8_t idByteSize, uint32_t byteSize, uint8_t writeStatus, uint8_t dataProgram,
                     uint8_t writeDisable, uint8_t readStatus, uint8_t writeEnable, uint8_t erase4kByte, uint8_t readID,
                     uint8_t aaiWordProgram, uint8_t erase64kByte)
    : m_Id(id), m_IdByteSize(idByteSize), m_ByteSize(byteSize), m_WriteStatus(writeStatus),
      m_DataProgram(dataProgram), m_WriteDisable(writeDisable), m_ReadStatus(readStatus),
      m_WriteEnable(writeEnable), m_Erase4kByte(erase4kByte), m_ReadID(readID), m_AaiWordProgram(aaiWordProgram),
      m_Erase64kByte(erase64kByte)
{
}

// The read-ID command 90h takes an address; JEDEC read ID does not.
bool SpiDevice::opcodeFor(FlashOperation flashOperation, uint8_t& opcode, uint8_t& cycleType) const
{
    switch (flashOperation) {
    case FoGetFlashID:
        opcode = m_ReadID;
        cycleType = m_ReadID == 0x90 ? CYCLE_READ_ADDRESS : CYCLE_READ;
        return true;
    case FoWriteByte:                opcode = m_DataProgram;  cycleType = CYCLE_WRITE_ADDRESS; return true;
    case FoEraseFlash4kBlock:        opcode = m_Erase4kByte;  cycleType = CYCLE_WRITE_ADDRESS; return true;
    case FoEraseFlash64kBlock:       opcode = m_Erase64kByte; cycleType = CYCLE_WRITE_ADDRESS; return true;
    // The first word's address goes out as its first three data bytes: the
    // following words have none, and one menu entry serves both.
    case FoAaiFirstWord:
    case FoAaiNextWord:
    case FoAaiNextWordPolled:        opcode = m_AaiWordProgram; cycleType = CYCLE_WRITE;       return true;
    case FoFlashWriteEnable:         opcode = m_WriteEnable;  cycleType = CYCLE_READ;          return true;
    case FoFlashWriteDisable:        opcode = m_WriteDisable; cycleType = CYCLE_READ;          return true;
    case FoReadFlashStatusRegister:  opcode = m_ReadStatus;   cycleType = CYCLE_READ;          return true;
    case FoWriteFlashStatusRegister: opcode = m_WriteStatus;  cycleType = CYCLE_WRITE;         return true;
    case FoReadFlash:                opcode = READ_DATA;      cycleType = CYCLE_READ_ADDRESS;  return true;
    default:
        return false;
    }
}

void SpiDevice::prefixesFor(FlashOperation flashOperation, uint8_t& preferred, uint8_t& other) const
{
    preferred = 0;
    other = 0;
    switch (flashOperation) {
    case FoWriteByte:
    case FoEraseFlash4kBlock:
    case FoEraseFlash64kBlock:
    case FoAaiFirstWord:
        preferred = m_WriteEnable;
        break;
    case FoWriteFlashStatusRegister:
        preferred = ENABLE_WRITE_STATUS;
        other = m_WriteEnable;
        break;
    // Within an AAI run the chips take only AAI word, read status and write
    // disable; read status sent without its data byte changes nothing.
    case FoAaiNextWordPolled:
        preferred = m_ReadStatus;
        break;
    default:
        break;
    }
}

bool SpiDevice::canSend(FlashOperation flashOperation) const
{
    if (!spiController.known)
        spiSetUpController();
    uint8_t opcode = 0;
    uint8_t cycleType = 0;
    bool prefixNeeded = false;
    if (!opcodeFor(flashOperation, opcode, cycleType) || menuEntryFor(opcode, cycleType) == NO_ENTRY)
        return false;
    return prefixEntryFor(*this, flashOperation, prefixNeeded) != NO_ENTRY || !prefixNeeded;
}

// A command with a prefix runs as the controller's atomic sequence: it sends
// the prefix, the command, and reads the chip's status until the chip is
// ready; only then does the cycle end. So the host only polls the cycle.
// Go sets cycle in progress and the cycle's end clears it (a refused cycle
// never runs): polled that way, done needs no clearing before each command.
SpiStatus SpiDevice::executeOperation(FlashOperation flashOperation, uint8_t dataLength, uint32_t address) const
{
    if (!spiController.known)
        spiSetUpController();
    uint8_t opcode = 0;
    uint8_t cycleType = 0;
    bool prefixNeeded = false;
    if (!opcodeFor(flashOperation, opcode, cycleType))
        return ERR_SPI_NOT_SUPPORTED;
    const int entry = menuEntryFor(opcode, cycleType);
    const int prefix = prefixEntryFor(*this, flashOperation, prefixNeeded);
    // Never through an entry that holds another opcode, never without the enable it needs.
    if (entry == NO_ENTRY || (prefixNeeded && prefix == NO_ENTRY))
        return ERR_SPI_NOT_SUPPORTED;

    // The chipset checks a write's protected ranges against the address
    // register, address cycle or not: the first AAI word and the status
    // write carry theirs there. Other cycles without an address cycle leave
    // it: one access less per poll and word.
    if ((cycleType & CYCLE_ADDRESS_BIT) || flashOperation == FoAaiFirstWord ||
        flashOperation == FoWriteFlashStatusRegister)
        writeRegister32(SPI_REG_ADDRESS, address);
    writeRegister16(SPI_REG_CONTROL, controlValue(entry, prefixNeeded ? prefix : NO_ENTRY, dataLength));

    uint8_t status = STATUS_CYCLE_IN_PROGRESS;
    for (int reads = 0; (status & STATUS_CYCLE_IN_PROGRESS) && reads < SPI_POLL_LIMIT; ++reads)
        status = readStatus();
    if (status & STATUS_CYCLE_IN_PROGRESS)
        return ERR_SPI_TIMEOUT;
    if (!(status & STATUS_BLOCKED))
        return SPI_SUCCESS;
    // Else every later command would read as refused too.
    writeRegister8(SPI_REG_STATUS, STATUS_BLOCKED);
    return ERR_SPI_BLOCKED;
}

// The chip's busy bit, read with read-status commands of the host's own.
SpiStatus SpiDevice::waitForBusyStatus() const
{
    for (int passes = 0; passes < SPI_POLL_LIMIT; ++passes) {
        const SpiStatus status = executeOperation(FoReadFlashStatusRegister, 1, 0);
        if (status != SPI_SUCCESS)
            return status;
        uint8_t chipStatus = CHIP_STATUS_BUSY;
        // A status that could not be read is no sign that the chip is ready.
        if (SystemAccess::mem(SPI_REG_DATA, 1, &chipStatus, READ_ACCESS) && !(chipStatus & CHIP_STATUS_BUSY))
            return SPI_SUCCESS;
    }
    return ERR_SPI_TIMEOUT;
}

// The chip clears its write enable after each byte; write disable, where the
// menu has it, only makes sure.
SpiStatus SpiDevice::programByBytes(uint32_t address, const uint8_t* data, uint32_t length, uint32_t& failedAt) const
{
    SpiStatus status = SPI_SUCCESS;
    for (uint32_t i = 0; i < length && status == SPI_SUCCESS; ++i) {
        failedAt = address + i;
        writeData(data + i, 1);
        status = executeOperation(FoWriteByte, 1, address + i);
    }
    if (status == SPI_SUCCESS)
        executeOperation(FoFlashWriteDisable, 0, 0);
    return status;
}

// The data sheets' auto-address-increment sequence: the first word with its
// address as an atomic sequence behind write enable; each following word
// once the chip no longer reports busy (only AAI word, read status and
// write disable are valid meanwhile), polled by the controller where read
// status is a prefix, else by the host; write disable ends the sequence,
// also after a failure, once the chip takes commands again.
SpiStatus SpiDevice::programByWords(uint32_t address, const uint8_t* data, uint32_t words, bool controllerPolls,
                                    uint32_t& failedAt) const
{
    const uint8_t first[5] = {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), data[0], data[1]};
    failedAt = address;
    writeData(first, sizeof first);
    SpiStatus status = executeOperation(FoAaiFirstWord, sizeof first, address);
    for (uint32_t w = 1; w < words && status == SPI_SUCCESS; ++w) {
        failedAt = address + 2 * w;
        writeData(data + 2 * w, 2);
        status = executeOperation(controllerPolls ? FoAaiNextWordPolled : FoAaiNextWord, 2, 0);
        if (status == SPI_SUCCESS && !controllerPolls)
            status = waitForBusyStatus();
    }
    if (status != SPI_SUCCESS)
        waitForBusyStatus();
    const SpiStatus ended = executeOperation(FoFlashWriteDisable, 0, 0);
    if (status == SPI_SUCCESS)
        status = ended;
    return status;
}

// Words only from an even address: the chip takes the first word's A0 as 0.
SpiStatus SpiDevice::programBytes(uint32_t address, const uint8_t* data, uint32_t length, uint32_t& failedAt) const
{
    const bool controllerPolls = canSend(FoAaiNextWordPolled);
    const bool byWords = address % 2 == 0 && length >= 2 && canSend(FoAaiFirstWord) && canSend(FoAaiNextWord) &&
                         canSend(FoReadFlashStatusRegister) && canSend(FoFlashWriteDisable);
    const uint32_t inWords = byWords ? length & ~1u : 0;
    SpiStatus status = SPI_SUCCESS;
    if (inWords != 0)
        status = programByWords(address, data, inWords / 2, controllerPolls, failedAt);
    if (status == SPI_SUCCESS && inWords < length)
        status = programByBytes(address + inWords, data + inWords, length - inWords, failedAt);
    return status;
}

uint32_t spiIdRead;
bool spiIdAnswered;

SpiStatus SpiDevice::readBytes(uint32_t address, uint8_t* data, uint32_t length) const
{
    SpiStatus status = SPI_SUCCESS;
    for (uint32_t at = 0; at < length && status == SPI_SUCCESS; at += SPI_DATA_BYTES) {
        const uint32_t count = length - at < uint32_t(SPI_DATA_BYTES) ? length - at : uint32_t(SPI_DATA_BYTES);
        status = executeOperation(FoReadFlash, static_cast<uint8_t>(count), address + at);
        if (status == SPI_SUCCESS && !readData(data + at, count))
            status = ERR_FLASH_OPERATION;
    }
    return status;
}

// Read ID is needed only to find the chip; a read-back of the entry shows
// whether the controller took the change.
bool spiOfferRead(const SpiDevice& device)
{
    if (device.canSend(FoReadFlash))
        return true;
    if (spiController.locked || !spiController.readable)
        return false;
    const int entry = menuEntryFor(spiMenuPlan[ID_ENTRY].opcode, spiMenuPlan[ID_ENTRY].type);
    if (entry == NO_ENTRY)
        return false;
    uint8_t menu[SPI_MENU_ENTRIES];
    for (int i = 0; i < SPI_MENU_ENTRIES; ++i)
        menu[i] = spiController.menu[i];
    menu[entry] = READ_DATA;
    const uint16_t types =
        static_cast<uint16_t>((spiController.types & ~(3u << (2 * entry))) | (CYCLE_READ_ADDRESS << (2 * entry)));
    writeRegister16(SPI_REG_OPCODE_TYPE, types);
    writeRegister32(SPI_REG_OPCODE_MENU + (entry & 4), menuWord(menu + (entry & 4)));
    SpiControllerSetup now = spiController;
    readConfiguration(now);
    if (!now.readable)
        return false;
    spiController.types = now.types;
    for (int i = 0; i < SPI_MENU_ENTRIES; ++i)
        spiController.menu[i] = now.menu[i];
    spiController.readInIdEntry = true;
    return device.canSend(FoReadFlash);
}

SpiDevice* SpiFactory::getOnBoardSpi()
{
    // Brings the back-end up should it be down: the register accesses below go through it.
    SystemAccess::instance();
    spiIdAnswered = false;
    for (int i = 0; i < SUPPORTED_SPI_DEVICE_COUNT; ++i) {
        SpiDevice* candidate = &SupportedSpiDevices[i];
        if (candidate->executeOperation(FoGetFlashID, candidate->getIdByteSize(), 0) != SPI_SUCCESS)
            continue;
        uint32_t id = 0;
        spiIdAnswered = SystemAccess::mem(SPI_REG_DATA, 4, reinterpret_cast<uint8*>(&id), READ_ACCESS);
        spiIdRead = id;
        if (id == candidate->getId())
            return candidate;
    }
    return NULL;
}
