// The SPI layer on the virtual board: the table of supported chips, the
// register traffic of one command, the poll limits, and identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseTable.h"
#include "CoreOnBoard.h"

namespace {

using case_table::operator<<;

class SpiLayer : public ::testing::Test {
protected:
    void SetUp() override { resetCoreRunState(); }
    void powerUp(const std::vector<std::string>& faults) { m_board.powerCycle(faults); }
    const SimBoard& board() const { return m_board; }

private:
    SimBoard m_board;
};

const SpiDevice& jedecEntryOf080B = SupportedSpiDevices[1];

// ---------------------------------------------------------------------
// The table of supported chips
// ---------------------------------------------------------------------

struct CommandRow {
    FlashOperation operation;
    uint8_t opcode;
    uint8_t type;
};

// The SST 25VF data sheets' opcodes, with the chipset's cycle type for each.
const CommandRow sstCommands[] = {
    {FoWriteByte, 0x02, 3},         {FoEraseFlash4kBlock, 0x20, 3},        {FoFlashWriteEnable, 0x06, 0},
    {FoFlashWriteDisable, 0x04, 0}, {FoReadFlashStatusRegister, 0x05, 0}, {FoWriteFlashStatusRegister, 0x01, 1},
};

SpiCommand onlyCommandOf(const std::vector<SimAccess>& trace)
{
    std::vector<SpiCommand> commands = spiCommands(trace);
    EXPECT_EQ(commands.size(), 1u);
    return commands.empty() ? SpiCommand{} : commands.front();
}

TEST_F(SpiLayer, TableListsEveryBoardChipTwiceFirstWithReadIdThenWithJedecId)
{
    ASSERT_EQ(sizeof SupportedSpiDevices / sizeof SupportedSpiDevices[0], 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const SpiDevice& entry = SupportedSpiDevices[i];
        const FlashChipModel& chip = flashChipModels[i / 2];
        const uint32_t id = chip.jedecId[0] | chip.jedecId[1] << 8 | chip.jedecId[2] << 16;
        EXPECT_EQ(entry.getId(), id) << chip.name;
        EXPECT_EQ(entry.getIdByteSize(), 3);
        EXPECT_EQ(entry.getSize(), chip.size) << chip.name;

        sys.setTrace(true);
        entry.executeOperation(FoGetFlashID, 3, 0);
        EXPECT_EQ(onlyCommandOf(board().trace()).opcode, i % 2 == 0 ? 0x90 : 0x9F);
        for (const CommandRow& row : sstCommands) {
            sys.setTrace(true);
            entry.executeOperation(row.operation, 0, 0);
            const SpiCommand command = onlyCommandOf(board().trace());
            EXPECT_EQ(command.opcode, row.opcode) << "operation " << row.operation;
            EXPECT_EQ(command.type, row.type) << "operation " << row.operation;
        }
    }
}

// ---------------------------------------------------------------------
// One command, register by register
// ---------------------------------------------------------------------

struct RegisterCase {
    const char* name;
    FlashOperation operation;
    uint8_t dataLength;
    uint32_t address;
    uint8_t opcode;
    uint8_t type;
    uint16_t control;
};

class OneCommand : public SpiLayer, public ::testing::WithParamInterface<RegisterCase> {};

// Status cleared, opcode into menu entry 0, its type, the address, the
// control word with go; one status read finds the cycle done; status cleared.
TEST_P(OneCommand, WritesExactlyTheRegistersOfTheCycle)
{
    const RegisterCase& c = GetParam();
    sys.setTrace(true);
    EXPECT_EQ(jedecEntryOf080B.executeOperation(c.operation, c.dataLength, c.address), SPI_SUCCESS);

    const std::vector<SimAccess>& trace = board().trace();
    ASSERT_EQ(trace.size(), 7u);
    const struct {
        uint32_t address, width, value;
    } writes[] = {{REG_STATUS, 1, 0x0C},      {REG_OPCODE_MENU, 1, c.opcode}, {REG_OPCODE_TYPE, 1, c.type},
                  {REG_ADDRESS, 4, c.address}, {REG_CONTROL, 2, c.control}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("access " + std::to_string(i));
        EXPECT_EQ(trace[i].kind, SimAccess::MEMORY);
        EXPECT_TRUE(trace[i].write);
        EXPECT_EQ(trace[i].address, writes[i].address);
        EXPECT_EQ(trace[i].width, writes[i].width);
        EXPECT_EQ(trace[i].value, writes[i].value);
    }
    EXPECT_FALSE(trace[5].write);
    EXPECT_EQ(trace[5].address, REG_STATUS);
    EXPECT_EQ(trace[5].width, 1u);
    EXPECT_TRUE(trace[5].value & 0x04) << "cycle done";
    EXPECT_TRUE(trace[6].write);
    EXPECT_EQ(trace[6].address, REG_STATUS);
    EXPECT_EQ(trace[6].value, 0x0Cu);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneCommand,
    ::testing::Values(RegisterCase{"WriteEnable", FoFlashWriteEnable, 0, 0, 0x06, 0, 0x0002},
                      RegisterCase{"WriteDisable", FoFlashWriteDisable, 0, 0, 0x04, 0, 0x0002},
                      RegisterCase{"ReadIdThreeBytes", FoGetFlashID, 3, 0, 0x9F, 0, 0x4202},
                      RegisterCase{"ReadStatusOneByte", FoReadFlashStatusRegister, 1, 0, 0x05, 0, 0x4002},
                      RegisterCase{"WriteStatusOneByte", FoWriteFlashStatusRegister, 1, 0, 0x01, 1, 0x4002},
                      RegisterCase{"ByteProgramAtChipOffset4096", FoWriteByte, 1, 0x1000, 0x02, 3, 0x4002},
                      RegisterCase{"SectorEraseAtTopSector", FoEraseFlash4kBlock, 0, 0xFF000, 0x20, 3, 0x0002}),
    case_table::CaseName());

TEST_F(SpiLayer, OperationsWithoutOpcodeAreRefusedWithoutTouchingAnyRegister)
{
    const FlashOperation withoutOpcode[] = {FoReadFlash, FoFastReadFlash, FoWriteFlashSingleByte,
                                            FoEraseFlash32kBlock, FoEraseFlash64kBlock};
    for (FlashOperation operation : withoutOpcode) {
        sys.setTrace(true);
        EXPECT_EQ(jedecEntryOf080B.executeOperation(operation, 1, 0x1000), ERR_SPI_NOT_SUPPORTED)
            << "operation " << operation;
        EXPECT_TRUE(board().trace().empty()) << "operation " << operation;
    }
    EXPECT_EQ(board().counters().accesses, 0u);
}

// ---------------------------------------------------------------------
// Poll limits
// ---------------------------------------------------------------------

TEST_F(SpiLayer, ControllerThatNeverFinishesGetsExactly65535StatusReads)
{
    powerUp({"spi-hang"});
    sys.setTrace(true);
    EXPECT_EQ(jedecEntryOf080B.executeOperation(FoFlashWriteEnable, 0, 0), ERR_SPI_TIMEOUT);
    EXPECT_EQ(board().counters().statusReads, 65535u);
    EXPECT_EQ(board().counters().hungCycles, 1u);
    const SimAccess& last = board().trace().back();
    EXPECT_TRUE(last.write && last.address == REG_STATUS && last.value == 0x0C) << "status left cleared";
}

// Write protection lifted, the chip unprotected, then a sector erase: the chip is busy.
void startSectorErase(const SpiDevice& chip)
{
    setWriteProtect(true);
    chip.executeOperation(FoFlashWriteEnable, 0, 0);
    uint8_t unprotectAll = 0;
    SystemAccess::mem(REG_DATA, 1, &unprotectAll, WRITE_ACCESS);
    chip.executeOperation(FoWriteFlashStatusRegister, 1, 0);
    chip.executeOperation(FoFlashWriteEnable, 0, 0);
    chip.executeOperation(FoEraseFlash4kBlock, 0, 0);
}

struct BusyCase {
    const char* name;
    std::vector<std::string> faults;
    bool erase;
    SpiStatus result;
    uint64_t minPasses, maxPasses;
};

class BusyWait : public SpiLayer, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyWait, PollsReadStatusUntilIdleOrTheLimit)
{
    const BusyCase& c = GetParam();
    powerUp(c.faults);
    if (c.erase)
        startSectorErase(jedecEntryOf080B);
    const uint64_t pollsBefore = board().counters().spiCycles[0x05];

    EXPECT_EQ(jedecEntryOf080B.waitForBusyStatus(), c.result);
    const uint64_t passes = board().counters().spiCycles[0x05] - pollsBefore;
    EXPECT_GE(passes, c.minPasses);
    EXPECT_LE(passes, c.maxPasses);
}

// An 18 ms erase on the board outlasts many polls, but far fewer than the limit.
INSTANTIATE_TEST_SUITE_P(Chips, BusyWait,
                         ::testing::Values(BusyCase{"IdleChip", {}, false, SPI_SUCCESS, 1, 1},
                                           BusyCase{"EraseInProgress", {}, true, SPI_SUCCESS, 100, 10000},
                                           BusyCase{"ChipNeverReady", {"busy"}, true, ERR_SPI_TIMEOUT, 65535, 65535},
                                           // An idle chip whose status cannot be read is no ready chip.
                                           BusyCase{"StatusUnreadable", {"unreadable=0xFED1F028"}, false,
                                                    ERR_SPI_TIMEOUT, 65535, 65535}),
                         case_table::CaseName());

// ---------------------------------------------------------------------
// Identification
// ---------------------------------------------------------------------

// What the data register held after each identification cycle.
std::vector<uint32_t> idAnswers(const std::vector<SimAccess>& trace)
{
    std::vector<uint32_t> answers;
    for (const SimAccess& a : trace)
        if (a.kind == SimAccess::MEMORY && !a.write && a.address == REG_DATA && a.width == 4)
            answers.push_back(a.value);
    return answers;
}

struct IdentifyCase {
    const char* name;
    const char* chip;
    int entry;
    std::vector<uint32_t> answers;
};

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

// The controller sends read-ID as a cycle without address; the parts take the
// three clocks after 0x90 for the address they need and drive nothing, so only
// the JEDEC read-ID answers, and each chip is found on its 0x9F entry.
TEST_P(Identify, FindsTheChipOnItsJedecEntry)
{
    const IdentifyCase& c = GetParam();
    SimBoardSetup setup;
    setup.chip = c.chip;
    SimBoard board(setup);
    resetCoreRunState();
    sys.setTrace(true);

    EXPECT_EQ(SpiFactory::getOnBoardSpi(), &SupportedSpiDevices[c.entry]);
    EXPECT_EQ(idAnswers(board.trace()), c.answers);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, Identify,
    ::testing::Values(IdentifyCase{"SST25VF080B", "SST25VF080B", 1, {0x00FFFFFF, 0x008E25BF}},
                      IdentifyCase{"SST25VF016B", "SST25VF016B", 3, {0x00FFFFFF, 0x004125BF, 0x00FFFFFF, 0x004125BF}},
                      IdentifyCase{"SST25VF032B", "SST25VF032B", 5,
                                   {0x00FFFFFF, 0x004A25BF, 0x00FFFFFF, 0x004A25BF, 0x00FFFFFF, 0x004A25BF}}),
    case_table::CaseName());

// Only three bytes are asked for; a fourth byte left in the data register spoils every match.
TEST_F(SpiLayer, DataRegisterWithANonZeroFourthByteMatchesNoEntry)
{
    uint8_t stale = 0x5A;
    SystemAccess::mem(REG_DATA + 3, 1, &stale, WRITE_ACCESS);
    sys.setTrace(true);
    EXPECT_EQ(SpiFactory::getOnBoardSpi(), nullptr);
    const std::vector<uint32_t> answers = idAnswers(board().trace());
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[1], 0x5A8E25BFu);
}

TEST_F(SpiLayer, WithoutAChipEveryCallProbesAgainAndGives20)
{
    powerUp({"no-chip"});
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(enableSPIWrite(), STATUS_FLASH_NOT_SUPPORTED) << "call " << call;
        EXPECT_EQ(spi, nullptr);
        EXPECT_EQ(board().counters().spiCycles[0x90], 3u * call);
        EXPECT_EQ(board().counters().spiCycles[0x9F], 3u * call);
    }
}

TEST_F(SpiLayer, AChipOnceFoundIsKeptForTheRun)
{
    EXPECT_EQ(enableSPIWrite(), STATUS_OK);
    EXPECT_EQ(spi, &jedecEntryOf080B);
    const uint64_t cycles = board().counters().spiCycleTotal();
    EXPECT_EQ(enableSPIWrite(), STATUS_OK);
    EXPECT_EQ(board().counters().spiCycleTotal(), cycles);
}

} // namespace
