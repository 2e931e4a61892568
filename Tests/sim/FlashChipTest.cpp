// The SST25VF chips as their data sheets describe them, driven through the
// SPI controller's registers.
#include <gtest/gtest.h>

#include "SimBoard.h"
#include "SpiDriver.h"

namespace {

using spi::CycleType;

struct ChipIds {
    const char* chip;
    uint8_t device;
};

const ChipIds chipIds[] = {{"SST25VF080B", 0x8E}, {"SST25VF016B", 0x41}, {"SST25VF032B", 0x4A}};

TEST(FlashChip, AnswersJedecAndReadIdForEveryModel)
{
    for (const ChipIds& c : chipIds) {
        SCOPED_TRACE(c.chip);
        SimBoardSetup setup;
        setup.chip = c.chip;
        SimBoard board(setup);
        const std::vector<uint8_t> jedec = {0xBF, 0x25, c.device, 0xBF, 0x25};
        EXPECT_EQ(spi::command(0x9F, spi::READ, 0, {}, 5).in, jedec);
        for (uint8_t opcode : {0x90, 0xAB}) {
            EXPECT_EQ(spi::command(opcode, spi::READ_ADDRESS, 0, {}, 4).in,
                      (std::vector<uint8_t>{0xBF, c.device, 0xBF, c.device}));
            EXPECT_EQ(spi::command(opcode, spi::READ_ADDRESS, 1, {}, 2).in,
                      (std::vector<uint8_t>{c.device, 0xBF}));
            // Without an address cycle the chip is still taking its address.
            EXPECT_EQ(spi::command(opcode, spi::READ, 0, {}, 3).in, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
        }
        EXPECT_EQ(board.counters().strayAccesses, 0u);
    }
}

TEST(FlashChip, IdReadLeavesTheDataRegisterBeyondItsBytes)
{
    SimBoard board;
    spi::write32(spi::DATA, 0x77665544);
    spi::command(0x9F, spi::READ, 0, {}, 3);
    EXPECT_EQ(spi::read32(spi::DATA), 0x778E25BFu);
}

TEST(FlashChip, WithNoChipEveryIdReadAnswersFF)
{
    SimBoardSetup setup;
    setup.faults = {"no-chip"};
    SimBoard board(setup);
    EXPECT_EQ(spi::command(0x9F, spi::READ, 0, {}, 3).in, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(spi::command(0x90, spi::READ_ADDRESS, 0, {}, 2).in, (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(FlashChip, ComesUpProtectedAtEveryPowerUp)
{
    SimBoard board;
    const std::string before = board.window();
    EXPECT_EQ(spi::readStatus(), 0x3C);   // BP0..BP3 set, WEL and BUSY clear

    spi::setBiosControl(1);
    EXPECT_TRUE(spi::eraseAndWait(0x00000));
    EXPECT_TRUE(board.window() == before);
    EXPECT_EQ(board.counters().sectorsErased, 0u);

    spi::writeEnable();
    spi::writeStatus(0x00);
    EXPECT_EQ(spi::readStatus(), 0x00);
    EXPECT_TRUE(spi::eraseAndWait(0x00000));
    EXPECT_TRUE(board.window().substr(0, 4096) == std::string(4096, '\xFF'));

    board.powerCycle();
    EXPECT_EQ(spi::readStatus(), 0x3C);
    EXPECT_EQ(spi::biosControl() & 1, 0);
}

TEST(FlashChip, WriteStatusNeedsWriteEnableOrADirectlyPrecedingEnableWriteStatus)
{
    SimBoard board;
    spi::setBiosControl(1);
    spi::writeStatus(0x00);
    EXPECT_EQ(spi::readStatus(), 0x3C);

    spi::command(0x50, spi::READ, 0);
    spi::writeStatus(0x00);
    EXPECT_EQ(spi::readStatus(), 0x00);

    spi::command(0x50, spi::READ, 0);
    spi::readStatus();
    spi::writeStatus(0x9C);
    EXPECT_EQ(spi::readStatus(), 0x00);

    spi::writeEnable();
    spi::writeStatus(0x9C);   // BPL and BP bits from the data byte; WEL cleared
    EXPECT_EQ(spi::readStatus(), 0x9C);
}

TEST(FlashChip, WriteEnableLatchIsClearedByDisableEraseAndProgram)
{
    SimBoard board;
    spi::unlockForWrites();
    spi::writeEnable();
    EXPECT_EQ(spi::readStatus() & 0x02, 0x02);
    spi::writeDisable();
    EXPECT_EQ(spi::readStatus() & 0x02, 0);

    EXPECT_TRUE(spi::eraseAndWait(0x1000));
    EXPECT_EQ(spi::readStatus() & 0x02, 0);
    EXPECT_TRUE(spi::programAndWait(0x1000, 0x12));
    EXPECT_EQ(spi::readStatus() & 0x02, 0);
}

TEST(FlashChip, EraseNeedsWriteEnable)
{
    SimBoard board;
    spi::unlockForWrites();
    const std::string before = board.window();
    spi::eraseSector(0xFE000);
    EXPECT_EQ(spi::waitWhileBusy(), 1);
    EXPECT_EQ(board.counters().sectorsErased, 0u);
    EXPECT_TRUE(board.window() == before);
}

TEST(FlashChip, ByteProgramNeedsWriteEnableAndOnlyClearsBits)
{
    SimBoard board;
    spi::unlockForWrites();
    ASSERT_TRUE(spi::eraseAndWait(0x3000));

    spi::programByte(0x3000, 0x00);
    spi::waitWhileBusy();
    EXPECT_EQ(uint8_t(board.window()[0x3000]), 0xFF);

    struct Step {
        uint8_t programmed;
        uint8_t result;
    };
    const Step steps[] = {{0xF0, 0xF0}, {0x3C, 0x30}, {0xFF, 0x30}, {0x0F, 0x00}};
    for (const Step& s : steps) {
        EXPECT_TRUE(spi::programAndWait(0x3001, s.programmed));
        EXPECT_EQ(uint8_t(board.window()[0x3001]), s.result) << "after programming " << int(s.programmed);
    }
    EXPECT_EQ(board.counters().bytesProgrammed, 4u);
    EXPECT_EQ(board.counters().sectorsProgrammed, 1u);
    EXPECT_EQ(board.counters().strayAccesses, 0u);
}

TEST(FlashChip, EraseKeepsTheChipBusyForItsTimeAndIgnoresAllButReadStatus)
{
    SimBoard board;
    spi::unlockForWrites();
    spi::writeEnable();
    spi::eraseSector(0x4000);
    SimNanos erased = board.counters().time;

    spi::writeEnable();
    EXPECT_EQ(spi::readStatus(), 0x01);   // BUSY, and the write enable was ignored
    EXPECT_EQ(spi::command(0x9F, spi::READ, 0, {}, 3).in, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    spi::programByte(0x5000, 0x00);
    EXPECT_EQ(board.counters().bytesProgrammed, 0u);

    ASSERT_GT(spi::waitWhileBusy(), 1000);
    SimNanos ready = board.counters().time;
    EXPECT_GE(ready - erased, 18000000u - 5000u);
    EXPECT_LE(ready - erased, 18000000u + 20000u);
}

// A byte program is short: the status is read with a second menu entry set up
// beforehand, so that one control write starts the read.
TEST(FlashChip, ByteProgramKeepsTheChipBusyForSevenMicroseconds)
{
    SimBoard board;
    spi::unlockForWrites();
    ASSERT_TRUE(spi::eraseAndWait(0x6000));
    spi::write8(spi::MENU + 1, 0x05);   // entry 1: read status, type 0
    spi::writeEnable();
    spi::programByte(0x6000, 0x00);

    const uint16_t readStatusEntry1 = 0x4000 | (1 << 4) | 0x0002;
    spi::write16(spi::CONTROL, readStatusEntry1);
    EXPECT_EQ(spi::read8(spi::DATA), 0x01);
    for (int i = 0; i < 4; ++i)   // one microsecond each
        spi::write16(spi::CONTROL, readStatusEntry1);
    EXPECT_EQ(spi::read8(spi::DATA), 0x00);
}

TEST(FlashChip, BusyFaultNeverClears)
{
    SimBoardSetup setup;
    setup.faults = {"busy"};
    SimBoard board(setup);
    spi::unlockForWrites();
    EXPECT_EQ(spi::readStatus() & 0x01, 0);
    spi::writeEnable();
    spi::programByte(0x7000, 0x00);
    EXPECT_EQ(spi::waitWhileBusy(2000), -1);
}

TEST(FlashChip, StuckByteKeepsItsBitsWhenProgrammed)
{
    for (const char* chip : {"SST25VF080B", "SST25VF032B"}) {
        SCOPED_TRACE(chip);
        SimBoardSetup setup;
        setup.chip = chip;
        setup.faults = {"stuck=0xFFF00005"};
        SimBoard board(setup);
        uint32_t base = findFlashChipModel(chip)->size - 0x100000;
        spi::unlockForWrites();
        ASSERT_TRUE(spi::eraseAndWait(base));
        EXPECT_TRUE(spi::programAndWait(base + 5, 0x00));
        EXPECT_TRUE(spi::programAndWait(base + 6, 0x00));
        EXPECT_EQ(board.window().substr(5, 2), std::string("\xFF\x00", 2));
    }
}

// Block and chip erases, AAI programming, ...: commands the model does not
// know leave the chip as it was, and count as stray.
TEST(FlashChip, UnknownCommandsHaveNoEffectButAreStray)
{
    SimBoard board;
    spi::unlockForWrites();
    const std::string before = board.flash();
    struct Case {
        uint8_t opcode;
        spi::CycleType type;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {{0x52, spi::WRITE_ADDRESS, {}}, {0x60, spi::WRITE, {}}, {0xC7, spi::WRITE, {}}};
    uint64_t stray = 0;
    for (const Case& c : cases) {
        spi::writeEnable();
        EXPECT_TRUE(spi::command(c.opcode, c.type, 0x1000, c.data).done) << int(c.opcode);
        EXPECT_EQ(spi::readStatus(), 0x02) << int(c.opcode);   // WEL still set, not busy
        EXPECT_EQ(board.counters().strayAccesses, ++stray) << int(c.opcode);
    }
    EXPECT_TRUE(board.flash() == before);
}

TEST(FlashChip, ReadCommandReturnsTheChipBytes)
{
    SimBoard board;
    std::string window = board.window();
    spi::Result r = spi::command(0x03, spi::READ_ADDRESS, 0xFE000, {}, 64);
    EXPECT_EQ(std::string(r.in.begin(), r.in.end()), window.substr(0xFE000, 64));
}

// ---- AAI word program and 64 KB block erase (SST25VF080B/016B/032B data sheets) ----

// "Auto Address Increment (AAI) Word-Program": WREN, then ADh with A23-A0 and
// two data bytes; D0 goes to the address with A0=0, D1 to A0=1. Following
// words carry two bytes without an address. WRDI ends the sequence.
TEST(FlashChipAai, ProgramsWordsFromTheFirstAddressOnAndEndsWithWriteDisable)
{
    SimBoard board;
    spi::unlockForWrites();
    ASSERT_TRUE(spi::eraseAndWait(0x3000));
    spi::writeEnable();
    // A0 = 1 in the first address: the word still starts at the even address.
    EXPECT_FALSE(spi::command(0xAD, spi::WRITE, 0, {0x00, 0x30, 0x01, 0x11, 0x22}).blocked);
    EXPECT_GT(spi::waitWhileBusy(), 0);
    EXPECT_EQ(spi::readStatus() & 0x42, 0x42) << "AAI and WEL set during the sequence";
    for (uint8_t w = 1; w < 4; ++w) {
        spi::command(0xAD, spi::WRITE, 0, {uint8_t(0x11 * (2 * w + 1)), uint8_t(0x11 * (2 * w + 2))});
        EXPECT_GT(spi::waitWhileBusy(), 0);
    }
    spi::writeDisable();
    EXPECT_EQ(spi::readStatus() & 0x42, 0) << "WRDI ends AAI and clears WEL";
    EXPECT_EQ(board.flash().substr(0x3000, 10), std::string("\x11\x22\x33\x44\x55\x66\x77\x88\xFF\xFF", 10));
    EXPECT_EQ(board.counters().bytesProgrammed, 8u);
}

// "The user must check the BUSY status before entering the next valid
// command": each word keeps the chip busy for the byte-program time.
TEST(FlashChipAai, EachWordKeepsTheChipBusy)
{
    SimBoard board;
    spi::unlockForWrites();
    ASSERT_TRUE(spi::eraseAndWait(0x3000));
    spi::writeEnable();
    spi::command(0xAD, spi::WRITE, 0, {0x00, 0x30, 0x00, 0x01, 0x02});
    EXPECT_EQ(spi::readStatus() & 0x01, 0x01);
    EXPECT_GT(spi::waitWhileBusy(), 0);
    spi::command(0xAD, spi::WRITE, 0, {0x03, 0x04});
    EXPECT_EQ(spi::readStatus() & 0x01, 0x01);
}

// "While within AAI Word Programming sequence, only the following
// instructions are valid: AAI Word (ADh), WRDI (04h), and RDSR (05h)": the
// others are not carried out.
TEST(FlashChipAai, IgnoresEveryOtherCommandUntilWriteDisable)
{
    SimBoard board;
    spi::unlockForWrites();
    ASSERT_TRUE(spi::eraseAndWait(0x3000));
    spi::writeEnable();
    spi::command(0xAD, spi::WRITE, 0, {0x00, 0x30, 0x00, 0x01, 0x02});
    ASSERT_GT(spi::waitWhileBusy(), 0);
    const std::string before = board.flash();
    spi::programByte(0x5000, 0x00);
    spi::eraseSector(0x3000);
    spi::writeStatus(0x3C);
    EXPECT_EQ(spi::command(0x9F, spi::READ, 0, {}, 3).in, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(spi::waitWhileBusy(), 1) << "none of them started anything";
    EXPECT_EQ(board.flash()[0x5000], before[0x5000]);
    EXPECT_EQ(board.flash().substr(0x3000, 2), "\x01\x02");
    EXPECT_EQ(spi::readStatus() & 0x3C, 0) << "the status write was not carried out";
    spi::writeDisable();
    EXPECT_EQ(spi::command(0x9F, spi::READ, 0, {}, 3).in, (std::vector<uint8_t>{0xBF, 0x25, 0x8E}));
}

// "An AAI Word program instruction pointing to a protected memory area will
// be ignored"; without WREN the first word does nothing either.
TEST(FlashChipAai, NeedsWriteEnableAndAnUnprotectedChip)
{
    SimBoard board;
    spi::setBiosControl(1);
    const std::string before = board.flash();
    spi::writeEnable();
    spi::command(0xAD, spi::WRITE, 0, {0x00, 0x30, 0x00, 0x01, 0x02});   // BP bits still set
    spi::writeStatus(0x00);
    spi::command(0xAD, spi::WRITE, 0, {0x00, 0x30, 0x00, 0x01, 0x02});   // WEL cleared by the status write
    EXPECT_EQ(spi::readStatus() & 0x40, 0);
    EXPECT_TRUE(board.flash() == before);
}

// "Block-Erase ... 64 KByte ... 18 ms (typical)": the block holding the
// address, whatever its offset in the block; the chip is busy meanwhile.
TEST(FlashChipBlockErase, ErasesTheWholeAlignedBlockInTheSectorEraseTime)
{
    SimBoardSetup setup;
    setup.image = std::string(0x100000, '\x5A');
    SimBoard board(setup);
    spi::unlockForWrites();
    spi::writeEnable();
    const SimNanos start = board.counters().time;
    spi::command(0xD8, spi::WRITE_ADDRESS, 0x12345);
    const int polls = spi::waitWhileBusy();
    EXPECT_GT(polls, 0);
    EXPECT_GE(board.counters().time - start, SimNanos(SECTOR_ERASE_NS));
    const std::string flash = board.flash();
    EXPECT_EQ(flash.substr(0x10000, 0x10000), std::string(0x10000, '\xFF'));
    EXPECT_EQ(flash.substr(0xF000, 0x1000), std::string(0x1000, '\x5A'));
    EXPECT_EQ(flash.substr(0x20000, 0x1000), std::string(0x1000, '\x5A'));
    EXPECT_EQ(board.counters().sectorsErased, 16u);
}

} // namespace
