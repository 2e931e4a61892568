#!/usr/bin/env bash
# Runs Open Watcom's wmake on Build/DOS/makefile in build/dos, with the
# toolchain Build/setup.sh unpacked (or the one WATCOM names).
# Usage: wmake.sh [TARGET...]   (none: Bin/PELLWICK.EXE)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export WATCOM=${WATCOM:-$root/build/watcom/open-watcom-2}
export INCLUDE=$WATCOM/h PATH=$WATCOM/binl64:$WATCOM/binw:$PATH
mkdir -p "$root/build/dos"
cd "$root/build/dos"
exec wmake -h -f "$root/Build/DOS/makefile" ROOT="$root" "$@"
