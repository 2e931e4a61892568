#!/usr/bin/env bash
# Builds everything, then shows what the Linux program offers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/Build/build.sh"

# Without arguments the program lists its options and exits with 2.
status=0
qemu-i386-static "$root/Bin/pellwick-linux" || status=$?
echo "pellwick-linux exited with $status"
