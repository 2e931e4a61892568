#include "SysWindows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuillonIoctl.h"
#include "SystemAccess.h"

CSysWindows sys;
CSystem* SystemAccess::m_sys = &sys;

const char* const QUILLON_CONSOLE_TITLE = "Quillon";
const char* const QUILLON_DRIVER_MESSAGE =
    "ERROR: Unable to install driver (remember you must have administrator rights)";

namespace {

const uint32 PCI_CONFIG_SPACE = 256;

// Releases the driver when the program ends without CloseConsole, for
// example after a failed board check.
void releaseAtExit()
{
    sys.CloseConsole();
}

// Slot: device number in bits 0-4, function number in bits 5-7.
uint8 slotOf(uint8 devFunc)
{
    return static_cast<uint8>(devFunc >> 3 | devFunc << 5);
}

} // namespace

int ExtractDriver(char* path)
{
    const void* image = nullptr;
    uint32_t size = 0;
    if (!winFindResource("BINARY", QUILLON_DRIVER_RESOURCE, image, size) || image == nullptr || size == 0)
        return 0;
    char file[WIN_PATH_SIZE];
    if (!winCreateTempFile(file))
        return 0;
    if (!winWriteFile(file, image, size)) {
        winDeleteFile(file);
        return 0;
    }
    memcpy(path, file, WIN_PATH_SIZE);
    return 1;
}

// A service left over from a run that was killed is reused, pointed at this
// run's file first: its own file may be gone. It belongs to this run once the
// run has created it, started it or opened its device; one that another
// program holds open is left alone.
int InstallDriver(CSysWindows* sys, const char* path)
{
    WinHandle manager = winOpenServiceManager();
    if (manager == nullptr)
        return 0;
    WinHandle service = winCreateDriverService(manager, QUILLON_SERVICE_NAME, path);
    if (service != nullptr) {
        sys->m_ServiceOwned = true;
    } else {
        service = winOpenService(manager, QUILLON_SERVICE_NAME);
        if (service == nullptr) {
            winCloseService(manager);
            return 0;
        }
        winSetServiceBinary(service, path);
    }
    uint32_t error = 0;
    const bool started = winStartService(service, error);
    if (started)
        sys->m_ServiceOwned = true;
    winCloseService(service);
    winCloseService(manager);
    if (!started && error != WIN_ERROR_SERVICE_ALREADY_RUNNING)
        return 0;
    sys->m_DriverHandle = winOpenDevice(QUILLON_USER_DEVICE);
    if (sys->m_DriverHandle == nullptr)
        return 0;
    sys->m_ServiceOwned = true;
    return 1;
}

// Waits for a request in progress: CloseConsole takes the same lock.
int ConsoleEventHandler(uint32 event)
{
    if (event <= 2 || event == 5 || event == 6)
        sys.CloseConsole();
    return 1;
}

bool CSysWindows::InitializeConsole()
{
    static bool exitHookInstalled = false;
    winShowConsoleIdentity(QUILLON_CONSOLE_TITLE, QUILLON_ICON_GROUP);
    winAddConsoleHandler(ConsoleEventHandler);
    if (!exitHookInstalled)
        exitHookInstalled = atexit(releaseAtExit) == 0;

    winLock();
    const bool installed = ExtractDriver(m_DriverPath) && InstallDriver(this, m_DriverPath);
    if (!installed)
        releaseDriver();
    winUnlock();
    if (!installed) {
        printf("%s", QUILLON_DRIVER_MESSAGE);
        return false;
    }
    return true;
}

bool CSysWindows::CloseConsole()
{
    winLock();
    releaseDriver();
    winUnlock();
    return true;
}

// Undoes what this run acquired, in reverse order; a second call finds nothing.
void CSysWindows::releaseDriver()
{
    if (m_DriverHandle != nullptr)
        winCloseDevice(m_DriverHandle);
    m_DriverHandle = nullptr;
    if (m_ServiceOwned) {
        WinHandle manager = winOpenServiceManager();
        WinHandle service = manager != nullptr ? winOpenService(manager, QUILLON_SERVICE_NAME) : nullptr;
        if (service != nullptr) {
            winStopService(service);
            winDeleteService(service);
            winCloseService(service);
        }
        if (manager != nullptr)
            winCloseService(manager);
        m_ServiceOwned = false;
    }
    if (m_DriverPath[0] != '\0')
        winDeleteFile(m_DriverPath);
    m_DriverPath[0] = '\0';
}

const char* CSysWindows::GetComponentVersionString()
{
    return "1.0 for Windows";
}

uint32 CSysWindows::GetScreenHeight()
{
    return 0xFFFFFFFF;
}

bool CSysWindows::IsHardwareAvailable(HARDWARE_TYPE)
{
    return true;
}

void CSysWindows::WaitForInputAnyKey()
{
    winReadKeyUnechoed();
}

// The one way to the driver: no request runs on a closed handle, and the
// console handler cannot close it while one runs.
bool CSysWindows::request(uint32 code, const void* record, uint32 size)
{
    winLock();
    const bool done = m_DriverHandle != nullptr && winDeviceControl(m_DriverHandle, code, record, size);
    winUnlock();
    return done;
}

bool CSysWindows::pciRequest(uint32 code, PCI_DEVICE_INFO info, uint32 offset, uint8* data, uint32 size)
{
    if (static_cast<uint64_t>(offset) + size > PCI_CONFIG_SPACE)
        return false;
    PCI_CONFIG_REQUEST r = {};
    r.Slot = slotOf(info.DevFunc);
    r.Bus = info.Bus;
    r.Length = static_cast<uint16_t>(size);
    r.Offset = static_cast<uint16_t>(offset);
    r.Buffer = winCallerAddress(data);
    return request(code, &r, sizeof r);
}

bool CSysWindows::ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return pciRequest(IOCTL_READ_PCI_CONFIG, PciDevInfo, Offset, pData, Size);
}

bool CSysWindows::WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return pciRequest(IOCTL_WRITE_PCI_CONFIG, PciDevInfo, Offset, pData, Size);
}

bool CSysWindows::memoryRequest(uint32 code, uint32 address, uint32 size, uint8* data)
{
    if (size == 0)
        return true;
    MEMORY_REQUEST r = {};
    r.PhysicalAddress = address;
    r.Length = size;
    r.Buffer = winCallerAddress(data);
    return request(code, &r, sizeof r);
}

bool CSysWindows::WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return memoryRequest(IOCTL_WRITE_MEMORY, MemoryAddress, MemorySize, pData);
}

bool CSysWindows::ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return memoryRequest(IOCTL_READ_MEMORY, MemoryAddress, MemorySize, pData);
}

// The driver maps physical memory with MmMapIoSpace, non-cached: no line is ever filled.
bool CSysWindows::FlushMemoryCache(uint32, uint32)
{
    return true;
}

// The driver moves the data through a 32-bit cell of ours.
bool CSysWindows::portRequest(uint32 code, uint16 port, uint32 width, uint32& cell, uint32 index)
{
    PORT_REQUEST r = {};
    r.Port = port;
    r.Value = winCallerAddress(&cell);
    r.Width = static_cast<uint8_t>(width);
    r.Index = index;
    return request(code, &r, sizeof r);
}

bool CSysWindows::WritePortByte(uint16 Port, uint8 Data)
{
    uint32 cell = Data;
    return portRequest(IOCTL_WRITE_PORT, Port, 1, cell, 0);
}

bool CSysWindows::WritePortWord(uint16 Port, uint16 Data)
{
    uint32 cell = Data;
    return portRequest(IOCTL_WRITE_PORT, Port, 2, cell, 0);
}

bool CSysWindows::WritePortDWord(uint16 Port, uint32 Data)
{
    uint32 cell = Data;
    return portRequest(IOCTL_WRITE_PORT, Port, 4, cell, 0);
}

bool CSysWindows::ReadPortByte(uint16 Port, uint8& Data)
{
    uint32 cell = 0;
    const bool done = portRequest(IOCTL_READ_PORT, Port, 1, cell, 0);
    Data = static_cast<uint8>(cell);
    return done;
}

bool CSysWindows::ReadPortWord(uint16 Port, uint16& Data)
{
    uint32 cell = 0;
    const bool done = portRequest(IOCTL_READ_PORT, Port, 2, cell, 0);
    Data = static_cast<uint16>(cell);
    return done;
}

bool CSysWindows::ReadPortDWord(uint16 Port, uint32& Data)
{
    uint32 cell = 0;
    const bool done = portRequest(IOCTL_READ_PORT, Port, 4, cell, 0);
    Data = cell;
    return done;
}

bool CSysWindows::WriteIndexedPortByte(uint16 Port, uint8 Data, uint8 IndexedReg)
{
    uint32 cell = Data;
    return portRequest(IOCTL_WRITE_INDEXED_PORT, Port, 1, cell, IndexedReg);
}

bool CSysWindows::WriteIndexedPortWord(uint16 Port, uint16 Data, uint16 IndexedReg)
{
    uint32 cell = Data;
    return portRequest(IOCTL_WRITE_INDEXED_PORT, Port, 2, cell, IndexedReg);
}

bool CSysWindows::WriteIndexedPortDWord(uint16 Port, uint32 Data, uint32 IndexedReg)
{
    uint32 cell = Data;
    return portRequest(IOCTL_WRITE_INDEXED_PORT, Port, 4, cell, IndexedReg);
}

bool CSysWindows::ReadIndexedPortByte(uint16 Port, uint8& Data, uint8 IndexedReg)
{
    uint32 cell = 0;
    const bool done = portRequest(IOCTL_READ_INDEXED_PORT, Port, 1, cell, IndexedReg);
    Data = static_cast<uint8>(cell);
    return done;
}

bool CSysWindows::ReadIndexedPortWord(uint16 Port, uint16& Data, uint16 IndexedReg)
{
    uint32 cell = 0;
    const bool done = portRequest(IOCTL_READ_INDEXED_PORT, Port, 2, cell, IndexedReg);
    Data = static_cast<uint16>(cell);
    return done;
}

bool CSysWindows::ReadIndexedPortDWord(uint16 Port, uint32& Data, uint32 IndexedReg)
{
    uint32 cell = 0;
    const bool done = portRequest(IOCTL_READ_INDEXED_PORT, Port, 4, cell, IndexedReg);
    Data = cell;
    return done;
}

bool CSysWindows::shutdown(VARN_SHUTDOWN_TYPE request)
{
    uint32 flags = EWX_SHUTDOWN_FLAGS;
    if (request == VARN_REBOOT)
        flags = EWX_REBOOT_FLAGS;
    else if (request == VARN_FORCE_SHUTDOWN)
        flags = EWX_FORCED_SHUTDOWN_FLAGS;
    return winExitWindows(flags, SHUTDOWN_REASON_APPLICATION);
}
