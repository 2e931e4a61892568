// The Windows back-end's service life cycle on a real service manager (wine):
// extract, create, start, open, refused requests (malformed, and outside
// what the driver serves), close, stop, delete, and nothing left behind. One line per step; exit code 0 when all held.
#include <windows.h>

#include <cstdio>

#include "QuillonIoctl.h"
#include "SysWindows.h"

namespace {

int failures = 0;

void check(bool held, const char* step)
{
    printf("%s: %s\n", held ? "ok" : "FAILED", step);
    if (!held)
        ++failures;
}

bool serviceExists()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, QUILLON_SERVICE_NAME, SERVICE_QUERY_STATUS) : nullptr;
    if (service != nullptr)
        CloseServiceHandle(service);
    if (manager != nullptr)
        CloseServiceHandle(manager);
    return service != nullptr;
}

bool fileExists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int main()
{
    check(!serviceExists(), "no service before the run");
    check(sys.InitializeConsole(), "driver extracted, service created and started, device opened");
    char driverFile[WIN_PATH_SIZE];
    memcpy(driverFile, sys.m_DriverPath, sizeof driverFile);
    check(fileExists(driverFile), "the temporary driver file exists");
    check(serviceExists(), "the service exists");
    check(sys.m_DriverHandle != nullptr, "the device is open");

    MEMORY_REQUEST record = {0xF0000, 9, 0x1000};
    check(!winDeviceControl(sys.m_DriverHandle, IOCTL_READ_MEMORY, &record, sizeof record - 1),
          "a record one byte short is refused");
    check(!winDeviceControl(sys.m_DriverHandle, 0x83002000, &record, sizeof record), "an unknown code is refused");
    MEMORY_REQUEST belowWindow = {0xFFBFF000, 0x1000, 0x1000};
    check(!winDeviceControl(sys.m_DriverHandle, IOCTL_READ_MEMORY, &belowWindow, sizeof belowWindow) &&
              GetLastError() == ERROR_ACCESS_DENIED,
          "a read below the flash window is refused as access denied");
    PORT_REQUEST resetControl = {0xCF9, 0x1000, 1, 0};
    check(!winDeviceControl(sys.m_DriverHandle, IOCTL_WRITE_PORT, &resetControl, sizeof resetControl) &&
              GetLastError() == ERROR_ACCESS_DENIED,
          "a write to port 0xCF9 is refused as access denied");

    check(sys.CloseConsole(), "device closed, service stopped and deleted");
    check(!serviceExists(), "no service after the run");
    check(!fileExists(driverFile), "the temporary driver file is gone");
    check(sys.m_DriverHandle == nullptr, "no device handle after the run");
    return failures == 0 ? 0 : 1;
}
