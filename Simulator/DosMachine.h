// The DOS machine under the DOS back-end, emulated over the virtual board:
// it implements the platform layer (DosPlatform.h) so that the back-end runs
// here unchanged. Its DPMI host hands out descriptors and checks how they
// were set up; its PCI BIOS reaches the board's PCI functions up to a
// configurable last bus; ports go to the board; the keyboard counts keys.
// Any DPMI function can be refused, and the PCI BIOS can be absent, to drive
// the back-end's failure paths.
//
// A copy through a descriptor that is not a present 4 GB data segment from
// linear address 0 (base 0, limit FFFFFFFFh, rights 93h, C0h) would fault or
// reach the wrong memory on the target: here it stops the process with a
// message, as a fault would.
#ifndef PELLWICK_SIM_DOSMACHINE_H
#define PELLWICK_SIM_DOSMACHINE_H

#include <cstdint>

#include "DosPlatform.h"
#include "VirtualBoard.h"

struct DosDescriptor {
    bool inUse;
    uint32_t base;
    uint32_t limit;
    uint8_t rights;     // access rights byte: present, privilege level, type
    uint8_t extended;   // granularity and default size
};

struct DosMachineCounters {
    uint64_t dpmiCalls = 0;
    uint64_t pciBiosCalls = 0;
    uint64_t farCopies = 0;
    uint64_t keysRead = 0;
};

class DosMachine {
public:
    enum { DESCRIPTOR_COUNT = 8, NO_REFUSAL = 0xFFFFFFFF };

    // The board the machine drives (not owned); null detaches it.
    void attach(VirtualBoard* board) { m_board = board; }
    // A new machine: no descriptors held, counters cleared, PCI BIOS present
    // with last bus 0, CLFLUSH present, nothing refused.
    void reset();

    void setLastBus(uint8_t bus) { m_lastBus = bus; }
    void setPciBiosPresent(bool present) { m_pciBiosPresent = present; }
    // The DPMI host answers this function (AX) with carry set from now on.
    void refuseDpmiFunction(uint32_t function) { m_refused = function; }

    const DosMachineCounters& counters() const { return m_counters; }
    int descriptorsInUse() const;

    // ---- the platform layer's services ----
    uint32_t readPort(uint16_t port, uint32_t width);
    void writePort(uint16_t port, uint32_t width, uint32_t value);
    bool dpmiCall(DosRegisters& regs);   // false: carry set
    void copyToFar(uint16_t selector, uint32_t offset, const void* source, uint32_t size);
    void copyFromFar(void* target, uint16_t selector, uint32_t offset, uint32_t size);
    void pciBiosCall(DosRegisters& regs);
    void readKey() { ++m_counters.keysRead; }
    // Whether CPUID reports CLFLUSH; the Atom E6xx has it, on 64-byte lines.
    void setCacheLineFlush(bool present) { m_clflush = present; }
    uint32_t cacheLineFlushSize() const { return m_clflush ? uint32_t(CACHE_LINE_SIZE) : 0u; }
    void flushLine(uint16_t selector, uint32_t offset);

private:
    DosDescriptor* descriptorOf(uint32_t selector);
    void checkFlatDataSegment(uint16_t selector, uint32_t offset, uint32_t size);
    bool allocateDescriptor(DosRegisters& regs);
    void pciBiosTransfer(DosRegisters& regs, uint32_t size, bool write);

    VirtualBoard* m_board = nullptr;
    DosDescriptor m_descriptors[DESCRIPTOR_COUNT] = {};
    uint8_t m_lastBus = 0;
    bool m_pciBiosPresent = true;
    bool m_clflush = true;
    uint32_t m_refused = NO_REFUSAL;
    DosMachineCounters m_counters;
};

// The one machine the platform layer's functions reach.
extern DosMachine dosMachine;

#endif
