#include "SysLinux.h"

#include "SystemAccess.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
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

enum { PATH_BUFFER_SIZE = 4096, PCI_CONFIG_SIZE = 256, TEXT_BUFFER_SIZE = 256 };
const uint64_t TOP_OF_PHYSICAL_SPACE = 0xFFFFFFFFull;

// What the kernel's refusals mean, and what the user can do about them.
const char* const MISSING_DEVICE_REASON = "This system has no '%s': the kernel provides it only when built with "
                                         "%s=y, and a container only when given the device.";
const char* const LOCKDOWN_REASON =
    "The kernel is locked down ('%s' in %s) and refuses the memory and port devices even to root. "
    "Secure Boot or the boot parameter lockdown= turns this on: turn Secure Boot off in the firmware "
    "setup, or boot without lockdown=, and run again.";
const char* const REFUSED_MAPPING = "ERROR: The kernel refused to map physical page 0x%08llX of '%s' (errno %d: %s).";
const char* const CLAIMED_PAGE_REASON =
    "'%s' claims 0x%08llX-0x%08llX of that page (%s), and the kernel keeps '%s' off what drivers claim. "
    "Boot with iomem=relaxed, or unbind the driver (%s), and run again.";

__attribute__((format(printf, 1, 2))) void printError(const char* format, ...)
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

// Reads a short text file whole; false when it cannot be read.
bool readText(const char* path, char (&text)[TEXT_BUFFER_SIZE])
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    text[length > 0 ? length : 0] = '\0';
    return length > 0;
}

// The lockdown file lists the modes with the active one in brackets:
// "none [integrity] confidentiality". False when none is active.
bool activeLockdownMode(const char* path, char (&mode)[TEXT_BUFFER_SIZE])
{
    char text[TEXT_BUFFER_SIZE];
    if (!readText(path, text))
        return false;
    const char* opening = strchr(text, '[');
    const char* closing = opening != nullptr ? strchr(opening, ']') : nullptr;
    if (closing == nullptr)
        return false;
    size_t length = static_cast<size_t>(closing - opening - 1);
    memcpy(mode, opening + 1, length);
    mode[length] = '\0';
    return strcmp(mode, "none") != 0;
}

// One line of the iomem report: "  fed1f410-fed1f414 : iTCO_wdt.1.auto".
struct IomemEntry {
    unsigned long long first;
    unsigned long long last;
    char name[TEXT_BUFFER_SIZE];
};

bool parseIomemLine(const char* line, IomemEntry& entry)
{
    char* end = nullptr;
    entry.first = strtoull(line, &end, 16);
    if (end == line || *end != '-')
        return false;
    const char* lastText = end + 1;
    entry.last = strtoull(lastText, &end, 16);
    if (end == lastText || strncmp(end, " : ", 3) != 0)
        return false;
    snprintf(entry.name, sizeof entry.name, "%s", end + 3);
    entry.name[strcspn(entry.name, "\n")] = '\0';
    return entry.name[0] != '\0';
}

// The first entry that claims part of the page without covering it whole: a
// driver's registers, as opposed to the firmware's reserved ranges.
bool findClaimInPage(const char* iomemFile, uint64_t page, uint64_t pageSize, IomemEntry& claim)
{
    FILE* report = fopen(iomemFile, "r");
    if (report == nullptr)
        return false;
    const uint64_t pageLast = page + pageSize - 1;
    char line[TEXT_BUFFER_SIZE];
    bool found = false;
    while (!found && fgets(line, sizeof line, report) != nullptr) {
        const char* text = line + strspn(line, " ");
        found = parseIomemLine(text, claim) && claim.first <= pageLast && claim.last >= page &&
                !(claim.first <= page && claim.last >= pageLast);
    }
    fclose(report);
    return found;
}

// The command that unbinds the device's driver, when some bus lists the device.
bool unbindCommand(const char* busRoot, const char* device, char (&command)[PATH_BUFFER_SIZE])
{
    DIR* buses = opendir(busRoot);
    if (buses == nullptr)
        return false;
    bool found = false;
    struct dirent* bus;
    while (!found && (bus = readdir(buses)) != nullptr) {
        char link[PATH_BUFFER_SIZE];
        char driver[PATH_MAX];
        found = !isDotEntry(bus->d_name) &&
                formatPath(link, "%s/%s/devices/%s/driver", busRoot, bus->d_name, device) &&
                realpath(link, driver) != nullptr && formatPath(command, "echo %s > %s/unbind", device, driver);
    }
    closedir(buses);
    return found;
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

CSysLinux::CSysLinux(const char* memDevice, const char* portDevice, const char* pciRoot, const char* lockdownFile,
                     const char* iomemFile, const char* busRoot)
    : m_MemPath(memDevice), m_PortPath(portDevice), m_PCIRoot(pciRoot), m_LockdownFile(lockdownFile),
      m_IomemFile(iomemFile), m_BusRoot(busRoot), m_MemDev(-1), m_PortDev(-1), m_MemOK(false), m_PortOK(false),
      m_PCIOK(false), m_NeedsRoot(false), m_ReasonsGiven(0), m_Kept(), m_KeptCount(0), m_KeptPages(0), m_LastKept(0)
{
}

CSysLinux::~CSysLinux()
{
    ReleaseKeptMappings();
}

bool CSysLinux::FirstTime(REFUSAL_REASON reason)
{
    unsigned bit = 1u << reason;
    bool first = (m_ReasonsGiven & bit) == 0;
    m_ReasonsGiven |= bit;
    return first;
}

bool CSysLinux::OpenDevice(const char* path, REFUSAL_REASON absence, int& descriptor, bool& ready)
{
    if (!exists(path)) {
        bool absent = errno == ENOENT;
        printError("ERROR: '%s' not found!", path);
        if (absent && FirstTime(absence)) {
            const char* option = absence == REASON_NO_DEVMEM ? "CONFIG_DEVMEM" : "CONFIG_DEVPORT";
            printError(MISSING_DEVICE_REASON, path, option);
        }
        return false;
    }
    descriptor = open(path, O_RDWR | O_SYNC);
    if (descriptor < 0) {
        m_NeedsRoot = m_NeedsRoot || ((errno == EACCES || errno == EPERM) && geteuid() != 0);
        printError("ERROR: Unable to open '%s'. (remember you must to have root privileges)", path);
        ExplainRefusedOpen();
        return false;
    }
    ready = true;
    return true;
}

// Under lockdown root is refused too, so the usual advice would mislead.
void CSysLinux::ExplainRefusedOpen()
{
    char mode[TEXT_BUFFER_SIZE];
    if (activeLockdownMode(m_LockdownFile, mode) && FirstTime(REASON_LOCKDOWN))
        printError(LOCKDOWN_REASON, mode, m_LockdownFile);
}

// The kernel's strict memory-device rules refuse a page that a driver has
// claimed even a few bytes of; the register polling then fails silently.
void CSysLinux::ExplainRefusedMapping(uint64_t page, int error)
{
    if (!FirstTime(REASON_MAPPING))
        return;
    printError(REFUSED_MAPPING, static_cast<unsigned long long>(page), m_MemPath, error, strerror(error));
    IomemEntry claim;
    if (!findClaimInPage(m_IomemFile, page, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), claim))
        return;
    char command[PATH_BUFFER_SIZE];
    if (!unbindCommand(m_BusRoot, claim.name, command))
        snprintf(command, sizeof command, "the one that holds '%s'", claim.name);
    printError(CLAIMED_PAGE_REASON, claim.name, claim.first, claim.last, m_IomemFile, m_MemPath, command);
}

bool CSysLinux::InitializeConsole()
{
    m_NeedsRoot = false;
    OpenDevice(m_MemPath, REASON_NO_DEVMEM, m_MemDev, m_MemOK);
    OpenDevice(m_PortPath, REASON_NO_DEVPORT, m_PortDev, m_PortOK);

    char devicesFile[PATH_BUFFER_SIZE];
    if (!formatPath(devicesFile, "%s/devices", m_PCIRoot) || !exists(devicesFile))
        printError("ERROR: '%s/devices' not found!", m_PCIRoot);
    else
        m_PCIOK = GetPCIDevicesList();
    return true;
}

bool CSysLinux::CloseConsole()
{
    ReleaseKeptMappings();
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

const char* CSysLinux::UnreachedReason()
{
    return m_NeedsRoot ? "The board was never reached: pellwick-linux must run as root (sudo ./pellwick-linux ...)."
                       : nullptr;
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

// The kept mapping that covers the pages [firstPage, firstPage + length), or
// null. The one used last is tried first: register polling stays on one page.
uint8* CSysLinux::KeptWindow(uint64_t firstPage, uint64_t length)
{
    if (m_KeptCount > 0 && Covers(m_Kept[m_LastKept], firstPage, length))
        return m_Kept[m_LastKept].window;
    for (uint32 i = 0; i < m_KeptCount; ++i)
        if (Covers(m_Kept[i], firstPage, length)) {
            m_LastKept = i;
            return m_Kept[i].window;
        }
    return nullptr;
}

bool CSysLinux::Covers(const KeptMapping& kept, uint64_t firstPage, uint64_t length)
{
    return kept.firstPage <= firstPage && firstPage + length <= kept.firstPage + kept.length;
}

// False when keeping the mapping would pass the bound: the caller releases
// it. Every kept mapping holds a page at least, so the table cannot overflow.
bool CSysLinux::KeepMapping(uint64_t firstPage, uint64_t length, uint64_t pageSize, uint8* window)
{
    const uint64_t pages = length / pageSize;
    if (m_KeptPages + pages > MAX_KEPT_PAGES)
        return false;
    m_Kept[m_KeptCount].firstPage = firstPage;
    m_Kept[m_KeptCount].length = length;
    m_Kept[m_KeptCount].window = window;
    m_LastKept = m_KeptCount++;
    m_KeptPages += pages;
    return true;
}

void CSysLinux::ReleaseKeptMappings()
{
    for (uint32 i = 0; i < m_KeptCount; ++i)
        munmap(m_Kept[i].window, static_cast<size_t>(m_Kept[i].length));
    m_KeptCount = 0;
    m_KeptPages = 0;
    m_LastKept = 0;
}

// Maps exactly the pages the request covers, unless a kept mapping covers
// them already. A window reaching past the top of the 32-bit space is
// refused by kernels with 32 physical address bits, so such a request is
// refused here before anything is mapped. A refusal is not remembered: the
// next request asks the kernel again, as every request always did.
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
    uint8* window = KeptWindow(firstPage, length);
    if (window != nullptr) {
        moveData(window + (MemoryAddress - firstPage), pData, MemorySize, write);
        return true;
    }
    void* mapped = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, m_MemDev,
                        static_cast<off_t>(firstPage));
    if (mapped == MAP_FAILED) {
        ExplainRefusedMapping(firstPage, errno);
        return false;
    }
    window = static_cast<uint8*>(mapped);
    moveData(window + (MemoryAddress - firstPage), pData, MemorySize, write);
    if (!KeepMapping(firstPage, length, page, window))
        munmap(mapped, static_cast<size_t>(length));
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

// /dev/mem opened with O_SYNC maps uncached (UC-), which every memory type
// the firmware may give the range but write-combining leaves uncached: no
// line is ever filled.
bool CSysLinux::FlushMemoryCache(uint32, uint32)
{
    return true;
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
