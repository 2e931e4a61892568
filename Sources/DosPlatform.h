// The few machine instructions the DOS back-end needs, behind one interface:
// DosPlatform.asm implements it for the target (32-bit flat protected mode
// under a DOS extender); the simulator emulates it over the virtual board.
#ifndef PELLWICK_DOSPLATFORM_H
#define PELLWICK_DOSPLATFORM_H

#include "System.h"

// The assembly follows the cdecl convention: arguments on the stack, pushed
// right to left, removed by the caller, names with a leading underscore.
#if defined(__WATCOMC__)
#define DOS_CALL __cdecl
#else
#define DOS_CALL
#endif

// Registers handed to a software interrupt and read back after it. The
// assembly relies on this layout: six doublewords in this order.
struct DosRegisters {
    uint32 eax;
    uint32 ebx;
    uint32 ecx;
    uint32 edx;
    uint32 esi;
    uint32 edi;
};

extern "C" {

uint8 DOS_CALL dosInByte(uint16 port);
uint16 DOS_CALL dosInWord(uint16 port);
uint32 DOS_CALL dosInDWord(uint16 port);
void DOS_CALL dosOutByte(uint16 port, uint8 value);
void DOS_CALL dosOutWord(uint16 port, uint16 value);
void DOS_CALL dosOutDWord(uint16 port, uint32 value);

// DPMI (interrupt 31h) with EAX, EBX, ECX and EDX from `regs`; the four are
// stored back. Returns the carry flag: nonzero when the host refused.
uint32 DOS_CALL dosDpmiCall(DosRegisters* regs);

// Copies between selector:offset and a near pointer. Sizes 1, 2 and 4 are
// one access of that width (device registers need it); others go byte by byte.
void DOS_CALL dosCopyToFar(uint16 selector, uint32 offset, const void* source, uint32 size);
void DOS_CALL dosCopyFromFar(void* target, uint16 selector, uint32 offset, uint32 size);

// PCI BIOS (interrupt 1Ah, AX = B1xxh) with EAX, EBX, ECX and EDI from
// `regs`; EAX, EBX, ECX and EDX are stored back (AH = 0 on success).
void DOS_CALL dosPciBiosCall(DosRegisters* regs);

// The line size CLFLUSH works on, in bytes, as CPUID gives it; 0 when the
// processor has no CPUID or no CLFLUSH.
uint32 DOS_CALL dosCacheLineFlushSize(void);
// CLFLUSH of the line that holds selector:offset.
void DOS_CALL dosFlushLine(uint16 selector, uint32 offset);

// DOS function 08h: waits for one key, no echo.
void DOS_CALL dosReadKey(void);

}

#endif
