#!/usr/bin/env bash
# Boots FreeDOS on QEMU's q35 machine (SeaBIOS, with its PCI BIOS) and runs
# a job list with RUNNER.EXE as the shell, which powers the machine off at
# the end. A: is a 1.44 MB boot floppy with the kernel, the programs, the job
# list and the inputs; B: an empty 2.88 MB floppy for large outputs. The
# results come back into WORK/a and WORK/b.
# Usage: freedos-boot.sh WORK JOBS FILE...   (the FILEs go onto A:)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 jobs=$2
shift 2
export MTOOLS_SKIP_CHECK=1
rm -rf "$work"
mkdir -p "$work/a" "$work/b"

# The kernel waits 2 s for F5/F8 unless its SkipConfigSeconds byte is 0.
cp "$here/freedos/KERNEL.SYS" "$work/KERNEL.SYS"
printf '\0' | dd of="$work/KERNEL.SYS" bs=1 seek=12 conv=notrunc status=none
printf 'SET DOS32A=/NOWARN:9004\r\nSHELL=A:\\RUNNER.EXE A:\\JOBS.TXT /POWEROFF\r\n' >"$work/CONFIG.SYS"
sed 's/$/\r/' "$jobs" >"$work/JOBS.TXT"

mformat -i "$work/a.img" -C -f 1440 -v PELLWICK ::
dd if="$here/freedos/fat12com.bin" of="$work/a.img" bs=1 count=3 conv=notrunc status=none
dd if="$here/freedos/fat12com.bin" of="$work/a.img" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
mcopy -i "$work/a.img" "$work/KERNEL.SYS" "$work/CONFIG.SYS" "$work/JOBS.TXT" "$@" ::/
mformat -i "$work/b.img" -C -f 2880 -v OUTPUTS ::

# isa-debug-exit turns RUNNER's power-off into QEMU's exit status 1.
started=$(date +%s%N)
set +e
timeout -k 10 120 qemu-system-x86_64 -M q35 -accel tcg -m 64 -display none -monitor none -no-reboot \
  -drive file="$work/a.img",if=floppy,index=0,format=raw -drive file="$work/b.img",if=floppy,index=1,format=raw \
  -boot a -serial file:"$work/serial.log" -device isa-debug-exit,iobase=0xf4,iosize=0x04
status=$?
set -e
echo "boot: $(( ($(date +%s%N) - started) / 1000000 )) ms, QEMU exit status $status"
mcopy -i "$work/a.img" -n -s ::/ "$work/a/" 2>/dev/null || true
mcopy -i "$work/b.img" -n -s ::/ "$work/b/" 2>/dev/null || true
[ "$status" -eq 1 ]
