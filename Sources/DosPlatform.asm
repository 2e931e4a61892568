; The DOS back-end's machine instructions, for 32-bit flat protected mode
; under a DOS extender: port input and output, DPMI, copies through a
; selector, the PCI BIOS and the DOS keyboard. The C++ side declares them in
; DosPlatform.h as cdecl: arguments on the stack, pushed right to left and
; removed by the caller; EAX, ECX and EDX are free; EBX, ESI, EDI, EBP and
; the segment registers are kept.

        bits    32
        segment _TEXT public align=16 class=CODE use32

        global  _dosInByte, _dosInWord, _dosInDWord
        global  _dosOutByte, _dosOutWord, _dosOutDWord
        global  _dosDpmiCall, _dosCopyToFar, _dosCopyFromFar
        global  _dosPciBiosCall, _dosReadKey
        global  _dosCacheLineFlushSize, _dosFlushLine

; DosRegisters: six doublewords.
REG_EAX equ 0
REG_EBX equ 4
REG_ECX equ 8
REG_EDX equ 12
REG_EDI equ 20

; uint8 dosInByte(uint16 port)
_dosInByte:
        mov     edx, [esp+4]
        xor     eax, eax
        in      al, dx
        ret

; uint16 dosInWord(uint16 port)
_dosInWord:
        mov     edx, [esp+4]
        xor     eax, eax
        in      ax, dx
        ret

; uint32 dosInDWord(uint16 port)
_dosInDWord:
        mov     edx, [esp+4]
        in      eax, dx
        ret

; void dosOutByte(uint16 port, uint8 value)
_dosOutByte:
        mov     edx, [esp+4]
        mov     eax, [esp+8]
        out     dx, al
        ret

; void dosOutWord(uint16 port, uint16 value)
_dosOutWord:
        mov     edx, [esp+4]
        mov     eax, [esp+8]
        out     dx, ax
        ret

; void dosOutDWord(uint16 port, uint32 value)
_dosOutDWord:
        mov     edx, [esp+4]
        mov     eax, [esp+8]
        out     dx, eax
        ret

; uint32 dosDpmiCall(DosRegisters* regs): 1 when the host set the carry flag.
_dosDpmiCall:
        push    ebx
        push    esi
        mov     esi, [esp+12]
        mov     eax, [esi+REG_EAX]
        mov     ebx, [esi+REG_EBX]
        mov     ecx, [esi+REG_ECX]
        mov     edx, [esi+REG_EDX]
        int     31h
        mov     esi, [esp+12]           ; moves keep the carry flag
        mov     [esi+REG_EAX], eax
        mov     [esi+REG_EBX], ebx
        mov     [esi+REG_ECX], ecx
        mov     [esi+REG_EDX], edx
        sbb     eax, eax
        neg     eax
        pop     esi
        pop     ebx
        ret

; void dosCopyToFar(uint16 selector, uint32 offset, const void* source, uint32 size)
_dosCopyToFar:
        push    esi
        push    edi
        push    fs
        mov     eax, [esp+16]
        mov     fs, ax
        mov     edi, [esp+20]
        mov     esi, [esp+24]
        mov     ecx, [esp+28]
        cmp     ecx, 4
        je      .dword
        cmp     ecx, 2
        je      .word
        jecxz   .done
.byte:
        mov     al, [esi]
        mov     [fs:edi], al
        inc     esi
        inc     edi
        dec     ecx
        jnz     .byte
        jmp     .done
.word:
        mov     ax, [esi]
        mov     [fs:edi], ax
        jmp     .done
.dword:
        mov     eax, [esi]
        mov     [fs:edi], eax
.done:
        pop     fs
        pop     edi
        pop     esi
        ret

; void dosCopyFromFar(void* target, uint16 selector, uint32 offset, uint32 size)
_dosCopyFromFar:
        push    esi
        push    edi
        push    fs
        mov     edi, [esp+16]
        mov     eax, [esp+20]
        mov     fs, ax
        mov     esi, [esp+24]
        mov     ecx, [esp+28]
        cmp     ecx, 4
        je      .dword
        cmp     ecx, 2
        je      .word
        jecxz   .done
.byte:
        mov     al, [fs:esi]
        mov     [edi], al
        inc     esi
        inc     edi
        dec     ecx
        jnz     .byte
        jmp     .done
.word:
        mov     ax, [fs:esi]
        mov     [edi], ax
        jmp     .done
.dword:
        mov     eax, [fs:esi]
        mov     [edi], eax
.done:
        pop     fs
        pop     edi
        pop     esi
        ret

; void dosPciBiosCall(DosRegisters* regs)
_dosPciBiosCall:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     esi, [esp+20]
        mov     eax, [esi+REG_EAX]
        mov     ebx, [esi+REG_EBX]
        mov     ecx, [esi+REG_ECX]
        mov     edi, [esi+REG_EDI]
        int     1Ah
        mov     esi, [esp+20]
        mov     [esi+REG_EAX], eax
        mov     [esi+REG_EBX], ebx
        mov     [esi+REG_ECX], ecx
        mov     [esi+REG_EDX], edx
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

; void dosReadKey(void): DOS function 08h, character input without echo.
_dosReadKey:
        mov     ah, 08h
        int     21h
        ret

; uint32 dosCacheLineFlushSize(void)
; Only a processor with CPUID lets the ID flag (EFLAGS bit 21) change.
_dosCacheLineFlushSize:
        push    ebx
        pushfd
        pop     eax
        mov     ecx, eax
        xor     eax, 200000h
        push    eax
        popfd
        pushfd
        pop     eax
        push    ecx
        popfd
        xor     eax, ecx
        test    eax, 200000h
        jz      .none
        xor     eax, eax
        cpuid
        cmp     eax, 1
        jb      .none
        mov     eax, 1
        cpuid
        test    edx, 80000h             ; CLFSH
        jz      .none
        movzx   eax, bh                 ; CLFLUSH line size, in 8-byte units
        shl     eax, 3
        pop     ebx
        ret
.none:
        xor     eax, eax
        pop     ebx
        ret

; void dosFlushLine(uint16 selector, uint32 offset)
_dosFlushLine:
        push    fs
        mov     eax, [esp+8]
        mov     fs, ax
        mov     eax, [esp+12]
        clflush [fs:eax]
        pop     fs
        ret
