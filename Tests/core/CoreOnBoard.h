// The core on a fresh virtual board, with its run state as at program start,
// and helpers that read back what the core asked of the hardware.
#ifndef PELLWICK_CORE_ON_BOARD_H
#define PELLWICK_CORE_ON_BOARD_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SimBoard.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

// The core's globals as a new run finds them.
inline void resetCoreRunState()
{
    spi = nullptr;
    spiForgetController();
    lastBiosControl = -1;
    needRestart = false;
    verifying = false;
    bytesHandled = 0;
    bytesToHandle = 0;
    option_factory();
    init_blocks();
}

// Bytes that are never 0xFF, so that every one of them must be programmed.
inline std::string pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + (i >> 12) * 7 + seed) % 255);
    return bytes;
}

// What the BIOS window of a board made by patternBoard() holds.
inline const std::string& boardImage()
{
    static const std::string image = pattern(0x100000, 1);
    return image;
}

inline SimBoardSetup patternBoard(const char* chip = "SST25VF080B", const std::vector<std::string>& faults = {})
{
    SimBoardSetup setup;
    setup.chip = chip;
    setup.image = boardImage();
    setup.faults = faults;
    return setup;
}

// A test of the core on a board of its own, the core's run state reset.
class CoreOnBoardTest : public ::testing::Test {
protected:
    explicit CoreOnBoardTest(const SimBoardSetup& setup = SimBoardSetup()) : m_board(setup) {}
    void SetUp() override { resetCoreRunState(); }
    // A new run with these faults; the core keeps the chip it found, and sets
    // the controller up again, as every run does.
    void powerUp(const std::vector<std::string>& faults)
    {
        m_board.powerCycle(faults);
        spiForgetController();
    }
    const SimBoard& board() const { return m_board; }

private:
    SimBoard m_board;
};

inline uint32_t windowOffset(uint32_t physical)
{
    return physical - 0xFFF00000u;
}

// The controller's registers, as the chipset's data sheet places them.
enum : uint32_t {
    REG_STATUS = 0xFED1F020,
    REG_CONTROL = 0xFED1F022,
    REG_ADDRESS = 0xFED1F024,
    REG_DATA = 0xFED1F028,
    REG_OPCODE_TYPE = 0xFED1F076,
    REG_OPCODE_MENU = 0xFED1F078
};

// A command the controller was told to run: what its registers held when
// the go bit was written.
struct SpiCommand {
    uint8_t opcode;
    uint8_t type;
    uint32_t address;
    uint16_t control;
};

inline std::vector<SpiCommand> spiCommands(const std::vector<SimAccess>& trace)
{
    std::vector<SpiCommand> commands;
    SpiCommand registers = {};
    for (const SimAccess& a : trace) {
        if (a.kind != SimAccess::MEMORY || !a.write)
            continue;
        if (a.address == REG_OPCODE_MENU)
            registers.opcode = static_cast<uint8_t>(a.value);
        else if (a.address == REG_OPCODE_TYPE)
            registers.type = static_cast<uint8_t>(a.value);
        else if (a.address == REG_ADDRESS)
            registers.address = a.value;
        else if (a.address == REG_CONTROL && (a.value & 0x0002)) {
            registers.control = static_cast<uint16_t>(a.value);
            commands.push_back(registers);
        }
    }
    return commands;
}

// What the chip received since its command log was started, read-status polls folded.
inline std::vector<int> chipOpcodes()
{
    std::vector<int> opcodes;
    for (const ChipCommand& c : sys.commandLog())
        if (c.opcode != 0x05 || opcodes.empty() || opcodes.back() != 0x05)
            opcodes.push_back(c.opcode);
    return opcodes;
}

// ---- BIOS control register, PCI 0:31.0 offset 0xD8 ----

enum : uint32_t { BIOS_CONTROL_TRACE_ADDRESS = (31u << 3) << 8 | 0xD8 };

inline uint8_t biosControl()
{
    uint8_t value = 0;
    EXPECT_TRUE(SystemAccess::pci(0, 31, 0, 0xD8, &value, READ_BYTE));
    return value;
}

inline void setBiosControl(uint8_t value)
{
    EXPECT_TRUE(SystemAccess::pci(0, 31, 0, 0xD8, &value, WRITE_BYTE));
}

inline std::vector<uint32_t> biosControlWrites(const std::vector<SimAccess>& trace)
{
    std::vector<uint32_t> values;
    for (const SimAccess& a : trace)
        if (a.kind == SimAccess::PCI && a.write && a.address == BIOS_CONTROL_TRACE_ADDRESS)
            values.push_back(a.value);
    return values;
}

// A file that is closed when the test ends.
class OpenFile {
public:
    OpenFile(const std::string& path, const char* mode) : m_fp(fopen(path.c_str(), mode))
    {
        EXPECT_NE(m_fp, nullptr) << path;
    }
    ~OpenFile()
    {
        if (m_fp != nullptr)
            fclose(m_fp);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    FILE* get() const { return m_fp; }
    // Flushes what was written and closes the file.
    void close()
    {
        if (m_fp != nullptr)
            fclose(m_fp);
        m_fp = nullptr;
    }

private:
    FILE* m_fp;
};

#endif
