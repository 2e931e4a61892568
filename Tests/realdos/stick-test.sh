#!/usr/bin/env bash
# The boot stick as built (Bin/pellwick-stick.img), started from a USB stick
# on QEMU's q35 machine (qemu-xhci, usb-storage, SeaBIOS): our MBR, the
# FreeDOS boot sector and kernel, and START.EXE as the shell running the job
# list PELLWICK.TXT. Each case boots a copy of the image with its own list;
# the board then waits with a prompt, so the machine is stopped once the
# log's last line is there. What the tool printed into the log must equal
# pellwick-sim's output for a virtual board that holds q35's firmware window.
# Usage: stick-test.sh ROOT DOS_BUILD   (DOS_BUILD holds PLANT.EXE)
set -euo pipefail
root=$1 dos_build=$2
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
expect() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }

source "$(dirname "$0")/q35-window.sh"

# The last line START.EXE writes to the log when it has run a list.
finished='^(Every job succeeded|Job [0-9]+ of [0-9]+ (failed|was not run)|.*No job was run\.)'

# boot CASE PLANT LIST [FILE...]: a copy of the image with LIST as
# PELLWICK.TXT and the FILEs; with PLANT "plant", the kernel first runs
# PLANT.EXE (CONFIG.SYS INSTALL=), which gives q35 the board identification.
# The stick's files come back into WORK/CASE.
boot() {
  local name=$1 plant=$2 list=$3
  shift 3
  local image="$work/$name.img" files=("$@")
  mkdir -p "$work/$name"
  cp --sparse=always "$root/Bin/pellwick-stick.img" "$image"
  printf '%s' "$list" | sed 's/$/\r/' >"$work/$name/PELLWICK.TXT"
  files+=("$work/$name/PELLWICK.TXT")
  if [ "$plant" = plant ]; then
    mtype -i "$image@@1M" ::/CONFIG.SYS | sed 's/^SHELL=/INSTALL=C:\\PLANT.EXE\r\nSHELL=/' >"$work/$name/CONFIG.SYS"
    files+=("$work/$name/CONFIG.SYS" "$dos_build/PLANT.EXE")
  fi
  mcopy -o -i "$image@@1M" "${files[@]}" ::/
  local started
  started=$(date +%s%N)
  timeout -k 5 60 qemu-system-x86_64 -M q35 -accel tcg -m 64 -display none -monitor none -no-reboot \
    -device qemu-xhci -drive if=none,id=stick,file="$image",format=raw -device usb-storage,drive=stick,bootindex=1 \
    -serial none 2>"$work/$name.qemu" &
  local qemu=$!
  pids+=("$qemu")
  while kill -0 "$qemu" 2>/dev/null &&
    ! mtype -i "$image@@1M" ::/PELLWICK.LOG 2>/dev/null | tr -d '\r' | grep -Eq "$finished"; do
    sleep 0.2
  done
  kill "$qemu" 2>/dev/null || true
  wait "$qemu" 2>/dev/null || true
  echo "$name: $(( ($(date +%s%N) - started) / 1000000 )) ms from boot to the log's last line"
  rm -f "$work/$name"/*
  mcopy -n -i "$image@@1M" ::/ "$work/$name/" 2>/dev/null || true
  rm -f "$image"
}
log() { tr -d '\r' <"$work/$1/PELLWICK.LOG" 2>/dev/null || true; }
# The lines on standard error that name what the tool found at the board's
# identification and its flash chip, where q35 holds other bytes than the
# virtual boards made from its window.
findings='^(The firmware at 0xF0000 holds |No flash chip answered |The flash chip answered )'
job_lines() { log "$1" | awk -v n="$2" '/^=== / { job++; next } job == n'; }
# What the tool printed for the log's job N, but for those findings.
printed() { job_lines "$1" "$2" | grep -Ev "$findings"; }
found() { job_lines "$1" "$2" | grep -E "$findings"; }
heading() { log "$1" | grep '^=== ' | sed -n "${2}p" | sed 's/^=== [0-9-]* [0-9:]* /=== /'; }

boot dump plant '-db BACKUP.BIN'
expect "-db on a board with the identification: the log names the job, then exit code 0" \
  '[ "$(heading dump 1)" = "=== Job 1 of 1: PELLWICK.EXE -db BACKUP.BIN -nr" ] && [ "$(heading dump 2)" = "=== exit code 0" ]'
expect "... the log holds what the tool printed: pellwick-sim's output" \
  '[ "$(printed dump 1)" = "$(simulate board -- -db dump.bin -nr)" ]'
expect "... the log's heading is dated" 'log dump | grep -Eq "^=== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} Job 1 of 1"'
expect "... the dump is the firmware window" 'cmp -s "$work/dump/BACKUP.BIN" "$work/window.bin"'
expect "... the list is renamed to PELLWICK.DON" \
  '[ ! -e "$work/dump/PELLWICK.TXT" ] && [ "$(tr -d "\r" <"$work/dump/PELLWICK.DON")" = "-db BACKUP.BIN" ] &&
   log dump | grep -q "^Every job succeeded; PELLWICK.TXT is now PELLWICK.DON"'

boot mismatch no $'-db BACKUP.BIN\n-du USER.TXT'
expect "no identification: the first job exits 14, as pellwick-sim says" \
  '[ "$(heading mismatch 2)" = "=== exit code 14" ] && [ "$(printed mismatch 1)" = "$(simulate foreign -- -db dump.bin -nr)" ]'
expect "... the log holds what the firmware holds where the identification belongs" \
  'found mismatch 1 | grep -q "^The firmware at 0xF0000 holds \".*\" where a board this tool supports holds \"VARN 7316\".$"'
expect "... the log names the failing job" \
  'log mismatch | grep -qx "Job 1 of 2 failed with exit code 14: -db BACKUP.BIN. The jobs after it were not run; PELLWICK.TXT stays on the stick."'
expect "... the second job does not run" \
  '! log mismatch | grep -q "Job 2" && [ ! -e "$work/mismatch/USER.TXT" ] && [ ! -e "$work/mismatch/BACKUP.BIN" ]'
expect "... the list stays" '[ -e "$work/mismatch/PELLWICK.TXT" ] && [ ! -e "$work/mismatch/PELLWICK.DON" ]'

cp "$work/sim/examples/nvs.bin" "$work/NVS.BIN"
boot write plant $'-n NVS.BIN\n-db AFTER.BIN' "$work/NVS.BIN"
expect "-n on q35 finds no flash chip: exit code 20 in the log, as pellwick-sim with a controller that never finishes" \
  '[ "$(heading write 2)" = "=== exit code 20" ] &&
   [ "$(printed write 1)" = "$(simulate board --fault spi-hang -- -n examples/nvs.bin -nr)" ]'
expect "... the log holds the chip's answer and those of the supported chips" \
  'found write 1 | grep -Eq "^(No flash chip answered|The flash chip answered) .*; the tool supports the chips that answer BF 25 8E "'
expect "... the log names the failing job, the list stays and the next job does not run" \
  'log write | grep -q "^Job 1 of 2 failed with exit code 20: -n NVS.BIN" && [ -e "$work/write/PELLWICK.TXT" ] &&
   [ ! -e "$work/write/AFTER.BIN" ]'

[ -z "$(jobs -p)" ] && pass "no QEMU left running" || fail "a QEMU is left running"
echo "stick: $failures failed"
[ "$failures" -eq 0 ]
