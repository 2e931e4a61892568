// SPI flash chips of the board and single commands through the chipset's
// software-sequencing registers.
#ifndef PELLWICK_SPI_H
#define PELLWICK_SPI_H

#include <stdint.h>

enum SpiStatus {
    SPI_SUCCESS = 0,
    ERR_SPI_NOT_SUPPORTED = 1,
    ERR_SPI_TIMEOUT = 2,
    ERR_SPI_WRITE = 3,
    ERR_FLASH_OPERATION = 4
};

enum FlashOperation {
    FoGetFlashID = 0,
    FoReadFlash = 1,
    FoFastReadFlash = 2,
    FoWriteFlashSingleByte = 3,
    FoWriteByte = 4,
    FoEraseFlash4kBlock = 5,
    FoEraseFlash32kBlock = 6,
    FoEraseFlash64kBlock = 7,
    FoFlashWriteEnable = 8,
    FoFlashWriteDisable = 9,
    FoReadFlashStatusRegister = 10,
    FoWriteFlashStatusRegister = 11
};

// Controller registers (software sequencing), physical addresses.
static const uint32_t SPI_REG_STATUS = 0xFED1F020;
static const uint32_t SPI_REG_CONTROL = 0xFED1F022;
static const uint32_t SPI_REG_ADDRESS = 0xFED1F024;
static const uint32_t SPI_REG_DATA = 0xFED1F028;
static const uint32_t SPI_REG_OPCODE_TYPE = 0xFED1F076;
static const uint32_t SPI_REG_OPCODE_MENU = 0xFED1F078;

enum { SPI_POLL_LIMIT = 65535 };

class SpiDevice {
public:
    SpiDevice(uint32_t id, uint8_t idByteSize, uint32_t byteSize, uint8_t writeStatus, uint8_t dataProgram,
              uint8_t writeDisable, uint8_t readStatus, uint8_t writeEnable, uint8_t erase4kByte, uint8_t readID);

    SpiStatus executeOperation(FlashOperation flashOperation, uint8_t dataLength, uint32_t address) const;
    SpiStatus waitForBusyStatus() const;
    uint32_t getId() const { return m_Id; }
    uint8_t getIdByteSize() const { return m_IdByteSize; }
    uint32_t getSize() const { return m_ByteSize; }

private:
    bool opcodeFor(FlashOperation flashOperation, uint8_t& opcode, uint8_t& cycleType) const;

    uint32_t m_Id;
    uint8_t m_IdByteSize;
    uint32_t m_ByteSize;
    uint8_t m_WriteStatus;
    uint8_t m_DataProgram;
    uint8_t m_WriteDisable;
    uint8_t m_ReadStatus;
    uint8_t m_WriteEnable;
    uint8_t m_Erase4kByte;
    uint8_t m_ReadID;
};

enum { SUPPORTED_SPI_DEVICE_COUNT = 6 };
extern SpiDevice SupportedSpiDevices[SUPPORTED_SPI_DEVICE_COUNT];

class SpiFactory {
public:
    static SpiDevice* getOnBoardSpi();
};

#endif
