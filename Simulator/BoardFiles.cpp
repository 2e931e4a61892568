#include "BoardFiles.h"

#include <cstdio>
#include <cstring>

#include "FileUtil.h"
#include "SampleInputs.h"
#include "SimPlatform.h"

const char* const BOARD_FLASH_FILE = "flash.bin";
const char* const BOARD_CMOS_FILE = "cmos.bin";
const char* const BOARD_FIRMWARE_FILE = "firmware.bin";
const char* const BOARD_RESTART_FILE = "restart-requests";
const char* const BOARD_SPI_FIRMWARE_FILE = "spi-firmware";
const char* const BOARD_BIOS_WINDOW_FILE = "bios-window";

namespace {

const char BOARD_ID[] = "VARN 7316";
const char FOREIGN_ID[] = "QX45 0001";

std::string pathIn(const std::string& dir, const char* name)
{
    return dir + "/" + name;
}

bool flashContents(const BoardSetup& setup, std::vector<uint8_t>& flash, std::string& error)
{
    const std::vector<uint8_t> image = setup.image ? *setup.image : demoBiosImage();
    uint32_t size = setup.chip->size;
    if (image.size() == size) {
        flash = image;
        return true;
    }
    if (image.size() != BIOS_IMAGE_SIZE) {
        error = "the image is " + std::to_string(image.size()) + " bytes; expected a 1 MiB BIOS image or a " +
                std::to_string(size) + "-byte dump of the " + setup.chip->name;
        return false;
    }
    flash.assign(size, 0xFF);
    memcpy(flash.data() + size - BIOS_IMAGE_SIZE, image.data(), BIOS_IMAGE_SIZE);
    return true;
}

// A set-up text kept with the board, one line; none when `text` is empty.
bool writeSetupFile(const std::string& dir, const char* name, const std::string& text, std::string& error)
{
    remove(pathIn(dir, name).c_str());
    return text.empty() || writeWholeFile(pathIn(dir, name), std::vector<uint8_t>(text.begin(), text.end()), error);
}

// `found` is false when the board has no such file.
bool readSetupFile(const std::string& dir, const char* name, std::string& text, bool& found, std::string& error)
{
    const std::string path = pathIn(dir, name);
    found = pathExists(path);
    text.clear();
    if (!found)
        return true;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, 4096, bytes, error))
        return false;
    text.assign(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return true;
}

std::vector<uint8_t> firmwareContents(bool foreign)
{
    std::vector<uint8_t> firmware(FIRMWARE_SIZE, 0);
    const char* id = foreign ? FOREIGN_ID : BOARD_ID;
    memcpy(firmware.data(), id, strlen(id));
    return firmware;
}

bool isChipSize(size_t size) { return flashChipModelOfSize(size) != nullptr; }
bool isCmosSize(size_t size) { return size == CMOS_SIZE; }
bool isFirmwareSize(size_t size) { return size == FIRMWARE_SIZE; }

void unmap(uint8_t*& map, size_t size)
{
    if (map != nullptr)
        unmapWholeFile(map, size);
    map = nullptr;
}

} // namespace

bool createBoard(const std::string& dir, const BoardSetup& setup, std::string& error)
{
    if (!setup.cmos.empty() && setup.cmos.size() != CMOS_SIZE) {
        error = "the CMOS RAM holds 128 bytes";
        return false;
    }
    SpiFirmwareSetup firmware;
    BiosWindowSetup window;
    if (!parseSpiFirmwareSetup(setup.spiFirmware, firmware, error) ||
        !parseBiosWindowSetup(setup.biosWindow, window, error))
        return false;
    std::vector<uint8_t> flash;
    if (!flashContents(setup, flash, error) || !makeDirectory(dir, error))
        return false;
    remove(pathIn(dir, BOARD_RESTART_FILE).c_str());
    if (!writeSetupFile(dir, BOARD_SPI_FIRMWARE_FILE, setup.spiFirmware, error) ||
        !writeSetupFile(dir, BOARD_BIOS_WINDOW_FILE, setup.biosWindow, error))
        return false;
    return writeWholeFile(pathIn(dir, BOARD_FLASH_FILE), flash, error) &&
           writeWholeFile(pathIn(dir, BOARD_CMOS_FILE), setup.cmos.empty() ? defaultCmos() : setup.cmos, error) &&
           writeWholeFile(pathIn(dir, BOARD_FIRMWARE_FILE), firmwareContents(setup.foreign), error);
}

namespace {

// A set-up the board keeps in a file of its own; without the file, the default.
template <typename Setup>
bool readBoardSetup(const std::string& dir, const char* name, Setup& setup,
                    bool (*parse)(const std::string&, Setup&, std::string&), std::string& error)
{
    setup = Setup();
    std::string text;
    bool found = false;
    if (!readSetupFile(dir, name, text, found, error))
        return false;
    if (found && !parse(text, setup, error)) {
        error = pathIn(dir, name) + ": " + error;
        return false;
    }
    return true;
}

} // namespace

bool readSpiFirmwareSetup(const std::string& dir, SpiFirmwareSetup& setup, std::string& error)
{
    return readBoardSetup(dir, BOARD_SPI_FIRMWARE_FILE, setup, parseSpiFirmwareSetup, error);
}

bool readBiosWindowSetup(const std::string& dir, BiosWindowSetup& setup, std::string& error)
{
    return readBoardSetup(dir, BOARD_BIOS_WINDOW_FILE, setup, parseBiosWindowSetup, error);
}

BoardState boardState(const std::string& dir, std::string& missing)
{
    const char* const files[] = {BOARD_FLASH_FILE, BOARD_CMOS_FILE, BOARD_FIRMWARE_FILE};
    missing.clear();
    size_t present = 0;
    for (const char* name : files) {
        if (pathExists(pathIn(dir, name)))
            ++present;
        else
            missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    if (present == 0)
        return BOARD_NONE;
    return present == sizeof files / sizeof files[0] ? BOARD_COMPLETE : BOARD_PARTIAL;
}

bool BoardFiles::open(const std::string& dir, std::string& error)
{
    close();
    size_t cmosSize = 0, firmwareSize = 0;
    m_flash = mapWholeFile(pathIn(dir, BOARD_FLASH_FILE), true, isChipSize, m_flashSize, error);
    if (m_flash != nullptr)
        m_cmos = mapWholeFile(pathIn(dir, BOARD_CMOS_FILE), true, isCmosSize, cmosSize, error);
    if (m_cmos != nullptr)
        m_firmware = mapWholeFile(pathIn(dir, BOARD_FIRMWARE_FILE), false, isFirmwareSize, firmwareSize, error);
    if (m_firmware == nullptr) {
        close();
        return false;
    }
    return true;
}

void BoardFiles::close()
{
    unmap(m_flash, m_flashSize);
    unmap(m_cmos, CMOS_SIZE);
    unmap(m_firmware, FIRMWARE_SIZE);
    m_flashSize = 0;
}

uint64_t readRestartRequests(const std::string& dir)
{
    unsigned long long count = 0;
    FILE* fp = fopen(pathIn(dir, BOARD_RESTART_FILE).c_str(), "rb");
    if (fp != nullptr) {
        if (fscanf(fp, "%llu", &count) != 1)
            count = 0;
        fclose(fp);
    }
    return count;
}

bool addRestartRequest(const std::string& dir)
{
    unsigned long long count = readRestartRequests(dir);
    FILE* fp = fopen(pathIn(dir, BOARD_RESTART_FILE).c_str(), "wb");
    if (fp == nullptr)
        return false;
    bool ok = fprintf(fp, "%llu\n", count + 1) > 0;
    return fclose(fp) == 0 && ok;
}
