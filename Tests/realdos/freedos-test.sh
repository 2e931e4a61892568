#!/usr/bin/env bash
# PELLWICK.EXE in a real DOS on a virtual PC: FreeDOS on QEMU's q35 machine,
# with SeaBIOS's PCI BIOS and its firmware at the top of the 4 GB window.
# Boot 1 runs the tool as the machine is; boot 2 first plants the board
# identification at 0xF0000 (PLANT.EXE). What the tool reads is compared
# with the window itself; what it prints with pellwick-sim's output for a
# virtual board that holds the same window.
# Usage: freedos-test.sh ROOT DOS_BUILD   (DOS_BUILD holds RUNNER, PROBE and PLANT.EXE)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$1 dos_build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
expect() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
result() { awk -v n="$2" '$1 == n { print $2 }' "$work/$1/a/RESULTS.TXT" 2>/dev/null; }
output() { tr -d '\r' <"$work/$1/a/$2.OUT" 2>/dev/null || true; }

source "$here/q35-window.sh"
cp "$work/sim/examples/nvs.bin" "$work/NVS.BIN"
programs=("$root/Bin/PELLWICK.EXE" "$dos_build/RUNNER.EXE" "$dos_build/PROBE.EXE" "$dos_build/PLANT.EXE")

cat >"$work/unplanted.txt" <<'JOBS'
PROBE A:\PROBE.EXE /PCI
DB A:\PELLWICK.EXE -db B:\DUMP.BIN
JOBS
"$here/freedos-boot.sh" "$work/unplanted" "$work/unplanted.txt" "${programs[@]}" || fail "boot 1 powers off"

tr -d '\r' <"$work/unplanted/a/PROBE.OUT" 2>/dev/null | sed 's/^/  probe: /' || true
expect "the DOS back-end's probe passes with a real PCI BIOS" '[ "$(result unplanted PROBE)" = 0 ]'
expect "without the board identification -db exits 14" '[ "$(result unplanted DB)" = 14 ]'
expect "... and prints the banner and [14] - Board/BIOS mismatch" \
  '[ "$(output unplanted DB)" = "$(simulate foreign -- -db dump.bin)" ] &&
   output unplanted DB | grep -qx " \[14\] - Board/BIOS mismatch"'
expect "... and writes no file" '[ ! -e "$work/unplanted/b/DUMP.BIN" ]'

cat >"$work/planted.txt" <<'JOBS'
PLANT A:\PLANT.EXE
DB A:\PELLWICK.EXE -db B:\DUMP.BIN
DU A:\PELLWICK.EXE -du B:\USER.TXT
DN A:\PELLWICK.EXE -dn B:\NVS.BIN
DO A:\PELLWICK.EXE -do B:\SETUP.BIN
N A:\PELLWICK.EXE -n A:\NVS.BIN -nr
AFTER A:\PELLWICK.EXE -db B:\AFTER.BIN
JOBS
"$here/freedos-boot.sh" "$work/planted" "$work/planted.txt" "${programs[@]}" "$work/NVS.BIN" || fail "boot 2 powers off"

expect "PLANT.EXE writes the board identification at 0xF0000" '[ "$(result planted PLANT)" = 0 ]'
expect "-db exits 0 and prints what pellwick-sim prints" \
  '[ "$(result planted DB)" = 0 ] && [ "$(output planted DB)" = "$(simulate board -- -db dump.bin)" ]'
expect "the dump is the top 1 MiB below 4 GB: zeros, then SeaBIOS" 'cmp -s "$work/planted/b/DUMP.BIN" "$work/window.bin"'
for area in "DU -du USER.TXT" "DN -dn NVS.BIN" "DO -do SETUP.BIN"; do
  read -r job option file <<<"$area"
  expect "$option exits 0 and prints what pellwick-sim prints" \
    '[ "$(result planted $job)" = 0 ] && [ "$(output planted $job)" = "$(simulate board -- $option $file)" ]'
  expect "$option writes the area as it is in the window" 'cmp -s "$work/planted/b/$file" "$work/sim/$file"'
done
expect "-n finds no SPI flash chip: exits 20, as pellwick-sim with a controller that never finishes a cycle" \
  '[ "$(result planted N)" = 20 ] && [ "$(output planted N)" = "$(simulate board --fault spi-hang -- -n examples/nvs.bin -nr)" ]'
expect "... and the flash window is as before" \
  '[ "$(result planted AFTER)" = 0 ] && cmp -s "$work/planted/b/AFTER.BIN" "$work/window.bin"'
echo "job times (ms, in 55 ms steps):" $(tr -d '\r' <"$work/planted/a/RESULTS.TXT" | awk '{ printf "%s %s; ", $1, $3 }')

echo "freedos: $failures failed"
[ "$failures" -eq 0 ]
