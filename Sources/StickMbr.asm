; The boot stick's master boot record: the BIOS loads it to 0:7C00 with the
; drive in DL. It moves itself out of the way to 0:0600, reads the first
; sector of the active partition to 0:7C00 (by LBA when the BIOS has the
; INT 13h extensions, else by cylinder, head and sector) and jumps there with
; DL the drive and DS:SI the partition's entry, as a DOS boot sector expects.
; The sector also holds the stick's partition table: one active FAT16
; partition from sector PART_START to the end of the image.
;
;   nasm -f bin -o MBR.BIN StickMbr.asm

        cpu 386
        bits 16

LOAD_ADDRESS    equ 0x7C00
RUN_ADDRESS     equ 0x0600
TABLE           equ RUN_ADDRESS + 446
BOOT_SIGNATURE  equ 0xAA55
READ_ATTEMPTS   equ 3

; The image: 32 MiB, a geometry of 16 heads and 63 sectors per track.
DISK_SECTORS    equ 65536
HEADS           equ 16
SECTORS         equ 63
PART_START      equ 2048
PART_SECTORS    equ DISK_SECTORS - PART_START
PART_TYPE_FAT16 equ 0x06
DISK_ID         equ 0x50574B31      ; "1KWP" on disk: fixed, so that the image is the same on every build

        org RUN_ADDRESS

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_ADDRESS
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, LOAD_ADDRESS
        mov di, RUN_ADDRESS
        mov cx, 256
        rep movsw
        jmp 0:moved

moved:
        mov [drive], dl
        mov si, TABLE
        mov cx, 4
.find:
        test byte [si], 0x80
        jnz found
        add si, 16
        loop .find
        mov si, no_active
        jmp fail

found:
        mov [entry], si
        mov bp, READ_ATTEMPTS
.retry:
        call read_first_sector
        jnc .loaded
        xor ah, ah                  ; reset the drive and try again
        mov dl, [drive]
        int 0x13
        dec bp
        jnz .retry
        mov si, read_error
        jmp fail

.loaded:
        cmp word [LOAD_ADDRESS + 510], BOOT_SIGNATURE
        mov si, no_boot_sector
        jne fail
        mov si, [entry]
        mov dl, [drive]
        jmp 0:LOAD_ADDRESS

; Reads the sector the entry at [entry] starts with to 0:7C00; carry on failure.
read_first_sector:
        mov dl, [drive]
        mov ah, 0x41                ; extensions present?
        mov bx, 0x55AA
        int 0x13
        jc .chs
        cmp bx, 0xAA55
        jne .chs
        test cl, 1                  ; packet interface
        jz .chs
        mov si, [entry]
        mov eax, [si + 8]
        mov [packet_lba], eax
        mov si, packet
        mov ah, 0x42
        mov dl, [drive]
        int 0x13
        ret
.chs:
        mov si, [entry]
        mov dh, [si + 1]            ; head
        mov cx, [si + 2]            ; sector and cylinder, as INT 13h takes them
        mov bx, LOAD_ADDRESS
        mov ax, 0x0201
        mov dl, [drive]
        int 0x13
        ret

; Prints the text at SI and stops.
fail:
        mov ah, 0x0E
        mov bx, 0x0007
.next:
        lodsb
        test al, al
        jz .halt
        int 0x10
        jmp .next
.halt:
        hlt
        jmp .halt

no_active       db "Pellwick stick: no active partition to start.", 13, 10, 0
read_error      db "Pellwick stick: the active partition cannot be read.", 13, 10, 0
no_boot_sector  db "Pellwick stick: the active partition holds no boot sector.", 13, 10, 0

packet:
        db 16, 0
        dw 1                        ; sectors
        dw LOAD_ADDRESS, 0          ; buffer offset, segment
packet_lba:
        dd 0, 0

drive   db 0
entry   dw 0

        times 440 - ($ - $$) db 0
        dd DISK_ID
        dw 0

; Cylinder, head, sector of an LBA, packed as a partition entry holds them.
%define CHS_HEAD(lba) ((lba) % (HEADS * SECTORS) / SECTORS)
%define CHS_SECTOR(lba) (((lba) % SECTORS + 1) | (((lba) / (HEADS * SECTORS)) >> 2 & 0xC0))
%define CHS_CYLINDER(lba) ((lba) / (HEADS * SECTORS) & 0xFF)

        db 0x80
        db CHS_HEAD(PART_START), CHS_SECTOR(PART_START), CHS_CYLINDER(PART_START)
        db PART_TYPE_FAT16
        db CHS_HEAD(DISK_SECTORS - 1), CHS_SECTOR(DISK_SECTORS - 1), CHS_CYLINDER(DISK_SECTORS - 1)
        dd PART_START, PART_SECTORS
        times 3 * 16 db 0
        dw BOOT_SIGNATURE
