#!/usr/bin/env bash
# Builds Bin/pellwick-stick.img, the boot stick: our MBR (build/dos/MBR.BIN,
# which holds the partition table too), one active FAT16 partition from
# sector 2048 with the FreeDOS kernel's boot sector over mformat's BPB, and
# the files the stick's README.TXT lists. The bytes depend on nothing but
# the inputs: fixed volume serial, file order and dates (SOURCE_DATE_EPOCH
# when set, else a fixed date), times in UTC.
# Usage: stick.sh   (after wmake.sh "$root/Bin/PELLWICK.EXE" stick)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dos_build=$root/build/dos
freedos=$root/Tests/realdos/freedos
image=$root/Bin/pellwick-stick.img
stage=$dos_build/stick
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1796083200}   # 2026-12-01

# Must agree with the partition table in Sources/StickMbr.asm.
disk_sectors=65536 heads=16 sectors=63 part_start=2048 serial=50574B31

rm -rf "$stage"
mkdir -p "$stage"
cp "$freedos/KERNEL.SYS" "$stage/KERNEL.SYS"
# SkipConfigSeconds (offset 12) 0: the kernel starts without waiting for F5/F8.
printf '\0' | dd of="$stage/KERNEL.SYS" bs=1 seek=12 conv=notrunc status=none
printf 'SET DOS32A=/NOWARN:9004\r\nSHELL=C:\\START.EXE\r\n' >"$stage/CONFIG.SYS"
cp "$dos_build/START.EXE" "$root/Bin/PELLWICK.EXE" "$stage/"
sed 's/$/\r/' "$root/Resources/StickReadme.txt" >"$stage/README.TXT"
sed 's/$/\r/' "$freedos/COPYING" >"$stage/COPYING.TXT"
files=(KERNEL.SYS CONFIG.SYS START.EXE PELLWICK.EXE README.TXT COPYING.TXT)
for f in "${files[@]}"; do touch -d "@$SOURCE_DATE_EPOCH" "$stage/$f"; done

rm -f "$image.new"
truncate -s $((disk_sectors * 512)) "$image.new"
dd if="$dos_build/MBR.BIN" of="$image.new" conv=notrunc status=none
partition="$image.new@@$((part_start * 512))"
# The FAT's layout spelled out (512-byte clusters, 512 root entries), so that
# another mtools cannot choose differently; its own name as the OEM name neither.
mformat -i "$partition" -T $((disk_sectors - part_start)) -h $heads -s $sectors -H $part_start \
  -c 1 -r 32 -L 246 -N $serial -v PELLWICK ::
boot_sector=$((part_start * 512))
printf 'PELLWICK' | dd of="$image.new" bs=1 seek=$((boot_sector + 3)) conv=notrunc status=none
dd if="$freedos/fat16com.bin" of="$image.new" bs=1 count=3 seek=$boot_sector conv=notrunc status=none
dd if="$freedos/fat16com.bin" of="$image.new" bs=1 skip=62 seek=$((boot_sector + 62)) count=450 conv=notrunc \
  status=none
(cd "$stage" && mcopy -m -i "$partition" "${files[@]}" ::/)
mv "$image.new" "$image"
