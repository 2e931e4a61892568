#!/usr/bin/env bash
# Builds the engine benchmark (Release, no sanitizers) and prints its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_bench >/dev/null
"$build/Tests/engine_bench"
