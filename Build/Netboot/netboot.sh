#!/usr/bin/env bash
# Builds Bin/netboot/, what a board of the fleet boots from the server:
# Debian's 32-bit kernel (linux-image-686), an initramfs of Debian's static
# 32-bit busybox, Bin/pellwick-linux, Bin/pellwick-jobs, the boot scripts
# beside this file and the network drivers with what they need, the iPXE
# script, and the licences and sources of what comes from Debian. Debian's
# packages are downloaded and unpacked, never installed; they are kept in
# build/netboot. The same inputs give the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/Bin/netboot"
cache="$root/build/netboot"
# The network drivers: q35 under QEMU has an e1000e; E6xx boards have the
# EG20T's pch_gbe, often beside an e1000, e1000e or r8169.
drivers=(e1000e e1000 r8169 pch_gbe)

for program in pellwick-linux pellwick-jobs; do
  [ -x "$root/Bin/$program" ] || { echo "netboot.sh: Bin/$program is missing; Build/build.sh makes it" >&2; exit 1; }
done

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

# The i386 package lists, once per machine.
candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }'; }
if [ -z "$(candidate busybox-static:i386)" ] || [ "$(candidate busybox-static:i386)" = "(none)" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
fi
kernel_package=$(apt-cache depends linux-image-686:i386 2>/dev/null | awk '/Depends: linux-image-/ { sub(/:i386$/, "", $2); print $2; exit }')
[ -n "$kernel_package" ] || { echo "netboot.sh: no kernel package behind linux-image-686" >&2; exit 1; }

# unpack PACKAGE: the package unpacked in $cache/PACKAGE_VERSION; prints that folder.
unpack() {
  local package=$1 version folder
  version=$(candidate "$package:i386")
  folder="$cache/${package}_$version"
  if [ ! -f "$folder/ready" ]; then
    rm -rf "$folder" "$cache/download"
    mkdir -p "$cache/download"
    (cd "$cache/download" && apt-get download -q "$package:i386=$version" >/dev/null 2>&1) ||
      { echo "netboot.sh: apt-get download $package:i386=$version failed" >&2; exit 1; }
    dpkg-deb -x "$cache"/download/*.deb "$folder"
    # The source package, with its version when it differs from the package's.
    dpkg-deb -f "$cache"/download/*.deb Source >"$folder/source"
    rm -rf "$cache/download"
    echo "$version" >"$folder/ready"
  fi
  echo "$folder"
}
kernel=$(unpack "$kernel_package")
busybox=$(unpack busybox-static)
modules=$(echo "$kernel"/lib/modules/*)

# A module's path, and what it needs loaded first (its depends= and
# softdep pre:, from its .modinfo) before itself, each once.
module_path() { find "$modules/kernel" -name "$1.ko" -print -quit; }
module_field() {
  objcopy -O binary --only-section=.modinfo "$(module_path "$1")" /dev/stdout | tr '\0' '\n' |
    sed -n "s/^$2=//p"
}
load_order=()
add_module() {
  local module=$1 needed
  [[ " ${load_order[*]} " == *" $module "* ]] && return
  [ -n "$(module_path "$module")" ] || { echo "netboot.sh: no module $module in $kernel_package" >&2; exit 1; }
  for needed in $(module_field "$module" depends | tr ',' ' ') \
                $(module_field "$module" softdep | sed -n 's/^pre: *//p'); do
    add_module "${needed//-/_}"
  done
  load_order+=("$module")
}
for driver in "${drivers[@]}"; do
  add_module "$driver"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rd="$work/rd"
mkdir -p "$rd"/{bin,dev,proc,sys,run,tmp,lib/modules}
cp "$busybox/bin/busybox" "$rd/bin/busybox"
cp "$root/Bin/pellwick-linux" "$root/Bin/pellwick-jobs" "$rd/bin/"
cp "$here/init.sh" "$rd/init"
cp "$here/upload.sh" "$rd/bin/pellwick-upload"
cp "$here/dhcp.sh" "$rd/bin/pellwick-dhcp"
cp "$here/http.sh" "$rd/lib/pellwick-http.sh"
for module in "${load_order[@]}"; do
  cp "$(module_path "$module")" "$rd/lib/modules/"
done
printf '%s\n' "${load_order[@]}" >"$rd/lib/modules/load-order"
# Modes and dates alike whatever the umask and the time of the build.
find "$rd" -type d -exec chmod 755 {} +
chmod 755 "$rd/init" "$rd"/bin/*
chmod 644 "$rd"/lib/pellwick-http.sh "$rd"/lib/modules/*

rm -rf "$out"
mkdir -p "$out/licences"
# Listed in name order: the same bytes each build.
find "$rd" -exec touch -h -d @0 {} +
(cd "$rd" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --reproducible --quiet) | gzip -9n >"$out/initrd.gz"
cp "$kernel"/boot/vmlinuz-* "$out/vmlinuz"
cp "$here/pellwick.ipxe" "$out/"

# source_of FOLDER PACKAGE: "NAME VERSION" of the package's source.
source_of() {
  local line version
  line=$(cat "$1/source")
  version=$(cat "$1/ready")
  [ -n "$line" ] || line=$2
  if [[ "$line" == *" ("*")" ]]; then version=${line#* (}; version=${version%)}; line=${line%% *}; fi
  echo "$line $version"
}
kernel_version=$(cat "$kernel/ready")
cp "$kernel/usr/share/doc/$kernel_package/copyright" "$out/licences/linux.copyright"
cp "$busybox/usr/share/doc/busybox-static/copyright" "$out/licences/busybox.copyright"
cp /usr/share/common-licenses/GPL-2 "$out/licences/GPL-2"
sed -e "s/@KERNEL_PACKAGE@/$kernel_package/g" -e "s/@KERNEL_VERSION@/$kernel_version/g" \
    -e "s/@KERNEL_SIGNED@/$(source_of "$kernel" "$kernel_package")/g" \
    -e "s/@BUSYBOX_SOURCE@/$(source_of "$busybox" busybox)/g" \
    -e "s/@BUSYBOX_SOURCE_VERSION@/$(source_of "$busybox" busybox | cut -d' ' -f2)/g" -e "s/@MODULES@/${load_order[*]}/g" \
    "$here/SOURCES.txt" >"$out/SOURCES.txt"
echo "netboot: $(du -b "$out/vmlinuz" | cut -f1) bytes of kernel, $(du -b "$out/initrd.gz" | cut -f1) bytes of initramfs"
