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

/* Reads copy from the device into the caller's buffer, writes the other way;
 * 1, 2 and 4 bytes are one access of that width (device registers), longer
 * lengths go through a chunk of our own. */
static int32_t handleMemory(const QUILLON_HARDWARE *hw, void *context, uint32_t code, const void *record)
{
    MEMORY_REQUEST r;
    const int reading = code == IOCTL_READ_MEMORY;
    uint8_t chunk[COPY_CHUNK];
    uint32_t done, value = 0;
    void *view;
    int32_t status = QUILLON_STATUS_SUCCESS;

    memcpy(&r, record, sizeof r);
    if (r.Length == 0 || (uint64_t)r.PhysicalAddress + r.Length > 0x100000000ull)
        return QUILLON_STATUS_INVALID_PARAMETER;
    if (!callerMayUse(hw, context, r.Buffer, r.Length, reading))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    if (!reading && validWidth(r.Length) && !hw->readCaller(context, &value, r.Buffer, r.Length))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    view = hw->mapIoSpace(context, r.PhysicalAddress, r.Length);
    if (view == 0)
        return QUILLON_STATUS_UNSUCCESSFUL;

    if (validWidth(r.Length)) {
        if (!reading)
            status = hw->writeRegister(context, view, r.Length, value) ? status : QUILLON_STATUS_UNSUCCESSFUL;
        else if (!hw->readRegister(context, view, r.Length, &value))
            status = QUILLON_STATUS_UNSUCCESSFUL;
        else if (!hw->writeCaller(context, r.Buffer, &value, r.Length))
            status = QUILLON_STATUS_ACCESS_VIOLATION;
    }
    for (done = 0; !validWidth(r.Length) && status == QUILLON_STATUS_SUCCESS && done < r.Length; done += COPY_CHUNK) {
        const uint32_t n = r.Length - done < COPY_CHUNK ? r.Length - done : COPY_CHUNK;
        if (reading) {
            if (!hw->readView(context, view, done, chunk, n))
                status = QUILLON_STATUS_UNSUCCESSFUL;
            else if (!hw->writeCaller(context, r.Buffer + done, chunk, n))
                status = QUILLON_STATUS_ACCESS_VIOLATION;
        } else {
            if (!hw->readCaller(context, chunk, r.Buffer + done, n))
                status = QUILLON_STATUS_ACCESS_VIOLATION;
            else if (!hw->writeView(context, view, done, chunk, n))
                status = QUILLON_STATUS_UNSUCCESSFUL;
        }
    }
    hw->unmapIoSpace(context, view, r.Length);
    return status;
}

/* The HAL moves the bytes through a buffer of our own, never through the
 * caller's memory. */
static int32_t handlePciConfig(const QUILLON_HARDWARE *hw, void *context, uint32_t code, const void *record)
{
    PCI_CONFIG_REQUEST r;
    const int reading = code == IOCTL_READ_PCI_CONFIG;
    uint8_t data[PCI_CONFIG_SPACE];
    uint32_t transferred;

    memcpy(&r, record, sizeof r);
    if ((uint32_t)r.Offset + r.Length > PCI_CONFIG_SPACE)
        return QUILLON_STATUS_INVALID_PARAMETER;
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

static int32_t handlePort(const QUILLON_HARDWARE *hw, void *context, uint32_t code, const void *record)
{
    PORT_REQUEST r;
    const int reading = code == IOCTL_READ_PORT || code == IOCTL_READ_INDEXED_PORT;
    const int indexed = code == IOCTL_READ_INDEXED_PORT || code == IOCTL_WRITE_INDEXED_PORT;
    uint32_t cell = 0;
    uint16_t port;

    memcpy(&r, record, sizeof r);
    if (!validWidth(r.Width))
        return QUILLON_STATUS_UNSUCCESSFUL;
    if (!callerMayUse(hw, context, r.Value, sizeof cell, reading))
        return QUILLON_STATUS_ACCESS_VIOLATION;
    if (!reading && !hw->readCaller(context, &cell, r.Value, sizeof cell))
        return QUILLON_STATUS_ACCESS_VIOLATION;

    port = r.Port;
    if (indexed) {
        hw->writePort(context, r.Port, r.Width, r.Index);
        port = (uint16_t)(r.Port + 1);
    }
    if (!reading) {
        hw->writePort(context, port, r.Width, cell);
        return QUILLON_STATUS_SUCCESS;
    }
    cell = hw->readPort(context, port, r.Width);
    return hw->writeCaller(context, r.Value, &cell, sizeof cell) ? QUILLON_STATUS_SUCCESS
                                                                 : QUILLON_STATUS_ACCESS_VIOLATION;
}

static int32_t handleEnumeration(const QUILLON_HARDWARE *hw, void *context, uint32_t code, const void *record)
{
    PCI_ENUM_REQUEST r;
    uint8_t config[PCI_CONFIG_SPACE];
    uint32_t capacity, stored = 0, bus, device, function;
    uint64_t arrayBytes;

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

int32_t QuillonHandleRequest(const QUILLON_HARDWARE *hardware, void *context, uint32_t code, const void *input,
                             uint32_t inputLength)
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
        return kind->handle(hardware, context, code, record);
    }
    return QUILLON_STATUS_INVALID_PARAMETER;
}
