#!/usr/bin/env bash
# Quillon's service life cycle on wine64's service manager, with the same
# sources built for x86-64 (wine cannot run 32-bit programs on this machine);
# then pellwick-sim.exe, as the release carries it, held to pellwick-sim's
# recorded runs (Tests/e2e/RecordedRunsTest.cpp, from the sanitizer build).
# A fresh wine prefix under build/ for each run; every wine call has a time
# limit, and the wine server is stopped on every way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/wine64"
wine=/usr/lib/wine/wine64
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no .NET or HTML engine prompts
unset DISPLAY

started=$(date +%s)
cleanup() {
  timeout 30 /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/Build/mingw-toolchain.cmake" \
  -DPELLWICK_WINDOWS_ARCH=x86_64 -DPELLWICK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quillon quillon-service-check >/dev/null
programs="$build/Build/Windows"

rm -rf "$WINEPREFIX"
timeout 600 "$wine" wineboot -i >/dev/null 2>&1
timeout 120 /usr/lib/wine/wineserver -w

passes=0
failures=0
pass() { echo "ok: $1"; passes=$((passes + 1)); }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

# Extract, create, start, open, refused requests, close, stop, delete.
if timeout 180 "$wine" "$programs/quillon-service-check.exe"; then
  pass "service life cycle"
else
  fail "service life cycle"
fi

# A run that ends at the board check (wine maps no physical memory) leaves
# no service and no driver file behind.
work=$(mktemp -d)
set +e
out=$(cd "$work" && timeout 180 "$wine" "$programs/Quillon.exe" -db out.bin)
code=$?
set -e
expected=$(printf '\r\r\nPellwick Bios Flash Utility - v1.02\r\r\n(C) Pellwick board tools. All rights reserved.\r\r\n\r\n [14] - Board/BIOS mismatch\r\n')
[ "$code" -eq 14 ] && pass "Quillon.exe -db out.bin exits 14" || fail "Quillon.exe -db out.bin exits 14 (got $code)"
[ "$out" = "$expected" ] && pass "it prints the board-check error" || fail "it prints the board-check error: $(printf '%q' "$out")"
[ ! -e "$work/out.bin" ] && pass "no dump written" || fail "a dump was written"
rm -rf "$work"
if timeout 180 "$wine" "$programs/quillon-service-check.exe" | grep -q "^ok: no service before the run"; then
  pass "no service left behind"
else
  fail "a service was left behind"
fi
leftovers=$(find "$WINEPREFIX/drive_c" -path '*[Tt]emp*' -name 'tmp*.tmp' | wc -l)
[ "$leftovers" -eq 0 ] && pass "no temporary driver file left behind" || fail "$leftovers temporary files left behind"

version=$(timeout 180 "$wine" "$programs/Quillon.exe" --version)
[ "$version" = $'Pellwick Bios Flash Utility - v1.02\r' ] && pass "Quillon.exe --version" ||
  fail "Quillon.exe --version: $(printf '%q' "$version")"

# The simulator for Windows: its own usage without arguments, making nothing,
# and every recorded rehearsal as pellwick-sim on Linux runs it, in two shards.
sim_exe="$root/Bin/pellwick-sim.exe"
e2e="$root/build/asan/Tests/e2e_tests"
work=$(mktemp -d)
set +e
usage=$(cd "$work" && timeout 180 "$wine" "$sim_exe")
code=$?
set -e
[ "$code" -eq 2 ] && [ "${usage%%$'\n'*}" = "usage: pellwick-sim [--board DIR] [--new] [--chip MODEL] [--image FILE] [--foreign]" ] &&
  [ -z "$(ls -A "$work")" ] && pass "pellwick-sim.exe without arguments prints its usage and makes nothing" ||
  fail "pellwick-sim.exe without arguments (exit $code, $(ls -A "$work" | wc -l) files made)"
rm -rf "$work"
if [ -x "$e2e" ] && [ -f "$sim_exe" ]; then
  for shard in 0 1; do
    PELLWICK_WINE="$wine" PELLWICK_SIM_EXE="$sim_exe" GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard \
      timeout 600 "$e2e" --gtest_filter='Windows/RecordedRuns.*' --gtest_brief=1 > "$build/recorded-$shard.log" 2>&1 &
  done
  for shard in 0 1; do
    if wait -n; then :; else shard_failed=1; fi
  done
  cat "$build/recorded-0.log" "$build/recorded-1.log" | grep -v '^\[==========\]\|^\[----------\]' || true
  [ -z "${shard_failed:-}" ] && pass "pellwick-sim.exe behaves as recorded in every rehearsal" ||
    fail "pellwick-sim.exe differs from the recorded rehearsals"
else
  fail "pellwick-sim.exe's rehearsals: $sim_exe or $e2e is missing (Build/test.sh builds both)"
fi

echo "wine test time: $(( $(date +%s) - started )) s"
echo "wine: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
