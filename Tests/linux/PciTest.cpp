// PCI configuration space through the proc files, with a folder tree
// standing in for /proc/bus/pci.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/inotify.h>
#include <tuple>
#include <unistd.h>

#include "StandIns.h"

namespace {

PCI_DEVICE_INFO function(uint8_t bus, uint8_t device, uint8_t fn)
{
    PCI_DEVICE_INFO info = {};
    info.Bus = bus;
    info.DevFunc = static_cast<uint8_t>((device << 3) | fn);
    return info;
}

auto key(const PCI_DEVICE_INFO& d)
{
    return std::make_tuple(d.Bus, d.DevFunc, d.VendorID, d.DeviceID, d.ProgIf, d.SubClass, d.BaseClass);
}

// Counts the opens of files in one folder since the last count (the kernel
// merges repeated identical events, so count after each request).
class OpenWatch {
public:
    explicit OpenWatch(const std::string& folder)
        : m_fd(inotify_init1(IN_NONBLOCK)), m_watch(inotify_add_watch(m_fd, folder.c_str(), IN_OPEN))
    {
    }
    ~OpenWatch() { close(m_fd); }
    bool ready() const { return m_fd >= 0 && m_watch >= 0; }
    int opens()
    {
        int count = 0;
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = read(m_fd, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                count += (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd;
    int m_watch;
};

TEST_F(StandInTest, ListsEveryFunctionOfEveryBusFolder)
{
    std::vector<PCI_DEVICE_INFO> expected = {
        {0x8186, 0x8086, 0xF8, 0x00, 0x00, 0x01, 0x06},   // 00/1f.0
        {0x1045, 0x1af4, 0x1A, 0x0A, 0x20, 0x03, 0x0c},   // 0a/03.2: bus 10
    };
    std::vector<PCI_DEVICE_INFO> listed = backEnd.PCIDevicesList;
    auto byKey = [](const PCI_DEVICE_INFO& a, const PCI_DEVICE_INFO& b) { return key(a) < key(b); };
    std::sort(listed.begin(), listed.end(), byKey);
    std::sort(expected.begin(), expected.end(), byKey);
    ASSERT_EQ(expected.size(), listed.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(key(expected[i]), key(listed[i])) << i;
}

TEST_F(StandInTest, ReachesTheFunctionFileOfBusDeviceAndFunction)
{
    uint8_t control = 0;
    ASSERT_TRUE(backEnd.ReadPCIConfigurationSpace(function(0, 31, 0), 0xD8, &control, 1));
    EXPECT_EQ(0xD8, control);

    control = 0x01;
    ASSERT_TRUE(backEnd.WritePCIConfigurationSpace(function(0, 31, 0), 0xD8, &control, 1));
    EXPECT_EQ("\x01", files.peek(files.pciFunctionPath("00", "1f.0"), 0xD8, 1));

    uint8_t ids[4] = {};
    ASSERT_TRUE(backEnd.ReadPCIConfigurationSpace(function(10, 3, 2), 0, ids, 4));
    EXPECT_EQ(std::string("\xf4\x1a\x45\x10"), std::string(ids, ids + 4));

    EXPECT_FALSE(backEnd.ReadPCIConfigurationSpace(function(0, 2, 0), 0, ids, 4));   // no such function
}

// Only the first 256 bytes are reachable; a request past them opens no file.
TEST_F(StandInTest, RequestsPastByte255OpenNoFile)
{
    OpenWatch watch(pci + "/00");
    ASSERT_TRUE(watch.ready());
    struct Case {
        uint32_t offset;
        uint32_t size;
        bool done;
    } cases[] = {
        {255, 1, true},
        {252, 4, true},
        {255, 2, false},
        {256, 1, false},
        {0, 257, false},
        {0xFFFFFFFF, 2, false},   // an offset that wraps the sum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        uint8_t data[300] = {};
        EXPECT_EQ(c.done, backEnd.ReadPCIConfigurationSpace(function(0, 31, 0), c.offset, data, c.size));
        EXPECT_EQ(c.done ? 1 : 0, watch.opens());
        EXPECT_EQ(c.done, backEnd.WritePCIConfigurationSpace(function(0, 31, 0), c.offset, data, c.size));
        EXPECT_EQ(c.done ? 1 : 0, watch.opens());
    }
    EXPECT_EQ(256u, readFile(files.pciFunctionPath("00", "1f.0")).size());
}

// Without root rights the proc files hold only the first 64 bytes.
TEST_F(StandInTest, ShortConfigurationFileFailsBeyondItsEnd)
{
    files.addPciFunction("00", "02.0", configSpace(0x8086, 0x8108, 0, 0, 0x03).substr(0, 64));
    uint8_t data[4] = {};
    EXPECT_TRUE(backEnd.ReadPCIConfigurationSpace(function(0, 2, 0), 60, data, 4));
    EXPECT_FALSE(backEnd.ReadPCIConfigurationSpace(function(0, 2, 0), 62, data, 4));
    EXPECT_FALSE(backEnd.ReadPCIConfigurationSpace(function(0, 2, 0), 0xD8, data, 1));
}

} // namespace
