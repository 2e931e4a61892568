#!/usr/bin/env bash
# Boots Debian's kernel on a q35 machine under QEMU with an initramfs of
# busybox, pellwick-linux, the physical-memory helper, the register-read
# benchmark, the inputs and one scenario, and leaves the scenario's report in WORK/report.log and the
# kernel's console in WORK/console.log. A boot that does not end within
# the time limit is killed and fails.
# Usage: boot.sh PROGRAM HELPER BENCH SCENARIO MEMORY INPUTS WORK [KERNEL_ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$1 helper=$2 bench=$3 scenario=$4 memory=$5 inputs=$6 work=$7
shift 7
time_limit=${PELLWICK_BOOT_TIME_LIMIT:-300}
firmware=/usr/share/seabios/bios-256k.bin

kernel=$("$here/fetch-kernel.sh" "$root/build/kernel")

rm -rf "$work/rd"
mkdir -p "$work/rd"/{bin,proc,sys,dev,tmp,inputs}
cd "$work/rd"
cp /bin/busybox bin/
cp "$program" bin/pellwick-linux
cp "$helper" bin/physmem
cp "$bench" bin/mmio-bench
cp "$here/init.sh" init
cp "$here/$scenario.sh" scenario
cp -r "$kernel/modules" modules
cp "$inputs"/* inputs/
# The 1 MiB window as q35 shows it: zeros, then the firmware image at its top.
head -c $((0x100000 - $(stat -c %s "$firmware"))) /dev/zero > expected-window.bin
cat "$firmware" >> expected-window.bin
chmod +x init bin/*
find . | cpio -o -H newc --quiet | gzip -1 > "$work/initrd.gz"
cd "$work"
rm -rf rd

rm -f console.log report.log
timeout -k 10 "$time_limit" qemu-system-x86_64 -M q35 -m "$memory" -accel tcg -display none -monitor none \
  -no-reboot -kernel "$kernel/vmlinuz" -initrd initrd.gz \
  -serial file:console.log -serial file:report.log \
  -append "console=ttyS0 panic=-1 quiet $*"
