// The board around the chip: the BIOS window, the F segment, CMOS RAM, reset
// control, PCI configuration space, the files on disk, power cuts and the
// strictness towards accesses the model does not hold.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <tuple>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

#include "SimBoard.h"
#include "SpiDriver.h"

namespace {

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7) ^ (i >> 12));
    return bytes;
}

std::string readWindow(uint32_t address, uint32_t size)
{
    std::string bytes(size, '\0');
    EXPECT_TRUE(sys.ReadMemory(address, size, reinterpret_cast<uint8*>(&bytes[0])));
    return bytes;
}

TEST(Board, WindowShowsTheTopMegabyteOfEveryChip)
{
    for (const FlashChipModel& model : flashChipModels) {
        SCOPED_TRACE(model.name);
        SimBoardSetup setup;
        setup.chip = model.name;
        setup.image = pattern(model.size);
        SimBoard board(setup);
        const std::string top = setup.image.substr(model.size - 0x100000);
        EXPECT_TRUE(readWindow(0xFFF00000, 0x100000) == top);
        EXPECT_EQ(readWindow(0xFFFFFFFC, 4), top.substr(0xFFFFC));

        spi::unlockForWrites();
        ASSERT_TRUE(spi::eraseAndWait(model.size - 0x100000));
        EXPECT_TRUE(readWindow(0xFFF00000, 4096) == std::string(4096, '\xFF'));
        EXPECT_TRUE(board.flash().substr(0, model.size - 0x100000) == setup.image.substr(0, model.size - 0x100000));
    }
}

TEST(Board, BiosImagePutOnABiggerChipFillsItsTop)
{
    SimBoardSetup setup;
    setup.chip = "SST25VF016B";
    setup.image = pattern(0x100000);
    SimBoard board(setup);
    EXPECT_TRUE(board.flash() == std::string(0x100000, '\xFF') + setup.image);
}

TEST(Board, WindowAndFirmwareCannotBeWritten)
{
    SimBoard board;
    const std::string flash = board.flash();
    uint8_t zeros[16] = {};
    sys.WriteMemory(0xFFF00000, sizeof zeros, zeros);
    sys.WriteMemory(0x000F0000, 4, zeros);
    EXPECT_TRUE(board.flash() == flash);
    EXPECT_EQ(readWindow(0x000F0000, 9), "VARN 7316");
    EXPECT_EQ(board.counters().strayAccesses, 2u);
}

TEST(Board, FirmwareCarriesTheBoardIdentificationUnlessForeign)
{
    SimBoard normal;
    EXPECT_EQ(readWindow(0xF0000, 9), "VARN 7316");
    EXPECT_EQ(normal.firmware().size(), 0x10000u);
    SimBoardSetup setup;
    setup.foreign = true;
    SimBoard foreign(setup);
    EXPECT_NE(readWindow(0xF0000, 9), "VARN 7316");
}

TEST(Board, CmosRamIsReachedThroughIndexAndDataPorts)
{
    SimBoard board;
    const std::string before = board.cmos();
    EXPECT_TRUE(sys.WritePortByte(0x70, 0x80 | 0x20));   // bit 7 is the NMI mask, not index
    EXPECT_TRUE(sys.WritePortByte(0x71, static_cast<uint8>(before[0x20] ^ 0xFF)));
    EXPECT_EQ(uint8_t(board.cmos()[0x20]), uint8_t(before[0x20] ^ 0xFF));   // in the file at once
    EXPECT_EQ(board.counters().cmosBytesChanged, 1u);

    uint8 value = 0;
    EXPECT_TRUE(sys.ReadIndexedPortByte(0x70, value, 0x20));
    EXPECT_EQ(value, uint8_t(before[0x20] ^ 0xFF));

    sys.WriteIndexedPortByte(0x70, static_cast<uint8>(before[0x20]), 0x20);
    EXPECT_EQ(board.cmos(), before);
    EXPECT_EQ(board.counters().cmosBytesChanged, 0u);
    EXPECT_EQ(board.counters().strayAccesses, 0u);
}

// A failed read leaves the caller's value alone; writes and other reads go on.
TEST(Board, ReadFaultsFailOnlyTheReadsTheyName)
{
    SimBoardSetup setup;
    setup.faults = {"cmos-unreadable=0x20", "unreadable=0xFED1F028"};
    SimBoard board(setup);
    uint8 value = 0x5A;
    EXPECT_FALSE(sys.ReadIndexedPortByte(0x70, value, 0x80 | 0x20));
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(sys.WritePortByte(0x71, 0x33));
    EXPECT_EQ(board.cmos()[0x20], 0x33);
    EXPECT_TRUE(sys.ReadIndexedPortByte(0x70, value, 0x21));
    EXPECT_EQ(value, uint8_t(board.cmos()[0x21]));

    uint8 registers[4] = {};
    EXPECT_FALSE(sys.ReadMemory(0xFED1F028, 1, registers));
    EXPECT_FALSE(sys.ReadMemory(0xFED1F024, 8, registers));
    EXPECT_TRUE(sys.ReadMemory(0xFED1F020, 2, registers));
    EXPECT_TRUE(sys.ReadMemory(0xFED1F029, 1, registers));
    EXPECT_EQ(board.counters().strayAccesses, 0u);
}

TEST(Board, RestartRequestsAreRecordedNeverCarriedOut)
{
    SimBoard board;
    sys.WritePortByte(0xCF9, 0x00);
    EXPECT_EQ(board.counters().restartRequests, 0u);
    sys.WritePortByte(0xCF9, 0x0F);
    EXPECT_EQ(board.counters().restartRequests, 1u);
    EXPECT_TRUE(sys.shutdown(VARN_REBOOT));
    EXPECT_EQ(board.counters().restartRequests, 2u);
    EXPECT_EQ(board.restartRequests(), 2u);
    board.powerCycle();
    EXPECT_EQ(board.restartRequests(), 2u);   // the board keeps the count across runs
}

TEST(Board, PciFunctionsIdentifyThemselves)
{
    SimBoard board;
    struct Case {
        uint8_t bus, devFunc;
        uint32_t ids, classCode;   // offsets 0x00 and 0x08 (revision 0)
    };
    const Case cases[] = {
        {0, 0x00, 0x41158086, 0x06000000},
        {0, 0xF8, 0x81868086, 0x06010000},
        {0, 0x08, 0xFFFFFFFF, 0xFFFFFFFF},
        {1, 0xF8, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        PCI_DEVICE_INFO info = {};
        info.Bus = c.bus;
        info.DevFunc = c.devFunc;
        uint32 ids = 0, classCode = 0;
        EXPECT_TRUE(sys.ReadPCIConfigurationSpace(info, 0x00, reinterpret_cast<uint8*>(&ids), 4));
        EXPECT_TRUE(sys.ReadPCIConfigurationSpace(info, 0x08, reinterpret_cast<uint8*>(&classCode), 4));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(classCode, c.classCode);
    }
    EXPECT_EQ(board.counters().strayAccesses, 0u);   // an absent function is an answer, not a stray
}

TEST(Board, BiosControlKeepsItsBitsAndLockEnableStaysSet)
{
    SimBoard board;
    EXPECT_EQ(spi::biosControl(), 0x00);
    spi::setBiosControl(0xA1);
    EXPECT_EQ(spi::biosControl(), 0xA1);
    spi::setBiosControl(0x02);
    spi::setBiosControl(0x00);
    EXPECT_EQ(spi::biosControl(), 0x02);
    board.powerCycle();
    EXPECT_EQ(spi::biosControl(), 0x00);
}

// CMOS writes that do not stick, PCI reads that fail, a refused restart.
TEST(Board, CmosPciAndRestartFaults)
{
    SimBoardSetup setup;
    setup.faults = {"cmos-readonly"};
    SimBoard board(setup);
    const std::string before = board.cmos();
    EXPECT_TRUE(sys.WriteIndexedPortByte(0x70, static_cast<uint8>(before[0x20] ^ 0xFF), 0x20));
    EXPECT_EQ(board.cmos(), before);

    board.powerCycle({"pci-read-fails=2", "no-restart"});
    EXPECT_EQ(spi::biosControl(), 0x00);
    uint8 control = 0;
    EXPECT_FALSE(sys.ReadPCIConfigurationSpace(spi::lpcBridge(), 0xD8, &control, 1));
    spi::setBiosControl(0x01);   // writes still go through
    EXPECT_FALSE(sys.shutdown(VARN_REBOOT));
    EXPECT_EQ(board.counters().restartRequests, 0u);
    EXPECT_EQ(board.counters().strayAccesses, 0u);
}

TEST(Board, AccessesOutsideTheModelFailAndAreCounted)
{
    SimBoard board;
    uint8 bytes[8] = {};
    PCI_DEVICE_INFO lpc = spi::lpcBridge();
    PCI_DEVICE_INFO host = {};
    struct Case {
        const char* what;
        std::function<bool()> access;
        bool result;
    };
    const Case cases[] = {
        {"memory below the F segment", [&] { return sys.ReadMemory(0x000EFFFF, 2, bytes); }, false},
        {"ordinary memory", [&] { return sys.WriteMemory(0x00100000, 4, bytes); }, false},
        {"gap in the SPI registers", [&] { return sys.ReadMemory(0xFED1F068, 4, bytes); }, false},
        {"SPI register beyond the block", [&] { return sys.ReadMemory(0xFED1F08C, 1, bytes); }, false},
        {"SPI register at an odd width", [&] { return sys.ReadMemory(0xFED1F024, 3, bytes); }, false},
        {"SPI access across two registers", [&] { return sys.ReadMemory(0xFED1F066, 4, bytes); }, false},
        {"past the top of the address space", [&] { return sys.ReadMemory(0xFFFFFFFE, 4, bytes); }, false},
        {"unknown port", [&] { return sys.WritePortByte(0x80, 0x55); }, true},
        {"PCI beyond 256 bytes", [&] { return sys.ReadPCIConfigurationSpace(lpc, 0xFE, bytes, 4); }, false},
        {"PCI register the model does not hold", [&] { return sys.WritePCIConfigurationSpace(lpc, 0x10, bytes, 1); }, false},
        {"BIOS control on the host bridge", [&] { return sys.WritePCIConfigurationSpace(host, 0xD8, bytes, 1); }, false},
        {"read of a PCI register the model does not hold", [&] { return sys.ReadPCIConfigurationSpace(host, 0x10, bytes, 4); }, false},
        {"read past the identification bytes", [&] { return sys.ReadPCIConfigurationSpace(lpc, 0x08, bytes, 8); }, false},
        {"read of BIOS control on the host bridge", [&] { return sys.ReadPCIConfigurationSpace(host, 0xD8, bytes, 1); }, false},
        {"BIOS control is one byte: wider read", [&] { return sys.ReadPCIConfigurationSpace(lpc, 0xD8, bytes, 4); }, false},
        {"BIOS control is one byte: wider write", [&] { return sys.WritePCIConfigurationSpace(lpc, 0xD8, bytes, 2); }, false},
        {"byte after BIOS control", [&] { return sys.ReadPCIConfigurationSpace(lpc, 0xDA, bytes, 1); }, false},
        {"identification bytes are read only", [&] { return sys.WritePCIConfigurationSpace(host, 0x04, bytes, 2); }, false},
    };
    uint64_t stray = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.access(), c.result) << c.what;
        EXPECT_EQ(board.counters().strayAccesses, ++stray) << c.what;
    }

    for (uint16 port : {0x80, 0x70}) {   // the CMOS index port cannot be read
        uint8 value = 0;
        EXPECT_TRUE(sys.ReadPortByte(port, value));
        EXPECT_EQ(value, 0xFF);
        EXPECT_EQ(board.counters().strayAccesses, ++stray);
    }
}

TEST(Board, NothingAnswersWhileTheBoardIsDown)
{
    SimBoard board;
    sys.CloseConsole();
    uint8 byte = 0;
    EXPECT_FALSE(sys.ReadMemory(0xF0000, 1, &byte));
    EXPECT_FALSE(sys.IsHardwareAvailable(CSystem::HRDW_MEMORY));
}

TEST(Board, BoardThatCannotBeOpenedDoesNotComeUp)
{
    TempDir dir;
    writeFile(dir.file("flash.bin"), std::string(1000, '\xFF'));
    writeFile(dir.file("cmos.bin"), std::string(128, '\0'));
    writeFile(dir.file("firmware.bin"), std::string(0x10000, '\0'));
    sys.CloseConsole();
    sys.setBoard(dir.path());
    sys.setFaults(SimFaults());
    EXPECT_FALSE(sys.InitializeConsole());
    EXPECT_FALSE(sys.IsHardwareAvailable(CSystem::HRDW_PCI));
}

// A window read also costs its read command on the SPI bus: opcode, three
// address bytes and the bytes read, 400 ns each at 20 MHz.
TEST(Board, EveryAccessAdvancesTheClockAndWindowReadsTheirWireTime)
{
    SimBoard board;
    std::vector<uint8> bytes(4096);
    struct Case {
        const char* what;
        std::function<void()> access;
        SimNanos cost;
    };
    const Case cases[] = {
        {"CMOS port", [&] { sys.ReadPortByte(0x71, bytes[0]); }, 1000},
        {"SPI register", [&] { sys.ReadMemory(0xFED1F020, 2, bytes.data()); }, 1000},
        {"F segment", [&] { sys.ReadMemory(0xF0000, 4096, bytes.data()); }, 1000},
        {"window byte", [&] { sys.ReadMemory(0xFFF00000, 1, bytes.data()); }, 1000 + 5 * 400},
        // An uncached copy: 1,024 dword loads, each a read command of its own.
        {"window sector", [&] { sys.ReadMemory(0xFFF00000, 4096, bytes.data()); }, 1024 * (1000 + 8 * 400)},
    };
    for (const Case& c : cases) {
        SimNanos before = board.counters().time;
        c.access();
        EXPECT_EQ(board.counters().time - before, c.cost) << c.what;
    }
}

// The chipset's read of the window is a command the busy chip ignores.
TEST(Board, WindowReadsAllOnesWhileTheChipIsBusy)
{
    SimBoard board;
    const std::string window = board.window();
    spi::unlockForWrites();
    spi::writeEnable();
    spi::eraseSector(0x00000);
    EXPECT_TRUE(readWindow(0xFFF10000, 16) == std::string(16, '\xFF'));
    ASSERT_GT(spi::waitWhileBusy(), 0);
    EXPECT_TRUE(readWindow(0xFFF10000, 16) == window.substr(0x10000, 16));
}

// Erases the first sector and programs its first `count` bytes with 0..count-1;
// returns the SPI cycle count after each byte.
std::vector<uint64_t> programFirstBytes(const SimBoard& board, int count)
{
    std::vector<uint64_t> cycles;
    spi::unlockForWrites();
    spi::eraseAndWait(0);
    for (int i = 0; i < count; ++i) {
        spi::programAndWait(uint32_t(i), uint8_t(i));
        const SimCounters& c = board.counters();
        cycles.push_back(c.spiCycleTotal() + c.blockedCycles + c.hungCycles);
    }
    return cycles;
}

TEST(Board, PowerCutLeavesTheFilesAsFarAsTheRunGot)
{
    const int bytes = 100, cutAfter = 49;
    uint64_t cutCycles = 0;
    {
        SimBoard rehearsal;
        cutCycles = programFirstBytes(rehearsal, bytes)[cutAfter];
    }
    SimBoard board;
    const std::string before = board.flash();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        board.powerCycle({"power-cut=" + std::to_string(cutCycles)});
        programFirstBytes(board, bytes);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    std::string expected = before;
    for (int i = 0; i < 4096; ++i)
        expected[i] = static_cast<char>(i <= cutAfter ? i : 0xFF);
    EXPECT_TRUE(board.flash() == expected);
}

// The cycle count at which the erase of sector 0 was sent, and at which the
// chip was seen ready again.
std::pair<uint64_t, uint64_t> eraseCycles(const SimBoard& board)
{
    const auto cycles = [&board] {
        return board.counters().spiCycleTotal();
    };
    spi::unlockForWrites();
    spi::writeEnable();
    spi::eraseSector(0);
    const uint64_t sent = cycles();
    spi::waitWhileBusy();
    return {sent, cycles()};
}

// Bits that read 1 now and read 0 before.
uint64_t bitsSet(const std::string& before, const std::string& now)
{
    uint64_t count = 0;
    for (size_t i = 0; i < before.size(); ++i)
        count += __builtin_popcount(uint8_t(now[i]) & ~uint8_t(before[i]));
    return count;
}

// Bytes that read neither as before nor as erased: some of their bits are.
uint64_t bytesPartlyErased(const std::string& before, const std::string& now)
{
    uint64_t count = 0;
    for (size_t i = 0; i < before.size(); ++i)
        count += now[i] != before[i] && now[i] != '\xFF';
    return count;
}

// An erase takes its time: cut short, it has turned some of its sector's
// 0-bits into 1s and not yet the others, and every 1 stays a 1. Each bit
// has its own moment, so a byte can be caught half way. The bits erased by
// a later cut include those of an earlier one.
TEST(Board, PowerCutDuringAnEraseLeavesItsSectorPartlyErased)
{
    SimBoardSetup setup;
    setup.image = pattern(0x100000);
    uint64_t sent = 0, ready = 0;
    {
        SimBoard rehearsal(setup);
        std::tie(sent, ready) = eraseCycles(rehearsal);
    }
    const std::string before = setup.image.substr(0, 4096);
    const uint64_t zeros = bitsSet(before, std::string(4096, '\xFF'));
    std::string previous = before;
    for (int quarter = 0; quarter <= 4; ++quarter) {
        SCOPED_TRACE(std::to_string(quarter) + " quarters of the erase time");
        SimBoard board(setup);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            board.powerCycle({"power-cut=" + std::to_string(sent + (ready - sent) * quarter / 4)});
            eraseCycles(board);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string flash = board.flash();
        const std::string sector = flash.substr(0, 4096);
        EXPECT_EQ(bitsSet(sector, before), 0u);      // no 1 became a 0
        EXPECT_EQ(bitsSet(sector, previous), 0u);    // what was erased stays erased
        const uint64_t erased = bitsSet(before, sector);
        if (quarter == 0) {
            EXPECT_EQ(erased, 0u);
        } else if (quarter < 4) {
            EXPECT_GT(erased, zeros * (quarter - 1) / 4 + zeros / 8);
            EXPECT_LT(erased, zeros * (quarter + 1) / 4 - zeros / 8);
            EXPECT_GT(bytesPartlyErased(before, sector), 4096u / 4);
        } else {
            EXPECT_EQ(erased, zeros);
        }
        EXPECT_TRUE(flash.substr(4096) == setup.image.substr(4096));
        previous = sector;
    }
}

// The chip of a new board has no erase under way, whatever the board before
// it was doing: a cut before its first erase leaves its flash as it was.
TEST(Board, PowerCutOnANewBoardBeforeAnyEraseChangesNothing)
{
    uint64_t sent = 0;
    {
        SimBoard previous;
        sent = eraseCycles(previous).first;
    }
    SimBoardSetup setup;
    setup.image = pattern(0x100000);
    SimBoard board(setup);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        board.powerCycle({"power-cut=" + std::to_string(sent - 1)});
        eraseCycles(board);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(board.flash() == setup.image);
}

// A block erase cut short leaves each of its 16 sectors partly erased, the
// way a 4 KB erase does its one sector; the next block keeps its bytes.
TEST(Board, PowerCutDuringABlockEraseLeavesItsSixteenSectorsPartlyErased)
{
    SimBoardSetup setup;
    setup.image = pattern(0x100000);
    SimBoard board(setup);
    uint64_t sent = 0, ready = 0;
    {
        SimBoard rehearsal(setup);
        spi::unlockForWrites();
        spi::writeEnable();
        spi::command(0xD8, spi::WRITE_ADDRESS, 0x10000);
        sent = rehearsal.counters().spiCycleTotal();
        spi::waitWhileBusy();
        ready = rehearsal.counters().spiCycleTotal();
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        board.powerCycle({"power-cut=" + std::to_string((sent + ready) / 2)});
        spi::unlockForWrites();
        spi::writeEnable();
        spi::command(0xD8, spi::WRITE_ADDRESS, 0x10000);
        spi::waitWhileBusy();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string flash = board.flash();
    for (uint32_t sector = 0x10000; sector < 0x20000; sector += 0x1000) {
        SCOPED_TRACE(sector);
        const std::string was = setup.image.substr(sector, 0x1000);
        const std::string now = flash.substr(sector, 0x1000);
        EXPECT_EQ(bitsSet(now, was), 0u);   // no 1 became a 0
        const uint64_t zeros = bitsSet(was, std::string(0x1000, '\xFF'));
        const uint64_t erased = bitsSet(was, now);
        EXPECT_GT(erased, zeros / 4);
        EXPECT_LT(erased, zeros * 3 / 4);
    }
    EXPECT_TRUE(flash.substr(0x20000) == setup.image.substr(0x20000));
    EXPECT_TRUE(flash.substr(0, 0x10000) == setup.image.substr(0, 0x10000));
}

} // namespace
