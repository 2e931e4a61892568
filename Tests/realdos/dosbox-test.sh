#!/usr/bin/env bash
# PELLWICK.EXE and the DOS back-end's probe under DOSBox, a DOS with a real
# DPMI host (DOS/32A) but no PCI BIOS and no board. Each case's exit status
# and standard output are checked; the output must equal pellwick-linux's for
# the same command line, line endings aside. Then the boot stick's START.EXE,
# each case in a folder of its own as the stick's root: its prompt fed lines
# on standard input, and job lists it must refuse before running anything.
# Usage: dosbox-test.sh ROOT DOS_BUILD   (DOS_BUILD holds RUNNER.EXE, PROBE.EXE and START.EXE)
set -euo pipefail
root=$1 dos_build=$2
linux=(qemu-i386-static "$root/Bin/pellwick-linux")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/home"
cp "$root/Bin/PELLWICK.EXE" "$dos_build/RUNNER.EXE" "$dos_build/PROBE.EXE" "$work/c/"

# NAME, expected exit status, then the command line after the program.
cases=(
  "HELP 2"
  "UNKNOWN 2 -zz"
  "DB 14 -db OUT.BIN"
  "VERSION 0 --version"
)
: >"$work/c/JOBS.TXT"
for c in "${cases[@]}"; do
  read -r name status args <<<"$c"
  printf '%s PELLWICK.EXE %s\r\n' "$name" "$args" >>"$work/c/JOBS.TXT"
done
printf 'PROBE PROBE.EXE /NOPCI\r\n' >>"$work/c/JOBS.TXT"
printf 'RUNNER.EXE JOBS.TXT\r\n' >"$work/c/RUN.BAT"

# START.EXE's cases: FOLDER, then what PELLWICK.TXT holds ("-" for no list,
# "/" for a folder of that name); its standard input is FOLDER/IN.TXT. FULL
# is its own drive, which DOSBox says has no free space.
long_line="-db $(printf 'B%.0s' $(seq 121))"
stick_cases=(
  "PROMPT -"
  "EMPTY  "
  "LONG -db FIRST.BIN|$long_line"
  "NOREAD /"
  "FULL -db FIRST.BIN"
)
printf 'SET DOS32A=/NOWARN:9003\r\n' >>"$work/c/RUN.BAT"
for c in "${stick_cases[@]}"; do
  read -r folder list <<<"$c"
  mkdir -p "$work/c/$folder"
  cp "$root/Bin/PELLWICK.EXE" "$dos_build/START.EXE" "$work/c/$folder/"
  : >"$work/c/$folder/IN.TXT"
  case $list in
    -) ;;
    /) mkdir "$work/c/$folder/PELLWICK.TXT" ;;
    *) printf '%s\n' "$list" | tr '|' '\n' | sed 's/$/\r/' >"$work/c/$folder/PELLWICK.TXT" ;;
  esac
  drive=C:
  [ "$folder" = FULL ] && drive=D:
  printf '%s\r\ncd \\%s\r\nSTART.EXE < IN.TXT > SCREEN.TXT\r\ncd \\\r\nC:\r\n' "$drive" \
    "$([ "$folder" = FULL ] || echo "$folder")" >>"$work/c/RUN.BAT"
done
printf '%s\r\n' "-db OUT.BIN" "" "-zz" "-db $(printf 'P%.0s' $(seq 117))" "-db $(printf 'P%.0s' $(seq 118))" \
  >"$work/c/PROMPT/IN.TXT"

started=$(date +%s%N)
HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 \
  dosbox -c "mount c $work/c" -c "mount d $work/c/FULL -freesize 0" -c "c:" -c "call RUN.BAT" -c exit \
  >"$work/dosbox.log" 2>&1 || true
echo "DOSBox run: $(( ($(date +%s%N) - started) / 1000000 )) ms"

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
result() { awk -v n="$1" '$1 == n { print $2 }' "$work/c/RESULTS.TXT" 2>/dev/null | tr -d '\r'; }

for c in "${cases[@]}"; do
  read -r name status args <<<"$c"
  got=$(result "$name")
  [ "$got" = "$status" ] && pass "PELLWICK.EXE $args exits $status" || fail "PELLWICK.EXE $args exits $status (got '$got')"
  expected=$(cd "$work" && "${linux[@]}" $args 2>/dev/null | tr -d '\r' || true)
  actual=$(tr -d '\r' <"$work/c/$name.OUT" 2>/dev/null || true)
  [ "$actual" = "$expected" ] && pass "PELLWICK.EXE $args prints what pellwick-linux prints" ||
    fail "PELLWICK.EXE $args prints what pellwick-linux prints: $(printf '%q' "$actual")"
done
[ "$(tr -d '\r' <"$work/c/HELP.OUT" | sed -n '/^Valid options are:$/,$p' | wc -l)" -eq 33 ] &&
  pass "the help is 33 lines after the banner" || fail "the help is 33 lines after the banner"
grep -qx ' \[14\] - Board/BIOS mismatch' <(tr -d '\r' <"$work/c/DB.OUT") && pass "-db names the board mismatch" ||
  fail "-db names the board mismatch"
[ ! -e "$work/c/OUT.BIN" ] && pass "-db leaves no OUT.BIN" || fail "-db left OUT.BIN"

tr -d '\r' <"$work/c/PROBE.OUT" 2>/dev/null | sed 's/^/  probe: /' || true
[ "$(result PROBE)" = "0" ] && pass "the back-end's probe passes on DOS/32A" || fail "the back-end's probe (status '$(result PROBE)')"
screen() { tr -d '\r' <"$work/c/$1/SCREEN.TXT" 2>/dev/null || true; }
stick_log() { tr -d '\r' <"$work/c/$1/PELLWICK.LOG" 2>/dev/null || true; }
# A line on the screen and in the log, each exactly once.
reported() { [ "$(screen "$1" | grep -cxF "$2")" = 1 ] && [ "$(stick_log "$1" | grep -cxF "$2")" = 1 ]; }
expect() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }

expect "START.EXE without a list prints how to use the stick and prompts" \
  'screen PROMPT | grep -q "^Put a job list PELLWICK.TXT on it" && screen PROMPT | grep -q "^PELLWICK.EXE -db OUT.BIN$"'
expect "... runs a typed command with -nr: the log holds the command, the tool's output and exit code 14" \
  '[ "$(stick_log PROMPT | sed -n "/Command: PELLWICK.EXE -db OUT.BIN -nr$/,/^=== exit/p" | sed "1d;\$d" |
        grep -v "^The firmware at 0xF0000 holds ")" = \
     "$(cd "$work" && "${linux[@]}" -db OUT.BIN -nr 2>/dev/null | tr -d "\r")" ] &&
   stick_log PROMPT | grep -q "^=== exit code 14$"'
expect "... and, from standard error, what DOSBox holds where the board identification belongs" \
  'stick_log PROMPT | grep -q "^The firmware at 0xF0000 holds \".*\" where a board this tool supports holds \"VARN 7316\".$"'
expect "... shows on the screen what it logs" \
  '[ "$(stick_log PROMPT | sed -n "/-zz -nr$/,/^=== exit code 2$/p")" = "$(screen PROMPT | sed -n "/-zz -nr$/,/^=== exit code 2$/p")" ] &&
   stick_log PROMPT | grep -q "^=== [0-9]\{4\}-[0-9-]* [0-9:]* Command: PELLWICK.EXE -zz -nr$"'
too_long="The command is too long: with \" -nr\" added, DOS would get more than 126 characters of command line. It was not run."
expect "... runs a command of 126 characters with -nr, refuses one of 127, skips an empty line" \
  'stick_log PROMPT | grep -q "Command: PELLWICK.EXE -db P\{117\} -nr$" && reported PROMPT "$too_long" &&
   [ "$(stick_log PROMPT | grep "^=== exit code" | tr -dc 0-9)" = 14214 ]'
expect "an empty list: one message, nothing run, the list stays" \
  'reported EMPTY "PELLWICK.TXT holds no job. No job was run." && [ -e "$work/c/EMPTY/PELLWICK.TXT" ] &&
   ! stick_log EMPTY | grep -q "^==="'
expect "a list with a line over 126 characters: one message, not even the first job runs" \
  'reported LONG "Line 2 of PELLWICK.TXT is too long: with \" -nr\" added, DOS would get more than 126 characters of command line. No job was run." &&
   ! stick_log LONG | grep -q "^===" && [ -e "$work/c/LONG/PELLWICK.TXT" ]'
expect "an unreadable list: one message, nothing run" \
  'reported NOREAD "PELLWICK.TXT cannot be read. No job was run." && ! stick_log NOREAD | grep -q "^==="'
expect "a full stick: one message, nothing run, the list stays" \
  'reported FULL "Job 1 of 1: the stick is full; the output and the log need 32768 bytes free. It was not run, nor were the jobs after it; PELLWICK.TXT stays on the stick." &&
   ! stick_log FULL | grep -q "^===" && [ -e "$work/c/FULL/PELLWICK.TXT" ]'

pgrep -x dosbox >/dev/null && fail "a DOSBox is left running" || pass "no DOSBox left running"

echo "dosbox: $failures failed"
[ "$failures" -eq 0 ]
