#include "MapCounter.h"

#include <cstddef>
#include <map>
#include <sys/stat.h>

namespace {

struct Watched {
    dev_t device = 0;
    ino_t inode = 0;
    bool set = false;
};

Watched watched;
MapCounts counts;
std::map<void*, size_t> countedMappings;   // address, length mapped

bool isWatched(int fd)
{
    struct stat info;
    return watched.set && fd >= 0 && fstat(fd, &info) == 0 && info.st_dev == watched.device &&
           info.st_ino == watched.inode;
}

void* counted(void* mapping, size_t length, int fd)
{
    if (!isWatched(fd))
        return mapping;
    ++counts.maps;
    if (mapping != reinterpret_cast<void*>(-1))
        countedMappings[mapping] = length;
    return mapping;
}

} // namespace

void countMappingsOf(const std::string& path)
{
    struct stat info = {};
    watched.set = stat(path.c_str(), &info) == 0;
    watched.device = info.st_dev;
    watched.inode = info.st_ino;
}

MapCounts mapCounts()
{
    return counts;
}

// With _FILE_OFFSET_BITS=64 the C library's mmap is reached as mmap64 on
// some targets and as mmap on others: both are counted. Each keeps its own
// offset type: long for mmap, 64 bits for mmap64.
extern "C" {

void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, long offset);
void* __real_mmap64(void* address, size_t length, int protection, int flags, int fd, int64_t offset);
int __real_munmap(void* address, size_t length);

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, long offset)
{
    return counted(__real_mmap(address, length, protection, flags, fd, offset), length, fd);
}

void* __wrap_mmap64(void* address, size_t length, int protection, int flags, int fd, int64_t offset)
{
    return counted(__real_mmap64(address, length, protection, flags, fd, offset), length, fd);
}

int __wrap_munmap(void* address, size_t length)
{
    const auto mapping = countedMappings.find(address);
    if (mapping != countedMappings.end()) {
        ++counts.unmaps;
        counts.partialUnmaps += mapping->second != length;
        countedMappings.erase(mapping);
    }
    return __real_munmap(address, length);
}

}
