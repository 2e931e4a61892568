/* What crosses between Quillon and its driver: the control codes and the
 * packed request records. The program and the driver both build from this
 * one definition. Every address in a record is a 32-bit address in the
 * calling process. */
#ifndef QUILLON_IOCTL_H
#define QUILLON_IOCTL_H

#include <stdint.h>

#define FILE_DEVICE_HWACCESS 0x8300u

/* device type << 16 | FILE_ANY_ACCESS << 14 | function << 2 | METHOD_BUFFERED */
#define QUILLON_CONTROL_CODE(function) ((FILE_DEVICE_HWACCESS << 16) | ((uint32_t)(function) << 2))

#define IOCTL_READ_MEMORY QUILLON_CONTROL_CODE(0x830)
#define IOCTL_WRITE_MEMORY QUILLON_CONTROL_CODE(0x831)
#define IOCTL_ENUMERATE_PCI QUILLON_CONTROL_CODE(0x832)
#define IOCTL_WRITE_PCI_CONFIG QUILLON_CONTROL_CODE(0x833)
#define IOCTL_READ_PCI_CONFIG QUILLON_CONTROL_CODE(0x834)
#define IOCTL_READ_PORT QUILLON_CONTROL_CODE(0x835)
#define IOCTL_WRITE_PORT QUILLON_CONTROL_CODE(0x836)
#define IOCTL_READ_INDEXED_PORT QUILLON_CONTROL_CODE(0x837)
#define IOCTL_WRITE_INDEXED_PORT QUILLON_CONTROL_CODE(0x838)

#define QUILLON_DEVICE_NAME "\\Device\\QuillonDrv"
#define QUILLON_LINK_NAME "\\DosDevices\\QUILLONDRV"
#define QUILLON_USER_DEVICE "\\\\.\\QuillonDrv"
#define QUILLON_SERVICE_NAME "QuillonDrv"

#pragma pack(push, 1)

typedef struct MEMORY_REQUEST {
    uint32_t PhysicalAddress;
    uint32_t Length;
    uint32_t Buffer;
} MEMORY_REQUEST;

/* Slot: device number in bits 0-4, function number in bits 5-7. */
typedef struct PCI_CONFIG_REQUEST {
    uint8_t Slot;
    uint8_t Bus;
    uint16_t Length;
    uint16_t Offset;
    uint32_t Buffer;
} PCI_CONFIG_REQUEST;

/* Value: the caller's 32-bit cell. The indexed codes write Index to Port
 * and move the data through Port + 1. */
typedef struct PORT_REQUEST {
    uint16_t Port;
    uint32_t Value;
    uint8_t Width;
    uint32_t Index;
} PORT_REQUEST;

/* Count: the caller's cell, capacity in records on entry, records stored on return. */
typedef struct PCI_ENUM_REQUEST {
    uint32_t Count;
    uint32_t Records;
} PCI_ENUM_REQUEST;

typedef struct PCI_ENUM_RECORD {
    uint16_t DeviceID;
    uint16_t VendorID;
    uint8_t Slot;
    uint8_t Bus;
    uint8_t ProgIf;
    uint8_t SubClass;
    uint8_t BaseClass;
} PCI_ENUM_RECORD;

#pragma pack(pop)

#ifdef __cplusplus
#define QUILLON_STATIC_ASSERT static_assert
#else
#define QUILLON_STATIC_ASSERT _Static_assert
#endif
QUILLON_STATIC_ASSERT(sizeof(MEMORY_REQUEST) == 12, "MEMORY_REQUEST is 12 bytes");
QUILLON_STATIC_ASSERT(sizeof(PCI_CONFIG_REQUEST) == 10, "PCI_CONFIG_REQUEST is 10 bytes");
QUILLON_STATIC_ASSERT(sizeof(PORT_REQUEST) == 11, "PORT_REQUEST is 11 bytes");
QUILLON_STATIC_ASSERT(sizeof(PCI_ENUM_REQUEST) == 8, "PCI_ENUM_REQUEST is 8 bytes");
QUILLON_STATIC_ASSERT(sizeof(PCI_ENUM_RECORD) == 9, "PCI_ENUM_RECORD is 9 bytes");

#endif
