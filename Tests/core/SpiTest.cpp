// The SPI layer on the virtual board: the table of supported chips, the
// register traffic of one command, the poll limits, and identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseTable.h"
#include "CoreOnBoard.h"

namespace {

using case_table::operator<<;

class SpiLayer : public CoreOnBoardTest {};

const SpiDevice& jedecEntryOf080B = SupportedSpiDevices[1];

// ---------------------------------------------------------------------
// The table of supported chips
// ---------------------------------------------------------------------

// Read ID 90h at address 0 answers the maker's byte, then the device's;
// JEDEC read ID the maker's, the memory type and the device's.
TEST_F(SpiLayer, TableListsEveryBoardChipTwiceFirstWithReadIdThenWithJedecId)
{
    ASSERT_EQ(sizeof SupportedSpiDevices / sizeof SupportedSpiDevices[0], 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const SpiDevice& entry = SupportedSpiDevices[i];
        const FlashChipModel& chip = flashChipModels[i / 2];
        const bool readId = i % 2 == 0;
        const uint32_t id = readId ? chip.jedecId[0] | chip.jedecId[2] << 8
                                   : chip.jedecId[0] | chip.jedecId[1] << 8 | chip.jedecId[2] << 16;
        EXPECT_EQ(entry.getId(), id) << chip.name;
        EXPECT_EQ(entry.getIdByteSize(), readId ? 2 : 3);
        EXPECT_EQ(entry.getSize(), chip.size) << chip.name;

        // The tool's own menu has no entry for read ID 90h: 9Fh is enough.
        sys.setCommandLog(true);
        entry.executeOperation(FoGetFlashID, 3, 0);
        EXPECT_EQ(chipOpcodes(), i % 2 == 0 ? std::vector<int>{} : std::vector<int>{0x9F});
    }
}

// ---------------------------------------------------------------------
// The controller's configuration
// ---------------------------------------------------------------------

// An open controller gets the tool's prefixes, types and menu, read back once.
TEST_F(SpiLayer, AnOpenControllerIsSetUpOnceWithTheToolsMenu)
{
    sys.setTrace(true);
    spiSetUpController();
    EXPECT_FALSE(spiController.locked);
    EXPECT_EQ(spiController.prefix[0], 0x06);
    EXPECT_EQ(spiController.prefix[1], 0x05);
    for (int i = 0; i < SPI_MENU_ENTRIES; ++i) {
        EXPECT_EQ(spiController.menu[i], spiMenuPlan[i].opcode) << "entry " << i;
        EXPECT_EQ((spiController.types >> (2 * i)) & 3, spiMenuPlan[i].type) << "entry " << i;
    }
    // Status read for lock-down, done and blocked cleared, four writes, four read-backs.
    EXPECT_EQ(board().trace().size(), 10u);
    const uint64_t accesses = board().counters().accesses;
    jedecEntryOf080B.executeOperation(FoGetFlashID, 3, 0);
    EXPECT_EQ(spiCommands(board().trace()).size(), 1u);
    EXPECT_LT(board().counters().accesses - accesses, 8u) << "set up once for the run";
}

TEST(SpiLockedController, IsReadAndMappedAndLacksNothingWithATypicalMenu)
{
    SimBoardSetup setup;
    setup.spiFirmware = "typical";
    SimBoard board(setup);
    resetCoreRunState();
    spiSetUpController();
    EXPECT_TRUE(spiController.locked);
    EXPECT_EQ(spiMissingCommand(), nullptr);
    sys.setCommandLog(true);
    // The typical menu holds 90h as a read with address, 9Fh as a read: 90h,
    // tried first, gives the maker's and the device's bytes.
    EXPECT_EQ(SpiFactory::getOnBoardSpi(), &SupportedSpiDevices[0]);
    EXPECT_EQ(chipOpcodes(), (std::vector<int>{0x90}));
    // Write disable and read status are not in that menu: the tool does without them.
    EXPECT_EQ(SupportedSpiDevices[1].executeOperation(FoFlashWriteDisable, 0, 0), ERR_SPI_NOT_SUPPORTED);
}

struct MissingCase {
    const char* name;
    const char* firmware;
    const char* missing;   // a part of the name the tool gives
};

class LockedMenu : public ::testing::TestWithParam<MissingCase> {};

TEST_P(LockedMenu, NamesTheFirstCommandItCannotSend)
{
    const MissingCase& c = GetParam();
    SimBoardSetup setup;
    setup.spiFirmware = c.firmware;
    SimBoard board(setup);
    resetCoreRunState();
    const char* missing = spiMissingCommand();
    if (c.missing == nullptr) {
        EXPECT_EQ(missing, nullptr);
        return;
    }
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(std::string(missing).find(c.missing), std::string::npos) << missing;
}

INSTANTIATE_TEST_SUITE_P(
    Menus, LockedMenu,
    ::testing::Values(
        MissingCase{"Typical", "typical", nullptr},
        MissingCase{"NoSectorErase", "lockdown,prefix=06:50,menu=02/3:03/2:D8/3:05/0:9F/0:01/1:90/2:C7/1", "(20h)"},
        MissingCase{"EraseWithWrongType", "lockdown,prefix=06:50,menu=02/3:03/2:20/2:05/0:9F/0:01/1:90/2", "(20h)"},
        MissingCase{"NoWriteEnablePrefix", "lockdown,prefix=50,menu=02/3:03/2:20/3:05/0:9F/0:01/1:90/2", "(20h)"},
        MissingCase{"StatusWriteWithWriteEnableOnly", "lockdown,prefix=06,menu=02/3:20/3:9F/0:01/1", nullptr},
        MissingCase{"NoStatusWrite", "lockdown,prefix=06:50,menu=02/3:20/3:9F/0", "(01h)"},
        MissingCase{"NoReadId", "lockdown,prefix=06:50,menu=02/3:20/3:01/1", "read ID"}),
    case_table::CaseName());

// The lock-down bit (status bit 15) set: the set-up only reads the
// configuration, and writes none of the registers the lock holds.
TEST(SpiLockedController, SetUpWritesNoneOfTheLockedRegisters)
{
    SimBoardSetup setup;
    setup.spiFirmware = "typical";
    SimBoard board(setup);
    resetCoreRunState();
    sys.setTrace(true);
    spiSetUpController();
    EXPECT_TRUE(spiController.locked);
    for (const SimAccess& a : board.trace()) {
        if (a.kind == SimAccess::MEMORY && a.write) {
            EXPECT_TRUE(a.address < 0xFED1F074 || a.address > 0xFED1F08B) << std::hex << a.address;
        }
    }
}

// A command that needs a prefix the configuration lacks is refused with no
// cycle at all, whether the firmware left one other prefix or none.
TEST(SpiLockedController, ACommandWithoutItsPrefixIsRefusedWithoutACycle)
{
    for (const char* firmware : {"lockdown,prefix=50,menu=9F/0:20/3:02/3:01/1:05/0",
                                 "lockdown,menu=9F/0:20/3:02/3:01/1:05/0"}) {
        SCOPED_TRACE(firmware);
        SimBoardSetup setup;
        setup.spiFirmware = firmware;
        SimBoard board(setup);
        resetCoreRunState();
        spiSetUpController();
        sys.setTrace(true);
        sys.setCommandLog(true);
        EXPECT_EQ(jedecEntryOf080B.executeOperation(FoEraseFlash4kBlock, 0, 0x1000), ERR_SPI_NOT_SUPPORTED);
        EXPECT_TRUE(spiCommands(board.trace()).empty());
        EXPECT_TRUE(sys.commandLog().empty());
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
    uint16_t control;
    bool withAddress;
    std::vector<int> chipReceives;   // read-status polls folded
};

class OneCommand : public SpiLayer, public ::testing::WithParamInterface<RegisterCase> {};

// The address (for a command with an address cycle), the control word with
// go (menu entry, data count, atomic sequence and prefix); then only the
// status is read until the controller reports the cycle no longer in progress.
TEST_P(OneCommand, WritesExactlyTheRegistersOfTheCycle)
{
    const RegisterCase& c = GetParam();
    setWriteProtect(true);
    spiSetUpController();
    sys.setTrace(true);
    sys.setCommandLog(true);
    EXPECT_EQ(jedecEntryOf080B.executeOperation(c.operation, c.dataLength, c.address), SPI_SUCCESS);

    const std::vector<SimAccess>& trace = board().trace();
    struct Write {
        uint32_t address, width, value;
    };
    // The address register for commands with an address cycle, and for the
    // writes without one that the chipset checks against protected ranges.
    std::vector<Write> writes = {{REG_ADDRESS, 4, c.address}, {REG_CONTROL, 2, c.control}};
    if (!c.withAddress)
        writes.erase(writes.begin());
    ASSERT_GE(trace.size(), writes.size() + 1);
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE("access " + std::to_string(i));
        EXPECT_EQ(trace[i].kind, SimAccess::MEMORY);
        EXPECT_TRUE(trace[i].write);
        EXPECT_EQ(trace[i].address, writes[i].address);
        EXPECT_EQ(trace[i].width, writes[i].width);
        EXPECT_EQ(trace[i].value, writes[i].value);
    }
    for (size_t i = writes.size(); i < trace.size(); ++i) {
        EXPECT_FALSE(trace[i].write);
        EXPECT_EQ(trace[i].address, REG_STATUS);
        EXPECT_EQ(trace[i].width, 1u);
        EXPECT_EQ((trace[i].value & 0x01) == 0, i + 1 == trace.size()) << "cycle over only at the last read";
    }
    EXPECT_EQ(chipOpcodes(), c.chipReceives);
    EXPECT_EQ(board().counters().hostStatusCommands, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneCommand,
    ::testing::Values(RegisterCase{"JedecIdThreeBytes", FoGetFlashID, 3, 0, 0x4202, false, {0x9F}},
                      RegisterCase{"WriteDisable", FoFlashWriteDisable, 0, 0, 0x0062, false, {0x04}},
                      RegisterCase{"WriteStatusWithWriteEnablePrefix", FoWriteFlashStatusRegister, 1, 0x3000,
                                   0x4056, true, {0x06, 0x01, 0x05}},
                      RegisterCase{"ByteProgramAtChipOffset4096", FoWriteByte, 1, 0x1000, 0x4016, true,
                                   {0x06, 0x02, 0x05}},
                      RegisterCase{"SectorEraseAtTopSector", FoEraseFlash4kBlock, 0, 0xFF000, 0x0026, true,
                                   {0x06, 0x20, 0x05}},
                      RegisterCase{"BlockEraseAtTopBlock", FoEraseFlash64kBlock, 0, 0xF0000, 0x0036, true,
                                   {0x06, 0xD8, 0x05}},
                      // The first word's address is its first three data bytes.
                      RegisterCase{"AaiFirstWord", FoAaiFirstWord, 5, 0x2000, 0x4446, true, {0x06, 0xAD, 0x05}},
                      // A following word behind read status: the controller polls the chip.
                      RegisterCase{"AaiNextWordPolled", FoAaiNextWordPolled, 2, 0, 0x414E, false,
                                   {0x05, 0xAD, 0x05}}),
    case_table::CaseName());

TEST_F(SpiLayer, OperationsWithoutOpcodeOrMenuEntryAreRefusedWithoutACycle)
{
    const FlashOperation refused[] = {FoReadFlash, FoFastReadFlash, FoWriteFlashSingleByte, FoEraseFlash32kBlock,
                                      FoFlashWriteEnable};
    spiSetUpController();
    for (FlashOperation operation : refused) {
        sys.setTrace(true);
        EXPECT_EQ(jedecEntryOf080B.executeOperation(operation, 1, 0x1000), ERR_SPI_NOT_SUPPORTED)
            << "operation " << operation;
        EXPECT_TRUE(board().trace().empty()) << "operation " << operation;
    }
}

// ---------------------------------------------------------------------
// Poll limits and refusals
// ---------------------------------------------------------------------

struct WaitCase {
    const char* name;
    std::vector<std::string> faults;
    bool writeEnabled;
    SpiStatus result;
    uint64_t minReads, maxReads;
};

class DoneWait : public SpiLayer, public ::testing::WithParamInterface<WaitCase> {};

// A sector erase: the controller's sequence ends when the chip is ready.
TEST_P(DoneWait, PollsOnlyTheControllerUntilDoneBlockedOrTheLimit)
{
    const WaitCase& c = GetParam();
    powerUp(c.faults);
    if (c.writeEnabled)
        setWriteProtect(true);
    uint8_t unprotectAll = 0;
    SystemAccess::mem(REG_DATA, 1, &unprotectAll, WRITE_ACCESS);
    jedecEntryOf080B.executeOperation(FoWriteFlashStatusRegister, 1, 0);
    const uint64_t readsBefore = board().counters().statusReads;

    EXPECT_EQ(jedecEntryOf080B.executeOperation(FoEraseFlash4kBlock, 0, 0), c.result);
    const uint64_t reads = board().counters().statusReads - readsBefore;
    EXPECT_GE(reads, c.minReads);
    EXPECT_LE(reads, c.maxReads);
    EXPECT_EQ(board().counters().hostStatusCommands, 0u);
}

// An 18 ms erase outlasts many status reads of 1 us, but far fewer than the limit.
INSTANTIATE_TEST_SUITE_P(
    Erase, DoneWait,
    ::testing::Values(WaitCase{"Erase", {}, true, SPI_SUCCESS, 17000, 19000},
                      WaitCase{"ChipNeverReady", {"busy"}, true, ERR_SPI_TIMEOUT, 65535, 65535},
                      WaitCase{"ControllerHangs", {"spi-hang"}, true, ERR_SPI_TIMEOUT, 65535, 65535},
                      WaitCase{"WriteProtected", {}, false, ERR_SPI_BLOCKED, 1, 1}),
    case_table::CaseName());

// A refused command leaves the blocked bit set until written with 1: left
// set, by the firmware or by the last command, it would fail the next one.
TEST_F(SpiLayer, ARefusalIsClearedSoTheNextCommandIsJudgedOnItsOwn)
{
    spiSetUpController();
    EXPECT_EQ(jedecEntryOf080B.executeOperation(FoEraseFlash4kBlock, 0, 0), ERR_SPI_BLOCKED);
    setWriteProtect(true);
    EXPECT_EQ(jedecEntryOf080B.executeOperation(FoEraseFlash4kBlock, 0, 0), SPI_SUCCESS);

    // Refused before the run set the controller up: byte program (menu entry 1) with writes disabled.
    setWriteProtect(false);
    uint16_t byteProgramGo = 0x0012;
    SystemAccess::mem(REG_CONTROL, 2, reinterpret_cast<uint8_t*>(&byteProgramGo), WRITE_ACCESS);
    spiForgetController();
    setWriteProtect(true);
    EXPECT_EQ(jedecEntryOf080B.executeOperation(FoEraseFlash4kBlock, 0, 0), SPI_SUCCESS);
    EXPECT_EQ(board().counters().blockedCycles, 2u);
}

// A menu that does not read back as written is not used; when it cannot be
// read at all, nothing is said of the firmware: the commands fail on their own.
TEST_F(SpiLayer, AMenuThatCannotBeReadIsNotUsedNorBlamedOnTheFirmware)
{
    powerUp({"unreadable=0xFED1F07C"});
    spiSetUpController();
    EXPECT_TRUE(spiController.locked);
    EXPECT_FALSE(spiController.readable);
    EXPECT_EQ(spiController.menu[4], 0);
    EXPECT_EQ(spiMissingCommand(), nullptr);
}

TEST(SpiProtectedRanges, AreReadFromTheRangeRegisters)
{
    SimBoardSetup setup;
    setup.spiFirmware = "range=0FE000-0FFFFF,range=010000-01FFFF";
    SimBoard board(setup);
    resetCoreRunState();
    SpiProtectedRange range = {};
    EXPECT_FALSE(spiProtectedRangeIn(0x000000, 0x00FFFF, range));
    ASSERT_TRUE(spiProtectedRangeIn(0x0FF000, 0x0FFFFF, range));
    EXPECT_EQ(range.index, 0);
    EXPECT_EQ(range.first, 0x0FE000u);
    EXPECT_EQ(range.last, 0x0FFFFFu);
    ASSERT_TRUE(spiProtectedRangeIn(0x00F000, 0x010FFF, range));
    EXPECT_EQ(range.index, 1);
}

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

// Read-ID 90h answers manufacturer and device byte by turns, never the
// three-byte JEDEC identification: each chip is found on its 0x9F entry.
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
    ::testing::Values(IdentifyCase{"SST25VF080B", "SST25VF080B", 1, {0x008E25BF}},
                      IdentifyCase{"SST25VF016B", "SST25VF016B", 3, {0x004125BF, 0x004125BF}},
                      IdentifyCase{"SST25VF032B", "SST25VF032B", 5, {0x004A25BF, 0x004A25BF, 0x004A25BF}}),
    case_table::CaseName());

// Only three bytes are asked for; a fourth byte left in the data register spoils every match.
TEST_F(SpiLayer, DataRegisterWithANonZeroFourthByteMatchesNoEntry)
{
    uint8_t stale = 0x5A;
    SystemAccess::mem(REG_DATA + 3, 1, &stale, WRITE_ACCESS);
    sys.setTrace(true);
    EXPECT_EQ(SpiFactory::getOnBoardSpi(), nullptr);
    const std::vector<uint32_t> answers = idAnswers(board().trace());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], 0x5A8E25BFu);
}

TEST_F(SpiLayer, WithoutAChipEveryCallProbesAgainAndGives20)
{
    powerUp({"no-chip"});
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(enableSPIWrite(), STATUS_FLASH_NOT_SUPPORTED) << "call " << call;
        EXPECT_EQ(spi, nullptr);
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
