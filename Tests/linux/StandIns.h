// Ordinary files standing in for the devices that CSysLinux opens: a sparse
// 4 GiB file for physical memory (every address is its own file offset), a
// 64 KiB file for the ports, and a folder tree for the proc PCI files.
#ifndef PELLWICK_TESTS_STANDINS_H
#define PELLWICK_TESTS_STANDINS_H

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "CaptureOutput.h"
#include "SysLinux.h"
#include "TestUtil.h"

class StandIns {
public:
    static const uint64_t MEMORY_SIZE = 0x100000000ull;
    static const uint32_t PORT_SPACE_SIZE = 0x10000;

    StandIns();

    std::string memPath() const { return m_dir.file("mem"); }
    std::string portPath() const { return m_dir.file("port"); }
    std::string pciRoot() const { return m_dir.file("pci"); }

    // Bytes of a stand-in file at an offset (a physical address or a port).
    void poke(const std::string& path, uint64_t offset, const std::string& bytes) const;
    std::string peek(const std::string& path, uint64_t offset, size_t length) const;

    // Writes <pci root>/<bus>/<function>, a configuration space of `bytes`.
    void addPciFunction(const std::string& bus, const std::string& function, const std::string& bytes) const;
    std::string pciFunctionPath(const std::string& bus, const std::string& function) const;

private:
    TempDir m_dir;
};

// A back-end on the stand-ins, brought up silently before each test.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    StandIns files;
    std::string mem = files.memPath();
    std::string port = files.portPath();
    std::string pci = files.pciRoot();
    CSysLinux backEnd{mem.c_str(), port.c_str(), pci.c_str()};
};

// 256 configuration bytes whose byte at offset i is i, with the given ids
// and class code.
std::string configSpace(uint16_t vendor, uint16_t device, uint8_t progIf, uint8_t subClass, uint8_t baseClass);

// The line that follows "not found!" for a missing memory or port device,
// once per run; `option` is CONFIG_DEVMEM or CONFIG_DEVPORT.
std::string missingDeviceReason(const std::string& path, const std::string& option);

#endif
