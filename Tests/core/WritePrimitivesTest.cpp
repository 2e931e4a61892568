// The write primitives on the virtual board: the BIOS control register, the
// erase-and-write step with its skip and read-back, and erase only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "CoreOnBoard.h"

namespace {

using case_table::operator<<;

const std::string wanted = pattern(4096, 2);
const uint32_t nvsSector = 0xFFF59000;

void loadBuffer(const std::string& bytes)
{
    memcpy(buffer, bytes.data(), bytes.size());
}

uint32_t addressOf(const ChipCommand& c)
{
    return uint32_t(c.args[0]) << 16 | uint32_t(c.args[1]) << 8 | c.args[2];
}

std::string windowSector(const SimBoard& board, uint32_t address)
{
    return board.window().substr(windowOffset(address), 4096);
}

// A board whose chip the core has already identified, as after enableSPIWrite.
class WritePrimitives : public CoreOnBoardTest {
protected:
    explicit WritePrimitives(const char* chip = "SST25VF080B") : CoreOnBoardTest(patternBoard(chip)) {}
    void SetUp() override
    {
        CoreOnBoardTest::SetUp();
        ASSERT_EQ(enableSPIWrite(), STATUS_OK);
    }
};

// ---------------------------------------------------------------------
// setWriteProtect
// ---------------------------------------------------------------------

struct ProtectCase {
    const char* name;
    uint8_t before;
    bool letWritesThrough;
    uint8_t written;
};

class WriteProtect : public WritePrimitives, public ::testing::WithParamInterface<ProtectCase> {};

TEST_P(WriteProtect, ChangesOnlyBitZero)
{
    const ProtectCase& c = GetParam();
    setBiosControl(c.before);
    sys.setTrace(true);
    EXPECT_TRUE(setWriteProtect(c.letWritesThrough));
    EXPECT_EQ(biosControlWrites(board().trace()), std::vector<uint32_t>{c.written});
    EXPECT_EQ(biosControl(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Values, WriteProtect,
                         ::testing::Values(ProtectCase{"LiftOnLockEnabled", 0x02, true, 0x03},
                                           ProtectCase{"RestoreOnLockEnabled", 0x03, false, 0x02},
                                           ProtectCase{"LiftKeepsHighBits", 0xA0, true, 0xA1},
                                           ProtectCase{"RestoreKeepsHighBits", 0xA1, false, 0xA0}),
                         case_table::CaseName());

// Never read in this run, the register is not written at all: a guess
// would change its other bits.
TEST_F(WritePrimitives, UnreadableBiosControlIsNotGuessed)
{
    powerUp({"pci-read-fails=1"});
    sys.setTrace(true);
    EXPECT_FALSE(setWriteProtect(true));
    EXPECT_FALSE(setWriteProtect(false));
    EXPECT_TRUE(biosControlWrites(board().trace()).empty());
}

// Writes lifted, then the register can no longer be read: writes are shut
// out again from the value it last had, and since nothing confirms it, the
// restore fails.
TEST_F(WritePrimitives, UnreadableBiosControlIsStillRestoredFromItsLastValue)
{
    powerUp({"pci-read-fails=3"});
    setBiosControl(0xA0);
    sys.setTrace(true);
    EXPECT_TRUE(setWriteProtect(true));
    EXPECT_FALSE(setWriteProtect(false));
    EXPECT_EQ(biosControlWrites(board().trace()), (std::vector<uint32_t>{0xA1, 0xA0}));
}

// The register reads fail from the second sector on: that sector gets no
// command, and the register is written only to shut writes out, from its
// last value; write access is never lifted from a remembered value.
TEST_F(WritePrimitives, ProtectionIsNeverLiftedFromALastValue)
{
    powerUp({"pci-read-fails=5"});
    setBiosControl(0xA0);
    loadBuffer(wanted);
    sys.setTrace(true);
    EXPECT_TRUE(erase4KBandWrite(nvsSector, 4096));
    EXPECT_FALSE(erase4KBandWrite(nvsSector + 4096, 4096));
    EXPECT_EQ(biosControlWrites(board().trace()), (std::vector<uint32_t>{0xA1, 0xA0, 0xA0}));
    EXPECT_EQ(board().counters().sectorsErased, 1u);
}

// ---------------------------------------------------------------------
// erase4KBandWrite
// ---------------------------------------------------------------------

struct EqualSectorCase {
    const char* name;
    bool forceWrite;
    uint64_t erases;
    uint64_t bytesProgrammed;
};

class EqualSector : public WritePrimitives, public ::testing::WithParamInterface<EqualSectorCase> {};

TEST_P(EqualSector, IsRewrittenOnlyWhenForced)
{
    const EqualSectorCase& c = GetParam();
    force_write.do_action = c.forceWrite;
    fillBuffer(nvsSector, 4096);
    sys.setTrace(true);
    const uint64_t cyclesBefore = board().counters().spiCycleTotal() - board().counters().spiCycles[CMD_READ];

    EXPECT_TRUE(erase4KBandWrite(nvsSector, 4096));
    EXPECT_EQ(board().counters().sectorsErased, c.erases);
    EXPECT_EQ(board().counters().bytesProgrammed, c.bytesProgrammed);
    EXPECT_EQ(needRestart, c.forceWrite);
    EXPECT_EQ(windowSector(board(), nvsSector), boardImage().substr(windowOffset(nvsSector), 4096));
    if (!c.forceWrite) {
        EXPECT_EQ(board().counters().spiCycleTotal() - board().counters().spiCycles[CMD_READ], cyclesBefore);
        EXPECT_TRUE(biosControlWrites(board().trace()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ForceWrite, EqualSector,
                         ::testing::Values(EqualSectorCase{"Off", false, 0, 0},
                                           EqualSectorCase{"On", true, 1, 4096}),
                         case_table::CaseName());

// The whole sector is erased, 100 bytes programmed one command each, and
// only those 100 bytes are compared, before and after, each time by two read
// commands: the rest of the buffer may differ.
TEST_F(WritePrimitives, FewBytesEraseTheWholeSectorAndAreTheOnlyOnesCompared)
{
    loadBuffer(wanted);
    memset(buffer + 100, 0x00, 4096 - 100);
    sys.setTrace(true);
    sys.setCommandLog(true);

    EXPECT_TRUE(erase4KBandWrite(nvsSector, 100));
    EXPECT_EQ(windowSector(board(), nvsSector), wanted.substr(0, 100) + std::string(3996, '\xFF'));
    EXPECT_TRUE(needRestart);

    // The status write and the erase as atomic sequences behind write enable;
    // then 50 words: the first with its address behind write enable, the
    // others behind read status, the controller polling the chip between
    // them; write disable ends them. Reads through the controller come first
    // and last.
    std::vector<int> expected = {0x03, 0x03, 0x06, 0x01, 0x05, 0x06, 0x20, 0x05, 0x06, 0xAD, 0x05};
    for (int w = 1; w < 50; ++w)
        expected.insert(expected.end(), {0xAD, 0x05});
    expected.insert(expected.end(), {0x04, 0x03, 0x03});
    EXPECT_EQ(chipOpcodes(), expected);
    EXPECT_EQ(board().counters().bytesProgrammed, 100u);

    std::vector<uint32_t> firstWords;
    for (const ChipCommand& command : sys.commandLog())
        if (command.opcode == 0xAD && command.argBytes == 5)
            firstWords.push_back(addressOf(command));
    EXPECT_EQ(firstWords, std::vector<uint32_t>{0x59000u});

    std::vector<uint32_t> reads;
    for (const ChipCommand& command : sys.commandLog())
        if (command.opcode == CMD_READ)
            reads.push_back(addressOf(command));
    EXPECT_EQ(reads, (std::vector<uint32_t>{0x59000u, 0x59040u, 0x59000u, 0x59040u}));
    for (const SimAccess& access : board().trace())
        EXPECT_FALSE(access.address >= 0xFFF00000u) << "the window read at " << std::hex << access.address;
}

// The write-status command that clears the chip's protection sends 0x00.
TEST_F(WritePrimitives, ChipProtectionIsClearedWithAZeroStatusByte)
{
    loadBuffer(wanted);
    sys.setCommandLog(true);
    ASSERT_TRUE(erase4KBandWrite(nvsSector, 1));
    int statusWrites = 0;
    for (const ChipCommand& c : sys.commandLog())
        if (c.opcode == 0x01) {
            ++statusWrites;
            ASSERT_EQ(c.argBytes, 1u);
            EXPECT_EQ(c.args[0], 0x00);
        }
    EXPECT_EQ(statusWrites, 1);
}

struct OutcomeCase {
    const char* name;
    std::vector<std::string> faults;
    bool result;
    bool readsTheSector;   // a controller that hangs cannot even read it: nothing else is tried
};

class SectorWriteOutcome : public WritePrimitives, public ::testing::WithParamInterface<OutcomeCase> {};

// Whatever the chip or the controller does, the read-back decides, and the
// BIOS control register ends as it was with writes blocked.
TEST_P(SectorWriteOutcome, ReadBackDecidesAndBiosControlIsRestored)
{
    const OutcomeCase& c = GetParam();
    powerUp(c.faults);
    setBiosControl(0x2A);
    loadBuffer(wanted);
    sys.setTrace(true);

    EXPECT_EQ(erase4KBandWrite(nvsSector, 4096), c.result);
    EXPECT_EQ(biosControlWrites(board().trace()),
              c.readsTheSector ? (std::vector<uint32_t>{0x2B, 0x2A}) : std::vector<uint32_t>{});
    EXPECT_EQ(biosControl(), 0x2A);
    EXPECT_EQ(needRestart, c.readsTheSector);
    if (c.result) {
        EXPECT_EQ(windowSector(board(), nvsSector), wanted);
    }
}

// A firmware lock refuses write access: the sector fails before a single
// command that could change the chip (only the sector's read), where it used
// to cost thousands of blocked cycles.
TEST_F(WritePrimitives, LockedBoardGetsNoCommandAndNeedsNoRestart)
{
    powerUp({"locked"});
    setBiosControl(0x2A);
    loadBuffer(wanted);
    const std::string before = windowSector(board(), nvsSector);

    EXPECT_FALSE(erase4KBandWrite(nvsSector, 4096));
    EXPECT_FALSE(erase4Kblock(nvsSector));
    EXPECT_EQ(board().counters().blockedCycles, 0u);
    EXPECT_EQ(board().counters().spiCycleTotal(), board().counters().spiCycles[CMD_READ]);
    EXPECT_EQ(windowSector(board(), nvsSector), before);
    EXPECT_EQ(biosControl(), 0x2A);
    EXPECT_FALSE(needRestart);
}

// A locked menu with AAI word program but without read status, which a run
// of words needs between its words: the sector goes byte by byte.
TEST(WritePrimitivesLockedMenu, WithoutReadStatusProgramsByteByByte)
{
    SimBoardSetup setup = patternBoard();
    setup.spiFirmware = "lockdown,prefix=06:50,menu=9F/0:02/3:20/3:AD/1:01/1:04/0";
    SimBoard board(setup);
    resetCoreRunState();
    ASSERT_EQ(enableSPIWrite(), STATUS_OK);
    loadBuffer(wanted);
    EXPECT_TRUE(erase4KBandWrite(nvsSector, 4096));
    EXPECT_EQ(windowSector(board, nvsSector), wanted);
    EXPECT_EQ(board.counters().spiCycles[0xAD], 0u);
    EXPECT_EQ(board.counters().spiCycles[0x02], 4096u);
}

// Write access taken back mid-sector: the first blocked program ends the
// sector at once, far short of a time-out's 65535 status reads.
TEST_F(WritePrimitives, BlockedProgramEndsTheSectorAtOnce)
{
    // The erase and its status reads take some 22,500 commands, each word a few.
    powerUp({"wp-drop=23000"});
    loadBuffer(wanted);
    const uint64_t before = board().counters().accesses;
    EXPECT_FALSE(erase4KBandWrite(nvsSector, 4096));
    EXPECT_EQ(board().counters().blockedCycles, 1u);
    EXPECT_GT(board().counters().bytesProgrammed, 0u);
    EXPECT_LT(board().counters().bytesProgrammed, 1000u);
    // The sector's compare and read-back (64 read commands each), the
    // erase's own wait (18 ms of 1 us status reads) and the programs before
    // the block; the rest of the sector's 2,048 words would cost twice that.
    EXPECT_LT(board().counters().accesses - before, 6000u + 18500u + 20u * board().counters().bytesProgrammed);
    EXPECT_EQ(biosControl() & 1, 0);
}

// The sector is written, but nothing confirms that writes were shut out again.
TEST_F(WritePrimitives, UnconfirmedRestoreFailsTheSector)
{
    powerUp({"pci-read-fails=4"});
    loadBuffer(wanted);
    sys.setTrace(true);

    EXPECT_FALSE(erase4KBandWrite(nvsSector, 4096));
    EXPECT_EQ(windowSector(board(), nvsSector), wanted);
    EXPECT_EQ(biosControlWrites(board().trace()), (std::vector<uint32_t>{0x01, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Faults, SectorWriteOutcome,
                         ::testing::Values(OutcomeCase{"Written", {}, true, true},
                                           OutcomeCase{"StuckByte", {"stuck=0xFFF59010"}, false, true},
                                           OutcomeCase{"ControllerHangs", {"spi-hang"}, false, false},
                                           OutcomeCase{"ChipNeverReady", {"busy"}, false, true}),
                         case_table::CaseName());

struct ChipCase {
    const char* name;
    const char* chip;
    uint32_t chipOffset;
};

class TopSector : public WritePrimitives, public ::testing::WithParamInterface<ChipCase> {
protected:
    TopSector() : WritePrimitives(GetParam().chip) {}
};

// The window's top byte is the chip's top byte, whatever the chip's size.
TEST_P(TopSector, IsTheChipsLastSector)
{
    const ChipCase& c = GetParam();
    const std::string before = board().flash();
    loadBuffer(wanted);
    sys.setCommandLog(true);

    EXPECT_TRUE(erase4KBandWrite(0xFFFFF000, 4096));
    std::vector<uint32_t> erased;
    for (const ChipCommand& command : sys.commandLog())
        if (command.opcode == 0x20)
            erased.push_back(addressOf(command));
    EXPECT_EQ(erased, std::vector<uint32_t>{c.chipOffset});
    const std::string after = board().flash();
    EXPECT_EQ(after.substr(c.chipOffset), wanted);
    EXPECT_TRUE(after.substr(0, c.chipOffset) == before.substr(0, c.chipOffset));
}

INSTANTIATE_TEST_SUITE_P(Chips, TopSector,
                         ::testing::Values(ChipCase{"OneMegabyte", "SST25VF080B", 0x0FF000},
                                           ChipCase{"TwoMegabytes", "SST25VF016B", 0x1FF000},
                                           ChipCase{"FourMegabytes", "SST25VF032B", 0x3FF000}),
                         case_table::CaseName());

// ---------------------------------------------------------------------
// erase4Kblock
// ---------------------------------------------------------------------

struct EraseCase {
    const char* name;
    std::vector<std::string> faults;
    bool erased;
    std::string sector = std::string();   // what the sector holds first; empty: the board's own bytes
};

class EraseOnly : public WritePrimitives, public ::testing::WithParamInterface<EraseCase> {};

std::string erasedBut(size_t at)
{
    std::string sector(4096, '\xFF');
    sector[at] = '\x7F';
    return sector;
}

// The controller reports a blocked cycle as done: only a sector that reads
// back erased, every byte of it, counts as erased.
TEST_P(EraseOnly, SucceedsOnlyWhenTheSectorReadsBackErased)
{
    const EraseCase& c = GetParam();
    if (!c.sector.empty()) {
        loadBuffer(c.sector);
        ASSERT_TRUE(erase4KBandWrite(nvsSector, 4096));
        needRestart = false;
    }
    powerUp(c.faults);
    const std::string before = windowSector(board(), nvsSector);

    EXPECT_EQ(erase4Kblock(nvsSector), c.erased);
    EXPECT_EQ(windowSector(board(), nvsSector), c.erased ? std::string(4096, '\xFF') : before);
    EXPECT_EQ(board().counters().bytesProgrammed, 0u);
    EXPECT_EQ(board().counters().sectorsErased, c.erased ? 1u : 0u);
    EXPECT_TRUE(needRestart);
}

INSTANTIATE_TEST_SUITE_P(Faults, EraseOnly,
                         ::testing::Values(EraseCase{"Erased", {}, true},
                                           EraseCase{"ControllerHangs", {"spi-hang"}, false},
                                           EraseCase{"FirstByteNotErased", {"spi-hang"}, false, erasedBut(0)},
                                           EraseCase{"LastByteNotErased", {"spi-hang"}, false, erasedBut(4095)}),
                         case_table::CaseName());

} // namespace
