// What the area tests share: a virtual board made by pellwick-sim in its own
// folder, the flash areas, input files built from their formats, and the
// console texts of a refused input.
#ifndef PELLWICK_E2E_AREAACTIONSSUPPORT_H
#define PELLWICK_E2E_AREAACTIONSSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardFiles.h"
#include "InputFormats.h"
#include "SimHarness.h"
#include "TestUtil.h"

namespace e2e {

using inputs::customData;
using inputs::dataTable;
using inputs::optionRom;
using inputs::put16;
using inputs::put32;
using inputs::statusMessage;
using inputs::sum8;
using inputs::with32;

const uint32_t SECTOR = 0x1000;

// Image offsets; the default chip holds 1 MB, so they are flash.bin offsets too.
struct Area {
    const char* name;
    uint32_t offset;
    uint32_t size;
};

constexpr Area LOGO = {"Logo", 0x00000, 0x26000};
constexpr Area CUSTOM_DATA = {"Custom Data", 0x58000, 0x1000};
constexpr Area NVS = {"Nvs", 0x59000, 0x1000};
constexpr Area SETUP = {"Eeprom", 0x7F000, 0x1000};
constexpr Area OPTION_ROM = {"User's Option Rom", 0x80000, 0x10000};
constexpr Area USER_STRING_BLOCK = {"User String", 0xC0000, 0x1000};
constexpr Area VIDEO_BIOS = {"Video 01", 0xD0000, 0x20000};

const uint32_t USER_STRING_FIELD_AT = IMAGE_BIOS_BLOCK + USER_STRING_FIELD;   // the field in the image

// ---------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------

inline uint32_t get32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Varied bytes that differ from one seed to the next.
inline std::string pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (char& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

inline std::string erased(size_t size)
{
    return std::string(size, '\xFF');
}

inline std::string areaOf(const std::string& flash, const Area& area)
{
    return flash.substr(area.offset, area.size);
}

inline void putAt(std::string& image, size_t offset, const std::string& bytes)
{
    image.replace(offset, bytes.size(), bytes);
}

// A file written from an area's first byte: the file, the rest of its last
// sector erased, the sectors after it as they were.
inline std::string programmedArea(std::string area, const std::string& file)
{
    const size_t end = std::min(area.size(), (file.size() + SECTOR - 1) / SECTOR * SECTOR);
    area.replace(0, end, file + erased(end - file.size()));
    return area;
}

// Large byte strings: the first difference instead of a dump of both.
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const size_t common = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < common && actual[at] == expected[at])
        ++at;
    char offset[16];
    snprintf(offset, sizeof offset, "0x%zX", at);
    return ::testing::AssertionFailure() << actual.size() << " bytes against " << expected.size()
                                         << " expected, first difference at " << offset;
}

// ---------------------------------------------------------------------
// Input files, built from their formats
// ---------------------------------------------------------------------

// A bitmap with rows padded to 4 bytes, varied bytes in its palette and pixels.
inline std::string bitmap(uint32_t width, uint32_t height, uint16_t bitsPerPixel = 4)
{
    const std::string headers = inputs::bitmapHeaders(width, height, bitsPerPixel,
                                                      inputs::paddedPixelDataSize(width, height, bitsPerPixel));
    std::string b = pattern(get32(headers, BMP_FILE_SIZE), width * 1000 + height);
    putAt(b, 0, headers);
    return b;
}

// A CMOS setup image of varied bytes whose regions carry their own sums.
inline std::string setupImage(uint32_t seed)
{
    const std::string bytes = pattern(CMOS_IMAGE_SIZE, seed);
    return inputs::cmosSetupImage(bytes.substr(CMOS_REGION_A, CMOS_REGION_A_SIZE),
                                  bytes.substr(CMOS_REGION_B, CMOS_REGION_B_SIZE));
}

// A setup options file: the CMOS setup image, then the rest of the area.
inline std::string setupFile(uint32_t seed)
{
    return setupImage(seed) + pattern(SECTOR - CMOS_IMAGE_SIZE, seed + 1);
}

inline std::string cmosSetupImage(const std::string& cmos)
{
    return cmos.substr(CMOS_IMAGE_FIRST_INDEX, CMOS_IMAGE_SIZE);
}

inline std::string withCmosSetupImage(std::string cmos, const std::string& image)
{
    cmos.replace(CMOS_IMAGE_FIRST_INDEX, CMOS_IMAGE_SIZE, image);
    return cmos;
}

// The user string field holding `text`: zeros up to field byte 82, then the
// balance byte that keeps the field's 8-bit sum what it was.
inline std::string userStringField(const std::string& text, const std::string& oldField)
{
    std::string field = text + std::string(USER_STRING_FIELD_SIZE - text.size(), '\0');
    field.back() = static_cast<char>(sum8(oldField, 0, USER_STRING_FIELD_SIZE) - sum8(text, 0, text.size()));
    return field;
}

inline std::string userStringFieldOf(const std::string& flash)
{
    return flash.substr(USER_STRING_FIELD_AT, USER_STRING_FIELD_SIZE);
}

inline std::string superIoTable(size_t size, uint32_t seed)
{
    return dataTable(CD_SUPERIO_ID, pattern(size - 3, seed));
}

inline std::string factoryDefaultsTable(const std::string& setupImage)
{
    return dataTable(CD_FACTORY_DEFAULTS, setupImage);
}

// The area after the tool wrote `data` into it: the rest reads erased.
inline std::string customDataArea(const std::string& data)
{
    return data + erased(CUSTOM_DATA.size - data.size());
}

// ---------------------------------------------------------------------
// Console texts
// ---------------------------------------------------------------------

// An input refused in the verifying pass, after `before` (the dumps' lines).
inline std::string refusedInCheck(const std::string& title, int status, const std::string& before = "")
{
    return banner + warning + checking + before + "\n" + title + ": " + statusMessage(status) + "\n\n" +
           errorLine(status, statusMessage(status));
}

// A run that succeeded without a restart, after its progress lines.
inline std::string succeeded(const std::string& progressLines)
{
    return banner + warning + checking + progressLines + progressBar(100) + "\n";
}

// The lines of a file written into an area from its first byte, in a run
// that handles `toHandle` bytes: one per whole sector before it is written,
// none before the last part of a sector, then the block's 100 %.
inline std::string programmingLines(const Area& area, uint32_t fileSize, uint32_t toHandle, uint32_t handled = 0)
{
    std::string lines;
    for (uint32_t i = 0; i < fileSize / SECTOR; ++i) {
        lines += progressLine(handled * 100 / toHandle, programming, area.name, i * 409600 / (fileSize - 1));
        handled += SECTOR;
    }
    handled += fileSize % SECTOR;
    return lines + progressLine(handled * 100 / toHandle, programming, area.name, 100);
}

// ---------------------------------------------------------------------
// The board
// ---------------------------------------------------------------------

// The image of pellwick-sim's demo board, which passes every check of the tool.
inline const std::string& demoImage()
{
    static const std::string image = [] {
        TempDir dir;
        ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--examples", "ex"}, dir.path());
        if (r.exitCode != 0)
            throw std::runtime_error("pellwick-sim --examples failed: " + r.err);
        return readFile(dir.file("ex/bios.bin"));
    }();
    return image;
}

// The demo image with varied bytes in the areas that have options of their
// own, so that a sector left alone, erased or written shows in the flash.
inline std::string patternedImage()
{
    std::string image = demoImage();
    for (const Area& area : {LOGO, NVS, OPTION_ROM, VIDEO_BIOS})
        putAt(image, area.offset, pattern(area.size, area.offset));
    return image;
}

// A board in a folder of its own, made from a 1 MB image; the tool's file
// names are relative to that folder, which keeps them short. The pellwick-sim
// program makes the board and runs the tool on it, each time in a process of
// its own, as a user does. The core's tests use SimBoard (support/SimBoard.h)
// instead, which opens a board inside the test's own process for the core
// functions they call: the two share the board's files, not the way to them.
class Board {
public:
    // `spiFirmware`: how the firmware leaves the SPI controller (pellwick-sim --spi-firmware);
    // `chip`: the flash chip (pellwick-sim --chip), the 1 MB one when empty.
    explicit Board(const std::string& image = demoImage(), const std::string& spiFirmware = "",
                   const std::string& chip = "")
    {
        writeFile(m_dir.file("board-image.bin"), image);
        std::vector<std::string> argv = {PELLWICK_SIM_PROGRAM, "--board", BOARD, "--new", "--image", "board-image.bin"};
        if (!spiFirmware.empty())
            argv.insert(argv.end(), {"--spi-firmware", spiFirmware});
        if (!chip.empty())
            argv.insert(argv.end(), {"--chip", chip});
        ProcessResult r = runProcess(argv, m_dir.path());
        if (r.exitCode != 0)
            throw std::runtime_error("pellwick-sim could not make the board: " + r.err);
    }

    // Writes an input file and gives back its name for the command line.
    std::string put(const std::string& name, const std::string& bytes) const
    {
        writeFile(m_dir.file(name), bytes);
        return name;
    }

    ProcessResult run(const std::vector<std::string>& toolOptions,
                      const std::vector<std::string>& simOptions = {}) const
    {
        return runSim(BOARD, simOptions, toolOptions, m_dir.path());
    }

    std::string read(const std::string& name) const { return readFile(m_dir.file(name)); }
    bool has(const std::string& name) const { return fileExists(m_dir.file(name)); }
    const std::string& folder() const { return m_dir.path(); }
    std::string path(const std::string& name) const { return m_dir.file(name); }
    std::string boardFolder() const { return m_dir.file(BOARD); }
    std::string flash() const { return read(boardFile(BOARD_FLASH_FILE)); }
    std::string cmos() const { return read(boardFile(BOARD_CMOS_FILE)); }
    void setFlash(const std::string& flash) const { put(boardFile(BOARD_FLASH_FILE), flash); }
    void setCmos(const std::string& cmos) const { put(boardFile(BOARD_CMOS_FILE), cmos); }
    bool restartRequested() const { return has(boardFile(BOARD_RESTART_FILE)); }

private:
    static constexpr const char* BOARD = "board";   // the board's folder, inside the test's own

    static std::string boardFile(const char* name) { return std::string(BOARD) + "/" + name; }

    TempDir m_dir;
};

// "  SPI cycles             14341" in the report of the run: the commands the
// chip received, which is what power-cut counts.
inline uint64_t spiCyclesOf(const std::string& report)
{
    const std::string label = "SPI cycles";
    const size_t at = report.find(label);
    if (at == std::string::npos)
        throw std::runtime_error("no SPI cycle count in: " + report);
    return std::stoull(report.substr(at + label.size()));
}

} // namespace e2e

#endif
