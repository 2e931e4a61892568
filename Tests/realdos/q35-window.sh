# Sourced by the tests that run PELLWICK.EXE on QEMU's q35 machine; needs
# $work and $root. Makes $work/window.bin, the 1 MiB window as q35 shows it
# (zeros, then the firmware at its top), and what the tool should print and
# write for it: pellwick-sim on virtual boards made from it in $work/sim
# ("board", and "foreign" without the board identification), with its
# example input files in $work/sim/examples. The q35 machine has no SPI
# controller, as a board whose controller never finishes a cycle.
sim="$root/Bin/pellwick-sim"
firmware=/usr/share/seabios/bios-256k.bin
{ head -c $((0x100000 - $(stat -c %s "$firmware"))) /dev/zero; cat "$firmware"; } >"$work/window.bin"
mkdir -p "$work/sim"
(cd "$work/sim" && "$sim" --examples examples >/dev/null 2>&1 &&
  "$sim" --board board --new --image ../window.bin >/dev/null 2>&1 &&
  "$sim" --board foreign --new --foreign --image ../window.bin >/dev/null 2>&1)

# simulate BOARD [SIM OPTION...] -- OPTION...: pellwick-sim's standard output, without CRs.
simulate() { (cd "$work/sim" && "$sim" --board "$@" 2>/dev/null | tr -d '\r') || true; }
