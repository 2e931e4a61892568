#include "DurableFile.h"

#if defined(__unix__) || defined(_WIN32)
#include <sys/types.h>

int seekFile(FILE* fp, int64_t offset, int origin)
{
    return fseeko(fp, static_cast<off_t>(offset), origin);
}

int64_t tellFile(FILE* fp)
{
    return ftello(fp);
}

#elif defined(__DOS__)
// A DOS file ends below 4 GB, and the ones the tool reads far below 2 GB.
int seekFile(FILE* fp, int64_t offset, int origin)
{
    return offset > 0x7FFFFFFF ? -1 : fseek(fp, static_cast<long>(offset), origin);
}

int64_t tellFile(FILE* fp)
{
    return ftell(fp);
}
#endif

#if defined(__unix__)
#include <fcntl.h>
#include <unistd.h>

bool makeFileDurable(FILE* fp)
{
    return fflush(fp) == 0 && fsync(fileno(fp)) == 0;
}

// A new directory entry is only safe once the directory itself is synced.
bool makeFolderDurable(const char* folder)
{
    const int descriptor = open(folder[0] != '\0' ? folder : ".", O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return false;
    const bool synced = fsync(descriptor) == 0;
    return close(descriptor) == 0 && synced;
}

#elif defined(_WIN32)
#include <io.h>

// _commit is FlushFileBuffers, which also writes the file's directory entry.
bool makeFileDurable(FILE* fp)
{
    return fflush(fp) == 0 && _commit(_fileno(fp)) == 0;
}

bool makeFolderDurable(const char*)
{
    return true;
}

#elif defined(__DOS__)
#include <dos.h>

// DOS function 68h (commit file) also writes the file's directory entry.
bool makeFileDurable(FILE* fp)
{
    return fflush(fp) == 0 && _dos_commit(fileno(fp)) == 0;
}

bool makeFolderDurable(const char*)
{
    return true;
}

#else
#error "No durable file writes for this platform: add them here."
#endif
