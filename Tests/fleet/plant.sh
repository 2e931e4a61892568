#!/bin/busybox sh
# Test only, never in Bin/netboot: the first process of a test board whose
# script adds this overlay and rdinit=/plant. PAM0 (offset 0x90 of 0:0.0) =
# 0x30 makes 0xF0000-0xFFFFF writable RAM, where the board identification
# is put; then the board's own init runs as it would on a real board.
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs devtmpfs /dev
printf '\060' | /bin/busybox dd of=/proc/bus/pci/00/00.0 bs=1 seek=144 conv=notrunc 2>/dev/null
/bin/physmem write 0xF0000 "VARN 7316" || echo "plant: the identification could not be written" >/dev/console
/bin/busybox umount /dev
/bin/busybox umount /proc
exec /init
