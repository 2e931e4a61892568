/* What QuillonDrv serves: the hardware Quillon uses and nothing else. A
 * request that would reach anything outside these tables, or reach it in a
 * direction or width they do not name, is refused with STATUS_ACCESS_DENIED
 * before anything is mapped or touched. PCI configuration reads stay open:
 * the interface lists PCI functions. */
#ifndef QUILLON_SERVED_H
#define QUILLON_SERVED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLON_READ 1u
#define QUILLON_WRITE 2u

/* Physical memory. Each range is mapped whole the first time a request
 * needs it, and stays mapped until the driver unloads. */
typedef struct QUILLON_MEMORY_RANGE {
    uint32_t first;
    uint32_t last;         /* inclusive */
    uint32_t directions;   /* QUILLON_READ, QUILLON_WRITE or both */
} QUILLON_MEMORY_RANGE;

/* One I/O port at one access width. */
typedef struct QUILLON_PORT {
    uint16_t port;
    uint8_t width;
    uint8_t directions;
} QUILLON_PORT;

/* Configuration registers that may be written. Slot as in PCI_CONFIG_REQUEST. */
typedef struct QUILLON_PCI_REGISTERS {
    uint8_t bus;
    uint8_t slot;
    uint16_t offset;
    uint16_t length;
} QUILLON_PCI_REGISTERS;

#define QUILLON_MEMORY_RANGE_COUNT 4
#define QUILLON_PORT_COUNT 2
#define QUILLON_PCI_WRITE_COUNT 1
extern const QUILLON_MEMORY_RANGE quillonServedMemory[QUILLON_MEMORY_RANGE_COUNT];
extern const QUILLON_PORT quillonServedPorts[QUILLON_PORT_COUNT];
extern const QUILLON_PCI_REGISTERS quillonServedPciWrites[QUILLON_PCI_WRITE_COUNT];

/* The range that holds all `length` bytes at `address` (length at least 1)
 * and allows `direction`: its index, or -1. */
int quillonServedMemoryRange(uint32_t address, uint32_t length, uint32_t direction);
int quillonServesPort(uint32_t port, uint32_t width, uint32_t direction);
int quillonServesPciWrite(uint32_t bus, uint32_t slot, uint32_t offset, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
