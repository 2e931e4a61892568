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
  start "$name"
}
# start CASE: starts the board from CASE's stick (again) until the log gains
# a last line.
start() {
  local name=$1 image="$work/$1.img" started before
  before=$(mtype -i "$image@@1M" ::/PELLWICK.LOG 2>/dev/null | tr -d '\r' | grep -Ec "$finished" || true)
  started=$(date +%s%N)
  timeout -k 5 120 qemu-system-x86_64 -M q35 -accel tcg -m 64 -display none -monitor none -no-reboot \
    -device qemu-xhci -drive if=none,id=stick,file="$image",format=raw -device usb-storage,drive=stick,bootindex=1 \
    -serial none 2>"$work/$name.qemu" &
  local qemu=$!
  pids+=("$qemu")
  while kill -0 "$qemu" 2>/dev/null &&
    [ "$(mtype -i "$image@@1M" ::/PELLWICK.LOG 2>/dev/null | tr -d '\r' | grep -Ec "$finished" || true)" -le "$before" ]; do
    sleep 0.2
  done
  kill "$qemu" 2>/dev/null || true
  wait "$qemu" 2>/dev/null || true
  echo "$name: $(( ($(date +%s%N) - started) / 1000000 )) ms from boot to the log's last line"
  rm -f "$work/$name"/*
  mcopy -n -i "$image@@1M" ::/ "$work/$name/" 2>/dev/null || true
}
log() { tr -d '\r' <"$work/$1/PELLWICK.LOG" 2>/dev/null || true; }
# What the tool printed for the log's job N.
printed() { log "$1" | awk -v n="$2" '/^=== / { job++; next } job == n'; }
heading() { log "$1" | grep '^=== ' | sed -n "${2}p" | sed 's/^=== [0-9-]* [0-9:]* /=== /'; }

# rehearse CASE LIST [SIM OPTION...]: pellwick-sim --jobs on the board that
# holds q35's window, with LIST and the files of CASE's stick as it was
# before its first start (WORK/CASE.files); its log, undated, in WORK/CASE.sim.
rehearse() {
  local name=$1 list=$2
  shift 2
  rm -rf "$work/sim/$name" "$work/sim/$name.board"
  cp -r "$work/sim/board" "$work/sim/$name.board"
  cp -r "$work/$name.files" "$work/sim/$name"
  printf '%s' "$list" | sed 's/$/\r/' >"$work/sim/$name/PELLWICK.TXT"
  (cd "$work/sim" && "$sim" --board "$name.board" "$@" --jobs "$name" >/dev/null 2>&1) || true
}
undated() { tr -d '\r' | sed 's/^=== [0-9-]* [0-9:]* /=== /'; }
same_log() { [ "$(log "$1" | undated)" = "$(undated <"$work/sim/$1/PELLWICK.LOG")" ]; }
# stick CASE LIST [FILE...]: boot with PLANT.EXE, keeping the files as given.
stick() {
  local name=$1 list=$2
  shift 2
  mkdir -p "$work/$name.files"
  [ $# -eq 0 ] || cp "$@" "$work/$name.files/"
  boot "$name" plant "$list" "$@"
}

stick dump '-db BACKUP.BIN'
rehearse dump '-db BACKUP.BIN'
expect "-db on a board with the identification: the log names the job, then exit code 0" \
  '[ "$(heading dump 1)" = "=== Job 1 of 1: PELLWICK.EXE -db BACKUP.BIN -nr" ] && [ "$(heading dump 2)" = "=== exit code 0" ]'
expect "... the log is pellwick-sim --jobs' log for the same list, dates aside" 'same_log dump'
expect "... the log keeps one line per action: every carriage return ends a line" \
  '! grep -q $'"'"'\r.'"'"' "$work/dump/PELLWICK.LOG" && [ "$(log dump | grep -c "Dumping     - Bios")" = 1 ] &&
   [ "$(grep -c $'"'"'\r$'"'"' "$work/dump/PELLWICK.LOG")" = "$(wc -l <"$work/dump/PELLWICK.LOG")" ]'
expect "... the log's heading is dated" 'log dump | grep -Eq "^=== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} Job 1 of 1"'
expect "... the dump is the firmware window" 'cmp -s "$work/dump/BACKUP.BIN" "$work/window.bin"'
expect "... the list is renamed to PELLWICK.DON and the resume record removed" \
  '[ ! -e "$work/dump/PELLWICK.TXT" ] && [ "$(tr -d "\r" <"$work/dump/PELLWICK.DON")" = "-db BACKUP.BIN" ] &&
   [ ! -e "$work/dump/PELLWICK.RES" ] && log dump | grep -q "^Every job succeeded; PELLWICK.TXT is now PELLWICK.DON"'

boot mismatch no $'-db BACKUP.BIN\n-du USER.TXT'
expect "no identification: the first job exits 14, as pellwick-sim says" \
  '[ "$(heading mismatch 2)" = "=== exit code 14" ] && [ "$(printed mismatch 1)" = "$(simulate foreign -- -db dump.bin -nr)" ]'
expect "... the log names the failing job" \
  'log mismatch | grep -qx "Job 1 of 2 failed with exit code 14: -db BACKUP.BIN. The jobs after it were not run; PELLWICK.TXT stays on the stick, and the next start goes on with this job."'
expect "... the second job does not run" \
  '! log mismatch | grep -q "Job 2" && [ ! -e "$work/mismatch/USER.TXT" ] && [ ! -e "$work/mismatch/BACKUP.BIN" ]'
expect "... the list stays" '[ -e "$work/mismatch/PELLWICK.TXT" ] && [ ! -e "$work/mismatch/PELLWICK.DON" ]'

# The newcomer's list: the dump succeeds, the write ends with 20 on q35 (no
# SPI controller), and the board is started from the stick again.
cp "$work/sim/examples/bios.bin" "$work/NEW.BIN"
newcomer=$'-db BACKUP.BIN\n-ab NEW.BIN'
stick newcomer "$newcomer" "$work/NEW.BIN"
cp "$work/newcomer/BACKUP.BIN" "$work/first-backup.bin" 2>/dev/null || true
rehearse newcomer "$newcomer" --fault spi-hang
expect "dump, then a write that fails: the log says so and names the job the next start goes on with" \
  'log newcomer | grep -qx "Job 2 of 2 failed with exit code 20: -ab NEW.BIN. The jobs after it were not run; PELLWICK.TXT stays on the stick, and the next start goes on with this job." &&
   log newcomer | grep -qx "There is no PELLWICK.SUM beside the list: the input files were not checked against checksums."'
expect "... as pellwick-sim --jobs with a controller that never finishes, dates aside" 'same_log newcomer'
start newcomer
(cd "$work/sim" && "$sim" --board newcomer.board --fault spi-hang --jobs newcomer >/dev/null 2>&1) || true
expect "a second start leaves the first backup byte for byte, and does not run the dump again" \
  'cmp -s "$work/newcomer/BACKUP.BIN" "$work/first-backup.bin" && cmp -s "$work/newcomer/BACKUP.BIN" "$work/window.bin" &&
   [ "$(log newcomer | grep -c "Job 1 of 2: PELLWICK.EXE")" = 1 ] &&
   log newcomer | grep -qx "Job 1 of 2 finished in an earlier start and is not run again; the list goes on with job 2."'
expect "... it runs the unfinished job again" '[ "$(log newcomer | grep -c "Job 2 of 2: PELLWICK.EXE -ab NEW.BIN -nr$")" = 2 ]'
expect "... both starts as pellwick-sim --jobs started twice" 'same_log newcomer'

# Refused before any job: a name DOS cannot open, and an image that does not
# match its checksum (SHA-256 as the DOS program computes it).
cp "$work/sim/examples/nvs.bin" "$work/NVS.BIN"
cp "$work/sim/examples/logo.bmp" "$work/BOOTLOGO2026.BMP"
stick longname $'-db BACKUP.BIN\n-l BOOTLOGO2026.BMP' "$work/BOOTLOGO2026.BMP"
expect "a name longer than 8.3: refused in one line, no job run" \
  '[ "$(log longname)" = "Line 2 of PELLWICK.TXT: \"BOOTLOGO2026.BMP\" is not a name DOS can open: use at most 8 letters or digits, a dot and at most 3 more (8.3), folders separated by \\. No job was run." ] &&
   [ ! -e "$work/longname/BACKUP.BIN" ] && [ -e "$work/longname/PELLWICK.TXT" ]'
(cd "$work" && sha256sum NVS.BIN >"$work/PELLWICK.SUM")
stick write $'-n NVS.BIN\n-db AFTER.BIN' "$work/NVS.BIN" "$work/PELLWICK.SUM"
rehearse write $'-n NVS.BIN\n-db AFTER.BIN' --fault spi-hang
expect "-n on q35 finds no flash chip: exit code 20 in the log, as pellwick-sim with a controller that never finishes" \
  '[ "$(heading write 2)" = "=== exit code 20" ] &&
   [ "$(printed write 1)" = "$(simulate board --fault spi-hang -- -n examples/nvs.bin -nr)" ]'
expect "... the image matched PELLWICK.SUM, and the log is pellwick-sim --jobs' log, dates aside" \
  'log write | grep -qx "The input files match their SHA-256 in PELLWICK.SUM." && same_log write'
expect "... the log names the failing job, the list stays and the next job does not run" \
  'log write | grep -q "^Job 1 of 2 failed with exit code 20: -n NVS.BIN" && [ -e "$work/write/PELLWICK.TXT" ] &&
   [ ! -e "$work/write/AFTER.BIN" ]'
printf '\x01' | dd of="$work/NVS.BIN" bs=1 seek=100 conv=notrunc status=none
stick badsum $'-db BACKUP.BIN\n-n NVS.BIN' "$work/NVS.BIN" "$work/PELLWICK.SUM"
expect "an image that does not match PELLWICK.SUM: refused in one line, no job run" \
  '[ "$(log badsum)" = "Line 2 of PELLWICK.TXT: NVS.BIN does not match its SHA-256 in PELLWICK.SUM: the copy on the stick is damaged or not the one meant; copy it again. No job was run." ] &&
   [ ! -e "$work/badsum/BACKUP.BIN" ]'

[ -z "$(jobs -p)" ] && pass "no QEMU left running" || fail "a QEMU is left running"
echo "stick: $failures failed"
[ "$failures" -eq 0 ]
