#!/usr/bin/env bash
# Builds the engine benchmark and the simulator's programs (Release, no
# sanitizers) and prints their figures: the engine on the virtual board, then
# a whole 1 MiB write through the DOS back-end on the emulated DOS machine and
# through Quillon's back-end and driver.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_bench pellwick-sim pellwick-dos-board quillon-on-board >/dev/null
"$build/Tests/engine_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sim="$build/Build/Sim/pellwick-sim"
head -c 1048576 /dev/zero | tr '\0' '\377' >"$work/erased.bin"
"$sim" --examples "$work/examples" 2>/dev/null
"$sim" --board "$work/board" --new --image "$work/erased.bin" 2>/dev/null
cp -r "$work/board" "$work/windows-board"
echo
echo "DOS back-end (CSysDOS32 on the emulated DOS machine), the sample BIOS image onto an erased chip:"
TIMEFORMAT='%U %S'
cpu=$( { time timeout 600 "$build/Tests/pellwick-dos-board" --board "$work/board" -- -ab "$work/examples/bios.bin" -nr \
           >/dev/null 2>"$work/dos.err"; } 2>&1 )
grep '^pellwick-dos-board:' "$work/dos.err" | sed 's/^pellwick-dos-board: /  /'
awk -v cpu="$cpu" '{ printf "  CPU time for the 1 MiB image: %.1f ms\n", ($1 + $2) * 1000 }' <<<"$cpu"

echo
echo "Windows back-end (CSysWindows and QuillonDrv's request handling), the same image onto an erased chip:"
mkdir "$work/temp"
timeout 600 "$build/Tests/quillon-on-board" --board "$work/windows-board" --temp "$work/temp" -- \
  -ab "$work/examples/bios.bin" -nr >/dev/null 2>"$work/windows.err"
grep '^quillon-on-board:' "$work/windows.err" | sed 's/^quillon-on-board: /  /'
