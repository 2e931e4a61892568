// A small static helper for the real-kernel test: reads physical memory to
// standard output, or writes bytes into it, through a mapping of /dev/mem.
// It is the test's own view of the machine, independent of pellwick-linux.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: physmem read ADDRESS LENGTH | physmem write ADDRESS TEXT\n");
    return 2;
}

bool parseNumber(const char* text, unsigned long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

// Maps the pages that hold [address, address + length) and moves the bytes.
bool transfer(int fd, unsigned long long address, size_t length, char* data, bool write)
{
    const unsigned long long page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    const unsigned long long first = address & ~(page - 1);
    const size_t span = static_cast<size_t>((address + length + page - 1) / page * page - first);
    void* window = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(first));
    if (window == MAP_FAILED) {
        fprintf(stderr, "physmem: mapping 0x%llx: %s\n", first, strerror(errno));
        return false;
    }
    volatile char* bytes = static_cast<char*>(window) + (address - first);
    for (size_t i = 0; i < length; ++i) {
        if (write)
            bytes[i] = data[i];
        else
            data[i] = bytes[i];
    }
    munmap(window, span);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long long address = 0, length = 0;
    if (argc != 4 || !parseNumber(argv[2], address))
        return usage();
    const bool write = strcmp(argv[1], "write") == 0;
    if (!write && (strcmp(argv[1], "read") != 0 || !parseNumber(argv[3], length)))
        return usage();
    if (write)
        length = strlen(argv[3]);

    int fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        fprintf(stderr, "physmem: /dev/mem: %s\n", strerror(errno));
        return 1;
    }
    static char data[1 << 20];
    if (length > sizeof data)
        return usage();
    if (write)
        memcpy(data, argv[3], length);
    bool done = transfer(fd, address, static_cast<size_t>(length), data, write);
    close(fd);
    if (done && !write)
        done = fwrite(data, 1, static_cast<size_t>(length), stdout) == length;
    return done ? 0 : 1;
}
