#!/usr/bin/env bash
# Fetches Debian's current kernel package (the one linux-image-amd64 depends
# on) and keeps only what the test machine boots with: vmlinuz and the
# modules of the watchdog that claims part of the SPI controller's page.
# The package is unpacked, never installed. Usage: fetch-kernel.sh CACHE_DIR;
# prints the folder that holds them.
set -euo pipefail
cache=$1
modules=(drivers/mfd/lpc_ich drivers/watchdog/watchdog drivers/watchdog/iTCO_vendor_support
         drivers/mfd/intel_pmc_bxt drivers/watchdog/iTCO_wdt)

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'
}

# Both real-kernel suites may start at once: one fetches, the other waits.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get update -qq
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "fetch-kernel: no kernel package behind linux-image-amd64" >&2; exit 1; }
kernel="$cache/$package"
[ -f "$kernel/ready" ] && { echo "$kernel"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "$package" >/dev/null 2>&1) ||
  { apt-get update -qq && (cd "$work" && apt-get download -q "$package" >/dev/null); }
dpkg-deb -x "$work"/*.deb "$work/root"

rm -rf "$kernel"
mkdir -p "$kernel/modules"
cp "$work"/root/boot/vmlinuz-* "$kernel/vmlinuz"
for module in "${modules[@]}"; do
  source=$(echo "$work"/root/lib/modules/*/kernel/"$module".ko*)
  case "$source" in
    *.ko) cp "$source" "$kernel/modules/" ;;
    *.ko.xz) xz -dc "$source" > "$kernel/modules/${module##*/}.ko" ;;
    *) echo "fetch-kernel: no module $module in $package" >&2; exit 1 ;;
  esac
done
printf '%s\n' "${modules[@]##*/}" > "$kernel/modules/load-order"
touch "$kernel/ready"
echo "$kernel"
