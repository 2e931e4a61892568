#!/usr/bin/env bash
# Builds everything and runs the whole suite: the 32-bit build under qemu,
# the native build under AddressSanitizer and UndefinedBehaviorSanitizer,
# pellwick-linux in Debian's kernel on a QEMU machine (RealKernel.*), a
# fleet of QEMU boards booting Bin/netboot from a server in a network
# namespace (Fleet.Netboot), the DOS program and its back-end under DOSBox (DosBox.*), Quillon's driver
# service life cycle and pellwick-sim.exe's rehearsals under wine
# (Build/wine-test.sh), a short fuzzing run of the driver's request handling
# (Build/fuzz.sh), the release built twice (Build/release-test.sh) and the
# commands of its field guide (Build/field-guide-test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/Build/build.sh"

cmake --build "$root/build/i386" -j "$jobs"
"$root/Build/DOS/wmake.sh" tests
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DPELLWICK_SANITIZE=ON >/dev/null
cmake --build "$root/build/asan" -j "$jobs"

status=0
(cd "$root/build/i386" && ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
(cd "$root/build/asan" && ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
timeout 900 "$root/Build/wine-test.sh" || status=1
timeout 600 "$root/Build/fuzz.sh" || status=1
# The release, built a second time from a clone of HEAD: the same bytes.
timeout -k 5 1200 "$root/Build/release-test.sh" || status=1
# Every command of the release's field guide, from the unpacked zip.
for zip in "$root"/Bin/release/pellwick-*.zip; do
  PELLWICK_WINE=/usr/lib/wine/wine64 WINEPREFIX="$root/build/wine-prefix" \
    timeout -k 5 600 "$root/Build/field-guide-test.sh" "$zip" || status=1
done
timeout 60 /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
exit $status
