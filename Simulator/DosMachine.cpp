#include "DosMachine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

DosMachine dosMachine;

namespace {

enum : uint32_t {
    DPMI_ALLOCATE_DESCRIPTORS = 0x0000,
    DPMI_FREE_DESCRIPTOR = 0x0001,
    DPMI_SET_BASE = 0x0007,
    DPMI_SET_LIMIT = 0x0008,
    DPMI_SET_RIGHTS = 0x0009,

    DPMI_UNSUPPORTED = 0x8001,
    DPMI_DESCRIPTOR_UNAVAILABLE = 0x8011,
    DPMI_INVALID_VALUE = 0x8021,
    DPMI_INVALID_SELECTOR = 0x8022,

    FIRST_SELECTOR_INDEX = 0x10,
    SELECTOR_LDT = 0x4,   // table indicator: local descriptor table, privilege level 0

    PCI_BIOS_PRESENT = 0xB101,
    PCI_READ_BYTE = 0xB108,
    PCI_READ_WORD = 0xB109,
    PCI_READ_DWORD = 0xB10A,
    PCI_WRITE_BYTE = 0xB10B,
    PCI_WRITE_WORD = 0xB10C,
    PCI_WRITE_DWORD = 0xB10D,
    PCI_SUCCESSFUL = 0x00,
    PCI_FUNCTION_NOT_SUPPORTED = 0x81,
    PCI_BAD_REGISTER_NUMBER = 0x87,
    PCI_SIGNATURE = 0x20494350,   // "PCI "
    PCI_VERSION_2_10 = 0x0210,
    PCI_MECHANISM_1 = 0x01,

    FLAT_BASE = 0,
    FLAT_LIMIT = 0xFFFFFFFF,
    FLAT_RIGHTS = 0x93,           // present, privilege level 0, data, read/write, accessed
    FLAT_EXTENDED = 0xC0          // 4 KB granularity, 32-bit
};

[[noreturn]] void fault(const char* what, uint16_t selector)
{
    fprintf(stderr, "DOS machine: copy through selector %04Xh: %s\n", selector, what);
    fflush(stderr);
    abort();
}

uint32_t low16(uint32_t value)
{
    return value & 0xFFFF;
}

uint32_t pair(uint32_t high, uint32_t low)
{
    return (low16(high) << 16) | low16(low);
}

void setAh(DosRegisters& regs, uint32_t ah)
{
    regs.eax = (regs.eax & 0xFFFF00FF) | (ah << 8);
}

} // namespace

// ---- the platform layer, C entry points ----

extern "C" {

uint8 dosInByte(uint16 port)
{
    return static_cast<uint8>(dosMachine.readPort(port, 1));
}

uint16 dosInWord(uint16 port)
{
    return static_cast<uint16>(dosMachine.readPort(port, 2));
}

uint32 dosInDWord(uint16 port)
{
    return dosMachine.readPort(port, 4);
}

void dosOutByte(uint16 port, uint8 value)
{
    dosMachine.writePort(port, 1, value);
}

void dosOutWord(uint16 port, uint16 value)
{
    dosMachine.writePort(port, 2, value);
}

void dosOutDWord(uint16 port, uint32 value)
{
    dosMachine.writePort(port, 4, value);
}

uint32 dosDpmiCall(DosRegisters* regs)
{
    return dosMachine.dpmiCall(*regs) ? 0 : 1;
}

void dosCopyToFar(uint16 selector, uint32 offset, const void* source, uint32 size)
{
    dosMachine.copyToFar(selector, offset, source, size);
}

void dosCopyFromFar(void* target, uint16 selector, uint32 offset, uint32 size)
{
    dosMachine.copyFromFar(target, selector, offset, size);
}

void dosPciBiosCall(DosRegisters* regs)
{
    dosMachine.pciBiosCall(*regs);
}

void dosReadKey(void)
{
    dosMachine.readKey();
}

uint32 dosCacheLineFlushSize(void)
{
    return dosMachine.cacheLineFlushSize();
}

void dosFlushLine(uint16 selector, uint32 offset)
{
    dosMachine.flushLine(selector, offset);
}

}

// ---- the machine ----

void DosMachine::reset()
{
    memset(m_descriptors, 0, sizeof m_descriptors);
    m_lastBus = 0;
    m_pciBiosPresent = true;
    m_clflush = true;
    m_refused = NO_REFUSAL;
    m_counters = DosMachineCounters();
}

int DosMachine::descriptorsInUse() const
{
    int count = 0;
    for (const DosDescriptor& d : m_descriptors)
        count += d.inUse ? 1 : 0;
    return count;
}

uint32_t DosMachine::readPort(uint16_t port, uint32_t width)
{
    uint32_t value = 0xFFFFFFFF;
    if (m_board != nullptr)
        m_board->readPort(port, width, value);
    return value;
}

void DosMachine::writePort(uint16_t port, uint32_t width, uint32_t value)
{
    if (m_board != nullptr)
        m_board->writePort(port, width, value);
}

DosDescriptor* DosMachine::descriptorOf(uint32_t selector)
{
    uint32_t index = (low16(selector) >> 3) - FIRST_SELECTOR_INDEX;
    if ((selector & 7) != SELECTOR_LDT || index >= DESCRIPTOR_COUNT || !m_descriptors[index].inUse)
        return nullptr;
    return &m_descriptors[index];
}

bool DosMachine::allocateDescriptor(DosRegisters& regs)
{
    if (low16(regs.ecx) != 1) {
        regs.eax = DPMI_INVALID_VALUE;
        return false;
    }
    for (uint32_t i = 0; i < DESCRIPTOR_COUNT; ++i)
        if (!m_descriptors[i].inUse) {
            m_descriptors[i] = DosDescriptor{true, 0, 0, 0, 0};
            regs.eax = ((i + FIRST_SELECTOR_INDEX) << 3) | SELECTOR_LDT;
            return true;
        }
    regs.eax = DPMI_DESCRIPTOR_UNAVAILABLE;
    return false;
}

bool DosMachine::dpmiCall(DosRegisters& regs)
{
    ++m_counters.dpmiCalls;
    const uint32_t function = low16(regs.eax);
    if (function == m_refused) {
        regs.eax = function == DPMI_ALLOCATE_DESCRIPTORS ? DPMI_DESCRIPTOR_UNAVAILABLE : DPMI_INVALID_VALUE;
        return false;
    }
    if (function == DPMI_ALLOCATE_DESCRIPTORS)
        return allocateDescriptor(regs);

    DosDescriptor* d = descriptorOf(regs.ebx);
    if (d == nullptr) {
        regs.eax = DPMI_INVALID_SELECTOR;
        return false;
    }
    switch (function) {
    case DPMI_FREE_DESCRIPTOR:
        d->inUse = false;
        return true;
    case DPMI_SET_BASE:
        d->base = pair(regs.ecx, regs.edx);
        return true;
    case DPMI_SET_LIMIT: {
        // Above 1 MB the limit counts 4 KB pages: its low 12 bits must be set.
        uint32_t limit = pair(regs.ecx, regs.edx);
        if (limit > 0xFFFFF && (limit & 0xFFF) != 0xFFF) {
            regs.eax = DPMI_INVALID_VALUE;
            return false;
        }
        d->limit = limit;
        return true;
    }
    case DPMI_SET_RIGHTS:
        d->rights = static_cast<uint8_t>(regs.ecx);
        d->extended = static_cast<uint8_t>(regs.ecx >> 8);
        return true;
    default:
        regs.eax = DPMI_UNSUPPORTED;
        return false;
    }
}

void DosMachine::checkFlatDataSegment(uint16_t selector, uint32_t offset, uint32_t size)
{
    const DosDescriptor* d = descriptorOf(selector);
    if (d == nullptr)
        fault("not an allocated descriptor", selector);
    if (d->base != FLAT_BASE)
        fault("base is not 0", selector);
    if (d->limit != FLAT_LIMIT)
        fault("limit is not 4 GB", selector);
    if (d->rights != FLAT_RIGHTS)
        fault("access rights are not 93h (present, privilege level 0, read/write data)", selector);
    if ((d->extended & FLAT_EXTENDED) != FLAT_EXTENDED)
        fault("not a 32-bit segment with 4 KB granularity", selector);
    if (size != 0 && offset > FLAT_LIMIT - (size - 1))
        fault("the copy runs past the segment's limit", selector);
}

// The target moves 1, 2 and 4 bytes as one access and other sizes byte by
// byte; the board sees the same. Memory the board does not hold floats high
// on reads and ignores writes, as on the target (the board counts them).
void DosMachine::copyToFar(uint16_t selector, uint32_t offset, const void* source, uint32_t size)
{
    ++m_counters.farCopies;
    checkFlatDataSegment(selector, offset, size);
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    if (size == 1 || size == 2 || size == 4) {
        m_board->writeMemory(offset, size, bytes);
        return;
    }
    for (uint32_t i = 0; i < size; ++i)
        m_board->writeMemory(offset + i, 1, bytes + i);
}

void DosMachine::copyFromFar(void* target, uint16_t selector, uint32_t offset, uint32_t size)
{
    ++m_counters.farCopies;
    checkFlatDataSegment(selector, offset, size);
    uint8_t* bytes = static_cast<uint8_t*>(target);
    if (size == 1 || size == 2 || size == 4) {
        if (!m_board->readMemory(offset, size, bytes))
            memset(bytes, 0xFF, size);
        return;
    }
    for (uint32_t i = 0; i < size; ++i)
        if (!m_board->readMemory(offset + i, 1, bytes + i))
            bytes[i] = 0xFF;
}

void DosMachine::flushLine(uint16_t selector, uint32_t offset)
{
    checkFlatDataSegment(selector, offset, 1);
    m_board->flushCacheLine(offset);
}

// ---- PCI BIOS ----

// Without a PCI BIOS nobody answers interrupt 1Ah: the registers come back
// as they went in, AH still B1h.
void DosMachine::pciBiosCall(DosRegisters& regs)
{
    ++m_counters.pciBiosCalls;
    if (!m_pciBiosPresent)
        return;
    switch (low16(regs.eax)) {
    case PCI_BIOS_PRESENT:
        regs.eax = (regs.eax & 0xFFFF0000) | PCI_MECHANISM_1;
        regs.ebx = (regs.ebx & 0xFFFF0000) | PCI_VERSION_2_10;
        regs.ecx = (regs.ecx & 0xFFFFFF00) | m_lastBus;
        regs.edx = PCI_SIGNATURE;
        return;
    case PCI_READ_BYTE:
        return pciBiosTransfer(regs, 1, false);
    case PCI_READ_WORD:
        return pciBiosTransfer(regs, 2, false);
    case PCI_READ_DWORD:
        return pciBiosTransfer(regs, 4, false);
    case PCI_WRITE_BYTE:
        return pciBiosTransfer(regs, 1, true);
    case PCI_WRITE_WORD:
        return pciBiosTransfer(regs, 2, true);
    case PCI_WRITE_DWORD:
        return pciBiosTransfer(regs, 4, true);
    default:
        setAh(regs, PCI_FUNCTION_NOT_SUPPORTED);
        return;
    }
}

// BH bus, BL device and function, DI register; CL, CX or ECX the data. The
// PCI BIOS refuses a word or doubleword at a register not aligned to it.
void DosMachine::pciBiosTransfer(DosRegisters& regs, uint32_t size, bool write)
{
    const uint8_t bus = static_cast<uint8_t>(regs.ebx >> 8);
    const uint8_t devFunc = static_cast<uint8_t>(regs.ebx);
    const uint32_t reg = low16(regs.edi);
    uint8_t data[4] = {};
    bool done = false;
    if (reg % size == 0 && m_board != nullptr) {
        if (write) {
            for (uint32_t i = 0; i < size; ++i)
                data[i] = static_cast<uint8_t>(regs.ecx >> (8 * i));
            done = m_board->writePci(bus, devFunc, reg, data, size);
        } else if (m_board->readPci(bus, devFunc, reg, data, size)) {
            const uint32_t mask = size == 4 ? 0xFFFFFFFF : (1u << (8 * size)) - 1;
            uint32_t value = 0;
            for (uint32_t i = 0; i < size; ++i)
                value |= uint32_t(data[i]) << (8 * i);
            regs.ecx = (regs.ecx & ~mask) | value;
            done = true;
        }
    }
    setAh(regs, done ? PCI_SUCCESSFUL : PCI_BAD_REGISTER_NUMBER);
}
