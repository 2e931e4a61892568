// A virtual board on disk: a directory holding the flash chip's contents, the
// CMOS RAM and the firmware's F segment. The files are mapped shared, so
// every change is in the file the moment it happens.
#ifndef PELLWICK_SIM_BOARDFILES_H
#define PELLWICK_SIM_BOARDFILES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FlashChip.h"
#include "SpiController.h"
#include "WindowPath.h"

enum : uint32_t {
    BIOS_IMAGE_SIZE = 0x100000,
    MAX_IMAGE_SIZE = 0x400000,       // a whole-flash dump of the biggest chip
    CMOS_SIZE = 128,
    FIRMWARE_SIZE = 0x10000
};

extern const char* const BOARD_FLASH_FILE;      // "flash.bin"
extern const char* const BOARD_CMOS_FILE;       // "cmos.bin"
extern const char* const BOARD_FIRMWARE_FILE;   // "firmware.bin"
extern const char* const BOARD_RESTART_FILE;    // "restart-requests": restarts asked for, a decimal count
extern const char* const BOARD_SPI_FIRMWARE_FILE;   // "spi-firmware": how the firmware left the SPI controller
extern const char* const BOARD_BIOS_WINDOW_FILE;    // "bios-window": the window's memory type and prefetch

struct BoardSetup {
    const FlashChipModel* chip = &flashChipModels[0];
    // None: the built-in demo image. A 1 MiB BIOS image goes to the top of
    // the chip, where the BIOS window shows it; an image of the chip's size
    // is a whole-flash dump; any other size is refused.
    std::optional<std::vector<uint8_t>> image;
    bool foreign = false;            // firmware without the board identification string
    std::vector<uint8_t> cmos;       // empty: the default CMOS RAM; else 128 bytes
    std::string spiFirmware;         // empty: an open controller; else as parseSpiFirmwareSetup takes it
    std::string biosWindow;          // empty: uncached, no prefetch; else as parseBiosWindowSetup takes it
};

// Makes the board afresh (the directory is created when missing); a setup
// that cannot make a board leaves everything as it was.
bool createBoard(const std::string& dir, const BoardSetup& setup, std::string& error);

// BOARD_PARTIAL: some of the board's files are there, not all of them.
enum BoardState { BOARD_NONE, BOARD_COMPLETE, BOARD_PARTIAL };
BoardState boardState(const std::string& dir, std::string& missing);   // `missing`: the files not there

// The board's files, mapped for one run.
class BoardFiles {
public:
    BoardFiles() {}
    ~BoardFiles() { close(); }
    BoardFiles(const BoardFiles&) = delete;
    BoardFiles& operator=(const BoardFiles&) = delete;

    bool open(const std::string& dir, std::string& error);
    void close();

    uint8_t* flash() const { return m_flash; }
    size_t flashSize() const { return m_flashSize; }
    uint8_t* cmos() const { return m_cmos; }
    const uint8_t* firmware() const { return m_firmware; }

private:
    uint8_t* m_flash = nullptr;
    size_t m_flashSize = 0;
    uint8_t* m_cmos = nullptr;
    uint8_t* m_firmware = nullptr;
};

// The controller's set-up the board's firmware leaves, from its "spi-firmware"
// file; without that file, an open controller with empty registers.
bool readSpiFirmwareSetup(const std::string& dir, SpiFirmwareSetup& setup, std::string& error);

// How the firmware leaves the BIOS window, from the board's "bios-window"
// file; without it, uncached and no prefetch.
bool readBiosWindowSetup(const std::string& dir, BiosWindowSetup& setup, std::string& error);

uint64_t readRestartRequests(const std::string& dir);
bool addRestartRequest(const std::string& dir);

#endif
