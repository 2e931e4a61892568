#!/usr/bin/env bash
# Quillon's service life cycle on wine64's service manager, with the same
# sources built for x86-64 (wine cannot run 32-bit programs on this machine).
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

echo "wine test time: $(( $(date +%s) - started )) s"
echo "wine: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
