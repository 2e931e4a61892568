// Process-wide facade in front of the program's one back-end.
#ifndef PELLWICK_SYSTEMACCESS_H
#define PELLWICK_SYSTEMACCESS_H

#include "System.h"

enum ACCESS_DIRECTION_FLAG {
    WRITE_ACCESS = 0,
    READ_ACCESS = 128
};

enum PCI_IO_ACCESS_TYPE {
    WRITE_BYTE = 1,
    WRITE_WORD = 2,
    WRITE_DWORD = 4,
    READ_BYTE = 129,
    READ_WORD = 130,
    READ_DWORD = 132
};

class SystemAccess {
public:
    static SystemAccess* instance();
    static void deallocateResources();

    // Class-wide so that they reach the back-end even when instance() failed:
    // the board check reads memory whatever instance() returned.
    static bool pci(uint8 bus, uint8 dev, uint8 fun, uint16 reg, uint8* data, PCI_IO_ACCESS_TYPE operation);
    static bool ioWrite(uint16 port, uint32 dataOut, PCI_IO_ACCESS_TYPE operation);
    static bool ioRead(uint16 port, uint32& dataIn, PCI_IO_ACCESS_TYPE operation);
    static bool mem(uint32 address, uint32 size, uint8* data, ACCESS_DIRECTION_FLAG accessType);
    // The next reads of the range come from the device, never from a cache line.
    static bool flushCache(uint32 address, uint32 size);
    static bool shutdown(VARN_SHUTDOWN_TYPE request);
    static void wait(uint32 milliseconds);
    static const char* unreachedReason();

    // The program's back-end; each back-end source defines it.
    static CSystem* m_sys;

private:
    static SystemAccess* m_instance;
};

#endif
