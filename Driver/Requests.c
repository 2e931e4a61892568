#include "Requests.h"

#include <string.h>

#define PCI_CONFIG_SPACE 256u
#define PCI_WHOLE_CONFIGURATION 4u
#define PCI_LAST_SCANNED_BUS 254u
#define COPY_CHUNK 256u

/* Address 0 is never the caller's memory, and a buffer may not wrap. */
static int callerMayUse(const QUILLON_HARDWARE *hw, void *context, uint32_t address, uint32_t length, int forWrite)
{
    if (address == 0 || (uint64_t)address + length > 0x100000000ull)
        return 0;
    return hw->probeCaller(context, address, length, forWrite);
}

static int validWidth(uint32_t width)
{
    return width == 1 || width == 2 || width == 4;
}

static uint32_t rangeLength(int range)
{
    return quillonServedMemory[range].last - quillonServedMemory[range].first + 1;
}

/* The kept view of a served range, mapped by the first request that needs
 * it. Two threads of the caller may race here on one handle: the one that
 * loses gives its own mapping back. */
static uint8_t *keptView(const QUILLON_HARDWARE *hw, QUILLON_VIEWS *views, void *context, int range)
{
    void *view = __atomic_load_n(&views->view[range], __ATOMIC_ACQUIRE);
    void *kept = 0;
    if (view != 0)
        return (uint8_t *)view;
    view = hw->mapIoSpace(context, quillonServedMemory[range].first, rangeLength(range));
    if (view == 0 || __atomic_compare_exchange_n(&views->view[range], &kept, view, 0, __ATOMIC_ACQ_REL,
                                                 __ATOMIC_ACQUIRE))
        return (uint8_t *)view;
    hw->unmapIoSpace(context, view, rangeLength(range));
    return (uint8_t *)kept;
}

void QuillonReleaseViews(const QUILLON_HARDWARE *hardware, QUILLON_VIEWS *views, void *context)
{
    int i;
    for (i = 0; i < QUILLON_MEMORY_RANGE_COUNT; ++i)
        if (views->view[i] != 0) {
            hardware->unmapIoSpace(context, views->view[i], rangeLength(i));
            views->view[i] = 0;
        }
}

/* Reads copy from the device into the caller's buffer, writes the other way;
 * 1, 2 and 4 bytes are one access of that width (device registers), longer
 * lengths go through a chunk of our own. */
static int32_t handleMemory(const QUILLON_HARDWARE *hw, QUILLON_VIEWS *views, void *context, uint32_t code,
                            const void *record)
{
    MEMORY_REQUEST r;
    const int reading = code == IOCTL_READ_MEMORY;
    uint8_t chunk[COPY_CHUNK];
    uint32_t done, offset, value = 0;
    uint8_t *view;
    int range;
    int32_t status = QUILLON_STATUS_SUCCESS;

    memcpy(&r, record, sizeof r);
    if (r.Length == 0 || (uint64_t)r.PhysicalAddress + r.Length > 0x100000000ull)
        return QUILLON_STATUS_INVALID_PARAMETER;
    range = quillonServedMemoryRange(r.PhysicalAddress, r.Length, reading ? QUILLON_READ : QUILLON_WRITE);
    if (range < 0)
        return QUILLON_STATUS_ACCESS_DENIED;
    if (!callerMayUse(hw, context, r.Buffer, r.Length, reading))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    if (!reading && validWidth(r.Length) && !hw->readCaller(context, &value, r.Buffer, r.Length))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    view = keptView(hw, views, context, range);
    if (view == 0)
        return QUILLON_STATUS_UNSUCCESSFUL;
    offset = r.PhysicalAddress - quillonServedMemory[range].first;

    if (validWidth(r.Length)) {
        if (!reading)
            status = hw->writeRegister(context, view, offset, r.Length, value) ? status : QUILLON_STATUS_UNSUCCESSFUL;
        else if (!hw->readRegister(context, view, offset, r.Length, &value))
            status = QUILLON_STATUS_UNSUCCESSFUL;
        else if (!hw->writeCaller(context, r.Buffer, &value, r.Length))
            status = QUILLON_STATUS_ACCESS_VIOLATION;
    }
    for (done = 0; !validWidth(r.Length) && status == QUILLON_STATUS_SUCCESS && done < r.Length; done += COPY_CHUNK) {
        const uint32_t n = r.Length - done < COPY_CHUNK ? r.Length - done : COPY_CHUNK;
        if (reading) {
            if (!hw->readView(context, view, offset + done, chunk, n))
                status = QUILLON_STATUS_UNSUCCESSFUL;
            else if (!hw->writeCaller(context, r.Buffer + done, chunk, n))
                status = QUILLON_STATUS_ACCESS_VIOLATION;
        } else {
            if (!hw->readCaller(context, chunk, r.Buffer + done, n))
                status = QUILLON_STATUS_ACCESS_VIOLATION;
            else if (!hw->writeView(context, view, offset + done, chunk, n))
                status = QUILLON_STATUS_UNSUCCESSFUL;
        }
    }
    return status;
}

/* The HAL moves the bytes through a buffer of our own, never through the
 * caller's memory. */
static int32_t handlePciConfig(const QUILLON_HARDWARE *hw, QUILLON_VIEWS *views, void *context, uint32_t code,
                               const void *record)
{
    PCI_CONFIG_REQUEST r;
    const int reading = code == IOCTL_READ_PCI_CONFIG;
    uint8_t data[PCI_CONFIG_SPACE];
    uint32_t transferred;

    (void)views;
    memcpy(&r, record, sizeof r);
    if ((uint32_t)r.Offset + r.Length > PCI_CONFIG_SPACE)
        return QUILLON_STATUS_INVALID_PARAMETER;
    if (!reading && !quillonServesPciWrite(r.Bus, r.Slot, r.Offset, r.Length))
        return QUILLON_STATUS_ACCESS_DENIED;
    if (r.Length != 0 && !callerMayUse(hw, context, r.Buffer, r.Length, reading))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    if (reading) {
        transferred = hw->getPciData(context, r.Bus, r.Slot, data, r.Offset, r.Length);
        if (transferred > r.Length)
            transferred = r.Length;
        if (!hw->writeCaller(context, r.Buffer, data, transferred))
            return QUILLON_STATUS_ACCESS_VIOLATION;
    } else {
        if (!hw->readCaller(context, data, r.Buffer, r.Length))
            return QUILLON_STATUS_ACCESS_VIOLATION;
        transferred = hw->setPciData(context, r.Bus, r.Slot, data, r.Offset, r.Length);
    }
    return transferred == r.Length ? QUILLON_STATUS_SUCCESS : QUILLON_STATUS_UNSUCCESSFUL;
}

/* The indexed codes write the index to Port and move the data through Port + 1. */
static int32_t handlePort(const QUILLON_HARDWARE *hw, QUILLON_VIEWS *views, void *context, uint32_t code,
                          const void *record)
{
    PORT_REQUEST r;
    const int reading = code == IOCTL_READ_PORT || code == IOCTL_READ_INDEXED_PORT;
    const int indexed = code == IOCTL_READ_INDEXED_PORT || code == IOCTL_WRITE_INDEXED_PORT;
    uint32_t cell = 0, dataPort;

    (void)views;
    memcpy(&r, record, sizeof r);
    if (!validWidth(r.Width))
        return QUILLON_STATUS_UNSUCCESSFUL;
    dataPort = indexed ? r.Port + 1u : r.Port;
    if ((indexed && !quillonServesPort(r.Port, r.Width, QUILLON_WRITE)) ||
        !quillonServesPort(dataPort, r.Width, reading ? QUILLON_READ : QUILLON_WRITE))
        return QUILLON_STATUS_ACCESS_DENIED;
    if (!callerMayUse(hw, context, r.Value, sizeof cell, reading))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    if (!reading && !hw->readCaller(context, &cell, r.Value, sizeof cell))
        return QUILLON_STATUS_ACCESS_VIOLATION;

    if (indexed)
        hw->writePort(context, r.Port, r.Width, r.Index);
    if (!reading) {
        hw->writePort(context, (uint16_t)dataPort, r.Width, cell);
        return QUILLON_STATUS_SUCCESS;
    }
    cell = hw->readPort(context, (uint16_t)dataPort, r.Width);
    return hw->writeCaller(context, r.Value, &cell, sizeof cell) ? QUILLON_STATUS_SUCCESS
                                                                 : QUILLON_STATUS_ACCESS_VIOLATION;
}

static int32_t handleEnumeration(const QUILLON_HARDWARE *hw, QUILLON_VIEWS *views, void *context, uint32_t code,
                                 const void *record)
{
    PCI_ENUM_REQUEST r;
    uint8_t config[PCI_CONFIG_SPACE];
    uint32_t capacity, stored = 0, bus, device, function;
    uint64_t arrayBytes;

    (void)views;
    (void)code;
    memcpy(&r, record, sizeof r);
    if (!callerMayUse(hw, context, r.Count, sizeof capacity, 1) ||
        !hw->readCaller(context, &capacity, r.Count, sizeof capacity))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    arrayBytes = (uint64_t)capacity * sizeof(PCI_ENUM_RECORD);
    if (arrayBytes > 0xFFFFFFFFull)
        return QUILLON_STATUS_INVALID_PARAMETER;
    if (capacity != 0 && !callerMayUse(hw, context, r.Records, (uint32_t)arrayBytes, 1))
        return QUILLON_STATUS_ACCESS_VIOLATION;

    for (bus = 0; bus <= PCI_LAST_SCANNED_BUS; ++bus)
        for (device = 0; device < 32; ++device)
            for (function = 0; function < 8; ++function) {
                const uint32_t slot = device | function << 5;
                PCI_ENUM_RECORD found;
                if (hw->getPciData(context, bus, slot, config, 0, PCI_CONFIG_SPACE) == 0 ||
                    (config[0] == 0xFF && config[1] == 0xFF) || stored >= capacity)
                    continue;
                found.VendorID = (uint16_t)(config[0] | config[1] << 8);
                found.DeviceID = (uint16_t)(config[2] | config[3] << 8);
                found.Slot = (uint8_t)slot;
                found.Bus = (uint8_t)bus;
                found.ProgIf = config[0x09];
                found.SubClass = config[0x0A];
                found.BaseClass = config[0x0B];
                if (!hw->writeCaller(context, r.Records + stored * (uint32_t)sizeof found, &found, sizeof found))
                    return QUILLON_STATUS_ACCESS_VIOLATION;
                ++stored;
            }
    return hw->writeCaller(context, r.Count, &stored, sizeof stored) ? QUILLON_STATUS_SUCCESS
                                                                     : QUILLON_STATUS_ACCESS_VIOLATION;
}

const QUILLON_REQUEST_KIND quillonRequestKinds[QUILLON_REQUEST_KIND_COUNT] = {
    {IOCTL_READ_MEMORY, sizeof(MEMORY_REQUEST), handleMemory},
    {IOCTL_WRITE_MEMORY, sizeof(MEMORY_REQUEST), handleMemory},
    {IOCTL_ENUMERATE_PCI, sizeof(PCI_ENUM_REQUEST), handleEnumeration},
    {IOCTL_WRITE_PCI_CONFIG, sizeof(PCI_CONFIG_REQUEST), handlePciConfig},
    {IOCTL_READ_PCI_CONFIG, sizeof(PCI_CONFIG_REQUEST), handlePciConfig},
    {IOCTL_READ_PORT, sizeof(PORT_REQUEST), handlePort},
    {IOCTL_WRITE_PORT, sizeof(PORT_REQUEST), handlePort},
    {IOCTL_READ_INDEXED_PORT, sizeof(PORT_REQUEST), handlePort},
    {IOCTL_WRITE_INDEXED_PORT, sizeof(PORT_REQUEST), handlePort},
};

int32_t QuillonHandleRequest(const QUILLON_HARDWARE *hardware, QUILLON_VIEWS *views, void *context, uint32_t code,
                             const void *input, uint32_t inputLength)
{
    /* Large enough for the longest record; the input is copied so that a
     * handler never reads past what the caller sent. */
    uint8_t record[16];
    unsigned i;

    for (i = 0; i < QUILLON_REQUEST_KIND_COUNT; ++i) {
        const QUILLON_REQUEST_KIND *kind = &quillonRequestKinds[i];
        if (kind->code != code)
            continue;
        if (input == 0 || inputLength < kind->recordSize)
            return QUILLON_STATUS_BUFFER_TOO_SMALL;
        memcpy(record, input, kind->recordSize);
        return kind->handle(hardware, views, context, code, record);
    }
    return QUILLON_STATUS_INVALID_PARAMETER;
}
