// The virtual board's clock runs in nanoseconds of simulated time.
#ifndef PELLWICK_SIM_TIME_H
#define PELLWICK_SIM_TIME_H

#include <cstdint>

typedef uint64_t SimNanos;

enum : SimNanos {
    ACCESS_COST_NS = 1000,          // one back-end register, port or PCI access
    SPI_BYTE_NS = 400,              // 8 bits on the wire at 20 MHz
    BYTE_PROGRAM_NS = 7000,         // SST25VF byte program, typical
    SECTOR_ERASE_NS = 18000000,     // SST25VF 4 KB sector erase, typical
    FOREVER_NS = UINT64_MAX
};

#endif
