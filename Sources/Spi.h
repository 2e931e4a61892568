// SPI flash chips of the board and single commands through the chipset's
// software-sequencing registers.
#ifndef PELLWICK_SPI_H
#define PELLWICK_SPI_H

#include <stdint.h>

enum SpiStatus {
    SPI_SUCCESS = 0,
    ERR_SPI_NOT_SUPPORTED = 1,   // the controller's configuration offers no way to send the command
    ERR_SPI_TIMEOUT = 2,
    ERR_SPI_WRITE = 3,
    ERR_FLASH_OPERATION = 4,
    ERR_SPI_BLOCKED = 5          // the chipset refused the command: write protection or a protected range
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
    FoWriteFlashStatusRegister = 11,
    FoAaiFirstWord = 12,   // auto-address-increment word program: address and two bytes
    FoAaiNextWord = 13,    // the following words: two bytes each
    FoAaiNextWordPolled = 14   // one as the controller's atomic sequence behind read status
};

// Controller registers (software sequencing), physical addresses.
static const uint32_t SPI_REG_STATUS = 0xFED1F020;
static const uint32_t SPI_REG_CONTROL = 0xFED1F022;
static const uint32_t SPI_REG_ADDRESS = 0xFED1F024;
static const uint32_t SPI_REG_DATA = 0xFED1F028;
static const uint32_t SPI_REG_PREFIX = 0xFED1F074;
static const uint32_t SPI_REG_OPCODE_TYPE = 0xFED1F076;
static const uint32_t SPI_REG_OPCODE_MENU = 0xFED1F078;
static const uint32_t SPI_REG_RANGES = 0xFED1F080;   // protected BIOS ranges 0 to 2, 4 bytes each

enum { SPI_POLL_LIMIT = 65535 };
enum { SPI_DATA_BYTES = 64 };   // the controller's data registers: the most one cycle moves
enum { SPI_MENU_ENTRIES = 8, SPI_PREFIX_COUNT = 2, SPI_RANGE_COUNT = 3 };

// How the controller is configured for this run: our own menu when the
// firmware left it open, else what the firmware locked in.
struct SpiControllerSetup {
    bool known;
    bool readable;   // every register of the configuration could be read
    bool locked;
    uint8_t prefix[SPI_PREFIX_COUNT];
    uint16_t types;
    uint8_t menu[SPI_MENU_ENTRIES];
    bool readInIdEntry;   // the chip is known, and our read ID entry carries the read command
};
extern SpiControllerSetup spiController;

// Reads the lock-down bit; when clear, programs prefixes, types and menu and
// reads them back (a read-back that differs counts as locked). Once a run.
void spiSetUpController();
// Forgets the configuration: the next command sets the controller up again.
void spiForgetController();
// The first command the run needs that the configuration cannot send, by
// name; NULL when it can send them all, or when its registers cannot be read.
const char* spiMissingCommand();

// A write-protected range of chip addresses, as the firmware set it.
struct SpiProtectedRange {
    int index;
    uint32_t first;
    uint32_t last;   // inclusive
};
// The first enabled protected range that overlaps chip addresses [first, last].
bool spiProtectedRangeIn(uint32_t first, uint32_t last, SpiProtectedRange& range);

class SpiDevice {
public:
    SpiDevice(uint32_t id, uint8_t idByteSize, uint32_t byteSize, uint8_t writeStatus, uint8_t dataProgram,
              uint8_t writeDisable, uint8_t readStatus, uint8_t writeEnable, uint8_t erase4kByte, uint8_t readID,
              uint8_t aaiWordProgram, uint8_t erase64kByte);

    SpiStatus executeOperation(FlashOperation flashOperation, uint8_t dataLength, uint32_t address) const;
    // Whether the controller's configuration can send the command (with its prefix).
    bool canSend(FlashOperation flashOperation) const;
    // Programs `length` bytes from `address` on, two a command where the
    // configuration offers auto-address-increment word programming, else
    // one. The first failing command's status; `failedAt` its address.
    SpiStatus programBytes(uint32_t address, const uint8_t* data, uint32_t length, uint32_t& failedAt) const;
    // Reads `length` bytes from `address` on with the read command, 64 a cycle.
    SpiStatus readBytes(uint32_t address, uint8_t* data, uint32_t length) const;
    uint32_t getId() const { return m_Id; }
    uint8_t getIdByteSize() const { return m_IdByteSize; }
    uint32_t getSize() const { return m_ByteSize; }
    // The command's opcode and cycle type; false for an operation the chip table has no opcode for.
    bool opcodeFor(FlashOperation flashOperation, uint8_t& opcode, uint8_t& cycleType) const;
    // The prefix opcodes the command may take, the preferred first; 0 for none.
    void prefixesFor(FlashOperation flashOperation, uint8_t& preferred, uint8_t& other) const;

private:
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
    uint8_t m_AaiWordProgram;
    uint8_t m_Erase64kByte;

    SpiStatus programByBytes(uint32_t address, const uint8_t* data, uint32_t length, uint32_t& failedAt) const;
    SpiStatus programByWords(uint32_t address, const uint8_t* data, uint32_t words, bool controllerPolls,
                             uint32_t& failedAt) const;
    // Polls the chip's busy bit with read-status commands, at most SPI_POLL_LIMIT.
    SpiStatus waitForBusyStatus() const;
};

// Whether the configuration can send the read command (03h); on an open
// controller whose chip is known, the read ID entry of our menu is given to
// it. Reads then come from the chip itself, never from a cache or the
// controller's prefetch buffer.
bool spiOfferRead(const SpiDevice& device);

enum { SUPPORTED_SPI_DEVICE_COUNT = 6 };
extern SpiDevice SupportedSpiDevices[SUPPORTED_SPI_DEVICE_COUNT];

class SpiFactory {
public:
    static SpiDevice* getOnBoardSpi();
};
// What the chip answered to the last identification command that got through
// the controller, for naming an unsupported chip.
extern uint32_t spiIdRead;
extern bool spiIdAnswered;

// The commands the tool sets the menu up with, and the ones a run needs.
struct SpiMenuEntry {
    uint8_t opcode;
    uint8_t type;
    const char* name;
};
extern const SpiMenuEntry spiMenuPlan[SPI_MENU_ENTRIES];
extern const uint8_t spiPrefixPlan[SPI_PREFIX_COUNT];   // write enable, read status

#endif
