#include "Served.h"

const QUILLON_MEMORY_RANGE quillonServedMemory[QUILLON_MEMORY_RANGE_COUNT] = {
    /* The board identification string in the firmware. */
    {0x000F0000u, 0x000F0008u, QUILLON_READ},
    /* The SPI controller's software-sequencing registers, status to opcode
     * menu. The rest of their page holds other chipset controls. */
    {0xFED1F020u, 0xFED1F07Fu, QUILLON_READ | QUILLON_WRITE},
    /* Its protected BIOS range registers, which the firmware sets: read only. */
    {0xFED1F080u, 0xFED1F08Bu, QUILLON_READ},
    /* The BIOS flash window: the top 1, 2 or 4 MB below 4 GB, by chip. */
    {0xFFC00000u, 0xFFFFFFFFu, QUILLON_READ},
};

/* The CMOS RAM's index and data ports. */
const QUILLON_PORT quillonServedPorts[QUILLON_PORT_COUNT] = {
    {0x70, 1, QUILLON_READ | QUILLON_WRITE},
    {0x71, 1, QUILLON_READ | QUILLON_WRITE},
};

/* The BIOS control register of the LPC bridge, bus 0, device 31, function 0. */
const QUILLON_PCI_REGISTERS quillonServedPciWrites[QUILLON_PCI_WRITE_COUNT] = {
    {0, 0x1F, 0xD8, 1},
};

int quillonServedMemoryRange(uint32_t address, uint32_t length, uint32_t direction)
{
    const uint64_t last = (uint64_t)address + length - 1;
    int i;
    for (i = 0; i < QUILLON_MEMORY_RANGE_COUNT; ++i) {
        const QUILLON_MEMORY_RANGE *range = &quillonServedMemory[i];
        if (length != 0 && address >= range->first && last <= range->last && (range->directions & direction) != 0)
            return i;
    }
    return -1;
}

int quillonServesPort(uint32_t port, uint32_t width, uint32_t direction)
{
    int i;
    for (i = 0; i < QUILLON_PORT_COUNT; ++i) {
        const QUILLON_PORT *served = &quillonServedPorts[i];
        if (port == served->port && width == served->width && (served->directions & direction) != 0)
            return 1;
    }
    return 0;
}

int quillonServesPciWrite(uint32_t bus, uint32_t slot, uint32_t offset, uint32_t length)
{
    int i;
    for (i = 0; i < QUILLON_PCI_WRITE_COUNT; ++i) {
        const QUILLON_PCI_REGISTERS *served = &quillonServedPciWrites[i];
        if (bus == served->bus && slot == served->slot && length != 0 && offset >= served->offset &&
            (uint64_t)offset + length <= (uint64_t)served->offset + served->length)
            return 1;
    }
    return 0;
}
