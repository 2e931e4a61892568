#!/usr/bin/env bash
# PELLWICK.EXE and the DOS back-end's probe under DOSBox, a DOS with a real
# DPMI host (DOS/32A) but no PCI BIOS and no board. Each case's exit status
# and standard output are checked; the output must equal pellwick-linux's for
# the same command line, line endings aside.
# Usage: dosbox-test.sh ROOT DOS_BUILD   (DOS_BUILD holds RUNNER.EXE and PROBE.EXE)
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
)
: >"$work/c/JOBS.TXT"
for c in "${cases[@]}"; do
  read -r name status args <<<"$c"
  printf '%s PELLWICK.EXE %s\r\n' "$name" "$args" >>"$work/c/JOBS.TXT"
done
printf 'PROBE PROBE.EXE /NOPCI\r\n' >>"$work/c/JOBS.TXT"
printf 'RUNNER.EXE JOBS.TXT\r\n' >"$work/c/RUN.BAT"

started=$(date +%s%N)
HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 \
  dosbox -c "mount c $work/c" -c "c:" -c "call RUN.BAT" -c exit >"$work/dosbox.log" 2>&1 || true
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
pgrep -x dosbox >/dev/null && fail "a DOSBox is left running" || pass "no DOSBox left running"

echo "dosbox: $failures failed"
[ "$failures" -eq 0 ]
