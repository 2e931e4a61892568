// When the kernel refuses the devices: the back-end adds the real reason and
// what to do, read from stand-ins for the kernel's own reports (the lockdown
// file, the iomem list and the sysfs bus tree), once per run.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "MapCounter.h"
#include "StandIns.h"

namespace {

const std::string NOT_OPENABLE = " (remember you must to have root privileges)\n";

std::string unableToOpen(const std::string& path)
{
    return "ERROR: Unable to open '" + path + "'." + NOT_OPENABLE;
}

std::string lockdownReason(const std::string& mode, const std::string& file)
{
    return "The kernel is locked down ('" + mode + "' in " + file +
           ") and refuses the memory and port devices even to root. Secure Boot or the boot parameter lockdown= "
           "turns this on: turn Secure Boot off in the firmware setup, or boot without lockdown=, and run again.\n";
}

// A folder cannot be opened read-write, not even by root: it stands in for a
// device that the kernel refuses to open.
TEST(SysLinuxRefusals, LockdownIsNamedOnceWhenTheDevicesCannotBeOpened)
{
    StandIns files;
    const std::string pci = files.pciRoot();
    const std::string refused = pci;
    const std::string lockdown = pci + "/../lockdown";
    struct Case {
        const char* name;
        const char* lockdownText;   // nullptr: no lockdown file
        std::string reason;
    } cases[] = {
        {"integrity", "none [integrity] confidentiality\n", lockdownReason("integrity", lockdown)},
        {"confidentiality", "none integrity [confidentiality]\n", lockdownReason("confidentiality", lockdown)},
        {"lockdown off", "[none] integrity confidentiality\n", ""},
        {"no lockdown file", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(lockdown.c_str());
        if (c.lockdownText != nullptr)
            writeFile(lockdown, c.lockdownText);
        CSysLinux backEnd(refused.c_str(), refused.c_str(), pci.c_str(), lockdown.c_str());
        std::string errors = captureStderr([&] {
            backEnd.InitializeConsole();
            backEnd.InitializeConsole();
        });
        EXPECT_EQ(unableToOpen(refused) + c.reason + unableToOpen(refused) + unableToOpen(refused) +
                      unableToOpen(refused),
                  errors);
        backEnd.CloseConsole();
    }
}

std::string refusedMapping(const std::string& memoryDevice, const std::string& page)
{
    return "ERROR: The kernel refused to map physical page " + page + " of '" + memoryDevice +
           "' (errno 19: No such device).\n";
}

std::string claimedPage(const std::string& memoryDevice, const std::string& claim, const std::string& iomem,
                        const std::string& unbind)
{
    return claim + " of that page (" + iomem + "), and the kernel keeps '" + memoryDevice +
           "' off what drivers claim. Boot with iomem=relaxed, or unbind the driver (" + unbind +
           "), and run again.\n";
}

// The iomem list of a q35 machine with the watchdog bound: the SPI
// controller's page holds a few bytes of the watchdog's.
const char* const IOMEM_WITH_WATCHDOG = "00000000-00000fff : Reserved\n"
                                        "000f0000-000fffff : System ROM\n"
                                        "fed1c000-fed1ffff : Reserved\n"
                                        "  fed1f410-fed1f414 : iTCO_wdt.1.auto\n"
                                        "    fed1f410-fed1f414 : iTCO_wdt.1.auto iTCO_wdt.1.auto\n"
                                        "fee00000-fee00fff : Local APIC\n"
                                        "fffc0000-ffffffff : Reserved\n";

class RefusedMappingTest : public ::testing::Test {
protected:
    // A named pipe opens read-write but can never be mapped (ENODEV): the
    // memory device of a kernel that refuses every mapping.
    void SetUp() override { ASSERT_EQ(0, mkfifo(unmappable.c_str(), 0600)); }

    // <bus root>/platform/devices/<device>/driver -> <bus root>/platform/drivers/<driver>
    void bindDevice(const std::string& device, const std::string& driver)
    {
        for (const std::string& folder : {busRoot, busRoot + "/platform", busRoot + "/platform/devices",
                                          busRoot + "/platform/devices/" + device, busRoot + "/platform/drivers",
                                          busRoot + "/platform/drivers/" + driver})
            mkdir(folder.c_str(), 0755);
        ASSERT_EQ(0, symlink((busRoot + "/platform/drivers/" + driver).c_str(),
                             (busRoot + "/platform/devices/" + device + "/driver").c_str()));
    }

    // Register polling, a window read and a write, all refused.
    std::string pollTheSpiController(CSysLinux& backEnd)
    {
        return captureStderr([&] {
            EXPECT_TRUE(backEnd.InitializeConsole());
            uint8_t data[4096] = {};
            for (int i = 0; i < 1000; ++i)
                EXPECT_FALSE(backEnd.ReadMemory(0xFED1F020 + (i % 4), 1, data));
            EXPECT_FALSE(backEnd.ReadMemory(0xFFF00000, sizeof data, data));
            EXPECT_FALSE(backEnd.WriteMemory(0xFED1F024, 4, data));
            backEnd.CloseConsole();
        });
    }

    StandIns files;
    std::string port = files.portPath();
    std::string pci = files.pciRoot();
    TempDir kernel;
    std::string unmappable = kernel.file("mem");
    std::string iomem = kernel.file("iomem");
    std::string busRoot = kernel.file("bus");
};

TEST_F(RefusedMappingTest, NamesThePageTheErrnoAndTheClaimingDriverOnce)
{
    writeFile(iomem, IOMEM_WITH_WATCHDOG);
    bindDevice("iTCO_wdt.1.auto", "iTCO_wdt");
    CSysLinux backEnd(unmappable.c_str(), port.c_str(), pci.c_str(), "", iomem.c_str(),
                      busRoot.c_str());
    countMappingsOf(unmappable);
    const MapCounts start = mapCounts();
    EXPECT_EQ(refusedMapping(unmappable, "0xFED1F000") +
                  claimedPage(unmappable, "'iTCO_wdt.1.auto' claims 0xFED1F410-0xFED1F414", iomem,
                              "echo iTCO_wdt.1.auto > " + busRoot + "/platform/drivers/iTCO_wdt/unbind"),
              pollTheSpiController(backEnd));
    // One request for each refused access, as ever: a refusal is not retried.
    EXPECT_EQ(1002u, (mapCounts() - start).maps);
}

// What the back-end can say when the kernel's reports tell less.
TEST_F(RefusedMappingTest, SaysWhatItKnowsWhenTheReportsTellLess)
{
    struct Case {
        const char* name;
        const char* iomemText;   // nullptr: no iomem list
        bool bound;
        std::string expected;
    } cases[] = {
        {"driver not found on any bus", IOMEM_WITH_WATCHDOG, false,
         refusedMapping(unmappable, "0xFED1F000") +
             claimedPage(unmappable, "'iTCO_wdt.1.auto' claims 0xFED1F410-0xFED1F414", iomem,
                         "the one that holds 'iTCO_wdt.1.auto'")},
        {"only ranges that cover the whole page", "fed1c000-fed1ffff : Reserved\nfed1f000-fed1ffff : pnp 00:04\n",
         true, refusedMapping(unmappable, "0xFED1F000")},
        {"claims beside the page", "fed1e000-fed1efff : a\nfed20000-fed20003 : b\n", true,
         refusedMapping(unmappable, "0xFED1F000")},
        {"claim that begins below the page and ends in it", "fed1eff0-fed1f00f : straddler\n", true,
         refusedMapping(unmappable, "0xFED1F000") +
             claimedPage(unmappable, "'straddler' claims 0xFED1EFF0-0xFED1F00F", iomem,
                         "the one that holds 'straddler'")},
        {"unreadable list", nullptr, true, refusedMapping(unmappable, "0xFED1F000")},
        {"garbled list", "fed1f410 fed1f414 iTCO\n-fed1f414 : x\nfed1f410-fed1f414 : \nzz\n", true,
         refusedMapping(unmappable, "0xFED1F000")},
    };
    bindDevice("iTCO_wdt.1.auto", "iTCO_wdt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(iomem.c_str());
        if (c.iomemText != nullptr)
            writeFile(iomem, c.iomemText);
        std::string buses = c.bound ? busRoot : kernel.file("no-buses");
        CSysLinux backEnd(unmappable.c_str(), port.c_str(), pci.c_str(), "", iomem.c_str(),
                          buses.c_str());
        EXPECT_EQ(c.expected, pollTheSpiController(backEnd));
    }
}

} // namespace
