// CSysDOS32 as built for the target, over the emulated DOS machine on a
// virtual board: what reaches the DPMI host, the PCI BIOS, the ports and
// the board for each operation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DosMachine.h"
#include "SysDOS32.h"
#include "TestUtil.h"

namespace {

const uint16_t DPMI_ALLOCATE = 0x0000;
const uint16_t DPMI_FREE = 0x0001;
const uint16_t DPMI_SET_BASE = 0x0007;
const uint16_t DPMI_SET_LIMIT = 0x0008;
const uint16_t DPMI_SET_RIGHTS = 0x0009;

const uint32_t SPI_PREFIX = 0xFED1F074;   // a 16-bit register the model stores
const uint32_t SPI_ADDRESS = 0xFED1F024;
const uint32_t SPI_DATA = 0xFED1F028;

PCI_DEVICE_INFO function(uint8 bus, uint8 device, uint8 fn)
{
    PCI_DEVICE_INFO info = PCI_DEVICE_INFO();
    info.Bus = bus;
    info.DevFunc = static_cast<uint8>(device << 3 | fn);
    return info;
}

struct Access {
    uint32_t address;
    uint32_t width;
};

class DosBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(createBoard(m_dir.path(), BoardSetup(), error)) << error;
        ASSERT_TRUE(m_board.open(m_dir.path(), SimFaults(), error)) << error;
        dosMachine.reset();
        dosMachine.attach(&m_board);
        m_board.setTrace(true);
    }
    void TearDown() override
    {
        sys.CloseConsole();
        if (!m_strayExpected) {
            EXPECT_EQ(0u, m_board.counters().strayAccesses);
        }
        dosMachine.attach(nullptr);
        m_board.close();
    }

    // The board's accesses of one kind, as address and width.
    std::vector<Access> accesses(SimAccess::Kind kind) const
    {
        std::vector<Access> found;
        for (const SimAccess& a : m_board.trace())
            if (a.kind == kind)
                found.push_back({a.address, a.width});
        return found;
    }
    void expectAccesses(SimAccess::Kind kind, const std::vector<Access>& expected) const
    {
        const std::vector<Access> seen = accesses(kind);
        ASSERT_EQ(expected.size(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(expected[i].address, seen[i].address) << "access " << i;
            EXPECT_EQ(expected[i].width, seen[i].width) << "access " << i;
        }
    }
    uint64_t dpmiCalls() const { return dosMachine.counters().dpmiCalls; }
    uint64_t pciBiosCalls() const { return dosMachine.counters().pciBiosCalls; }

    TempDir m_dir;
    VirtualBoard m_board;
    bool m_strayExpected = false;
};

TEST_F(DosBackEnd, NamesItselfAndOffersEveryKindOfHardware)
{
    EXPECT_STREQ("1.0 for MS-DOS", sys.GetComponentVersionString());
    EXPECT_EQ(25u, sys.GetScreenHeight());
    for (int type : {0, 1, 2, 3})
        EXPECT_TRUE(sys.IsHardwareAvailable(static_cast<CSystem::HARDWARE_TYPE>(type))) << type;
    EXPECT_TRUE(sys.CloseConsole());
    sys.WaitForInputAnyKey();
    EXPECT_EQ(1u, dosMachine.counters().keysRead);
}

// Doublewords, then words, then bytes, from wherever the offset stands.
TEST_F(DosBackEnd, PciTransfersSplitIntoDoublewordsWordsAndBytes)
{
    struct Case {
        uint32_t offset, size;
        std::vector<Access> calls;   // register, width
    };
    const PCI_DEVICE_INFO absent = function(0, 5, 0);
    const Case cases[] = {
        {0x40, 7, {{0x40, 4}, {0x44, 2}, {0x46, 1}}},
        {0x00, 12, {{0x00, 4}, {0x04, 4}, {0x08, 4}}},
        {0xFC, 4, {{0xFC, 4}}},
        {0x10, 3, {{0x10, 2}, {0x12, 1}}},
        {0x20, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", size " << c.size);
        m_board.setTrace(true);
        uint8 data[16];
        memset(data, 0x11, sizeof data);
        EXPECT_TRUE(sys.ReadPCIConfigurationSpace(absent, c.offset, data, c.size));
        for (uint32_t i = 0; i < sizeof data; ++i)
            EXPECT_EQ(i < c.size ? 0xFF : 0x11, data[i]) << "byte " << i;
        std::vector<Access> expected;
        for (const Access& call : c.calls)
            expected.push_back({(uint32_t(absent.DevFunc) << 8) | call.address, call.width});
        expectAccesses(SimAccess::PCI, expected);
    }
}

TEST_F(DosBackEnd, PciTransfersPastTheConfigurationSpaceMakeNoBiosCall)
{
    struct Case {
        uint32_t offset, size;
    };
    const Case cases[] = {{0xFF, 2}, {0x100, 1}, {0xFFFFFFFF, 2}, {0x00, 257}};
    uint8 data[300] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", size " << c.size);
        EXPECT_FALSE(sys.ReadPCIConfigurationSpace(function(0, 31, 0), c.offset, data, c.size));
        EXPECT_FALSE(sys.WritePCIConfigurationSpace(function(0, 31, 0), c.offset, data, c.size));
    }
    EXPECT_EQ(0u, pciBiosCalls());
}

TEST_F(DosBackEnd, PciReadsAndWritesReachTheFunctionThroughTheBios)
{
    uint8 id[4] = {};
    ASSERT_TRUE(sys.ReadPCIConfigurationSpace(function(0, 31, 0), 0x00, id, 4));
    EXPECT_EQ(0x86, id[0]);
    EXPECT_EQ(0x80, id[1]);
    EXPECT_EQ(0x86, id[2]);
    EXPECT_EQ(0x81, id[3]);

    uint8 control = 0x01;
    ASSERT_TRUE(sys.WritePCIConfigurationSpace(function(0, 31, 0), 0xD8, &control, 1));
    control = 0;
    ASSERT_TRUE(sys.ReadPCIConfigurationSpace(function(0, 31, 0), 0xD8, &control, 1));
    EXPECT_EQ(0x01, control);
}

// The first refused call ends the transfer; nothing after it is tried.
TEST_F(DosBackEnd, PciTransferStopsAtTheFirstRefusedCall)
{
    uint8 data[7] = {};
    EXPECT_FALSE(sys.ReadPCIConfigurationSpace(function(0, 31, 0), 0x40, data, 7));
    EXPECT_EQ(1u, pciBiosCalls());
    dosMachine.setPciBiosPresent(false);
    EXPECT_FALSE(sys.ReadPCIConfigurationSpace(function(0, 31, 0), 0x00, data, 4));
    EXPECT_EQ(2u, pciBiosCalls());
    m_strayExpected = true;   // the refused register is one the board does not hold
}

TEST_F(DosBackEnd, ReadMemoryFillsTheBufferFromPhysicalMemory)
{
    char text[10] = {};
    ASSERT_TRUE(sys.ReadMemory(0xF0000, 9, reinterpret_cast<uint8*>(text)));
    EXPECT_STREQ("VARN 7316", text);
}

// The first memory access obtains the descriptor (allocate, base, limit,
// rights); every later one uses it; closing the back-end frees it, and the
// next access obtains a new one.
TEST_F(DosBackEnd, OneDescriptorServesEveryMemoryAccessUntilTheBackEndCloses)
{
    std::vector<uint8> sector(4096);
    for (int i = 0; i < 1000; ++i) {
        uint8 address[4] = {static_cast<uint8>(i), 0x10, 0x0F, 0x00};
        ASSERT_TRUE(sys.WriteMemory(SPI_ADDRESS, 4, address));
        uint8 readBack[4] = {};
        ASSERT_TRUE(sys.ReadMemory(SPI_ADDRESS, 4, readBack));
        ASSERT_EQ(0, memcmp(address, readBack, 4));
    }
    for (uint32_t sectorAddress = 0xFFF00000; sectorAddress < 0xFFF04000; sectorAddress += 4096)
        ASSERT_TRUE(sys.ReadMemory(sectorAddress, 4096, sector.data()));
    EXPECT_EQ(4u, dpmiCalls());
    EXPECT_EQ(1, dosMachine.descriptorsInUse());

    EXPECT_TRUE(sys.CloseConsole());
    EXPECT_EQ(5u, dpmiCalls());
    EXPECT_EQ(0, dosMachine.descriptorsInUse());
    EXPECT_TRUE(sys.CloseConsole());
    EXPECT_EQ(5u, dpmiCalls());

    char text[10] = {};
    ASSERT_TRUE(sys.ReadMemory(0xF0000, 9, reinterpret_cast<uint8*>(text)));
    EXPECT_STREQ("VARN 7316", text);
    EXPECT_EQ(9u, dpmiCalls());
    EXPECT_EQ(1, dosMachine.descriptorsInUse());
}

// 1, 2 and 4 bytes are one access of that width (device registers); other
// sizes go byte by byte.
TEST_F(DosBackEnd, MemoryCopiesKeepTheWidthOfDeviceRegisters)
{
    struct Case {
        uint32_t address, size;
        std::vector<Access> accesses;
    };
    const Case cases[] = {
        {SPI_PREFIX, 2, {{SPI_PREFIX, 2}}},
        {SPI_ADDRESS, 4, {{SPI_ADDRESS, 4}}},
        {SPI_DATA, 1, {{SPI_DATA, 1}}},
        {SPI_DATA, 3, {{SPI_DATA, 1}, {SPI_DATA + 1, 1}, {SPI_DATA + 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << ", size " << std::dec << c.size);
        uint8 out[4] = {0x12, 0x34, 0x56, 0x78};
        uint8 in[4] = {};
        m_board.setTrace(true);
        ASSERT_TRUE(sys.WriteMemory(c.address, c.size, out));
        expectAccesses(SimAccess::MEMORY, c.accesses);
        ASSERT_TRUE(sys.ReadMemory(c.address, c.size, in));
        EXPECT_EQ(0, memcmp(out, in, c.size));
    }
}

// Setting the descriptor up: allocate, base, limit, rights; closing frees
// it. A refused service fails the access before the copy, with the
// descriptor freed once it was allocated, and the next access asks again:
// every access of the run fails.
TEST_F(DosBackEnd, ARefusedDescriptorServiceFailsEveryAccessAndFreesTheDescriptor)
{
    struct Case {
        uint16_t refused;
        bool result;
        uint64_t callsForTwoAccesses;
        int heldWhileOpen;
        uint64_t callsAfterClose;
        int heldAfterClose;
    };
    const Case cases[] = {
        {DPMI_ALLOCATE, false, 2, 0, 2, 0},   {DPMI_SET_BASE, false, 6, 0, 6, 0},
        {DPMI_SET_LIMIT, false, 8, 0, 8, 0},  {DPMI_SET_RIGHTS, false, 10, 0, 10, 0},
        {DPMI_FREE, true, 4, 1, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "refused DPMI function " << c.refused);
        dosMachine.reset();
        dosMachine.refuseDpmiFunction(c.refused);
        m_board.setTrace(true);
        for (int access = 0; access < 2; ++access) {
            uint8 data[9];
            memset(data, 0x5A, sizeof data);
            EXPECT_EQ(c.result, sys.ReadMemory(0xF0000, 9, data));
            if (!c.result) {
                EXPECT_EQ(std::string(9, '\x5A'), std::string(data, data + 9));
            }
        }
        EXPECT_EQ(c.callsForTwoAccesses, dpmiCalls());
        EXPECT_EQ(c.heldWhileOpen, dosMachine.descriptorsInUse());
        EXPECT_EQ(c.result ? 18u : 0u, accesses(SimAccess::MEMORY).size());
        EXPECT_TRUE(sys.CloseConsole());
        EXPECT_EQ(c.callsAfterClose, dpmiCalls());
        EXPECT_EQ(c.heldAfterClose, dosMachine.descriptorsInUse());
    }
}

// The emulated host stops a copy through a descriptor that the target would
// fault on or that would reach other memory.
TEST(DosMachineHost, ACopyThroughADescriptorNotSetUpAsAFlatDataSegmentStops)
{
    // The default "fast" style forks without running the program again,
    // which the 32-bit build needs: qemu cannot be re-entered through exec.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        uint32_t base, limitHigh, rights;
        const char* message;
    };
    const Case cases[] = {
        {"base", 0x00100000, 0xFFFF, 0xC093, "base is not 0"},
        {"limit", 0, 0x000F, 0xC093, "limit is not 4 GB"},
        {"privilege", 0, 0xFFFF, 0xC0F3, "access rights are not 93h"},
        {"code", 0, 0xFFFF, 0xC09B, "access rights are not 93h"},
        {"16-bit", 0, 0xFFFF, 0x8093, "not a 32-bit segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dosMachine.reset();
        DosRegisters regs = {DPMI_ALLOCATE, 0, 1, 0, 0, 0};
        ASSERT_EQ(0u, dosDpmiCall(&regs));
        const uint32_t selector = regs.eax & 0xFFFF;
        DosRegisters base = {DPMI_SET_BASE, selector, c.base >> 16, c.base & 0xFFFF, 0, 0};
        DosRegisters limit = {DPMI_SET_LIMIT, selector, c.limitHigh, 0xFFFF, 0, 0};
        DosRegisters rights = {DPMI_SET_RIGHTS, selector, c.rights, 0, 0, 0};
        ASSERT_EQ(0u, dosDpmiCall(&base));
        ASSERT_EQ(0u, dosDpmiCall(&limit));
        ASSERT_EQ(0u, dosDpmiCall(&rights));
        uint8 data[4];
        EXPECT_DEATH(dosCopyFromFar(data, static_cast<uint16>(selector), 0xF0000, 4), c.message);
    }
    uint8 data[4];
    EXPECT_DEATH(dosCopyFromFar(data, 0x87, 0xF0000, 4), "not an allocated descriptor");
}

// Through the flat descriptor the firmware's type decides: CLFLUSH drops
// every line of the range, where CPUID reports it; without it the back-end
// cannot make sure, and says so.
TEST_F(DosBackEnd, FlushDropsEveryLineOfTheRangeWhereTheProcessorHasClflush)
{
    for (bool clflush : {true, false}) {
        SCOPED_TRACE(clflush ? "CLFLUSH" : "no CLFLUSH");
        dosMachine.setCacheLineFlush(clflush);
        const uint64_t before = m_board.counters().cacheLineFlushes;
        EXPECT_EQ(clflush, sys.FlushMemoryCache(0xFFF5903F, 66));   // lines at 0x00, 0x40 and 0x80 of 0xFFF59000
        EXPECT_EQ(clflush ? 3u : 0u, m_board.counters().cacheLineFlushes - before);
    }
}

TEST_F(DosBackEnd, IndexedPortsWriteTheIndexThenTheData)
{
    ASSERT_TRUE(sys.WriteIndexedPortByte(0x70, 0x5A, 0x0E));
    const std::vector<SimAccess> writes = m_board.trace();
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ(0x70u, writes[0].address);
    EXPECT_EQ(0x0Eu, writes[0].value);
    EXPECT_EQ(0x71u, writes[1].address);
    EXPECT_EQ(0x5Au, writes[1].value);

    uint8 value = 0;
    ASSERT_TRUE(sys.ReadIndexedPortByte(0x70, value, 0x0E));
    EXPECT_EQ(0x5A, value);
    m_board.setTrace(true);
    uint16 word = 0;
    uint32 dword = 0;
    ASSERT_TRUE(sys.WritePortWord(0x70, 0x0E0E));
    ASSERT_TRUE(sys.ReadPortDWord(0x70, dword));
    ASSERT_TRUE(sys.ReadPortWord(0x71, word));
    expectAccesses(SimAccess::PORT, {{0x70, 2}, {0x70, 4}, {0x71, 2}});
    m_strayExpected = true;   // the wide accesses reach ports the board does not hold
}

TEST_F(DosBackEnd, EveryShutdownTypeResetsThroughTheResetControlRegister)
{
    const VARN_SHUTDOWN_TYPE types[] = {VARN_REBOOT, VARN_SHUTDOWN, VARN_FORCE_SHUTDOWN,
                                        static_cast<VARN_SHUTDOWN_TYPE>(3)};
    uint64_t restarts = 0;
    for (VARN_SHUTDOWN_TYPE type : types) {
        SCOPED_TRACE(type);
        m_board.setTrace(true);
        EXPECT_TRUE(sys.shutdown(type));
        const std::vector<SimAccess> writes = m_board.trace();
        ASSERT_EQ(2u, writes.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(SimAccess::PORT, writes[i].kind);
            EXPECT_TRUE(writes[i].write);
            EXPECT_EQ(0xCF9u, writes[i].address);
            EXPECT_EQ(1u, writes[i].width);
        }
        EXPECT_EQ(0x00u, writes[0].value);
        EXPECT_EQ(0x0Fu, writes[1].value);
        EXPECT_EQ(++restarts, m_board.counters().restartRequests);
        EXPECT_EQ(0u, m_board.counters().shutdownRequests);
    }
}

// Every function of every device on buses 0 to the last one, nothing beyond.
TEST_F(DosBackEnd, TheDeviceListCoversTheBusesThePciBiosNames)
{
    for (uint8_t lastBus : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "last bus " << int(lastBus));
        dosMachine.reset();
        dosMachine.setLastBus(lastBus);
        m_board.setTrace(true);
        ASSERT_TRUE(sys.InitializeConsole());
        ASSERT_EQ(2u, sys.PCIDevicesList.size());
        const PCI_DEVICE_INFO& host = sys.PCIDevicesList[0];
        const PCI_DEVICE_INFO& lpc = sys.PCIDevicesList[1];
        EXPECT_EQ(0x8086, host.VendorID);
        EXPECT_EQ(0x4115, host.DeviceID);
        EXPECT_EQ(0x00, host.DevFunc);
        EXPECT_EQ(0x06, host.BaseClass);
        EXPECT_EQ(0x8186, lpc.DeviceID);
        EXPECT_EQ(0xF8, lpc.DevFunc);
        EXPECT_EQ(0x06, lpc.BaseClass);
        EXPECT_EQ(0x01, lpc.SubClass);
        EXPECT_EQ(0x00, lpc.ProgIf);

        const uint64_t probes = (lastBus + 1u) * 256u;
        EXPECT_EQ(1 + probes + 2, pciBiosCalls());
        uint32_t highestBus = 0;
        for (const Access& a : accesses(SimAccess::PCI))
            highestBus = std::max(highestBus, a.address >> 16);
        EXPECT_EQ(lastBus, highestBus);
    }
}

TEST_F(DosBackEnd, WithoutAPciBiosTheListIsEmptyAndTheBackEndStillComesUp)
{
    sys.PCIDevicesList.push_back(function(1, 2, 3));
    dosMachine.setPciBiosPresent(false);
    EXPECT_FALSE(sys.GetPCIDevicesList());
    EXPECT_TRUE(sys.PCIDevicesList.empty());
    EXPECT_TRUE(sys.InitializeConsole());
    EXPECT_EQ(2u, pciBiosCalls());
}

} // namespace
