/* The driver's request handling, in plain C so that it builds both into the
 * kernel driver and into the native test suite. Everything it reaches goes
 * through QUILLON_HARDWARE: the kernel binds it to the real machine, the
 * tests to the virtual board. It reaches only what Served.h lists. */
#ifndef QUILLON_REQUESTS_H
#define QUILLON_REQUESTS_H

#include <stdint.h>

#include "QuillonIoctl.h"
#include "Served.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NTSTATUS values. */
#define QUILLON_STATUS_SUCCESS ((int32_t)0)
#define QUILLON_STATUS_UNSUCCESSFUL ((int32_t)0xC0000001u)
#define QUILLON_STATUS_ACCESS_VIOLATION ((int32_t)0xC0000005u)
#define QUILLON_STATUS_INVALID_PARAMETER ((int32_t)0xC000000Du)
#define QUILLON_STATUS_ACCESS_DENIED ((int32_t)0xC0000022u)
#define QUILLON_STATUS_BUFFER_TOO_SMALL ((int32_t)0xC0000023u)

/* `context` is handed back unchanged: the kernel passes the request, the
 * tests their board. Widths are 1, 2 or 4 bytes. */
typedef struct QUILLON_HARDWARE {
    /* Physical memory: a view of `length` bytes, uncached; null when it cannot be mapped. */
    void *(*mapIoSpace)(void *context, uint32_t physicalAddress, uint32_t length);
    void (*unmapIoSpace)(void *context, void *view, uint32_t length);
    /* One access of exactly `width` bytes at `offset` in a view, or a plain
     * copy with no width guaranteed: 0 when nothing answered. */
    int (*readRegister)(void *context, void *view, uint32_t offset, uint32_t width, uint32_t *value);
    int (*writeRegister)(void *context, void *view, uint32_t offset, uint32_t width, uint32_t value);
    int (*readView)(void *context, const void *view, uint32_t offset, void *to, uint32_t length);
    int (*writeView)(void *context, void *view, uint32_t offset, const void *from, uint32_t length);

    uint32_t (*readPort)(void *context, uint16_t port, uint32_t width);
    void (*writePort)(void *context, uint16_t port, uint32_t width, uint32_t value);

    /* HalGetBusDataByOffset and HalSetBusDataByOffset on PCI configuration
     * space: the number of bytes transferred. */
    uint32_t (*getPciData)(void *context, uint32_t bus, uint32_t slot, void *buffer, uint32_t offset, uint32_t length);
    uint32_t (*setPciData)(void *context, uint32_t bus, uint32_t slot, const void *buffer, uint32_t offset, uint32_t length);

    /* The calling process's memory, checked in the caller's mode and copied
     * under an exception guard: 0 when the caller may not read (or write)
     * those bytes. */
    int (*probeCaller)(void *context, uint32_t address, uint32_t length, int forWrite);
    int (*readCaller)(void *context, void *to, uint32_t address, uint32_t length);
    int (*writeCaller)(void *context, uint32_t address, const void *from, uint32_t length);
} QUILLON_HARDWARE;

/* The mappings the driver keeps from the first request that needs a served
 * memory range until it unloads, one per range of quillonServedMemory: null
 * until then. Starts zeroed. */
typedef struct QUILLON_VIEWS {
    void *view[QUILLON_MEMORY_RANGE_COUNT];
} QUILLON_VIEWS;

/* One device-control request: its code and its input buffer. Every record is
 * checked before any hardware is touched. */
int32_t QuillonHandleRequest(const QUILLON_HARDWARE *hardware, QUILLON_VIEWS *views, void *context, uint32_t code,
                             const void *input, uint32_t inputLength);

/* At unload, with no request running: unmaps every kept view. */
void QuillonReleaseViews(const QUILLON_HARDWARE *hardware, QUILLON_VIEWS *views, void *context);

/* The control codes the driver serves: record size and handler. A handler
 * gets a record of at least that size, copied out of the input buffer. */
typedef struct QUILLON_REQUEST_KIND {
    uint32_t code;
    uint32_t recordSize;
    int32_t (*handle)(const QUILLON_HARDWARE *hardware, QUILLON_VIEWS *views, void *context, uint32_t code,
                      const void *record);
} QUILLON_REQUEST_KIND;

#define QUILLON_REQUEST_KIND_COUNT 9
extern const QUILLON_REQUEST_KIND quillonRequestKinds[QUILLON_REQUEST_KIND_COUNT];

#ifdef __cplusplus
}
#endif

#endif
