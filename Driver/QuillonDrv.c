/* QuillonDrv: access to the hardware Quillon uses (Served.h), for the time
 * of one run. The kernel side only unpacks requests; every check and every
 * access is in Requests.c, bound here to the machine. Only LocalSystem and
 * the Administrators group may open the device. */
#include <ntifs.h>

#if defined(__i386__)
#include <pseh/pseh2.h>
#define GUARDED(statement, failed) \
    _SEH2_TRY { statement; } _SEH2_EXCEPT(EXCEPTION_EXECUTE_HANDLER) { failed; } _SEH2_END
#else
/* The x86-64 build only serves the service life-cycle test under wine. */
#define GUARDED(statement, failed) statement
#endif

#include "Requests.h"

#define DEVICE_NAME L"\\Device\\QuillonDrv"
#define LINK_NAME L"\\DosDevices\\QUILLONDRV"

static void *mapIoSpace(void *context, uint32_t physicalAddress, uint32_t length)
{
    PHYSICAL_ADDRESS address;
    (void)context;
    address.QuadPart = physicalAddress;
    return MmMapIoSpace(address, length, MmNonCached);
}

static void unmapIoSpace(void *context, void *view, uint32_t length)
{
    (void)context;
    MmUnmapIoSpace(view, length);
}

static int readRegister(void *context, void *view, uint32_t offset, uint32_t width, uint32_t *value)
{
    volatile uint8_t *at = (volatile uint8_t *)view + offset;
    (void)context;
    switch (width) {
    case 1: *value = *at; break;
    case 2: *value = *(volatile uint16_t *)at; break;
    default: *value = *(volatile uint32_t *)at; break;
    }
    return 1;
}

static int writeRegister(void *context, void *view, uint32_t offset, uint32_t width, uint32_t value)
{
    volatile uint8_t *at = (volatile uint8_t *)view + offset;
    (void)context;
    switch (width) {
    case 1: *at = (uint8_t)value; break;
    case 2: *(volatile uint16_t *)at = (uint16_t)value; break;
    default: *(volatile uint32_t *)at = value; break;
    }
    return 1;
}

static int readView(void *context, const void *view, uint32_t offset, void *to, uint32_t length)
{
    (void)context;
    memcpy(to, (const uint8_t *)view + offset, length);
    return 1;
}

static int writeView(void *context, void *view, uint32_t offset, const void *from, uint32_t length)
{
    (void)context;
    memcpy((uint8_t *)view + offset, from, length);
    return 1;
}

static uint32_t readPort(void *context, uint16_t port, uint32_t width)
{
    (void)context;
    switch (width) {
    case 1: return __inbyte(port);
    case 2: return __inword(port);
    default: return __indword(port);
    }
}

static void writePort(void *context, uint16_t port, uint32_t width, uint32_t value)
{
    (void)context;
    switch (width) {
    case 1: __outbyte(port, (UCHAR)value); break;
    case 2: __outword(port, (USHORT)value); break;
    default: __outdword(port, value); break;
    }
}

static uint32_t getPciData(void *context, uint32_t bus, uint32_t slot, void *buffer, uint32_t offset, uint32_t length)
{
    (void)context;
    return HalGetBusDataByOffset(PCIConfiguration, bus, slot, buffer, offset, length);
}

static uint32_t setPciData(void *context, uint32_t bus, uint32_t slot, const void *buffer, uint32_t offset,
                           uint32_t length)
{
    (void)context;
    return HalSetBusDataByOffset(PCIConfiguration, bus, slot, (PVOID)buffer, offset, length);
}

/* The caller's addresses are trusted only from kernel mode. */
static int fromUserMode(void *context)
{
    return ((PIRP)context)->RequestorMode == UserMode;
}

static int probeCaller(void *context, uint32_t address, uint32_t length, int forWrite)
{
    volatile int ok = 1;
    PVOID at = (PVOID)(ULONG_PTR)address;
    if (!fromUserMode(context))
        return 1;
    GUARDED(if (forWrite) ProbeForWrite(at, length, 1); else ProbeForRead(at, length, 1), ok = 0);
    return ok;
}

static int readCaller(void *context, void *to, uint32_t address, uint32_t length)
{
    volatile int ok = 1;
    (void)context;
    GUARDED(memcpy(to, (const void *)(ULONG_PTR)address, length), ok = 0);
    return ok;
}

static int writeCaller(void *context, uint32_t address, const void *from, uint32_t length)
{
    volatile int ok = 1;
    (void)context;
    GUARDED(memcpy((void *)(ULONG_PTR)address, from, length), ok = 0);
    return ok;
}

static const QUILLON_HARDWARE machine = {
    mapIoSpace, unmapIoSpace, readRegister, writeRegister, readView, writeView,
    readPort, writePort, getPciData, setPciData, probeCaller, readCaller, writeCaller,
};

/* Mapped by the first request that needs each served range; unmapped at unload. */
static QUILLON_VIEWS views;

static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    (void)device;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL)
        status = QuillonHandleRequest(&machine, &views, irp, stack->Parameters.DeviceIoControl.IoControlCode,
                                      irp->AssociatedIrp.SystemBuffer,
                                      stack->Parameters.DeviceIoControl.InputBufferLength);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* S-1-5-18 (LocalSystem) and S-1-5-32-544 (Administrators), as static data. */
typedef struct ONE_SUBAUTHORITY_SID {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[1];
} ONE_SUBAUTHORITY_SID;

typedef struct TWO_SUBAUTHORITY_SID {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[2];
} TWO_SUBAUTHORITY_SID;

static ONE_SUBAUTHORITY_SID localSystem = {SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID}};
static TWO_SUBAUTHORITY_SID administrators = {
    SID_REVISION, 2, {SECURITY_NT_AUTHORITY}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

/* A DACL with two ACEs granting all access: room for the ACL header, the
 * ACE headers and both SIDs. */
static ULONG aclBuffer[64];

static NTSTATUS restrictToAdministrators(PDEVICE_OBJECT device)
{
    SECURITY_DESCRIPTOR descriptor;
    PACL acl = (PACL)aclBuffer;
    HANDLE handle;
    NTSTATUS status;

    status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status))
        status = RtlCreateAcl(acl, sizeof aclBuffer, ACL_REVISION);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, (PSID)&localSystem);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, (PSID)&administrators);
    if (NT_SUCCESS(status))
        status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
    if (NT_SUCCESS(status))
        status = ObOpenObjectByPointer(device, OBJ_KERNEL_HANDLE, NULL, WRITE_DAC, NULL, KernelMode, &handle);
    if (!NT_SUCCESS(status))
        return status;
    status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &descriptor);
    ZwClose(handle);
    return status;
}

/* The system calls it once no handle is open and no request runs. */
static VOID NTAPI unload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link;
    QuillonReleaseViews(&machine, &views, NULL);
    RtlInitUnicodeString(&link, LINK_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    UNICODE_STRING deviceName, link;
    PDEVICE_OBJECT device;
    NTSTATUS status;

    (void)registryPath;
    RtlInitUnicodeString(&deviceName, DEVICE_NAME);
    RtlInitUnicodeString(&link, LINK_NAME);
    status = IoCreateDevice(driver, 4, &deviceName, FILE_DEVICE_HWACCESS, FILE_DEVICE_SECURE_OPEN, TRUE, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = restrictToAdministrators(device);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    status = IoCreateSymbolicLink(&link, &deviceName);
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch;
    driver->DriverUnload = unload;
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    return STATUS_SUCCESS;
}
