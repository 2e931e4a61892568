#!/usr/bin/env bash
# Debian packages the build and the tests need, and the DOS toolchain from
# Build/DOS unpacked into build/watcom; installs only what is missing.
set -euo pipefail
packages=(cmake g++ g++-multilib make file googletest qemu-user-static imagemagick ipxe-qemu seabios
          qemu-system-x86 busybox-static cpio mingw-w64 wine64 wine nasm dosbox mtools clang-14 libclang-rt-14-dev)
missing=()
packages+=(python3 unzip)   # Build/release.sh writes the zip with python3; the field guide test unpacks it
packages+=(dnsmasq-base lighttpd lighttpd-mod-webdav ipxe iproute2)   # the fleet server, in Tests/fleet's namespace
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A WATCOM set in the environment wins over the project's own copy.
if [ -z "${WATCOM:-}" ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  if [ ! -x "$root/build/watcom/open-watcom-2/binl64/wpp386" ]; then
    rm -rf "$root/build/watcom"
    mkdir -p "$root/build/watcom"
    tar -xJf "$root/Build/DOS/open-watcom-2-dos32a-linux-x64.tar.xz" -C "$root/build/watcom"
  fi
fi
