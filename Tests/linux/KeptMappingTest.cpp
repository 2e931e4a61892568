// Physical memory pages stay mapped while the back-end is open: register
// polling costs no system call per access. Counted as mmap and munmap calls
// on the stand-in memory device (MapCounter.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoardBehindStandIns.h"
#include "MapCounter.h"
#include "StandIns.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

namespace {

class KeptMappings : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        countMappingsOf(mem);
        start = mapCounts();
    }

    MapCounts calls() const { return mapCounts() - start; }

    uint8_t readByte(uint32_t address)
    {
        uint8_t value = 0;
        EXPECT_TRUE(backEnd.ReadMemory(address, 1, &value)) << std::hex << address;
        return value;
    }

    MapCounts start;
};

// Register polling between sector reads, as a sector write does it: each
// page is mapped once, every access after that is a plain load or store.
TEST_F(KeptMappings, EachPageIsMappedOnceAndReleasedWhenTheBackEndCloses)
{
    std::vector<uint8_t> sector(4096);
    for (uint32_t i = 0; i < 100; ++i) {
        uint8_t address[4] = {static_cast<uint8_t>(i), 0x10, 0x0F, 0x00};
        ASSERT_TRUE(backEnd.WriteMemory(0xFED1F024, 4, address));
        ASSERT_EQ(std::string(reinterpret_cast<char*>(address), 4), files.peek(mem, 0xFED1F024, 4));
        files.poke(mem, 0xFED1F020, std::string(1, static_cast<char>(i)));
        ASSERT_EQ(i, readByte(0xFED1F020));
        ASSERT_TRUE(backEnd.ReadMemory(0xFFF00000, 4096, sector.data()));
        ASSERT_TRUE(backEnd.ReadMemory(0xFFF01000, 4096, sector.data()));
        ASSERT_EQ('V', readByte(0xF0000));
    }
    EXPECT_EQ(4u, calls().maps);
    EXPECT_EQ(0u, calls().unmaps);

    backEnd.CloseConsole();
    EXPECT_EQ(4u, calls().unmaps);
    EXPECT_FALSE(backEnd.ReadMemory(0xF0000, 1, sector.data()));

    ASSERT_TRUE(backEnd.InitializeConsole());
    files.poke(mem, 0xFED1F020, "\x5A");
    EXPECT_EQ(0x5A, readByte(0xFED1F020));
    EXPECT_EQ(5u, calls().maps);
}

// The whole window of a 4 MiB chip, the register page and the board
// identification's page are kept; a page beyond them is mapped for its one
// access and released at once, and still moves the right bytes.
TEST_F(KeptMappings, KeepsNoMoreThanTheLargestWindowAndTwoPages)
{
    const uint32_t pageSize = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    const uint32_t keptPages = 4 * 1024 * 1024 / pageSize + 2;
    for (uint64_t page = 0xFFC00000; page <= 0xFFFFF000; page += pageSize)
        readByte(static_cast<uint32_t>(page));
    readByte(0xFED1F020);
    readByte(0xF0000);
    EXPECT_EQ(keptPages, calls().maps);
    EXPECT_EQ(0u, calls().unmaps);

    for (uint8_t value : {0x11, 0x22, 0x33}) {
        files.poke(mem, 0xFED20004, std::string(1, static_cast<char>(value)));
        EXPECT_EQ(value, readByte(0xFED20004));
        uint8_t written = static_cast<uint8_t>(value + 1);
        ASSERT_TRUE(backEnd.WriteMemory(0xFED20008, 1, &written));
        EXPECT_EQ(std::string(1, static_cast<char>(written)), files.peek(mem, 0xFED20008, 1));
    }
    EXPECT_EQ(keptPages + 6, calls().maps);
    EXPECT_EQ(6u, calls().unmaps);

    readByte(0xFFC00000);
    readByte(0xFED1F020);
    EXPECT_EQ(keptPages + 6, calls().maps);
    backEnd.CloseConsole();
    EXPECT_EQ(calls().maps, calls().unmaps);
}

// A request that straddles two pages keeps both: the bound counts pages, so
// such requests fill it after half as many. One beyond it is mapped for
// itself and every page of it given back at once.
TEST_F(KeptMappings, TheBoundCountsPagesAndAMappingBeyondItIsGivenBackWhole)
{
    const uint32_t pageSize = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    const uint32_t straddlesKept = (4 * 1024 * 1024 / pageSize + 2) / 2;
    const auto straddle = [pageSize](uint32_t n) { return 0x80000000u + (2 * n + 1) * pageSize - 1; };
    for (uint32_t n = 0; n < straddlesKept; ++n) {
        uint8_t word[2];
        ASSERT_TRUE(backEnd.ReadMemory(straddle(n), 2, word)) << n;
    }
    EXPECT_EQ(straddlesKept, calls().maps);
    EXPECT_EQ(0u, calls().unmaps);

    for (uint32_t n = straddlesKept; n < straddlesKept + 3; ++n) {
        uint8_t word[2] = {static_cast<uint8_t>(n), 0xA5};
        ASSERT_TRUE(backEnd.WriteMemory(straddle(n), 2, word));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(word), 2), files.peek(mem, straddle(n), 2));
    }
    EXPECT_EQ(straddlesKept + 3, calls().maps);
    EXPECT_EQ(3u, calls().unmaps);
    EXPECT_EQ(0u, calls().partialUnmaps);

    backEnd.CloseConsole();
    EXPECT_EQ(calls().maps, calls().unmaps);
    EXPECT_EQ(0u, calls().partialUnmaps);
}

// A bound filled before CloseConsole is empty again once the back-end opens.
TEST_F(KeptMappings, ReopenedBackEndKeepsPagesAgain)
{
    const uint32_t pageSize = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    for (uint64_t page = 0xFFC00000; page <= 0xFFFFF000; page += pageSize)
        readByte(static_cast<uint32_t>(page));
    readByte(0xFED1F020);
    readByte(0xF0000);
    backEnd.CloseConsole();
    ASSERT_TRUE(backEnd.InitializeConsole());
    const MapCounts reopened = mapCounts();

    readByte(0xFED1F020);
    readByte(0xFED1F020);
    EXPECT_EQ(1u, (mapCounts() - reopened).maps);
    EXPECT_EQ(0u, (mapCounts() - reopened).unmaps);
}

// A back-end that goes without CloseConsole still gives back what it kept.
TEST_F(KeptMappings, ABackEndGivesBackItsMappingsWhenItGoes)
{
    {
        CSysLinux another(mem.c_str(), port.c_str(), pci.c_str());
        ASSERT_TRUE(another.InitializeConsole());
        uint8_t bytes[2];
        ASSERT_TRUE(another.ReadMemory(0xF0000, 1, bytes));
        ASSERT_TRUE(another.ReadMemory(0xFED1F020, 2, bytes));
        ASSERT_TRUE(another.ReadMemory(0xFFF00FFF, 2, bytes));
        EXPECT_EQ(3u, calls().maps);
        EXPECT_EQ(0u, calls().unmaps);
    }
    EXPECT_EQ(3u, calls().unmaps);
    EXPECT_EQ(0u, calls().partialUnmaps);
}

// The core programs a sector through the back-end with the virtual board
// behind the stand-ins: the register page is mapped once for some 45,000
// register accesses; the sector is read through the controller, so its
// page in the window is never mapped.
TEST(KeptMappingsOnBoard, ProgrammingASectorMapsTheRegisterPageOnce)
{
    TempDir board;
    std::string error;
    ASSERT_TRUE(createBoard(board.path(), BoardSetup(), error)) << error;
    StandIns files;
    const std::string mem = files.memPath();
    const std::string port = files.portPath();
    const std::string pci = files.pciRoot();
    CSysLinuxOnBoard backEnd(mem.c_str(), port.c_str(), pci.c_str(), board.path());
    SystemAccess::m_sys = &backEnd;
    option_factory();
    init_blocks();
    spi = nullptr;
    spiForgetController();
    lastBiosControl = -1;
    countMappingsOf(mem);
    const MapCounts start = mapCounts();

    ASSERT_NE(nullptr, SystemAccess::instance());
    ASSERT_EQ(1, enableSPIWrite());
    for (size_t i = 0; i < 4096; ++i)
        buffer[i] = static_cast<unsigned char>(i * 7 + 3);
    EXPECT_TRUE(erase4KBandWrite(0xFFF59000, 4096));
    EXPECT_EQ(4096u, backEnd.boardCounters().bytesProgrammed);
    EXPECT_LT(30000u, backEnd.memoryRequests());
    EXPECT_EQ(1u, (mapCounts() - start).maps);
    EXPECT_EQ(0u, (mapCounts() - start).unmaps);

    SystemAccess::deallocateResources();
    EXPECT_EQ(1u, (mapCounts() - start).unmaps);
    SystemAccess::m_sys = &sys;
    spi = nullptr;
    spiForgetController();
}

} // namespace
