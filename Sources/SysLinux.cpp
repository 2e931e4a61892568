#include "SysLinux.h"

#include "SystemAccess.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <termios.h>
#include <unistd.h>

CSysLinux sys;
CSystem* SystemAccess::m_sys = &sys;

namespace {

// Physical addresses up to 4 GB are file offsets of the memory device.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

enum { PATH_BUFFER_SIZE = 4096, PCI_CONFIG_SIZE = 256 };
const uint64_t TOP_OF_PHYSICAL_SPACE = 0xFFFFFFFFull;

void printError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
}

bool exists(const char* path)
{
    return access(path, F_OK) == 0;
}

// False when the path does not fit: a cut path could name another file.
bool formatPath(char (&out)[PATH_BUFFER_SIZE], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, sizeof out, format, args);
    va_end(args);
    return length >= 0 && length < static_cast<int>(sizeof out);
}

bool isDotEntry(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

int hexDigit(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (isdigit(u))
        return u - '0';
    if (isxdigit(u))
        return tolower(u) - 'a' + 10;
    return -1;
}

// The leading hexadecimal digits of text, at most `digits` of them.
unsigned hexValue(const char* text, size_t digits)
{
    unsigned value = 0;
    for (size_t i = 0; i < digits && hexDigit(text[i]) >= 0; ++i)
        value = value * 16 + static_cast<unsigned>(hexDigit(text[i]));
    return value;
}

// A function file is named "dd.f": device number, a point, function number.
uint8 devFuncFromFileName(const char* name)
{
    unsigned device = hexValue(name, 2);
    unsigned function = strlen(name) >= 4 ? hexValue(name + 3, 1) : 0;
    return static_cast<uint8>((device << 3) | (function & 7));
}

uint32 readConfigDWord(int fd, off_t offset)
{
    uint8 bytes[4] = {};
    if (pread(fd, bytes, sizeof bytes, offset) < 0)
        return 0;
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32>(bytes[3]) << 24);
}

PCI_DEVICE_INFO describeFunction(int fd, const char* busName, const char* fileName)
{
    PCI_DEVICE_INFO info = {};
    info.Bus = static_cast<uint8>(hexValue(busName, 8));
    info.DevFunc = devFuncFromFileName(fileName);
    uint32 ids = readConfigDWord(fd, 0);
    info.VendorID = static_cast<uint16>(ids & 0xFFFF);
    info.DeviceID = static_cast<uint16>(ids >> 16);
    uint32 classCode = readConfigDWord(fd, 8);
    info.ProgIf = static_cast<uint8>(classCode >> 8);
    info.SubClass = static_cast<uint8>(classCode >> 16);
    info.BaseClass = static_cast<uint8>(classCode >> 24);
    return info;
}

// One load or store of exactly sizeof(T) bytes: device registers react to
// the width of the access. Packed, so an odd address is no undefined access.
template <typename T>
struct __attribute__((packed)) Register {
    volatile T value;
};

template <typename T>
void moveRegister(uint8* target, uint8* pData, bool write)
{
    Register<T>* reg = reinterpret_cast<Register<T>*>(target);
    T value;
    if (write) {
        memcpy(&value, pData, sizeof value);
        reg->value = value;
    } else {
        value = reg->value;
        memcpy(pData, &value, sizeof value);
    }
}

void moveBytes(uint8* target, uint8* pData, uint32 size, bool write)
{
    volatile uint8* window = target;
    for (uint32 i = 0; i < size; ++i) {
        if (write)
            window[i] = pData[i];
        else
            pData[i] = window[i];
    }
}

void moveData(uint8* target, uint8* pData, uint32 size, bool write)
{
    switch (size) {
    case 1:
        moveRegister<uint8>(target, pData, write);
        break;
    case 2:
        moveRegister<uint16>(target, pData, write);
        break;
    case 4:
        moveRegister<uint32>(target, pData, write);
        break;
    default:
        moveBytes(target, pData, size, write);
        break;
    }
}

} // namespace

CSysLinux::CSysLinux(const char* memDevice, const char* portDevice, const char* pciRoot)
    : m_MemPath(memDevice), m_PortPath(portDevice), m_PCIRoot(pciRoot), m_MemDev(-1), m_PortDev(-1),
      m_MemOK(false), m_PortOK(false), m_PCIOK(false)
{
}

bool CSysLinux::OpenDevice(const char* path, int& descriptor, bool& ready)
{
    if (!exists(path)) {
        printError("ERROR: '%s' not found!", path);
        return false;
    }
    descriptor = open(path, O_RDWR | O_SYNC);
    if (descriptor < 0) {
        printError("ERROR: Unable to open '%s'. (remember you must to have root privileges)", path);
        return false;
    }
    ready = true;
    return true;
}

bool CSysLinux::InitializeConsole()
{
    OpenDevice(m_MemPath, m_MemDev, m_MemOK);
    OpenDevice(m_PortPath, m_PortDev, m_PortOK);

    char devicesFile[PATH_BUFFER_SIZE];
    if (!formatPath(devicesFile, "%s/devices", m_PCIRoot) || !exists(devicesFile))
        printError("ERROR: '%s/devices' not found!", m_PCIRoot);
    else
        m_PCIOK = GetPCIDevicesList();
    return true;
}

bool CSysLinux::CloseConsole()
{
    m_MemOK = false;
    m_PortOK = false;
    m_PCIOK = false;
    if (m_MemDev >= 0)
        close(m_MemDev);
    if (m_PortDev >= 0)
        close(m_PortDev);
    m_MemDev = -1;
    m_PortDev = -1;
    return true;
}

const char* CSysLinux::GetComponentVersionString()
{
    return "1.0 for Linux";
}

uint32 CSysLinux::GetScreenHeight()
{
    return 0xFFFFFFFF;
}

bool CSysLinux::IsHardwareAvailable(HARDWARE_TYPE HardwareType)
{
    switch (HardwareType) {
    case HRDW_PCI:
        return m_PCIOK;
    case HRDW_MEMORY:
        return m_MemOK;
    case HRDW_IO:
        return m_PortOK;
    default:
        return false;
    }
}

void CSysLinux::WaitForInputAnyKey()
{
    struct termios saved;
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key;
    if (read(STDIN_FILENO, &key, 1) < 0)
        key = 0;
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool CSysLinux::GetPCIDevicesList()
{
    PCIDevicesList.clear();
    DIR* root = opendir(m_PCIRoot);
    if (root == nullptr) {
        printError("ERROR: Unable to open %s", m_PCIRoot);
        return false;
    }
    while (struct dirent* busEntry = readdir(root)) {
        char busPath[PATH_BUFFER_SIZE];
        if (isDotEntry(busEntry->d_name) || !formatPath(busPath, "%s/%s", m_PCIRoot, busEntry->d_name))
            continue;
        DIR* bus = opendir(busPath);
        if (bus == nullptr)
            continue;
        while (struct dirent* functionEntry = readdir(bus)) {
            char functionPath[PATH_BUFFER_SIZE];
            if (isDotEntry(functionEntry->d_name) ||
                !formatPath(functionPath, "%s/%s", busPath, functionEntry->d_name))
                continue;
            int fd = open(functionPath, O_RDONLY);
            if (fd < 0)
                continue;
            PCIDevicesList.push_back(describeFunction(fd, busEntry->d_name, functionEntry->d_name));
            close(fd);
        }
        closedir(bus);
    }
    closedir(root);
    return true;
}

bool CSysLinux::AccessPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size,
                                            bool write)
{
    if (!m_PCIOK || Offset > PCI_CONFIG_SIZE || Size > PCI_CONFIG_SIZE - Offset)
        return false;
    char path[PATH_BUFFER_SIZE];
    if (!formatPath(path, "%s/%02x/%02x.%x", m_PCIRoot, PciDevInfo.Bus, PciDevInfo.DevFunc >> 3,
                    PciDevInfo.DevFunc & 7))
        return false;
    int fd = open(path, write ? O_WRONLY : O_RDONLY);
    if (fd < 0)
        return false;
    bool done = lseek(fd, Offset, SEEK_SET) == static_cast<off_t>(Offset);
    if (done) {
        ssize_t moved = write ? ::write(fd, pData, Size) : read(fd, pData, Size);
        done = moved == static_cast<ssize_t>(Size);
    }
    close(fd);
    return done;
}

bool CSysLinux::ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return AccessPCIConfigurationSpace(PciDevInfo, Offset, pData, Size, false);
}

bool CSysLinux::WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return AccessPCIConfigurationSpace(PciDevInfo, Offset, pData, Size, true);
}

// Maps exactly the pages the request covers. A window reaching past the top
// of the 32-bit space is refused by kernels with 32 physical address bits,
// so such a request is refused here before anything is mapped.
bool CSysLinux::AccessMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData, bool write)
{
    if (!m_MemOK)
        return false;
    if (MemorySize == 0)
        return true;
    uint64_t lastByte = static_cast<uint64_t>(MemoryAddress) + MemorySize - 1;
    if (lastByte > TOP_OF_PHYSICAL_SPACE)
        return false;
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t firstPage = MemoryAddress & ~(page - 1);
    uint64_t length = (lastByte & ~(page - 1)) + page - firstPage;
    if (length > SIZE_MAX)
        return false;
    void* window = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, m_MemDev,
                        static_cast<off_t>(firstPage));
    if (window == MAP_FAILED)
        return false;
    moveData(static_cast<uint8*>(window) + (MemoryAddress - firstPage), pData, MemorySize, write);
    munmap(window, static_cast<size_t>(length));
    return true;
}

bool CSysLinux::WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return AccessMemory(MemoryAddress, MemorySize, pData, true);
}

bool CSysLinux::ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return AccessMemory(MemoryAddress, MemorySize, pData, false);
}

// The port device turns an n-byte transfer at offset p into byte accesses at
// ports p, p + 1, ..., so wider values go out low byte first.
bool CSysLinux::PortTransfer(uint32 Port, void* data, uint32 size, bool write)
{
    // A seek that did not land would move the data through some other port.
    if (!m_PortOK || lseek(m_PortDev, Port, SEEK_SET) != static_cast<off_t>(Port))
        return false;
    ssize_t moved = write ? ::write(m_PortDev, data, size) : read(m_PortDev, data, size);
    return moved == static_cast<ssize_t>(size);
}

bool CSysLinux::WritePortByte(uint16 Port, uint8 Data)
{
    return PortTransfer(Port, &Data, sizeof Data, true);
}

bool CSysLinux::WritePortWord(uint16 Port, uint16 Data)
{
    return PortTransfer(Port, &Data, sizeof Data, true);
}

bool CSysLinux::WritePortDWord(uint16 Port, uint32 Data)
{
    return PortTransfer(Port, &Data, sizeof Data, true);
}

bool CSysLinux::ReadPortByte(uint16 Port, uint8& Data)
{
    return PortTransfer(Port, &Data, sizeof Data, false);
}

bool CSysLinux::ReadPortWord(uint16 Port, uint16& Data)
{
    return PortTransfer(Port, &Data, sizeof Data, false);
}

bool CSysLinux::ReadPortDWord(uint16 Port, uint32& Data)
{
    return PortTransfer(Port, &Data, sizeof Data, false);
}

// Index register at Port, data register at Port + 1, both at the same width.
bool CSysLinux::IndexedPortTransfer(uint16 Port, void* data, const void* index, uint32 size, bool write)
{
    if (!PortTransfer(Port, const_cast<void*>(index), size, true))
        return false;
    return PortTransfer(static_cast<uint32>(Port) + 1, data, size, write);
}

bool CSysLinux::WriteIndexedPortByte(uint16 Port, uint8 Data, uint8 IndexedReg)
{
    return IndexedPortTransfer(Port, &Data, &IndexedReg, sizeof Data, true);
}

bool CSysLinux::WriteIndexedPortWord(uint16 Port, uint16 Data, uint16 IndexedReg)
{
    return IndexedPortTransfer(Port, &Data, &IndexedReg, sizeof Data, true);
}

bool CSysLinux::WriteIndexedPortDWord(uint16 Port, uint32 Data, uint32 IndexedReg)
{
    return IndexedPortTransfer(Port, &Data, &IndexedReg, sizeof Data, true);
}

bool CSysLinux::ReadIndexedPortByte(uint16 Port, uint8& Data, uint8 IndexedReg)
{
    return IndexedPortTransfer(Port, &Data, &IndexedReg, sizeof Data, false);
}

bool CSysLinux::ReadIndexedPortWord(uint16 Port, uint16& Data, uint16 IndexedReg)
{
    return IndexedPortTransfer(Port, &Data, &IndexedReg, sizeof Data, false);
}

bool CSysLinux::ReadIndexedPortDWord(uint16 Port, uint32& Data, uint32 IndexedReg)
{
    return IndexedPortTransfer(Port, &Data, &IndexedReg, sizeof Data, false);
}

// False when the kernel refuses the request, so that the user hears of it.
bool CSysLinux::shutdown(VARN_SHUTDOWN_TYPE request)
{
    sync();
    return reboot(request == VARN_REBOOT ? RB_AUTOBOOT : RB_POWER_OFF) == 0;
}
