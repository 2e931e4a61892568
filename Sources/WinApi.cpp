// The Win32 side of the Windows back-end.
#include "WinApi.h"

#include <windows.h>
#include <conio.h>

#include <cstdio>

bool winFindResource(const char* type, unsigned id, const void*& data, uint32_t& size)
{
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = module != nullptr ? FindResourceA(module, MAKEINTRESOURCEA(id), type) : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    data = loaded != nullptr ? LockResource(loaded) : nullptr;
    size = found != nullptr ? SizeofResource(module, found) : 0;
    return data != nullptr && size != 0;
}

bool winCreateTempFile(char (&path)[WIN_PATH_SIZE])
{
    char folder[WIN_PATH_SIZE];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    return length != 0 && length < sizeof folder && GetTempFileNameA(folder, "tmp", 0, path) != 0;
}

bool winWriteFile(const char* path, const void* data, uint32_t size)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(file, data, size, &written, nullptr) && written == size;
    return CloseHandle(file) && done;
}

bool winDeleteFile(const char* path)
{
    return DeleteFileA(path) != 0;
}

WinHandle winOpenServiceManager()
{
    return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

WinHandle winCreateDriverService(WinHandle manager, const char* name, const char* binaryPath)
{
    return CreateServiceA(static_cast<SC_HANDLE>(manager), name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binaryPath, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
}

WinHandle winOpenService(WinHandle manager, const char* name)
{
    return OpenServiceA(static_cast<SC_HANDLE>(manager), name, SERVICE_ALL_ACCESS);
}

bool winSetServiceBinary(WinHandle service, const char* binaryPath)
{
    return ChangeServiceConfigA(static_cast<SC_HANDLE>(service), SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, binaryPath, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr) != 0;
}

bool winStartService(WinHandle service, uint32_t& error)
{
    const bool started = StartServiceA(static_cast<SC_HANDLE>(service), 0, nullptr) != 0;
    error = GetLastError();
    return started;
}

bool winStopService(WinHandle service)
{
    SERVICE_STATUS status;
    return ControlService(static_cast<SC_HANDLE>(service), SERVICE_CONTROL_STOP, &status) != 0;
}

bool winDeleteService(WinHandle service)
{
    return DeleteService(static_cast<SC_HANDLE>(service)) != 0;
}

void winCloseService(WinHandle handle)
{
    CloseServiceHandle(static_cast<SC_HANDLE>(handle));
}

WinHandle winOpenDevice(const char* path)
{
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

bool winDeviceControl(WinHandle device, uint32_t code, const void* record, uint32_t size)
{
    DWORD returned = 0;
    return DeviceIoControl(device, code, const_cast<void*>(record), size, nullptr, 0, &returned, nullptr) != 0;
}

void winCloseDevice(WinHandle device)
{
    CloseHandle(device);
}

uint32_t winCallerAddress(const void* buffer)
{
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(buffer);
    return address > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(address);
}

// The console window is found by a title nobody else has at that moment:
// the time's milliseconds, seconds and minutes.
void winShowConsoleIdentity(const char* title, unsigned iconGroup)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char unique[32];
    snprintf(unique, sizeof unique, "%u%u%u", now.wMilliseconds, now.wSecond, now.wMinute);
    SetConsoleTitleA(unique);
    HWND window = FindWindowA(nullptr, unique);
    SetConsoleTitleA(title);
    HMODULE module = GetModuleHandleA(nullptr);
    HANDLE small = LoadImageA(module, MAKEINTRESOURCEA(iconGroup), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    HANDLE big = LoadImageA(module, MAKEINTRESOURCEA(iconGroup), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR);
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

namespace {

int (*consoleHandler)(uint32_t event);

BOOL WINAPI onConsoleEvent(DWORD event)
{
    return consoleHandler != nullptr && consoleHandler(event) ? TRUE : FALSE;
}

// Ready before main runs, so before any console handler exists.
struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
} lock;

} // namespace

void winAddConsoleHandler(int (*handler)(uint32_t event))
{
    consoleHandler = handler;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void winReadKeyUnechoed()
{
    _getch();
}

void winLock()
{
    EnterCriticalSection(&lock.section);
}

void winUnlock()
{
    LeaveCriticalSection(&lock.section);
}

bool winExitWindows(uint32_t flags, uint32_t reason)
{
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool done = OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) &&
                LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
                AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                ExitWindowsEx(flags, reason);
    if (token != nullptr)
        CloseHandle(token);
    return done;
}
