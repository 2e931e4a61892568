#include "StandIns.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openOrThrow(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    return fd;
}

void makeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && !fileExists(path))
        throw std::runtime_error("cannot create " + path);
}

void makeSparseFile(const std::string& path, uint64_t size)
{
    int fd = openOrThrow(path, O_RDWR | O_CREAT | O_TRUNC);
    int result = ftruncate(fd, static_cast<off_t>(size));
    close(fd);
    if (result != 0)
        throw std::runtime_error("cannot size " + path);
}

} // namespace

StandIns::StandIns()
{
    makeSparseFile(memPath(), MEMORY_SIZE);
    poke(memPath(), 0xF0000, "VARN 7316");
    makeSparseFile(portPath(), PORT_SPACE_SIZE);
    makeFolder(pciRoot());
    writeFile(pciRoot() + "/devices", "00f8\t80868186\t0\n");
    addPciFunction("00", "1f.0", configSpace(0x8086, 0x8186, 0x00, 0x01, 0x06));
    addPciFunction("0a", "03.2", configSpace(0x1af4, 0x1045, 0x20, 0x03, 0x0c));
}

void StandIns::poke(const std::string& path, uint64_t offset, const std::string& bytes) const
{
    int fd = openOrThrow(path, O_WRONLY);
    ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    close(fd);
    if (written != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path);
}

std::string StandIns::peek(const std::string& path, uint64_t offset, size_t length) const
{
    std::string bytes(length, '\0');
    int fd = openOrThrow(path, O_RDONLY);
    ssize_t got = pread(fd, &bytes[0], length, static_cast<off_t>(offset));
    close(fd);
    if (got != static_cast<ssize_t>(length))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void StandIns::addPciFunction(const std::string& bus, const std::string& function, const std::string& bytes) const
{
    makeFolder(pciRoot() + "/" + bus);
    writeFile(pciFunctionPath(bus, function), bytes);
}

std::string StandIns::pciFunctionPath(const std::string& bus, const std::string& function) const
{
    return pciRoot() + "/" + bus + "/" + function;
}

std::string configSpace(uint16_t vendor, uint16_t device, uint8_t progIf, uint8_t subClass, uint8_t baseClass)
{
    std::string bytes(256, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    bytes[0] = static_cast<char>(vendor & 0xFF);
    bytes[1] = static_cast<char>(vendor >> 8);
    bytes[2] = static_cast<char>(device & 0xFF);
    bytes[3] = static_cast<char>(device >> 8);
    bytes[9] = static_cast<char>(progIf);
    bytes[10] = static_cast<char>(subClass);
    bytes[11] = static_cast<char>(baseClass);
    return bytes;
}

void StandInTest::SetUp()
{
    bool initialized = false;
    EXPECT_EQ("", captureStderr([&] { initialized = backEnd.InitializeConsole(); }));
    ASSERT_TRUE(initialized);
}

void StandInTest::TearDown()
{
    backEnd.CloseConsole();
}

std::string missingDeviceReason(const std::string& path, const std::string& option)
{
    return "This system has no '" + path + "': the kernel provides it only when built with " + option +
           "=y, and a container only when given the device.\n";
}
