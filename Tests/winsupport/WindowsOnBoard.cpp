#include "WindowsOnBoard.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

#include "WinApi.h"

SimWindows simWindows;

void SimWindows::reset()
{
    *this = SimWindows();
}

namespace {

std::recursive_mutex requestLock;
CallerMemory callerMemory;
uintptr_t nextHandle = 0x100;

WinHandle newHandle(const std::string& what)
{
    WinHandle handle = reinterpret_cast<WinHandle>(nextHandle += 4);
    simWindows.openHandles[handle] = what;
    return handle;
}

bool closeHandle(WinHandle handle)
{
    return simWindows.openHandles.erase(handle) != 0;
}

std::string serviceOf(WinHandle handle)
{
    auto found = simWindows.openHandles.find(handle);
    const std::string prefix = "service ";
    if (found == simWindows.openHandles.end() || found->second.compare(0, prefix.size(), prefix) != 0)
        return "";
    return found->second.substr(prefix.size());
}

std::string fileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

bool winFindResource(const char* type, unsigned id, const void*& data, uint32_t& size)
{
    if (simWindows.fails(STEP_FIND_RESOURCE) || std::string(type) != "BINARY" || id != 103)
        return false;
    data = simWindows.driverImage.data();
    size = uint32_t(simWindows.driverImage.size());
    return true;
}

bool winCreateTempFile(char (&path)[WIN_PATH_SIZE])
{
    if (simWindows.fails(STEP_TEMP_FILE))
        return false;
    static unsigned counter = 0;
    snprintf(path, WIN_PATH_SIZE, "%s/tmp%X.tmp", simWindows.tempDir.c_str(), ++counter);
    std::ofstream(path, std::ios::binary);
    simWindows.tempFilesMade.push_back(path);
    return true;
}

bool winWriteFile(const char* path, const void* data, uint32_t size)
{
    if (simWindows.fails(STEP_WRITE_FILE))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), size);
    return bool(out);
}

bool winDeleteFile(const char* path)
{
    return unlink(path) == 0;
}

WinHandle winOpenServiceManager()
{
    return simWindows.fails(STEP_SERVICE_MANAGER) ? nullptr : newHandle("manager");
}

WinHandle winCreateDriverService(WinHandle, const char* name, const char* binaryPath)
{
    if (simWindows.fails(STEP_CREATE_SERVICE) || simWindows.services.count(name) != 0)
        return nullptr;
    simWindows.services[name].binaryPath = binaryPath;
    return newHandle(std::string("service ") + name);
}

WinHandle winOpenService(WinHandle, const char* name)
{
    if (simWindows.fails(STEP_OPEN_SERVICE) || simWindows.services.count(name) == 0)
        return nullptr;
    return newHandle(std::string("service ") + name);
}

bool winSetServiceBinary(WinHandle service, const char* binaryPath)
{
    auto found = simWindows.services.find(serviceOf(service));
    if (found == simWindows.services.end())
        return false;
    found->second.binaryPath = binaryPath;
    return true;
}

bool winStartService(WinHandle service, uint32_t& error)
{
    auto found = simWindows.services.find(serviceOf(service));
    error = 6;   // ERROR_INVALID_HANDLE
    if (found == simWindows.services.end())
        return false;
    if (found->second.running) {
        error = WIN_ERROR_SERVICE_ALREADY_RUNNING;
        return false;
    }
    error = 2;   // ERROR_FILE_NOT_FOUND
    if (simWindows.fails(STEP_START_SERVICE) || fileContents(found->second.binaryPath) != simWindows.driverImage)
        return false;
    found->second.running = true;
    simWindows.driver = BoardRequestContext{};
    error = 0;
    return true;
}

bool winStopService(WinHandle service)
{
    auto found = simWindows.services.find(serviceOf(service));
    if (found == simWindows.services.end() || !found->second.running || simWindows.deviceOpen)
        return false;
    unloadOnBoard(simWindows.driver);
    found->second.running = false;
    return true;
}

bool winDeleteService(WinHandle service)
{
    return simWindows.services.erase(serviceOf(service)) != 0;
}

void winCloseService(WinHandle handle)
{
    closeHandle(handle);
}

WinHandle winOpenDevice(const char* path)
{
    auto found = simWindows.services.find("QuillonDrv");
    if (simWindows.fails(STEP_OPEN_DEVICE) || std::string(path) != "\\\\.\\QuillonDrv" ||
        found == simWindows.services.end() || !found->second.running || simWindows.deviceOpen)
        return nullptr;
    simWindows.deviceOpen = true;
    return newHandle("device");
}

bool winDeviceControl(WinHandle device, uint32_t code, const void* record, uint32_t size)
{
    bool done = false;
    if (simWindows.openHandles.count(device) != 0 && simWindows.openHandles[device] == "device") {
        if (simWindows.duringRequest)
            simWindows.duringRequest();
        if (simWindows.board != nullptr) {
            BoardRequestContext& driver = simWindows.driver;
            const int mapCalls = driver.mapCalls;
            driver.board = simWindows.board;
            driver.caller = &callerMemory;
            if (simWindows.collectReach)
                simWindows.board->setTrace(true);
            const int32_t status = handleOnBoard(driver, code, record, size);
            done = status == QUILLON_STATUS_SUCCESS;
            simWindows.deniedRequests += status == QUILLON_STATUS_ACCESS_DENIED;
            simWindows.mappingsMade += uint64_t(driver.mapCalls - mapCalls);
            if (simWindows.collectReach)
                for (const SimAccess& a : simWindows.board->trace())
                    simWindows.reached.insert(SimReach{a.kind, a.write, a.width, a.address});
        }
    }
    callerMemory.clear();
    ++simWindows.deviceControls;
    if (simWindows.keepRequests)
        simWindows.requests.push_back({code, std::string(static_cast<const char*>(record), size), done});
    return done;
}

void winCloseDevice(WinHandle device)
{
    if (closeHandle(device))
        simWindows.deviceOpen = false;
}

// The program's own buffers, as large as its requests say.
uint32_t winCallerAddress(const void* buffer)
{
    return callerMemory.add(const_cast<void*>(buffer), 0x01000000);
}

void winShowConsoleIdentity(const char* title, unsigned)
{
    simWindows.title = title;
}

void winAddConsoleHandler(int (*)(uint32_t))
{
    ++simWindows.consoleHandlers;
}

void winReadKeyUnechoed()
{
}

void winLock()
{
    requestLock.lock();
}

void winUnlock()
{
    requestLock.unlock();
}

// A restart is recorded on the board, as pellwick-sim records it.
bool winExitWindows(uint32_t flags, uint32_t)
{
    simWindows.exitFlags.push_back(flags);
    if (simWindows.board != nullptr) {
        if (flags == 2)
            simWindows.board->requestRestart();
        else
            simWindows.board->requestShutdown();
    }
    return true;
}
