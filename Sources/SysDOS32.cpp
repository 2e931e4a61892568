#include "SysDOS32.h"

#include <stdlib.h>

#include "DosPlatform.h"
#include "SystemAccess.h"

CSysDOS32 sys;
CSystem* SystemAccess::m_sys = &sys;

namespace {

const uint16 DPMI_ALLOCATE_DESCRIPTORS = 0x0000;
const uint16 DPMI_FREE_DESCRIPTOR = 0x0001;
const uint16 DPMI_SET_BASE = 0x0007;
const uint16 DPMI_SET_LIMIT = 0x0008;
const uint16 DPMI_SET_RIGHTS = 0x0009;

// A data segment over the whole 4 GB from linear address 0: present,
// privilege level 0, read/write, accessed (93h); 4 KB granularity, 32-bit (C0h).
const uint32 FLAT_RIGHTS = 0xC093;
const uint32 LIMIT_4GB_HIGH = 0xFFFF;
const uint32 LIMIT_4GB_LOW = 0xFFFF;

const uint16 PCI_BIOS_PRESENT = 0xB101;
const uint32 PCI_SIGNATURE = 0x20494350;   // "PCI "
const uint32 PCI_CONFIG_SIZE = 256;
const uint32 PCI_SLOTS_PER_BUS = 32 * 8;

const uint16 PORT_RESET_CONTROL = 0xCF9;
const uint8 RESET_CONTROL_CLEAR = 0x00;
const uint8 RESET_CONTROL_FULL_RESET = 0x0F;

// Carry clear: the host did it. `regs` carries the results back.
bool dpmi(uint16 function, uint32 bx, uint32 cx, uint32 dx, DosRegisters& regs)
{
    regs.eax = function;
    regs.ebx = bx;
    regs.ecx = cx;
    regs.edx = dx;
    regs.esi = 0;
    regs.edi = 0;
    return dosDpmiCall(&regs) == 0;
}

bool dpmi(uint16 function, uint32 bx, uint32 cx, uint32 dx)
{
    DosRegisters regs;
    return dpmi(function, bx, cx, dx, regs);
}

uint32 loadLittleEndian(const uint8* data, uint32 size)
{
    uint32 value = 0;
    for (uint32 i = 0; i < size; ++i)
        value |= uint32(data[i]) << (8 * i);
    return value;
}

void storeLittleEndian(uint8* data, uint32 size, uint32 value)
{
    for (uint32 i = 0; i < size; ++i)
        data[i] = static_cast<uint8>(value >> (8 * i));
}

// The PCI BIOS functions of each transfer width, widest first.
struct PciWidth {
    uint32 size;
    uint16 readFunction;
    uint16 writeFunction;
};
const PciWidth pciWidths[] = {
    {4, 0xB10A, 0xB10D},
    {2, 0xB109, 0xB10C},
    {1, 0xB108, 0xB10B},
};
const int PCI_WIDTH_COUNT = sizeof pciWidths / sizeof pciWidths[0];

// One PCI BIOS transfer of width.size bytes at `reg`; false when AH is not 0.
bool pciBiosTransfer(PCI_DEVICE_INFO info, uint32 reg, uint8* data, const PciWidth& width, bool write)
{
    DosRegisters regs;
    regs.eax = write ? width.writeFunction : width.readFunction;
    regs.ebx = (uint32(info.Bus) << 8) | info.DevFunc;
    regs.ecx = write ? loadLittleEndian(data, width.size) : 0;
    regs.edx = 0;
    regs.esi = 0;
    regs.edi = reg;
    dosPciBiosCall(&regs);
    if ((regs.eax >> 8) & 0xFF)
        return false;
    if (!write)
        storeLittleEndian(data, width.size, regs.ecx);
    return true;
}

// Gives the descriptor back when the program ends without CloseConsole, for
// example after a failed board check.
void releaseAtExit()
{
    sys.CloseConsole();
}

} // namespace

CSysDOS32::CSysDOS32() : m_FlatSelector(0)
{
}

bool CSysDOS32::InitializeConsole()
{
    GetPCIDevicesList();
    return true;
}

bool CSysDOS32::CloseConsole()
{
    releaseFlatSelector();
    return true;
}

const char* CSysDOS32::GetComponentVersionString()
{
    return "1.0 for MS-DOS";
}

uint32 CSysDOS32::GetScreenHeight()
{
    return 25;
}

bool CSysDOS32::IsHardwareAvailable(HARDWARE_TYPE)
{
    return true;
}

void CSysDOS32::WaitForInputAnyKey()
{
    dosReadKey();
}

// Doublewords, then words, then bytes, from `Offset` on. A real PCI BIOS
// refuses a word or doubleword at a register not aligned to its width, so
// such a request must start aligned, as every one the tool makes does. What
// went before a failed call stays done.
bool CSysDOS32::transferPci(PCI_DEVICE_INFO info, uint32 Offset, uint8* pData, uint32 Size, bool write)
{
    if (Offset > PCI_CONFIG_SIZE || Size > PCI_CONFIG_SIZE - Offset)
        return false;
    uint32 reg = Offset;
    uint32 remaining = Size;
    for (int i = 0; i < PCI_WIDTH_COUNT; ++i) {
        const PciWidth& width = pciWidths[i];
        for (; remaining >= width.size; reg += width.size, remaining -= width.size)
            if (!pciBiosTransfer(info, reg, pData + (reg - Offset), width, write))
                return false;
    }
    return true;
}

bool CSysDOS32::ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return transferPci(PciDevInfo, Offset, pData, Size, false);
}

bool CSysDOS32::WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return transferPci(PciDevInfo, Offset, pData, Size, true);
}

// One descriptor for the whole run: base 0 and a 4 GB limit make the
// physical address the offset. A host that refuses any step of setting it
// up gets it back at once; the request fails, and the next one asks again.
bool CSysDOS32::obtainFlatSelector()
{
    if (m_FlatSelector != 0)
        return true;
    DosRegisters regs;
    if (!dpmi(DPMI_ALLOCATE_DESCRIPTORS, 0, 1, 0, regs))
        return false;
    const uint16 selector = static_cast<uint16>(regs.eax);
    const bool ready = dpmi(DPMI_SET_BASE, selector, 0, 0) &&
                       dpmi(DPMI_SET_LIMIT, selector, LIMIT_4GB_HIGH, LIMIT_4GB_LOW) &&
                       dpmi(DPMI_SET_RIGHTS, selector, FLAT_RIGHTS, 0);
    if (!ready) {
        dpmi(DPMI_FREE_DESCRIPTOR, selector, 0, 0);
        return false;
    }
    static bool exitHookInstalled = false;
    if (!exitHookInstalled)
        exitHookInstalled = atexit(releaseAtExit) == 0;
    m_FlatSelector = selector;
    return true;
}

void CSysDOS32::releaseFlatSelector()
{
    if (m_FlatSelector == 0)
        return;
    dpmi(DPMI_FREE_DESCRIPTOR, m_FlatSelector, 0, 0);
    m_FlatSelector = 0;
}

bool CSysDOS32::copyPhysical(uint32 address, uint32 size, uint8* data, bool toPhysical)
{
    if (!obtainFlatSelector())
        return false;
    if (toPhysical)
        dosCopyToFar(m_FlatSelector, address, data, size);
    else
        dosCopyFromFar(data, m_FlatSelector, address, size);
    return true;
}

bool CSysDOS32::WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return copyPhysical(MemoryAddress, MemorySize, pData, true);
}

bool CSysDOS32::ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return copyPhysical(MemoryAddress, MemorySize, pData, false);
}

// Through the flat descriptor, with paging off, the firmware's memory type
// for the range alone decides whether reads fill cache lines; CLFLUSH drops
// them whatever the type. Without it nothing here can make sure.
bool CSysDOS32::FlushMemoryCache(uint32 MemoryAddress, uint32 MemorySize)
{
    const uint32 line = dosCacheLineFlushSize();
    if (line == 0 || !obtainFlatSelector())
        return false;
    const uint32 first = MemoryAddress - MemoryAddress % line;
    const uint32 lines = (MemoryAddress - first + MemorySize + line - 1) / line;
    for (uint32 i = 0; i < lines; ++i)
        dosFlushLine(m_FlatSelector, first + i * line);
    return true;
}

bool CSysDOS32::WritePortByte(uint16 Port, uint8 Data)
{
    dosOutByte(Port, Data);
    return true;
}

bool CSysDOS32::WritePortWord(uint16 Port, uint16 Data)
{
    dosOutWord(Port, Data);
    return true;
}

bool CSysDOS32::WritePortDWord(uint16 Port, uint32 Data)
{
    dosOutDWord(Port, Data);
    return true;
}

bool CSysDOS32::ReadPortByte(uint16 Port, uint8& Data)
{
    Data = dosInByte(Port);
    return true;
}

bool CSysDOS32::ReadPortWord(uint16 Port, uint16& Data)
{
    Data = dosInWord(Port);
    return true;
}

bool CSysDOS32::ReadPortDWord(uint16 Port, uint32& Data)
{
    Data = dosInDWord(Port);
    return true;
}

// Index register at Port, data register at Port + 1, both at the method's width.
// DOS cannot power the machine off: every request is a full reset. When the
// reset does not come at once, the request counts as handed over.
bool CSysDOS32::shutdown(VARN_SHUTDOWN_TYPE)
{
    dosOutByte(PORT_RESET_CONTROL, RESET_CONTROL_CLEAR);
    dosOutByte(PORT_RESET_CONTROL, RESET_CONTROL_FULL_RESET);
    return true;
}

// Every function of every device on every bus the PCI BIOS names, with no
// multi-function check: functions 1 to 7 are probed on every device.
bool CSysDOS32::GetPCIDevicesList()
{
    PCIDevicesList.clear();
    DosRegisters regs;
    regs.eax = PCI_BIOS_PRESENT;
    regs.ebx = 0;
    regs.ecx = 0;
    regs.edx = 0;
    regs.esi = 0;
    regs.edi = 0;
    dosPciBiosCall(&regs);
    if (((regs.eax >> 8) & 0xFF) != 0 || regs.edx != PCI_SIGNATURE)
        return false;
    const uint32 lastBus = regs.ecx & 0xFF;

    for (uint32 bus = 0; bus <= lastBus; ++bus)
        for (uint32 slot = 0; slot < PCI_SLOTS_PER_BUS; ++slot) {
            PCI_DEVICE_INFO info = PCI_DEVICE_INFO();
            info.Bus = static_cast<uint8>(bus);
            info.DevFunc = static_cast<uint8>(slot);   // device * 8 + function
            uint8 id[4];
            if (!ReadPCIConfigurationSpace(info, 0x00, id, 4) || loadLittleEndian(id, 2) == 0xFFFF)
                continue;
            info.VendorID = static_cast<uint16>(loadLittleEndian(id, 2));
            info.DeviceID = static_cast<uint16>(loadLittleEndian(id + 2, 2));
            uint8 classCode[4] = {0, 0, 0, 0};
            ReadPCIConfigurationSpace(info, 0x08, classCode, 4);
            info.ProgIf = classCode[1];
            info.SubClass = classCode[2];
            info.BaseClass = classCode[3];
            PCIDevicesList.push_back(info);
        }
    return true;
}
