#!/usr/bin/env bash
# Builds every program (Build/build.sh) and packs the release:
# Bin/release/pellwick-VERSION/ and Bin/release/pellwick-VERSION.zip, VERSION
# being the one the tool's banner shows. The folder holds the programs, the
# field guide (Resources/FieldGuide.md) as its README, the release notes
# (CHANGES), the licences of what the release carries from others, the
# FreeDOS kernel's source, the fleet server's scripts with what the boards
# boot (fleet/) and SHA256SUMS.
#
# Two runs on the same commit give the same bytes, wherever and whenever they
# run: the zip's entries are in name order, dated at the commit's time (UTC),
# with fixed attributes and no extra fields. Build/release-test.sh checks it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# A release's bytes depend on its commit alone, not on the caller's environment.
unset SOURCE_DATE_EPOCH
"$root/Build/build.sh"

version=$(sed -n 's/^const char\* const banner_version = "\([0-9.]*\)";$/\1/p' "$root/Sources/Messages.cpp")
if [ -z "$version" ]; then
  echo "release.sh: no banner_version in Sources/Messages.cpp" >&2
  exit 1
fi
if [ "$(sed -n '/^[0-9]/{p;q}' "$root/CHANGES")" != "$version" ]; then
  echo "release.sh: CHANGES does not begin with version $version's notes" >&2
  exit 1
fi
commit_time=$(git -C "$root" log -1 --format=%ct)
# The zip's comment names the commit, which is what it takes to build it again.
origin="built from commit $(git -C "$root" rev-parse HEAD)"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  origin="$origin with uncommitted changes"
fi

programs=(pellwick-linux Quillon.exe PELLWICK.EXE pellwick-stick.img pellwick-sim pellwick-sim.exe)
for program in "${programs[@]}" netboot/vmlinuz netboot/initrd.gz; do
  if [ ! -f "$root/Bin/$program" ]; then
    echo "release.sh: Bin/$program is missing; Build/build.sh makes it" >&2
    exit 1
  fi
done

name=pellwick-$version
release="$root/Bin/release"
folder="$release/$name"
rm -rf "$folder" "$release/$name.zip"
mkdir -p "$folder"

for program in "${programs[@]}"; do
  cp "$root/Bin/$program" "$folder/"
done
# The repository's README is for those who build the tool; the release's is
# for those who use it.
cp "$root/Resources/FieldGuide.md" "$folder/README.md"
cp "$root/CHANGES" "$folder/"
# DOS/32A is bound into PELLWICK.EXE; FreeDOS boots the stick.
tar -xJf "$root/Build/DOS/open-watcom-2-dos32a-linux-x64.tar.xz" -O open-watcom-2/binw/license.d32 \
  > "$folder/DOS32A-LICENSE.txt"
freedos="$root/Tests/realdos/freedos"
cp "$freedos/COPYING" "$folder/FreeDOS-COPYING.txt"
cp "$freedos/freedos-kernel-d6791add-src.tar.xz" "$folder/"
# The fleet: its server's scripts, and beside them what the boards boot,
# with the licences and sources of what that carries from Debian.
mkdir "$folder/fleet"
cp "$root/Fleet/setup-server.sh" "$root/Fleet/fleet-status" "$folder/fleet/"
cp -r "$root/Bin/netboot" "$folder/fleet/netboot"

(cd "$folder" && export LC_ALL=C && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort |
  xargs -d '\n' sha256sum -- > SHA256SUMS)

python3 - "$release" "$name" "$commit_time" "$origin" <<'EOF'
import os, sys, time, zipfile

release, name, commit_time, origin = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
folder = os.path.join(release, name)
executables = {"pellwick-linux", "pellwick-sim", "fleet/setup-server.sh", "fleet/fleet-status"}
stamp = time.gmtime(max(commit_time, 315532800))[:6]    # a zip holds no date before 1980

with zipfile.ZipFile(os.path.join(release, name + ".zip"), "w") as archive:
    archive.comment = (name + " " + origin).encode("ascii")
    entries = [os.path.relpath(os.path.join(top, file), folder) for top, _, files in os.walk(folder) for file in files]
    for entry in sorted(entries):
        info = zipfile.ZipInfo(name + "/" + entry, stamp)
        info.create_system = 3    # Unix, so that unzip keeps the programs' mode
        info.external_attr = (0o100755 if entry in executables else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, entry), "rb") as data:
            archive.writestr(info, data.read(), compresslevel=9)
EOF

echo "Bin/release/$name.zip, $origin:"
(cd "$folder" && cat SHA256SUMS)
