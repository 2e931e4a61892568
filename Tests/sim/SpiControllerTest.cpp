// The SPI controller's software sequencing registers.
#include <gtest/gtest.h>

#include "SimBoard.h"
#include "SpiDriver.h"

namespace {

TEST(SpiController, WriteCycleIsBlockedWhileBiosWritesAreDisabled)
{
    SimBoard board;
    const std::string before = board.flash();
    ASSERT_EQ(spi::biosControl() & 1, 0);

    EXPECT_TRUE(spi::writeEnable().done);   // a read-type cycle: not blocked
    struct Case {
        uint8_t opcode;
        spi::CycleType type;
        std::vector<uint8_t> data;
    };
    const Case writes[] = {{0x01, spi::WRITE, {0x00}}, {0x20, spi::WRITE_ADDRESS, {}}, {0x02, spi::WRITE_ADDRESS, {0x00}}};
    for (const Case& c : writes) {
        spi::Result r = spi::command(c.opcode, c.type, 0x1000, c.data);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.blocked);
    }
    EXPECT_EQ(spi::readStatus(), 0x3E);   // still protected, WEL still set: nothing arrived
    EXPECT_TRUE(board.flash() == before);
    EXPECT_EQ(board.counters().blockedCycles, 3u);
    EXPECT_EQ(board.counters().spiCycles[0x01] + board.counters().spiCycles[0x20] + board.counters().spiCycles[0x02], 0u);
}

TEST(SpiController, LockedBoardKeepsBiosWritesDisabled)
{
    SimBoardSetup setup;
    setup.faults = {"locked"};
    SimBoard board(setup);
    spi::setBiosControl(0x01);
    EXPECT_EQ(spi::biosControl() & 1, 0);
    spi::setBiosControl(0x00);
    EXPECT_EQ(board.counters().refusedWriteEnables, 1u);
    spi::writeEnable();
    EXPECT_TRUE(spi::writeStatus(0x00).blocked);
}

TEST(SpiController, DoneAndBlockedClearWhenOneIsWritten)
{
    SimBoard board;
    spi::write8(spi::MENU, 0x01);
    spi::write8(spi::TYPES, spi::WRITE);
    spi::write16(spi::CONTROL, 0x0002);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x0C);
    spi::write8(spi::STATUS, 0x04);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x08);
    spi::write8(spi::STATUS, 0x08);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x00);
}

// The hang wins over a refusal: a blocked write cycle does not finish either.
TEST(SpiController, HungControllerNeverFinishesACycle)
{
    SimBoardSetup setup;
    setup.faults = {"spi-hang"};
    SimBoard board(setup);
    ASSERT_EQ(spi::biosControl() & 1, 0);
    const spi::Result cycles[] = {spi::command(0x9F, spi::READ, 0, {}, 3), spi::writeStatus(0x00)};
    for (const spi::Result& r : cycles) {
        EXPECT_FALSE(r.done);
        EXPECT_FALSE(r.blocked);
    }
    EXPECT_EQ(board.counters().spiCycleTotal(), 0u);
    EXPECT_EQ(board.counters().blockedCycles, 0u);
    EXPECT_EQ(board.counters().hungCycles, 2u);
}

// Status until cycle done, at most `limit` reads; the last value read.
uint16_t pollDone(int limit = 100)
{
    uint16_t status = 0;
    for (int reads = 0; reads < limit && !(status & 0x04); ++reads) {
        uint8_t bytes[2] = {};
        sys.ReadMemory(spi::STATUS, 2, bytes);
        status = uint16_t(bytes[0] | bytes[1] << 8);
    }
    return status;
}

// SMI on completion and the reserved bits are not modelled: such a cycle
// still runs as a plain one, and counts as stray.
TEST(SpiController, CycleWithUnmodelledControlBitsIsStray)
{
    SimBoard board;
    spi::write8(spi::MENU, 0x9F);
    spi::write8(spi::TYPES, spi::READ);
    uint64_t stray = 0;
    for (uint16_t bit : {0x0001, 0x0080, 0x8000}) {
        spi::write8(spi::STATUS, 0x0C);
        spi::write16(spi::CONTROL, uint16_t(0x4202 | bit));
        EXPECT_EQ(pollDone(), 0x04) << bit;
        EXPECT_EQ(board.counters().strayAccesses, ++stray) << bit;
    }
    EXPECT_EQ(board.counters().spiCycles[0x9F], stray);
}

TEST(SpiController, CycleTakesOpcodeAndTypeFromTheSelectedMenuEntry)
{
    SimBoard board;
    spi::write8(spi::MENU + 3, 0x90);
    spi::write16(spi::TYPES, spi::READ_ADDRESS << 6);   // entry 3: read with address
    spi::write32(spi::ADDRESS, 0);
    spi::write16(spi::CONTROL, 0x4000 | (1 << 8) | (3 << 4) | 0x0002);
    EXPECT_EQ(spi::read32(spi::DATA) & 0xFFFF, 0x8EBFu);
    EXPECT_EQ(board.counters().spiCycles[0x90], 1u);
}

TEST(SpiController, CycleMovesAtMostSixtyFourDataBytes)
{
    SimBoard board;
    spi::Result r = spi::command(0x03, spi::READ_ADDRESS, 0xC0000, {}, 64);
    EXPECT_EQ(std::string(r.in.begin(), r.in.end()), board.window().substr(0xC0000, 64));
}

TEST(SpiController, TraceShowsTheExactRegisterWrites)
{
    SimBoard board;
    sys.setTrace(true);
    spi::command(0x9F, spi::READ, 0, {}, 3);
    const std::vector<SimAccess>& trace = board.trace();
    ASSERT_GE(trace.size(), 6u);
    struct Expected {
        uint32_t address, width, value;
    };
    const Expected writes[] = {{0xFED1F020, 1, 0x0C}, {0xFED1F078, 1, 0x9F}, {0xFED1F076, 1, 0x00},
                               {0xFED1F024, 4, 0x00}, {0xFED1F022, 2, 0x4202}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(trace[i].kind, SimAccess::MEMORY);
        EXPECT_TRUE(trace[i].write);
        EXPECT_EQ(trace[i].address, writes[i].address);
        EXPECT_EQ(trace[i].width, writes[i].width);
        EXPECT_EQ(trace[i].value, writes[i].value);
    }
    // In progress while the four bytes are on the wire, then done.
    for (size_t i = 5; i < trace.size(); ++i) {
        EXPECT_FALSE(trace[i].write && trace[i].address == 0xFED1F020 && i + 1 < trace.size() && trace[i].value != 0x0C);
        if (!trace[i].write && trace[i].address == 0xFED1F020 && trace[i].value != 0x01) {
            EXPECT_EQ(trace[i].value, 0x04u);
            break;
        }
    }
}

// Opcode and three bytes, 32 bits at 20 MHz: 1.6 us. A read 1 us after
// the go bit finds the cycle in progress, one 1 us later finds it done.
TEST(SpiController, CycleTakesItsWireTimeAt20MHz)
{
    SimBoard board;
    spi::write8(spi::MENU, 0x9F);
    spi::write8(spi::TYPES, spi::READ);
    spi::write16(spi::CONTROL, 0x4202);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x01);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x04);
}

// ---- the atomic sequence ----

struct AtomicBoard {
    AtomicBoard(const std::string& firmware = "", const std::vector<std::string>& faults = {})
        : board([&] {
              SimBoardSetup setup;
              setup.spiFirmware = firmware;
              setup.faults = faults;
              return setup;
          }())
    {
        if (firmware.empty()) {
            spi::write16(spi::PREFIX, 0x5006);
            spi::write16(spi::TYPES, 0x3 | 0x3 << 2 | 0x1 << 4);   // 02h, 20h with address; 01h without
            spi::write32(spi::MENU, 0x00012002);
        }
        spi::setBiosControl(0x01);
    }
    // Control word: menu entry, prefix 0 or 1, atomic, data bytes.
    uint16_t go(int entry, int prefix, uint32_t address, int dataBytes)
    {
        spi::write8(spi::STATUS, 0x0C);
        spi::write32(spi::ADDRESS, address);
        uint16_t control = uint16_t(0x0002 | 0x0004 | (prefix << 3) | (entry << 4));
        if (dataBytes != 0)
            control = uint16_t(control | 0x4000 | ((dataBytes - 1) << 8));
        spi::write16(spi::CONTROL, control);
        return control;
    }
    std::vector<int> chipOpcodes() const
    {
        std::vector<int> opcodes;
        for (const ChipCommand& c : sys.commandLog())
            if (c.opcode != 0x05 || opcodes.empty() || opcodes.back() != 0x05)
                opcodes.push_back(c.opcode);
        return opcodes;
    }
    SimBoard board;
};

// Prefix, command, then the chip's status until it is ready; done only then.
TEST(SpiControllerAtomic, SendsPrefixCommandAndStatusReadsUntilTheChipIsReady)
{
    AtomicBoard b;
    sys.setCommandLog(true);
    spi::write8(spi::DATA, 0x00);
    b.go(2, 1, 0, 1);                           // enable write status, write status 00h
    EXPECT_EQ(pollDone() & 0x0C, 0x04);
    b.go(1, 0, 0x1000, 0);                       // write enable, 4 KB erase
    const SimNanos start = b.board.counters().time;
    const uint16_t status = pollDone(30000);
    EXPECT_EQ(status & 0x0D, 0x04) << "done, not blocked, no longer in progress";
    EXPECT_GE(b.board.counters().time - start, SimNanos(SECTOR_ERASE_NS)) << "the erase time passed first";
    EXPECT_EQ(b.chipOpcodes(), (std::vector<int>{0x50, 0x01, 0x05, 0x06, 0x20, 0x05}));
    EXPECT_EQ(b.board.flash().substr(0x1000, 4096), std::string(4096, '\xFF'));
    EXPECT_EQ(b.board.counters().hostStatusCommands, 0u);
}

// A go written while a sequence runs is refused: nothing is sent.
TEST(SpiControllerAtomic, ACommandWhileACycleRunsIsBlocked)
{
    AtomicBoard b;
    spi::write8(spi::DATA, 0x00);
    b.go(2, 1, 0, 1);
    pollDone();
    b.go(1, 0, 0x1000, 0);   // 18 ms of erase
    sys.setCommandLog(true);
    b.go(0, 0, 0x2000, 1);
    EXPECT_EQ(spi::read8(spi::STATUS) & 0x0D, 0x0D) << "in progress, done and blocked";
    EXPECT_TRUE(sys.commandLog().empty());
    EXPECT_EQ(b.board.counters().blockedCycles, 1u);
}

TEST(SpiControllerAtomic, WriteProtectionBlocksTheWholeSequence)
{
    AtomicBoard b;
    spi::setBiosControl(0x00);
    sys.setCommandLog(true);
    b.go(1, 0, 0x1000, 0);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x0C);
    EXPECT_TRUE(sys.commandLog().empty());
}

// Range 0 protects 0FE000-0FFFFF: an erase there is blocked, one below is not.
TEST(SpiControllerAtomic, AProtectedRangeBlocksWriteCommandsWithAnAddressInIt)
{
    AtomicBoard b("prefix=06:50,menu=02/3:20/3:01/1:05/0,range=0FE000-0FFFFF");
    EXPECT_EQ(spi::read32(0xFED1F080), 0x800FF0FEu);
    sys.setCommandLog(true);
    b.go(1, 0, 0x0FF000, 0);
    EXPECT_EQ(spi::read8(spi::STATUS), 0x0C);
    EXPECT_TRUE(sys.commandLog().empty());
    b.go(1, 0, 0x0FD000, 0);
    EXPECT_EQ(pollDone() & 0x08, 0);
    EXPECT_EQ(b.chipOpcodes(), (std::vector<int>{0x06, 0x20, 0x05}));
}

// Each range register protects [base, limit], limit included. The E6xx data
// sheet checks the opcode type and "the address of the requested command",
// "only the initial address": a write without address cycle (a status
// write, an AAI word after the first) is checked by the address register.
TEST(SpiControllerAtomic, EveryRangeRegisterBlocksWritesUpToItsLastByteAddressCycleOrNot)
{
    const std::string tested = "010000-01FFFF";
    const std::vector<std::string> others = {"0F0000-0F0FFF", "0E0000-0E0FFF"};
    for (size_t slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE("range register " + std::to_string(slot));
        std::vector<std::string> ranges = others;
        ranges.insert(ranges.begin() + static_cast<long>(slot), tested);
        AtomicBoard b("prefix=06:50,menu=02/3:20/3:01/1:05/0,range=" + ranges[0] + ",range=" + ranges[1] +
                      ",range=" + ranges[2]);
        const struct {
            const char* what;
            int entry, prefix;
            uint32_t address;
            bool blocked;
        } cases[] = {
            {"program at the first byte", 0, 0, 0x010000, true},
            {"program at the last byte", 0, 0, 0x01FFFF, true},
            {"program past the last byte", 0, 0, 0x020000, false},
            {"program before the first byte", 0, 0, 0x00FFFF, false},
            {"status write, address register inside", 2, 1, 0x01F000, true},
            {"status write, address register outside", 2, 1, 0x020000, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            spi::write8(spi::DATA, 0x00);
            b.go(c.entry, c.prefix, c.address, 1);
            EXPECT_EQ((pollDone(30000) & 0x08) != 0, c.blocked);
        }
    }
}

// Once locked down, prefixes, types, menu and ranges keep what the firmware left.
TEST(SpiControllerAtomic, LockDownKeepsTheFirmwaresConfiguration)
{
    AtomicBoard b("typical,range=0FE000-0FFFFF");
    uint8_t bytes[2] = {};
    sys.ReadMemory(spi::STATUS, 2, bytes);
    EXPECT_EQ(bytes[1] & 0x80, 0x80);
    spi::write16(spi::PREFIX, 0x0000);
    spi::write16(spi::TYPES, 0x0000);
    spi::write32(spi::MENU, 0x00000000);
    spi::write32(0xFED1F080, 0);
    uint8_t prefixes[2] = {};
    sys.ReadMemory(spi::PREFIX, 2, prefixes);
    EXPECT_EQ(prefixes[0] | prefixes[1] << 8, 0x5006);
    EXPECT_EQ(spi::read32(spi::MENU), 0x05200302u);
    EXPECT_EQ(spi::read32(0xFED1F080), 0x800FF0FEu);
    spi::write8(spi::STATUS + 1, 0x00);
    sys.ReadMemory(spi::STATUS, 2, bytes);
    EXPECT_EQ(bytes[1] & 0x80, 0x80) << "lock-down holds until power-up";
}

TEST(SpiControllerAtomic, ABusyChipKeepsTheSequenceRunning)
{
    AtomicBoard b("", {"busy"});
    spi::write8(spi::DATA, 0x00);
    b.go(2, 1, 0, 1);
    pollDone();
    b.go(1, 0, 0x1000, 0);
    EXPECT_EQ(pollDone() & 0x05, 0x01);
}

TEST(SpiFirmwareSetupText, IsParsedOrRefusedWithItsUsage)
{
    SpiFirmwareSetup setup;
    std::string error;
    EXPECT_TRUE(parseSpiFirmwareSetup("typical", setup, error));
    EXPECT_TRUE(setup.lockDown);
    EXPECT_EQ(setup.prefixes, 0x5006);
    EXPECT_EQ(setup.menu[7], 0xC7);
    EXPECT_EQ(setup.types, 0x643B);
    for (const char* bad : {"lock", "prefix=06:50:04", "menu=02/4", "range=0FE001-0FFFFF", "range=0FF000-0FE000",
                            "typical=1", "range=0-FFF,range=0-FFF,range=0-FFF,range=0-FFF"}) {
        EXPECT_FALSE(parseSpiFirmwareSetup(bad, setup, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
