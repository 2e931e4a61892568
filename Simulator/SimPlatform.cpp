#include "SimPlatform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::string lastError(const std::string& path)
{
    return path + ": Windows error " + std::to_string(GetLastError());
}

} // namespace

uint8_t* mapWholeFile(const std::string& path, bool writable, bool (*sizeOk)(size_t), size_t& size,
                      std::string& error)
{
    const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError(path);
        return nullptr;
    }
    void* view = nullptr;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length)) {
        error = lastError(path);
    } else if (!sizeOk(static_cast<size_t>(length.QuadPart))) {
        error = path + ": wrong size (" + std::to_string(length.QuadPart) + " bytes)";
    } else {
        size = static_cast<size_t>(length.QuadPart);
        HANDLE mapping = CreateFileMappingA(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            view = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
            CloseHandle(mapping);   // the view keeps the mapping
        }
        if (view == nullptr)
            error = lastError(path);
    }
    CloseHandle(file);
    return static_cast<uint8_t*>(view);
}

void unmapWholeFile(uint8_t* map, size_t)
{
    UnmapViewOfFile(map);
}

void endAsPowerCut()
{
    TerminateProcess(GetCurrentProcess(), POWER_CUT_EXIT_CODE);
    _exit(POWER_CUT_EXIT_CODE);   // not reached
}

// GetTempFileName makes the name unique by creating a file of that name,
// which then gives way to the folder.
std::string makeTemporaryFolder(const std::string& prefix)
{
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, prefix.c_str(), 0, name) == 0)
        return "";
    if (!DeleteFileA(name) || !CreateDirectoryA(name, nullptr))
        return "";
    return name;
}

void useBinaryOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

#elif defined(__unix__)
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

uint8_t* mapWholeFile(const std::string& path, bool writable, bool (*sizeOk)(size_t), size_t& size,
                      std::string& error)
{
    int fd = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        error = path + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) != 0) {
        error = path + ": " + strerror(errno);
    } else if (!sizeOk(static_cast<size_t>(st.st_size))) {
        error = path + ": wrong size (" + std::to_string(st.st_size) + " bytes)";
    } else {
        size = static_cast<size_t>(st.st_size);
        map = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            error = path + ": " + strerror(errno);
    }
    ::close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
}

void unmapWholeFile(uint8_t* map, size_t size)
{
    munmap(map, size);
}

void endAsPowerCut()
{
    raise(SIGKILL);
    _exit(POWER_CUT_EXIT_CODE);   // not reached
}

std::string makeTemporaryFolder(const std::string& prefix)
{
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + ".XXXXXX")).string();
    if (ec)
        pattern = "/tmp/" + prefix + ".XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

void useBinaryOutput()
{
}

#else
#error "No simulator platform layer for this system: add it here."
#endif
