#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds every program into Bin/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/Build/setup.sh"

# Bin/pellwick-linux and Bin/pellwick-jobs, the network boot's job list
# runner: 32-bit x86, static.
cmake -S "$root" -B "$root/build/i386" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/Build/i386-toolchain.cmake" \
  -DPELLWICK_BIN_PROGRAMS="pellwick-linux;pellwick-jobs" >/dev/null
cmake --build "$root/build/i386" -j "$jobs" --target pellwick-linux pellwick-jobs

# Bin/pellwick-sim: x86-64 Linux, static, for rehearsals on a workstation.
cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Release \
  -DPELLWICK_TESTS=OFF -DPELLWICK_BIN_PROGRAMS=pellwick-sim >/dev/null
cmake --build "$root/build/native" -j "$jobs" --target pellwick-sim

# Bin/pellwick-sim.exe: the same simulator for 64-bit Windows.
cmake -S "$root" -B "$root/build/windows64" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/Build/mingw-toolchain.cmake" -DPELLWICK_WINDOWS_ARCH=x86_64 \
  -DPELLWICK_TESTS=OFF -DPELLWICK_BIN_PROGRAMS=pellwick-sim >/dev/null
cmake --build "$root/build/windows64" -j "$jobs" --target pellwick-sim

# Bin/Quillon.exe: 32-bit Windows console program, carrying Bin/QuillonDrv.sys.
cmake -S "$root" -B "$root/build/windows" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/Build/mingw-toolchain.cmake" \
  -DPELLWICK_TESTS=OFF -DPELLWICK_BIN_PROGRAMS=Quillon >/dev/null
cmake --build "$root/build/windows" -j "$jobs" --target Quillon

# Bin/PELLWICK.EXE: MS-DOS, 32-bit flat protected mode, bound to DOS/32A.
"$root/Build/DOS/wmake.sh" "$root/Bin/PELLWICK.EXE" stick

# Bin/pellwick-stick.img: a boot stick that runs PELLWICK.EXE by itself.
"$root/Build/DOS/stick.sh"

# Bin/netboot/: what a board of a fleet boots from the server (Fleet/).
"$root/Build/Netboot/netboot.sh"
