// A benchmark for the real-kernel test: times N reads of the SPI
// controller's status register (0xFED1F020, in the page that q35 decodes at
// 0xFED1F000) two ways in one run: through CSysLinux, which keeps its
// mapping, and with a mapping of the page made and released around each
// read, as the back-end once did. Prints the microseconds per read of each:
//   kept 0.412
//   mapped 44.871
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "SysLinux.h"

namespace {

const uint32 STATUS_REGISTER = 0xFED1F020;

double now()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool readThroughTheBackEnd(long reads)
{
    for (long i = 0; i < reads; ++i) {
        uint8 status = 0;
        if (!sys.ReadMemory(STATUS_REGISTER, 1, &status))
            return false;
    }
    return true;
}

bool readWithAMappingEach(int fd, long reads)
{
    const long page = sysconf(_SC_PAGESIZE);
    const off_t first = STATUS_REGISTER & ~static_cast<uint32>(page - 1);
    for (long i = 0; i < reads; ++i) {
        void* window = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, first);
        if (window == MAP_FAILED)
            return false;
        const volatile uint8* status = static_cast<uint8*>(window) + (STATUS_REGISTER - first);
        const uint8 value = *status;
        (void)value;
        munmap(window, static_cast<size_t>(page));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const long reads = argc == 2 ? strtol(argv[1], nullptr, 10) : 0;
    if (reads <= 0) {
        fprintf(stderr, "usage: mmio-bench READS\n");
        return 2;
    }
    sys.InitializeConsole();
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (!sys.IsHardwareAvailable(CSystem::HRDW_MEMORY) || fd < 0) {
        fprintf(stderr, "mmio-bench: /dev/mem: %s\n", strerror(errno));
        return 1;
    }

    double start = now();
    const bool kept = readThroughTheBackEnd(reads);
    const double keptSeconds = now() - start;
    start = now();
    const bool mapped = readWithAMappingEach(fd, reads);
    const double mappedSeconds = now() - start;
    close(fd);
    sys.CloseConsole();
    if (!kept || !mapped) {
        fprintf(stderr, "mmio-bench: the register page could not be read%s\n",
                kept ? " with a mapping per read" : " through the back-end");
        return 1;
    }
    printf("kept %.3f\nmapped %.3f\n", keptSeconds * 1e6 / double(reads), mappedSeconds * 1e6 / double(reads));
    return 0;
}
