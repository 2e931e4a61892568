#!/usr/bin/env bash
# Builds the fuzz target of the driver's request handling with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs it from
# the seed inputs of Tests/fuzz/seeds.txt with a fixed random seed:
#   Build/fuzz.sh [RUNS] [LIBFUZZER OPTIONS]...
# RUNS defaults to the short run of Build/test.sh. A finding stops the run
# with a non-zero exit code and is kept as build/fuzz/crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
runs=${1:-100000}
shift $(($# > 0 ? 1 : 0))

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DPELLWICK_SANITIZE=ON -DPELLWICK_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target driver_fuzz >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/found"
n=0
while read -r hex _; do
  case "$hex" in '' | '#'*) continue ;; esac
  printf "$(sed 's/../\\x&/g' <<<"$hex")" >"$work/seeds/$n"
  n=$((n + 1))
done <"$root/Tests/fuzz/seeds.txt"

"$build/Tests/driver_fuzz" -runs="$runs" -seed=1 -max_len=256 -use_value_profile=1 -print_final_stats=1 \
  -artifact_prefix="$build/" "$@" "$work/found" "$work/seeds"
