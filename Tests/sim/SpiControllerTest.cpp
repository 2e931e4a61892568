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

// Atomic cycle sequences, prefix select and SMI enable are not modelled: such
// a cycle still runs as a plain one, and counts as stray.
TEST(SpiController, CycleWithUnmodelledControlBitsIsStray)
{
    SimBoard board;
    spi::write8(spi::MENU, 0x9F);
    spi::write8(spi::TYPES, spi::READ);
    uint64_t stray = 0;
    for (uint16_t bit : {0x0001, 0x0004, 0x0008, 0x0004 | 0x0008, 0x0080, 0x8000}) {
        spi::write8(spi::STATUS, 0x0C);
        spi::write16(spi::CONTROL, uint16_t(0x4202 | bit));
        EXPECT_EQ(spi::read8(spi::STATUS), 0x04) << bit;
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
    EXPECT_FALSE(trace[5].write);
    EXPECT_EQ(trace[5].value, 0x04u);   // cycle done
}

TEST(SpiController, CycleCostsItsWireTimeAt20MHz)
{
    SimBoard board;
    spi::write8(spi::MENU, 0x9F);
    spi::write8(spi::TYPES, spi::READ);
    SimNanos before = board.counters().time;
    spi::write16(spi::CONTROL, 0x4202);             // opcode and three bytes: 32 bits
    EXPECT_EQ(board.counters().time - before, 1000u + 1600u);
}

} // namespace
