#!/usr/bin/env bash
# Builds the .deb of the Linux build and the .zip of the Windows build,
# installs the .deb into a scratch root, runs the installed scancard there and
# lists the zip.
#   check_packages.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux=$1 windows=$2
scratch=$(mktemp -d /tmp/cardline-packages.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

(cd "$linux" && cpack -G DEB -B "$scratch/deb" >/dev/null)
(cd "$windows" && cpack -G ZIP -B "$scratch/zip" >/dev/null)
deb=$(ls "$scratch"/deb/cardline_*.deb)
zip=$(ls "$scratch"/zip/cardline-*.zip)
echo "built $(basename "$deb") and $(basename "$zip")"

dpkg-deb --field "$deb" Package Version Maintainer Depends Description
dpkg-deb --field "$deb" Depends | grep -q libc6 || { echo "no computed dependencies" >&2; exit 1; }
dpkg -x "$deb" "$scratch/root"
(cd "$scratch/root" && find . -type f | sort)

set +e
usage=$("$scratch/root/usr/bin/scancard")
status=$?
set -e
echo "installed scancard, no operands: exit $status"
echo "$usage" | head -3
[ "$status" -eq 1 ] && [ "$(echo "$usage" | head -1)" = "usage: scancard port baud sdpathfilename" ]
"$(dirname "$0")/check_man.sh" "$scratch"/root/usr/share/man/man1/*.1

listing=$(python3 -m zipfile -l "$zip")
echo "$listing"
for file in pushcard.exe pullcard.exe scancard.exe README.txt; do
    echo "$listing" | grep -q "/$file " || { echo "$file missing from the zip" >&2; exit 1; }
done
