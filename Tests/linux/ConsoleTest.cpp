// Bringing the Linux back-end up and down: what it opens, what it says on
// the standard error stream when it cannot, and what it then reports ready.
#include <gtest/gtest.h>

#include "StandIns.h"

namespace {

const CSystem::HARDWARE_TYPE HARDWARE_KINDS[] = {CSystem::HRDW_PCI, CSystem::HRDW_MEMORY, CSystem::HRDW_IO};

bool anyHardwareAvailable(CSysLinux& backEnd)
{
    for (CSystem::HARDWARE_TYPE kind : HARDWARE_KINDS)
        if (backEnd.IsHardwareAvailable(kind))
            return true;
    return false;
}

TEST_F(StandInTest, AllStandInsOpenSilentlyAndEveryKindIsReady)
{
    for (CSystem::HARDWARE_TYPE kind : HARDWARE_KINDS)
        EXPECT_TRUE(backEnd.IsHardwareAvailable(kind)) << kind;
    EXPECT_FALSE(backEnd.IsHardwareAvailable(static_cast<CSystem::HARDWARE_TYPE>(3)));
}

TEST(SysLinuxConsole, NothingIsReadyBeforeInitializeConsole)
{
    StandIns files;
    std::string mem = files.memPath(), port = files.portPath(), pci = files.pciRoot();
    CSysLinux backEnd(mem.c_str(), port.c_str(), pci.c_str());
    EXPECT_FALSE(anyHardwareAvailable(backEnd));
    uint8_t byte = 0;
    EXPECT_FALSE(backEnd.ReadMemory(0xF0000, 1, &byte));
    EXPECT_FALSE(backEnd.ReadPortByte(0x70, byte));
}

// Each device that is missing or cannot be opened is named on the standard
// error stream; the others still come up.
TEST(SysLinuxConsole, ReportsEachDeviceItCannotUse)
{
    StandIns files;
    const std::string missing = files.memPath() + ".absent";
    const std::string folder = files.pciRoot();   // a folder cannot be opened read-write
    struct Case {
        const char* name;
        std::string mem, port, pci;
        std::string expectedErrors;
        bool memOK, portOK, pciOK;
    } cases[] = {
        {"memory missing", missing, files.portPath(), files.pciRoot(),
         "ERROR: '" + missing + "' not found!\n" + missingDeviceReason(missing, "CONFIG_DEVMEM"), false, true, true},
        {"port missing", files.memPath(), missing, files.pciRoot(),
         "ERROR: '" + missing + "' not found!\n" + missingDeviceReason(missing, "CONFIG_DEVPORT"), true, false, true},
        {"PCI list missing", files.memPath(), files.portPath(), missing,
         "ERROR: '" + missing + "/devices' not found!\n", true, true, false},
        {"memory not openable", folder, files.portPath(), files.pciRoot(),
         "ERROR: Unable to open '" + folder + "'. (remember you must to have root privileges)\n", false, true, true},
        {"port not openable", files.memPath(), folder, files.pciRoot(),
         "ERROR: Unable to open '" + folder + "'. (remember you must to have root privileges)\n", true, false, true},
        {"nothing there", missing, missing, missing,
         "ERROR: '" + missing + "' not found!\n" + missingDeviceReason(missing, "CONFIG_DEVMEM") + "ERROR: '" +
             missing + "' not found!\n" + missingDeviceReason(missing, "CONFIG_DEVPORT") + "ERROR: '" + missing +
             "/devices' not found!\n",
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSysLinux backEnd(c.mem.c_str(), c.port.c_str(), c.pci.c_str());
        bool initialized = false;
        EXPECT_EQ(c.expectedErrors, captureStderr([&] { initialized = backEnd.InitializeConsole(); }));
        EXPECT_TRUE(initialized);
        EXPECT_EQ(c.pciOK, backEnd.IsHardwareAvailable(CSystem::HRDW_PCI));
        EXPECT_EQ(c.memOK, backEnd.IsHardwareAvailable(CSystem::HRDW_MEMORY));
        EXPECT_EQ(c.portOK, backEnd.IsHardwareAvailable(CSystem::HRDW_IO));
        backEnd.CloseConsole();
    }
}

// The program's own back-end on this machine: the exact texts a user sees.
TEST(SysLinuxConsole, DefaultDevicesMissingGiveTheUsersMessages)
{
    if (fileExists("/dev/mem") || fileExists("/dev/port"))
        GTEST_SKIP() << "this machine has the real devices";
    CSysLinux backEnd;
    std::string expected = "ERROR: '/dev/mem' not found!\n" + missingDeviceReason("/dev/mem", "CONFIG_DEVMEM") +
                           "ERROR: '/dev/port' not found!\n" + missingDeviceReason("/dev/port", "CONFIG_DEVPORT");
    if (!fileExists("/proc/bus/pci/devices"))
        expected += "ERROR: '/proc/bus/pci/devices' not found!\n";
    EXPECT_EQ(expected, captureStderr([&] { backEnd.InitializeConsole(); }));
    EXPECT_FALSE(backEnd.IsHardwareAvailable(CSystem::HRDW_MEMORY));
    EXPECT_FALSE(backEnd.IsHardwareAvailable(CSystem::HRDW_IO));
    backEnd.CloseConsole();
}

TEST_F(StandInTest, CloseConsoleTwiceLeavesEverythingClosed)
{
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(backEnd.CloseConsole());
        EXPECT_FALSE(anyHardwareAvailable(backEnd));
    }
    uint8_t byte = 0;
    EXPECT_FALSE(backEnd.ReadMemory(0xF0000, 1, &byte));
    EXPECT_FALSE(backEnd.WritePortByte(0x70, 0x0E));
    EXPECT_FALSE(backEnd.ReadPCIConfigurationSpace(PCI_DEVICE_INFO{0, 0, 0xF8, 0, 0, 0, 0}, 0xD8, &byte, 1));

    // and it can be brought up again
    EXPECT_EQ("", captureStderr([&] { backEnd.InitializeConsole(); }));
    EXPECT_TRUE(backEnd.ReadMemory(0xF0000, 1, &byte));
    EXPECT_EQ('V', byte);
}

TEST(SysLinuxConsole, UnreadablePciRootIsReported)
{
    const char* root = "/nonexistent/pellwick/pci";
    CSysLinux backEnd(nullptr, nullptr, root);
    bool listed = true;
    EXPECT_EQ(std::string("ERROR: Unable to open ") + root + "\n",
              captureStderr([&] { listed = backEnd.GetPCIDevicesList(); }));
    EXPECT_FALSE(listed);
}

} // namespace
