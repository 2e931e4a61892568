#!/usr/bin/env bash
# The release is reproducible: builds it here (Build/release.sh), then again
# from a clone of HEAD in a temporary folder elsewhere, minutes later, under
# another umask and time zone, and compares every file and the zip byte for
# byte. The second copy builds only the programs of the release, in their
# Release configuration. Build/test.sh runs it after Build/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)

work=$(mktemp -d "${TMPDIR:-/tmp}/pellwick-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

build_release() {   # build_release FOLDER LOG
  if ! (cd "$1" && Build/release.sh) > "$2" 2>&1; then
    tail -n 40 "$2"
    echo "FAILED: Build/release.sh in $1"
    exit 1
  fi
}

build_release "$root" "$work/first.log"

second="$work/pellwick"
git init -q "$second"
git -C "$second" fetch -q --depth 1 "file://$root" HEAD
git -C "$second" checkout -q --detach FETCH_HEAD
(umask 027 && TZ=Asia/Kathmandu build_release "$second" "$work/second.log")

first_release="$root/Bin/release"
second_release="$second/Bin/release"
list() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
if ! diff <(list "$first_release") <(list "$second_release"); then
  echo "FAILED: the two builds of the release hold different files (< $first_release, > $second_release)"
  exit 1
fi

# Each build checks out against its own SHA256SUMS, and its zip holds its folder.
for release in "$first_release" "$second_release"; do
  for zip in "$release"/*.zip; do
    folder=${zip%.zip}
    (cd "$folder" && sha256sum --quiet --strict -c SHA256SUMS)
    rm -rf "$work/unzipped" && python3 -m zipfile -e "$zip" "$work/unzipped"
    [ "$(ls "$work/unzipped")" = "${folder##*/}" ] || { echo "FAILED: $zip holds more than its folder"; exit 1; }
    diff -r "$work/unzipped/${folder##*/}" "$folder"
  done
done

echo "The release built twice, in $root and in $second:"
different=0
while read -r file; do
  if cmp -s "$first_release/$file" "$second_release/$file"; then
    verdict=identical
  else
    verdict=DIFFERENT
    different=$((different + 1))
  fi
  printf '  %-9s %10d  %s  %s\n' "$verdict" "$(stat -c %s "$first_release/$file")" \
    "$(sha256sum < "$first_release/$file" | cut -c1-64)" "$file"
done < <(list "$first_release")

seconds=$(($(date +%s) - started))
if [ "$different" -ne 0 ]; then
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "(the working tree has uncommitted changes; the second copy is HEAD)"
  fi
  echo "FAILED: $different files differ between the two builds (${seconds} s)"
  exit 1
fi
echo "ok: the two builds are byte-identical, every file and the zip (${seconds} s)"
