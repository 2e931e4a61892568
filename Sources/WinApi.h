// The Windows calls of the Windows back-end, behind one small layer: the
// program links the Win32 implementation (WinApi.cpp), the tests one of their
// own on the virtual board. Handles are null when there is none.
#ifndef PELLWICK_WINAPI_H
#define PELLWICK_WINAPI_H

#include <cstdint>

typedef void* WinHandle;

enum : uint32_t {
    WIN_PATH_SIZE = 260,
    WIN_ERROR_SERVICE_ALREADY_RUNNING = 1056
};

// The program's own resource; false when the module or the resource is missing.
bool winFindResource(const char* type, unsigned id, const void*& data, uint32_t& size);

// A new empty file "tmp<hex>.tmp" in the temporary folder; its full path goes to `path`.
bool winCreateTempFile(char (&path)[WIN_PATH_SIZE]);
// Creates (or empties) the file, unshared, and writes all of `data`.
bool winWriteFile(const char* path, const void* data, uint32_t size);
bool winDeleteFile(const char* path);

// The service control manager, with all access.
WinHandle winOpenServiceManager();
// A demand-start kernel-driver service; null when it cannot be created (it exists, or no rights).
WinHandle winCreateDriverService(WinHandle manager, const char* name, const char* binaryPath);
WinHandle winOpenService(WinHandle manager, const char* name);
bool winSetServiceBinary(WinHandle service, const char* binaryPath);
// `error` is the system's last error after the attempt.
bool winStartService(WinHandle service, uint32_t& error);
bool winStopService(WinHandle service);
bool winDeleteService(WinHandle service);
void winCloseService(WinHandle handle);

// Opens a device for reading and writing, exclusively.
WinHandle winOpenDevice(const char* path);
// One device-control request: the record as input, no output buffer.
bool winDeviceControl(WinHandle device, uint32_t code, const void* record, uint32_t size);
void winCloseDevice(WinHandle device);
// How the driver sees a buffer of this process; 0 when it cannot be named in 32 bits.
uint32_t winCallerAddress(const void* buffer);

// The console: title and the icon group's small and big icons on its window.
void winShowConsoleIdentity(const char* title, unsigned iconGroup);
// Handler of console events (Ctrl+C 0, Ctrl+Break 1, close 2, logoff 5, shutdown 6).
void winAddConsoleHandler(int (*handler)(uint32_t event));
void winReadKeyUnechoed();

// One lock between the program's thread and the console handler's threads.
void winLock();
void winUnlock();

// Enables the shutdown privilege and asks for ExitWindowsEx(flags, reason).
bool winExitWindows(uint32_t flags, uint32_t reason);

#endif
