// SST25VF-series SPI flash chips, modelled on the commands the tool can send.
#ifndef PELLWICK_SIM_FLASHCHIP_H
#define PELLWICK_SIM_FLASHCHIP_H

#include <cstdint>

#include "SimTime.h"

struct FlashChipModel {
    const char* name;
    uint32_t size;          // bytes, a power of two
    uint8_t jedecId[3];     // manufacturer, memory type, device
};

enum { FLASH_CHIP_MODEL_COUNT = 3, FLASH_SECTOR_SIZE = 4096, FLASH_BLOCK_SIZE = 0x10000 };
extern const FlashChipModel flashChipModels[FLASH_CHIP_MODEL_COUNT];

const FlashChipModel* findFlashChipModel(const char* name);   // null when unknown
const FlashChipModel* flashChipModelOfSize(uint64_t size);    // null when no chip has that size

// The commands the model knows, with their names for reports.
enum : uint8_t {
    CMD_WRITE_STATUS = 0x01,
    CMD_BYTE_PROGRAM = 0x02,
    CMD_READ = 0x03,
    CMD_WRITE_DISABLE = 0x04,
    CMD_READ_STATUS = 0x05,
    CMD_WRITE_ENABLE = 0x06,
    CMD_SECTOR_ERASE = 0x20,
    CMD_AAI_WORD_PROGRAM = 0xAD,
    CMD_BLOCK_ERASE = 0xD8,
    CMD_ENABLE_WRITE_STATUS = 0x50,
    CMD_READ_ID = 0x90,
    CMD_READ_ID_AB = 0xAB,
    CMD_JEDEC_ID = 0x9F
};

struct FlashCommand {
    uint8_t opcode;
    const char* name;
};

enum { FLASH_COMMAND_COUNT = 13 };
extern const FlashCommand flashCommands[FLASH_COMMAND_COUNT];
const char* flashCommandName(uint8_t opcode);   // "unknown" for other opcodes
bool isIdCommand(uint8_t opcode);
bool isKnownCommand(uint8_t opcode);   // others have no effect on the chip

// Status register bits.
enum : uint8_t {
    SR_BUSY = 0x01,
    SR_WEL = 0x02,
    SR_BP = 0x3C,       // BP0..BP3; any of them protects the whole chip here
    SR_AAI = 0x40,
    SR_BPL = 0x80
};

// What the chip did, for the board's counters.
class FlashChipObserver {
public:
    // Every transaction, as the chip saw it, once it took effect at `now`: the
    // opcode and the bytes that followed it (at most four: three address
    // bytes and one data byte).
    virtual void commandReceived(uint8_t opcode, const uint8_t* args, uint32_t argBytes, SimNanos now) = 0;
    virtual void sectorErased(uint32_t offset) = 0;
    virtual void byteProgrammed(uint32_t offset) = 0;

protected:
    ~FlashChipObserver() {}
};

struct FlashChipFaults {
    bool noId = false;             // ID reads answer 0xFF
    bool stuckBusy = false;        // BUSY never clears after a program or erase
    bool ignoresBlockErase = false;   // 64 KB block erase does nothing
    bool stuck = false;            // the byte at stuckOffset stays 0xFF when programmed
    uint32_t stuckOffset = 0;
};

// One chip on the SPI bus. A transaction is select(), one exchange() per byte
// clocked in both directions (opcode first), deselect(); commands that change
// the chip take effect when it is deselected, as on the real part.
class FlashChip {
public:
    void attach(const FlashChipModel* model, uint8_t* memory, const FlashChipFaults& faults,
                FlashChipObserver* observer);
    void powerUp();

    void select(SimNanos now);
    uint8_t exchange(uint8_t in);
    void deselect(SimNanos now);

    uint8_t statusRegister(SimNanos now) const;
    SimNanos readyAt() const { return m_busyUntil; }   // FOREVER_NS: never
    const FlashChipModel* model() const { return m_model; }

    // The power goes at `now`. An erase still under way leaves its sector
    // partly erased: each bit that was 0 reads 1 only once its own moment of
    // the erase time has passed.
    void powerLost(SimNanos now);

private:
    enum { ARG_BYTES = 5 };   // three address bytes and two data bytes at most matter

    uint8_t output(uint32_t position) const;
    bool canModify() const;
    void execute(SimNanos now);
    void executeInAai(uint32_t argBytes, SimNanos& busyFor);
    void erase(uint32_t offset, uint32_t size, SimNanos now);
    void program(uint32_t offset, uint8_t value);
    uint32_t address() const;

    const FlashChipModel* m_model = nullptr;
    uint8_t* m_memory = nullptr;
    FlashChipFaults m_faults;
    FlashChipObserver* m_observer = nullptr;

    // The last erase, of a sector or a block: what it held and when the erase
    // began. The memory reads erased at once; only a power loss shows the way between.
    bool m_eraseKnown = false;
    uint32_t m_eraseOffset = 0;
    uint32_t m_eraseSize = 0;
    SimNanos m_eraseStart = 0;
    uint8_t m_beforeErase[FLASH_BLOCK_SIZE] = {};

    // Auto-address-increment word programming: the address of the next word.
    bool m_aai = false;
    uint32_t m_aaiAddress = 0;

    uint8_t m_status = 0;          // BP, AAI and BPL bits; BUSY and WEL are kept apart
    bool m_wel = false;
    bool m_writeStatusEnabled = false;
    SimNanos m_busyUntil = 0;

    // The transaction in progress.
    bool m_ignored = false;        // the chip was busy when selected
    SimNanos m_selectTime = 0;
    uint8_t m_opcode = 0;
    uint32_t m_count = 0;          // bytes clocked so far, opcode included
    uint8_t m_args[ARG_BYTES] = {};
};

#endif
