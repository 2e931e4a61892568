#!/usr/bin/env bash
# Builds everything and runs the whole suite: the 32-bit build under qemu,
# the native build under AddressSanitizer and UndefinedBehaviorSanitizer,
# pellwick-linux in Debian's kernel on a QEMU machine (RealKernel.*), the
# DOS program and its back-end under DOSBox (DosBox.*), Quillon's driver
# service life cycle under wine (Build/wine-test.sh), and a short fuzzing run
# of the driver's request handling (Build/fuzz.sh).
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
exit $status
