// Bin/Quillon.exe and the driver it carries, read as Windows would read them:
// the PE headers, the resources and the driver's imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "TestUtil.h"

namespace {

const uint16_t MACHINE_I386 = 0x14C;
const uint16_t PE32_MAGIC = 0x10B;
const uint16_t SUBSYSTEM_NATIVE = 1;
const uint16_t SUBSYSTEM_CONSOLE = 3;
const uint32_t RT_ICON = 3;
const uint32_t RT_GROUP_ICON = 14;
const uint32_t RT_MANIFEST = 24;

// A PE image, strictly bounds-checked: a malformed file fails the test.
class PeImage {
public:
    explicit PeImage(const std::string& path) : m_bytes(readFile(path))
    {
        if (u16(0) != 0x5A4D || u32(u32(0x3C)) != 0x4550)
            throw std::runtime_error(path + " is not a PE image");
        m_header = u32(0x3C) + 4;
        m_optional = m_header + 20;
    }

    uint16_t machine() const { return u16(m_header); }
    uint32_t timeStamp() const { return u32(m_header + 4); }
    uint32_t storedChecksum() const { return u32(m_optional + CHECKSUM_OFFSET); }

    // The image checksum as Windows computes it: 16-bit words summed with
    // end-around carry, the checksum field counted as zero, plus the length.
    uint32_t computedChecksum() const
    {
        uint32_t sum = 0;
        for (uint32_t at = 0; at < m_bytes.size(); at += 2) {
            if (at == m_optional + CHECKSUM_OFFSET || at == m_optional + CHECKSUM_OFFSET + 2)
                continue;
            sum += at + 1 < m_bytes.size() ? u16(at) : byte(at);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        return sum + uint32_t(m_bytes.size());
    }
    uint16_t magic() const { return u16(m_optional); }
    uint16_t subsystem() const { return u16(m_optional + 68); }

    // Data directory `index` of a PE32 image: its RVA, 0 when absent.
    uint32_t directory(unsigned index) const { return u32(m_optional + 96 + 8 * index); }

    uint32_t offsetOf(uint32_t rva) const
    {
        const unsigned sections = u16(m_header + 2);
        const uint32_t table = m_optional + u16(m_header + 16);
        for (unsigned i = 0; i < sections; ++i) {
            const uint32_t s = table + 40 * i;
            const uint32_t va = u32(s + 12), size = std::max(u32(s + 8), u32(s + 16));
            if (rva >= va && rva < va + size)
                return rva - va + u32(s + 20);
        }
        throw std::runtime_error("RVA outside every section");
    }

    uint16_t u16(uint32_t at) const { return uint16_t(byte(at) | byte(at + 1) << 8); }
    uint32_t u32(uint32_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }
    std::string bytes(uint32_t at, uint32_t size) const
    {
        if (uint64_t(at) + size > m_bytes.size())
            throw std::runtime_error("read past the end of the image");
        return m_bytes.substr(at, size);
    }
    std::string cString(uint32_t at) const
    {
        std::string text;
        while (byte(at) != 0)
            text += char(byte(at++));
        return text;
    }

    // The data of resource type/id (first language); a type given by name
    // when `typeName` is not empty.
    std::string resource(const std::string& typeName, uint32_t type, uint32_t id) const
    {
        const uint32_t root = offsetOf(directory(2));
        uint32_t entry = findEntry(root, root, typeName, type);
        entry = findEntry(root, root + (entry & 0x7FFFFFFF), "", id);
        const uint32_t languages = root + (entry & 0x7FFFFFFF);
        const uint32_t data = root + u32(languages + 16 + 4);
        return bytes(offsetOf(u32(data)), u32(data + 4));
    }

    // The DLLs the image imports from, with their function names.
    std::set<std::string> imports(std::set<std::string>& functions) const
    {
        std::set<std::string> dlls;
        for (uint32_t d = offsetOf(directory(1)); u32(d + 12) != 0; d += 20) {
            dlls.insert(cString(offsetOf(u32(d + 12))));
            for (uint32_t thunk = offsetOf(u32(d) != 0 ? u32(d) : u32(d + 16)); u32(thunk) != 0; thunk += 4)
                if ((u32(thunk) & 0x80000000u) == 0)
                    functions.insert(cString(offsetOf(u32(thunk)) + 2));
        }
        return dlls;
    }

private:
    static const uint32_t CHECKSUM_OFFSET = 64;

    uint8_t byte(uint32_t at) const
    {
        if (at >= m_bytes.size())
            throw std::runtime_error("read past the end of the image");
        return uint8_t(m_bytes[at]);
    }

    uint32_t findEntry(uint32_t root, uint32_t table, const std::string& name, uint32_t id) const
    {
        const unsigned named = u16(table + 12), total = named + u16(table + 14);
        for (unsigned i = 0; i < total; ++i) {
            const uint32_t e = table + 16 + 8 * i;
            const uint32_t key = u32(e);
            if (!name.empty() && (key & 0x80000000u) != 0) {
                const uint32_t s = root + (key & 0x7FFFFFFF);
                std::string text;
                for (unsigned c = 0; c < u16(s); ++c)
                    text += char(u16(s + 2 + 2 * c));
                if (text == name)
                    return u32(e + 4);
            } else if (name.empty() && key == id) {
                return u32(e + 4);
            }
        }
        throw std::runtime_error("no resource " + name + " " + std::to_string(id));
    }

    std::string m_bytes;
    uint32_t m_header = 0;
    uint32_t m_optional = 0;
};

TEST(QuillonDeliverables, QuillonIsA32BitConsoleProgramCarryingTheBuiltDriver)
{
    PeImage program(PELLWICK_QUILLON_PROGRAM);
    EXPECT_EQ(MACHINE_I386, program.machine());
    EXPECT_EQ(PE32_MAGIC, program.magic());
    EXPECT_EQ(SUBSYSTEM_CONSOLE, program.subsystem());
    EXPECT_EQ(readFile(PELLWICK_QUILLON_DRIVER), program.resource("BINARY", 0, 103));

    const std::string manifest = program.resource("", RT_MANIFEST, 1);
    EXPECT_NE(std::string::npos, manifest.find("level=\"asInvoker\"")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find("uiAccess=\"false\"")) << manifest;

    // GRPICONDIR: one 32 x 32 icon of 32 bits per pixel, itself a resource.
    const std::string group = program.resource("", RT_GROUP_ICON, 101);
    ASSERT_EQ(6u + 14u, group.size());
    auto at16 = [&](size_t i) { return unsigned(uint8_t(group[i]) | uint8_t(group[i + 1]) << 8); };
    EXPECT_EQ(1u, at16(4));
    EXPECT_EQ(32, uint8_t(group[6]));
    EXPECT_EQ(32, uint8_t(group[7]));
    EXPECT_EQ(32u, at16(6 + 6));
    const std::string icon = program.resource("", RT_ICON, at16(6 + 12));
    ASSERT_GE(icon.size(), 40u + 32u * 32u * 4u);
    EXPECT_EQ(32, uint8_t(icon[4]));    // BITMAPINFOHEADER width
    EXPECT_EQ(64, uint8_t(icon[8]));    // height: the image and its mask
    EXPECT_EQ(32, uint8_t(icon[14]));   // bits per pixel
}

TEST(QuillonDeliverables, TheDriverIsANativeImageImportingOnlyKernelAndHal)
{
    PeImage driver(PELLWICK_QUILLON_DRIVER);
    EXPECT_EQ(MACHINE_I386, driver.machine());
    EXPECT_EQ(PE32_MAGIC, driver.magic());
    EXPECT_EQ(SUBSYSTEM_NATIVE, driver.subsystem());
    std::set<std::string> functions;
    EXPECT_EQ((std::set<std::string>{"HAL.dll", "ntoskrnl.exe"}), driver.imports(functions));
    for (const char* needed : {"IoCreateDevice", "MmMapIoSpace", "HalGetBusDataByOffset", "ZwSetSecurityObject",
                               "ProbeForRead", "ProbeForWrite"})
        EXPECT_EQ(1u, functions.count(needed)) << needed;
}

// Windows loads a driver only with a valid checksum; a link time in the
// header would make every build of the same sources differ.
TEST(QuillonDeliverables, TheProgramAndTheDriverCarryValidChecksumsAndNoLinkTime)
{
    for (const char* path : {PELLWICK_QUILLON_PROGRAM, PELLWICK_QUILLON_DRIVER}) {
        PeImage image(path);
        EXPECT_EQ(image.computedChecksum(), image.storedChecksum()) << path;
        EXPECT_NE(0u, image.storedChecksum()) << path;
        EXPECT_EQ(0u, image.timeStamp()) << path;
    }
}

} // namespace
