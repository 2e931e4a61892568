// CSysWindows built natively over the tests' Win32 layer: the driver's life
// cycle and its release on every way out, and the requests each hardware
// call sends to the driver, which runs on a virtual board.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "CaptureOutput.h"
#include "QuillonIoctl.h"
#include "SysWindows.h"
#include "TestUtil.h"
#include "WindowsOnBoard.h"

namespace {

const std::string DRIVER_MESSAGE = "ERROR: Unable to install driver (remember you must have administrator rights)";

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class WindowsBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(createBoard(boardDir.path(), BoardSetup(), error)) << error;
        ASSERT_TRUE(board.open(boardDir.path(), SimFaults(), error)) << error;
        simWindows.reset();
        simWindows.board = &board;
        simWindows.tempDir = tempDir.path();
    }

    void TearDown() override
    {
        sys.CloseConsole();
        simWindows.reset();
    }

    bool initialize(std::string& printed)
    {
        bool result = false;
        printed = capturedOutput([&] { result = sys.InitializeConsole(); });
        return result;
    }

    void bringUp()
    {
        std::string printed;
        ASSERT_TRUE(initialize(printed));
        ASSERT_EQ("", printed);
        simWindows.requests.clear();
    }

    // Nothing of the driver is left: no service, no file, no handle.
    void expectReleased()
    {
        EXPECT_EQ(0u, simWindows.services.count("QuillonDrv"));
        EXPECT_TRUE(filesIn(tempDir.path()).empty());
        EXPECT_TRUE(simWindows.openHandles.empty());
        EXPECT_EQ(nullptr, sys.m_DriverHandle);
        EXPECT_STREQ("", sys.m_DriverPath);
    }

    const SimRequest& lastRequest() const { return simWindows.requests.back(); }

    TempDir boardDir;
    TempDir tempDir;
    VirtualBoard board;
};

TEST_F(WindowsBackEnd, AnswersWithoutTheDriver)
{
    EXPECT_EQ(0xFFFFFFFFu, sys.GetScreenHeight());
    EXPECT_STREQ("1.0 for Windows", sys.GetComponentVersionString());
    for (CSystem::HARDWARE_TYPE type : {CSystem::HRDW_PCI, CSystem::HRDW_MEMORY, CSystem::HRDW_IO})
        EXPECT_TRUE(sys.IsHardwareAvailable(type));
    uint32 value = 0;
    EXPECT_FALSE(sys.ReadPortDWord(0x70, value));
    EXPECT_TRUE(simWindows.requests.empty());
}

TEST_F(WindowsBackEnd, LoadsTheDriverForTheRunAndRemovesItAfterwards)
{
    bringUp();
    EXPECT_EQ("Quillon", simWindows.title);
    EXPECT_EQ(1, simWindows.consoleHandlers);
    ASSERT_EQ(1u, filesIn(tempDir.path()).size());
    EXPECT_EQ(simWindows.driverImage, readFile(sys.m_DriverPath));
    ASSERT_EQ(1u, simWindows.services.count("QuillonDrv"));
    EXPECT_EQ(sys.m_DriverPath, simWindows.services["QuillonDrv"].binaryPath);
    EXPECT_TRUE(simWindows.services["QuillonDrv"].running);
    EXPECT_NE(nullptr, sys.m_DriverHandle);
    EXPECT_EQ(1u, simWindows.openHandles.size());   // the device only

    EXPECT_TRUE(sys.CloseConsole());
    expectReleased();
    EXPECT_TRUE(sys.CloseConsole());
    expectReleased();
}

// Whatever step fails, the run keeps nothing: no service, no file, no handle.
TEST_F(WindowsBackEnd, AFailedInstallationReleasesWhatItAcquired)
{
    const std::vector<std::vector<SimWindowsStep>> failures = {
        {STEP_FIND_RESOURCE}, {STEP_TEMP_FILE}, {STEP_WRITE_FILE}, {STEP_SERVICE_MANAGER},
        {STEP_CREATE_SERVICE, STEP_OPEN_SERVICE}, {STEP_START_SERVICE}, {STEP_OPEN_DEVICE},
    };
    for (const std::vector<SimWindowsStep>& steps : failures) {
        SCOPED_TRACE(steps[0]);
        simWindows.failing = std::set<SimWindowsStep>(steps.begin(), steps.end());
        std::string printed;
        EXPECT_FALSE(initialize(printed));
        EXPECT_EQ(DRIVER_MESSAGE, printed);
        expectReleased();
        EXPECT_FALSE(simWindows.deviceOpen);
    }
    simWindows.failing.clear();
    bringUp();   // the next call starts afresh
}

// A run that was killed left its service behind, pointing at a file that
// is gone (stopped) or at its old file (still running).
TEST_F(WindowsBackEnd, ALeftOverServiceIsReusedAndRemoved)
{
    for (bool running : {false, true}) {
        SCOPED_TRACE(running);
        simWindows.services["QuillonDrv"] = SimService{tempDir.file("tmp1F.tmp"), running};
        bringUp();
        if (!running) {
            EXPECT_EQ(sys.m_DriverPath, simWindows.services["QuillonDrv"].binaryPath);
        }
        EXPECT_NE(nullptr, sys.m_DriverHandle);
        sys.CloseConsole();
        expectReleased();
    }
}

// The device is exclusive: a second program cannot open it, and leaves the
// service of the first alone.
TEST_F(WindowsBackEnd, AServiceInUseByAnotherProgramIsLeftAlone)
{
    simWindows.services["QuillonDrv"] = SimService{tempDir.file("other.sys"), true};
    simWindows.deviceOpen = true;
    std::string printed;
    EXPECT_FALSE(initialize(printed));
    EXPECT_EQ(DRIVER_MESSAGE, printed);
    ASSERT_EQ(1u, simWindows.services.count("QuillonDrv"));
    EXPECT_TRUE(simWindows.services["QuillonDrv"].running);
    EXPECT_TRUE(filesIn(tempDir.path()).empty());
    EXPECT_TRUE(simWindows.openHandles.empty());
}

// Slot: device into bits 0-4, function into bits 5-7.
TEST_F(WindowsBackEnd, PciRequestsCarryTheRotatedSlot)
{
    bringUp();
    struct Case {
        uint8 devFunc;
        uint8 slot;
    };
    for (Case c : {Case{0xF8, 0x1F}, Case{0x11, 0x22}}) {
        PCI_DEVICE_INFO info = {0xFFFF, 0xFFFF, c.devFunc, 3, 1, 2, 3};
        uint8 data[4];
        sys.ReadPCIConfigurationSpace(info, 0x40, data, 4);
        sys.WritePCIConfigurationSpace(info, 0xFC, data, 4);
    }
    ASSERT_EQ(4u, simWindows.requests.size());
    const uint32 codes[] = {IOCTL_READ_PCI_CONFIG, IOCTL_WRITE_PCI_CONFIG};
    const uint8 slots[] = {0x1F, 0x1F, 0x22, 0x22};
    for (size_t i = 0; i < 4; ++i) {
        const SimRequest& r = simWindows.requests[i];
        ASSERT_EQ(10u, r.record.size());
        PCI_CONFIG_REQUEST record;
        memcpy(&record, r.record.data(), sizeof record);
        EXPECT_EQ(codes[i % 2], r.code);
        EXPECT_EQ(slots[i], uint32_t(record.Slot));
        EXPECT_EQ(3, uint32_t(record.Bus));
        EXPECT_EQ(4, uint32_t(record.Length));
        EXPECT_EQ(i % 2 ? 0xFC : 0x40, uint32_t(record.Offset));
    }
}

TEST_F(WindowsBackEnd, PciBeyondTheConfigurationSpaceSendsNothing)
{
    bringUp();
    PCI_DEVICE_INFO lpc = {0, 0, 0xF8, 0, 0, 0, 0};
    uint8 data[32] = {};
    EXPECT_FALSE(sys.ReadPCIConfigurationSpace(lpc, 0xF0, data, 0x20));
    EXPECT_FALSE(sys.WritePCIConfigurationSpace(lpc, 0x100, data, 1));
    EXPECT_FALSE(sys.ReadPCIConfigurationSpace(lpc, 0x10, data, 0xFFFFFFF8));
    EXPECT_TRUE(simWindows.requests.empty());

    uint8 control = 0xAA;
    EXPECT_TRUE(sys.ReadPCIConfigurationSpace(lpc, 0xD8, &control, 1));
    EXPECT_EQ(0, control & 1);
    EXPECT_EQ(1u, simWindows.requests.size());
}

TEST_F(WindowsBackEnd, MemoryRequestsAndSizeZero)
{
    bringUp();
    uint8 id[9] = {};
    EXPECT_TRUE(sys.ReadMemory(0xF0000, 9, id));
    EXPECT_EQ(0, memcmp("VARN 7316", id, 9));
    ASSERT_EQ(1u, simWindows.requests.size());
    EXPECT_EQ(IOCTL_READ_MEMORY, lastRequest().code);
    ASSERT_EQ(12u, lastRequest().record.size());
    MEMORY_REQUEST record;
    memcpy(&record, lastRequest().record.data(), sizeof record);
    EXPECT_EQ(0xF0000u, uint32_t(record.PhysicalAddress));
    EXPECT_EQ(9u, uint32_t(record.Length));

    uint32 address = 0x123456;
    EXPECT_TRUE(sys.WriteMemory(0xFED1F024, 4, reinterpret_cast<uint8*>(&address)));
    EXPECT_EQ(IOCTL_WRITE_MEMORY, lastRequest().code);
    EXPECT_TRUE(sys.ReadMemory(0xF0000, 0, id));
    EXPECT_TRUE(sys.WriteMemory(0xF0000, 0, id));
    EXPECT_EQ(2u, simWindows.requests.size());
}

// Every port call is one 11-byte request; reads take their result from the
// cell. The driver serves the CMOS ports one byte wide only: the other calls
// are sent and refused.
TEST_F(WindowsBackEnd, PortRequestsAndTheirResults)
{
    bringUp();
    EXPECT_TRUE(sys.WriteIndexedPortByte(0x70, 0x5A, 0x0E));
    uint8 byte = 0;
    EXPECT_TRUE(sys.ReadIndexedPortByte(0x70, byte, 0x0E));
    EXPECT_EQ(0x5A, byte);
    EXPECT_TRUE(sys.WritePortByte(0x70, 0x0E));
    uint16 word = 0;
    EXPECT_FALSE(sys.ReadPortWord(0x71, word));
    uint32 dword = 0;
    EXPECT_FALSE(sys.ReadPortDWord(0x70, dword));
    EXPECT_FALSE(sys.WritePortWord(0x80, 0x1234));
    EXPECT_FALSE(sys.WritePortDWord(0x80, 0x12345678));
    EXPECT_FALSE(sys.WriteIndexedPortWord(0x70, 0x5A, 0x0E));
    EXPECT_FALSE(sys.WriteIndexedPortDWord(0x70, 0x5A, 0x0E));
    EXPECT_FALSE(sys.ReadIndexedPortWord(0x70, word, 0x0E));
    EXPECT_FALSE(sys.ReadIndexedPortDWord(0x70, dword, 0x0E));
    byte = 0;
    EXPECT_TRUE(sys.ReadPortByte(0x71, byte));
    EXPECT_EQ(0x5A, byte);

    struct Expected {
        uint32 code;
        uint16 port;
        uint8 width;
        uint32 index;
    };
    const Expected expected[] = {
        {IOCTL_WRITE_INDEXED_PORT, 0x70, 1, 0x0E}, {IOCTL_READ_INDEXED_PORT, 0x70, 1, 0x0E},
        {IOCTL_WRITE_PORT, 0x70, 1, 0},            {IOCTL_READ_PORT, 0x71, 2, 0},
        {IOCTL_READ_PORT, 0x70, 4, 0},             {IOCTL_WRITE_PORT, 0x80, 2, 0},
        {IOCTL_WRITE_PORT, 0x80, 4, 0},            {IOCTL_WRITE_INDEXED_PORT, 0x70, 2, 0x0E},
        {IOCTL_WRITE_INDEXED_PORT, 0x70, 4, 0x0E}, {IOCTL_READ_INDEXED_PORT, 0x70, 2, 0x0E},
        {IOCTL_READ_INDEXED_PORT, 0x70, 4, 0x0E},  {IOCTL_READ_PORT, 0x71, 1, 0},
    };
    ASSERT_EQ(sizeof expected / sizeof expected[0], simWindows.requests.size());
    for (size_t i = 0; i < simWindows.requests.size(); ++i) {
        SCOPED_TRACE(i);
        const SimRequest& r = simWindows.requests[i];
        ASSERT_EQ(11u, r.record.size());
        PORT_REQUEST record;
        memcpy(&record, r.record.data(), sizeof record);
        EXPECT_EQ(expected[i].code, r.code);
        EXPECT_EQ(expected[i].port, uint32_t(record.Port));
        EXPECT_EQ(expected[i].width, uint32_t(record.Width));
        EXPECT_EQ(expected[i].index, uint32_t(record.Index));
    }
}

// The driver maps each range it serves once and keeps it until its service stops.
TEST_F(WindowsBackEnd, TheDriverKeepsItsMappingsUntilItUnloads)
{
    bringUp();
    for (int i = 0; i < 3; ++i) {
        uint8 id[9] = {};
        EXPECT_TRUE(sys.ReadMemory(0xF0000, 9, id));
        uint32 address = 0x1000u * i;
        EXPECT_TRUE(sys.WriteMemory(0xFED1F024, 4, reinterpret_cast<uint8*>(&address)));
    }
    EXPECT_EQ(2u, simWindows.mappingsMade);
    EXPECT_EQ(2, simWindows.driver.mappings);

    sys.CloseConsole();
    expectReleased();
    EXPECT_EQ(0, simWindows.driver.mappings);
    EXPECT_EQ(0, simWindows.driver.viewMisuses);
}

TEST_F(WindowsBackEnd, NoRequestRunsOnAClosedDevice)
{
    bringUp();
    sys.CloseConsole();
    uint8 byte = 0;
    EXPECT_FALSE(sys.ReadMemory(0xF0000, 1, &byte));
    EXPECT_FALSE(sys.WritePortByte(0x70, 0));
    EXPECT_TRUE(simWindows.requests.empty());
}

// A console event closes the device only once the request in progress is done.
TEST_F(WindowsBackEnd, TheConsoleHandlerWaitsForTheRequestInProgress)
{
    bringUp();
    std::thread handler;
    bool openThroughout = true;
    simWindows.duringRequest = [&] {
        if (handler.joinable())
            return;
        handler = std::thread([] { ConsoleEventHandler(0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        openThroughout = simWindows.deviceOpen && sys.m_DriverHandle != nullptr;
    };
    uint8 byte = 0;
    EXPECT_TRUE(sys.ReadMemory(0xF0000, 1, &byte));
    handler.join();
    EXPECT_TRUE(openThroughout);
    expectReleased();
    EXPECT_FALSE(sys.ReadMemory(0xF0000, 1, &byte));
    EXPECT_EQ(1u, simWindows.requests.size());
}

TEST_F(WindowsBackEnd, ConsoleEventsThatRelease)
{
    for (uint32 event = 0; event <= 7; ++event) {
        SCOPED_TRACE(event);
        bringUp();
        EXPECT_EQ(1, ConsoleEventHandler(event));
        const bool releases = event <= 2 || event == 5 || event == 6;
        EXPECT_EQ(!releases, sys.m_DriverHandle != nullptr);
        sys.CloseConsole();
    }
}

TEST_F(WindowsBackEnd, ShutdownFlags)
{
    struct Case {
        int request;
        uint32 flags;
    };
    for (Case c : {Case{VARN_REBOOT, 2}, Case{VARN_SHUTDOWN, 1}, Case{VARN_FORCE_SHUTDOWN, 0x15}, Case{7, 1}}) {
        simWindows.exitFlags.clear();
        EXPECT_TRUE(sys.shutdown(static_cast<VARN_SHUTDOWN_TYPE>(c.request)));
        EXPECT_EQ(std::vector<uint32_t>{c.flags}, simWindows.exitFlags);
    }
}

} // namespace
