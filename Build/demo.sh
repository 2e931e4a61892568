#!/usr/bin/env bash
# Sets up, builds, and runs the main job on a virtual board: save the whole
# flash, then program a BIOS image with a new boot logo and user string, and
# show what the run did to the board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/Build/build.sh"

sim="$root/Bin/pellwick-sim"
work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

echo "== A new virtual board, and sample input files for every option"
"$sim" --board board --new --examples examples

echo
echo "== What the board holds"
"$sim" --board board --inspect

echo
echo "== Save the whole flash before changing it"
"$sim" --board board -- -db before.bin
cmp -s before.bin board/flash.bin && echo "before.bin holds the board's 1 MB flash"

echo
echo "== Program the BIOS image with a new logo and user string"
"$sim" --board board --report -- -ab examples/bios.bin -l examples/logo.bmp -u examples/userstring.txt

echo
echo "== What the board holds now"
"$sim" --board board --inspect

echo
echo "== What the update changed"
"$sim" --inspect before.bin board/flash.bin
