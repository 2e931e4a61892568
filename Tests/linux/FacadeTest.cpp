// The facade in front of the real Linux back-end, which runs on stand-in files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <memory>

#include "StandIns.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

namespace {

int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

// Puts a back-end on the stand-ins behind the facade for one test.
class FacadeTest : public ::testing::Test {
protected:
    // Built here so that the variants below can change a path first.
    void SetUp() override
    {
        backEndStorage.reset(new CSysLinux(mem.c_str(), port.c_str(), pci.c_str()));
        SystemAccess::m_sys = &backEnd();
    }

    CSysLinux& backEnd() { return *backEndStorage; }

    void TearDown() override
    {
        SystemAccess::deallocateResources();
        backEnd().CloseConsole();
        SystemAccess::m_sys = &sys;
    }

    SystemAccess* bringUp()
    {
        SystemAccess* facade = nullptr;
        stderrText += captureStderr([&] { facade = SystemAccess::instance(); });
        return facade;
    }

    StandIns files;
    std::string mem = files.memPath();
    std::string port = files.portPath();
    std::string pci = files.pciRoot();
    std::unique_ptr<CSysLinux> backEndStorage;
    std::string stderrText;
};

TEST_F(FacadeTest, ASecondInstanceCallReturnsTheSameFacadeWithoutOpeningAgain)
{
    SystemAccess* first = bringUp();
    ASSERT_NE(nullptr, first);
    const int descriptors = openDescriptors();
    EXPECT_EQ(first, bringUp());
    EXPECT_EQ(descriptors, openDescriptors());
    EXPECT_EQ("", stderrText);
}

class FacadeWithoutMemoryTest : public FacadeTest {
protected:
    FacadeWithoutMemoryTest() { mem = files.memPath() + ".absent"; }
};

// A failed start leaves nothing behind: the next call tries again and says so
// again; the reason behind it is given once.
TEST_F(FacadeWithoutMemoryTest, InstanceFailsAndRetriesTheBackEndEveryTime)
{
    EXPECT_EQ(nullptr, bringUp());
    EXPECT_EQ(nullptr, bringUp());
    const std::string message = "ERROR: '" + mem + "' not found!\n";
    EXPECT_EQ(message + missingDeviceReason(mem, "CONFIG_DEVMEM") + message, stderrText);
}

TEST_F(FacadeWithoutMemoryTest, ReleasingWithoutAFacadeLeavesTheBackEndAlone)
{
    ASSERT_EQ(nullptr, bringUp());
    SystemAccess::deallocateResources();
    // CloseConsole would have closed the port device.
    EXPECT_TRUE(backEnd().IsHardwareAvailable(CSystem::HRDW_IO));
}

TEST_F(FacadeTest, ReleasingClosesTheBackEndAndTheNextInstanceStartsAgain)
{
    ASSERT_NE(nullptr, bringUp());
    SystemAccess::deallocateResources();
    EXPECT_FALSE(backEnd().IsHardwareAvailable(CSystem::HRDW_MEMORY));
    EXPECT_NE(nullptr, bringUp());
    EXPECT_TRUE(backEnd().IsHardwareAvailable(CSystem::HRDW_MEMORY));
}

TEST_F(FacadeTest, PciRequestsSelectBusDeviceAndFunction)
{
    ASSERT_NE(nullptr, bringUp());
    uint8_t value = 0;
    EXPECT_TRUE(SystemAccess::pci(0, 31, 0, 0xD8, &value, READ_BYTE));
    EXPECT_EQ(0xD8, value);   // the stand-in's byte at offset i is i

    uint8_t word[2] = {0x12, 0x34};
    EXPECT_TRUE(SystemAccess::pci(0x0a, 3, 2, 0x40, word, WRITE_WORD));
    EXPECT_EQ(std::string("\x12\x34", 2), files.peek(files.pciFunctionPath("0a", "03.2"), 0x40, 2));
}

TEST_F(FacadeTest, PortAccessesMoveExactlyTheRequestedWidth)
{
    ASSERT_NE(nullptr, bringUp());
    files.poke(port, 0x71, "\x5A");
    uint32_t value = 0xFFFFFFFF;
    EXPECT_TRUE(SystemAccess::ioRead(0x71, value, READ_BYTE));
    EXPECT_EQ(0x5Au, value);

    EXPECT_TRUE(SystemAccess::ioWrite(0x70, 0x1234, WRITE_BYTE));
    EXPECT_EQ("\x34", files.peek(port, 0x70, 1));
    EXPECT_EQ("\x5A", files.peek(port, 0x71, 1));

    EXPECT_TRUE(SystemAccess::ioWrite(0x80, 0xA1B2C3D4, WRITE_DWORD));
    EXPECT_TRUE(SystemAccess::ioRead(0x80, value, READ_WORD));
    EXPECT_EQ(0xC3D4u, value);
}

TEST_F(FacadeTest, MismatchedAccessCodesAreRefusedWithoutTouchingHardware)
{
    ASSERT_NE(nullptr, bringUp());
    uint32_t value = 7;
    EXPECT_FALSE(SystemAccess::ioWrite(0x70, 0x55, READ_BYTE));
    EXPECT_FALSE(SystemAccess::ioRead(0x70, value, WRITE_BYTE));
    EXPECT_EQ(7u, value);
    EXPECT_EQ(std::string(1, '\0'), files.peek(port, 0x70, 1));
}

// The countdown's wait: a board's own clock is the processor's, which the
// wait watches until its time has passed (the virtual board counts it instead).
TEST_F(FacadeTest, AWaitLastsItsTimeOnTheProcessorsClock)
{
    const clock_t start = clock();
    SystemAccess::wait(300);
    EXPECT_GE(static_cast<double>(clock() - start) / CLOCKS_PER_SEC, 0.3);
}

TEST_F(FacadeTest, MemoryGoesToTheBackEndInBothDirections)
{
    ASSERT_NE(nullptr, bringUp());
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_TRUE(SystemAccess::mem(0xFFF00010, 3, bytes, WRITE_ACCESS));
    uint8_t back[3] = {};
    EXPECT_TRUE(SystemAccess::mem(0xFFF00010, 3, back, READ_ACCESS));
    EXPECT_EQ(0, memcmp(bytes, back, 3));
}

// The running firmware must begin with the board identification string; what
// follows it does not matter.
TEST_F(FacadeTest, BoardCheckComparesExactlyNineBytes)
{
    const struct {
        const char* firmware;
        int status;
    } cases[] = {{"VARN 7316 rev B", STATUS_OK}, {"VARN 7316\0", STATUS_OK}, {"VARN 7317", STATUS_BOARD_MISMATCH},
                 {"varn 7316", STATUS_BOARD_MISMATCH}, {"XARN 7316", STATUS_BOARD_MISMATCH}};
    for (const auto& c : cases) {
        files.poke(mem, 0xF0000, std::string(c.firmware, strlen(c.firmware) + 1));
        memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(c.status, prelimenary_check()) << c.firmware;
        SystemAccess::deallocateResources();
    }
}

class FacadeWithoutPciTest : public FacadeTest {
protected:
    FacadeWithoutPciTest() { pci = files.pciRoot() + ".absent"; }
};

// The board check reads memory even though the facade cannot come up; the
// run then ends when execution asks for the facade.
TEST_F(FacadeWithoutPciTest, BoardCheckPassesButTheRunEndsWithProgrammingError)
{
    option_factory();
    init_blocks();
    int status = 0;
    stderrText = captureStderr([&] { status = prelimenary_check(); });
    EXPECT_EQ(STATUS_OK, status);
    EXPECT_EQ("ERROR: '" + pci + "/devices' not found!\n", stderrText);
    captureStderr([&] { status = execute_user_request(); });
    EXPECT_EQ(STATUS_PROGRAMMING_ERROR, status);
}

} // namespace
