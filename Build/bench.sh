#!/usr/bin/env bash
# Builds the engine benchmark and the simulator's programs (Release, no
# sanitizers) and prints their figures: the engine on the virtual board, then
# a whole 1 MiB write through each program's back-end, with the operating-
# system calls it costs per programmed byte.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_bench pellwick-sim pellwick-dos-board pellwick-linux-board \
  quillon-on-board >/dev/null
"$build/Tests/engine_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sim="$build/Build/Sim/pellwick-sim"
head -c 1048576 /dev/zero | tr '\0' '\377' >"$work/erased.bin"
"$sim" --examples "$work/examples" 2>/dev/null
TIMEFORMAT='%U %S'

# A fresh erased board in $work/board.
erased_board() {
  rm -rf "$work/board"
  "$sim" --board "$work/board" --new --image "$work/erased.bin" 2>/dev/null
}

# per_programmed_byte WHAT PATTERN FILE: the sum of the numbers that PATTERN
# matches on the line, over the number before "bytes programmed".
per_programmed_byte() {
  awk -v what="$1" -v pattern="$2" '
    match($0, pattern) {
      calls = 0; text = substr($0, RSTART, RLENGTH)
      while (match(text, /[0-9]+/)) { calls += substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH) }
      if (match($0, /[0-9]+ bytes programmed/) && substr($0, RSTART, RLENGTH) + 0 > 0)
        printf "  %s per programmed byte: %.6f\n", what, calls / (substr($0, RSTART, RLENGTH) + 0)
    }' "$3"
}

# The sample update a user rehearses: pellwick-sim's estimate and erase commands.
erased_board
echo
echo "pellwick-sim, the sample BIOS image onto an erased chip:"
"$sim" --board "$work/board" --report -- -ab "$work/examples/bios.bin" -nr 2>&1 >/dev/null |
  grep -E 'estimated time|block erase|sector erase|read status' | sed 's/^ */  /'

# Linux: CSysLinux on stand-in device files with the virtual board behind them.
erased_board
echo
echo "Linux back-end (CSysLinux on stand-in device files over the virtual board), the sample BIOS image onto an erased chip:"
timeout 600 "$build/Tests/pellwick-linux-board" --board "$work/board" -- -ab "$work/examples/bios.bin" -nr \
  >/dev/null 2>"$work/linux.err"
grep '^pellwick-linux-board:' "$work/linux.err" | sed 's/^pellwick-linux-board: /  /'
per_programmed_byte "mmap + munmap" '^pellwick-linux-board: [0-9]+ mmap and [0-9]+ munmap' "$work/linux.err"

# DOS: CSysDOS32 on the emulated DOS machine.
erased_board
echo
echo "DOS back-end (CSysDOS32 on the emulated DOS machine), the sample BIOS image onto an erased chip:"
cpu=$( { time timeout 600 "$build/Tests/pellwick-dos-board" --board "$work/board" -- -ab "$work/examples/bios.bin" -nr \
           >/dev/null 2>"$work/dos.err"; } 2>&1 )
grep '^pellwick-dos-board:' "$work/dos.err" | sed 's/^pellwick-dos-board: /  /'
per_programmed_byte "DPMI calls" '^pellwick-dos-board: [0-9]+ DPMI calls' "$work/dos.err"
awk -v cpu="$cpu" '{ printf "  CPU time for the 1 MiB image: %.1f ms\n", ($1 + $2) * 1000 }' <<<"$cpu"

# Windows: CSysWindows and QuillonDrv's request handling over the virtual board.
erased_board
echo
echo "Windows back-end (CSysWindows and QuillonDrv's request handling), the sample BIOS image onto an erased chip:"
mkdir "$work/temp"
timeout 600 "$build/Tests/quillon-on-board" --board "$work/board" --temp "$work/temp" -- \
  -ab "$work/examples/bios.bin" -nr >/dev/null 2>"$work/windows.err"
grep '^quillon-on-board:' "$work/windows.err" | sed 's/^quillon-on-board: /  /'
per_programmed_byte "device-control requests" '^quillon-on-board: [0-9]+ device-control requests' "$work/windows.err"
per_programmed_byte "driver mappings" '[0-9]+ driver mappings' "$work/windows.err"
