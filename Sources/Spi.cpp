#include "Spi.h"

#include <stddef.h>

#include "SystemAccess.h"

namespace {

enum {
    CYCLE_READ = 0,
    CYCLE_WRITE = 1,
    CYCLE_READ_ADDRESS = 2,
    CYCLE_WRITE_ADDRESS = 3
};

enum {
    STATUS_CYCLE_DONE = 0x04,
    STATUS_CLEAR_DONE_AND_BLOCKED = 0x0C,
    CHIP_STATUS_BUSY = 0x01
};

enum {
    CONTROL_GO = 0x0002,
    CONTROL_DATA_CYCLE = 0x4000
};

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

uint16_t controlValue(uint8_t dataLength)
{
    uint16_t control = 0;
    if (dataLength != 0)
        control = static_cast<uint16_t>(((dataLength - 1) << 8) + CONTROL_DATA_CYCLE);
    return static_cast<uint16_t>(control | CONTROL_GO);
}

} // namespace

SpiDevice SupportedSpiDevices[SUPPORTED_SPI_DEVICE_COUNT] = {
    //          id        ids size      wrsr  prog  wrdi  rdsr  wren  erase readid
    SpiDevice(0x8E25BF, 3, 0x100000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x90), // SST25VF080B
    SpiDevice(0x8E25BF, 3, 0x100000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x9F),
    SpiDevice(0x4125BF, 3, 0x200000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x90), // SST25VF016B
    SpiDevice(0x4125BF, 3, 0x200000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x9F),
    SpiDevice(0x4A25BF, 3, 0x400000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x90), // SST25VF032B
    SpiDevice(0x4A25BF, 3, 0x400000, 0x01, 0x02, 0x04, 0x05, 0x06, 0x20, 0x9F),
};

SpiDevice::SpiDevice(uint32_t id, uint8_t idByteSize, uint32_t byteSize, uint8_t writeStatus, uint8_t dataProgram,
                     uint8_t writeDisable, uint8_t readStatus, uint8_t writeEnable, uint8_t erase4kByte, uint8_t readID)
    : m_Id(id), m_IdByteSize(idByteSize), m_ByteSize(byteSize), m_WriteStatus(writeStatus),
      m_DataProgram(dataProgram), m_WriteDisable(writeDisable), m_ReadStatus(readStatus),
      m_WriteEnable(writeEnable), m_Erase4kByte(erase4kByte), m_ReadID(readID)
{
}

bool SpiDevice::opcodeFor(FlashOperation flashOperation, uint8_t& opcode, uint8_t& cycleType) const
{
    switch (flashOperation) {
    case FoGetFlashID:               opcode = m_ReadID;       cycleType = CYCLE_READ;          return true;
    case FoWriteByte:                opcode = m_DataProgram;  cycleType = CYCLE_WRITE_ADDRESS; return true;
    case FoEraseFlash4kBlock:        opcode = m_Erase4kByte;  cycleType = CYCLE_WRITE_ADDRESS; return true;
    case FoFlashWriteEnable:         opcode = m_WriteEnable;  cycleType = CYCLE_READ;          return true;
    case FoFlashWriteDisable:        opcode = m_WriteDisable; cycleType = CYCLE_READ;          return true;
    case FoReadFlashStatusRegister:  opcode = m_ReadStatus;   cycleType = CYCLE_READ;          return true;
    case FoWriteFlashStatusRegister: opcode = m_WriteStatus;  cycleType = CYCLE_WRITE;         return true;
    default:
        return false;
    }
}

SpiStatus SpiDevice::executeOperation(FlashOperation flashOperation, uint8_t dataLength, uint32_t address) const
{
    uint8_t opcode = 0;
    uint8_t cycleType = 0;
    if (!opcodeFor(flashOperation, opcode, cycleType))
        return ERR_SPI_NOT_SUPPORTED;

    SystemAccess::instance();
    writeRegister8(SPI_REG_STATUS, STATUS_CLEAR_DONE_AND_BLOCKED);
    writeRegister8(SPI_REG_OPCODE_MENU, opcode);
    writeRegister8(SPI_REG_OPCODE_TYPE, cycleType);
    writeRegister32(SPI_REG_ADDRESS, address);
    writeRegister16(SPI_REG_CONTROL, controlValue(dataLength));

    uint8_t status = 0;
    for (int reads = 0; !(status & STATUS_CYCLE_DONE) && reads < SPI_POLL_LIMIT; ++reads)
        SystemAccess::mem(SPI_REG_STATUS, 1, &status, READ_ACCESS);

    SpiStatus result = (status & STATUS_CYCLE_DONE) ? SPI_SUCCESS : ERR_SPI_TIMEOUT;
    writeRegister8(SPI_REG_STATUS, STATUS_CLEAR_DONE_AND_BLOCKED);
    return result;
}

SpiStatus SpiDevice::waitForBusyStatus() const
{
    SpiStatus result = ERR_SPI_TIMEOUT;
    SystemAccess::instance();
    for (int passes = 0; passes < SPI_POLL_LIMIT && result != SPI_SUCCESS; ++passes) {
        executeOperation(FoReadFlashStatusRegister, 1, 0);
        uint8_t chipStatus = CHIP_STATUS_BUSY;
        // A status that could not be read is no sign that the chip is ready.
        if (SystemAccess::mem(SPI_REG_DATA, 1, &chipStatus, READ_ACCESS) && !(chipStatus & CHIP_STATUS_BUSY))
            result = SPI_SUCCESS;
    }
    return result;
}

SpiDevice* SpiFactory::getOnBoardSpi()
{
    SystemAccess::instance();
    for (int i = 0; i < SUPPORTED_SPI_DEVICE_COUNT; ++i) {
        SpiDevice* candidate = &SupportedSpiDevices[i];
        if (candidate->executeOperation(FoGetFlashID, candidate->getIdByteSize(), 0) != SPI_SUCCESS)
            continue;
        uint32_t id = 0;
        SystemAccess::mem(SPI_REG_DATA, 4, reinterpret_cast<uint8*>(&id), READ_ACCESS);
        if (id == candidate->getId())
            return candidate;
    }
    return NULL;
}
