#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb of the Linux build and the .zip of the Windows build,
# installs the .deb into a scratch root, runs the installed programs there
# (the manual pages' examples among them), checks it as Debian policy asks,
# and checks the zip.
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
depends=$(dpkg-deb --field "$deb" Depends)
grep -q libc6 <<<"$depends" || { echo "no computed dependencies" >&2; exit 1; }
dpkg -x "$deb" "$scratch/root"
(cd "$scratch/root" && find . -type f | sort)

set +e
usage=$("$scratch/root/usr/bin/scancard")
status=$?
set -e
echo "installed scancard, no operands: exit $status"
head -3 <<<"$usage"
[ "$status" -eq 1 ] && [ "$(head -1 <<<"$usage")" = "usage: scancard port baud sdpathfilename" ]
"$(dirname "$0")/check_man.sh" "$scratch"/root/usr/share/man/man1/*.1.gz
"$(dirname "$0")/check_examples.sh" "$scratch/root/usr/bin" "$scratch"/root/usr/share/man/man1/*.1.gz

# As Debian policy asks: stripped programs, the copyright and changelog,
# compressed manual pages; lintian finds no error.
for program in pushcard pullcard scancard cardemu; do
    sections=$(readelf -S "$scratch/root/usr/bin/$program")
    if grep -q '\.debug_' <<<"$sections"; then
        echo "usr/bin/$program carries debug information" >&2
        exit 1
    fi
done
echo "installed programs: stripped"
for doc in copyright changelog.gz; do
    [ -f "$scratch/root/usr/share/doc/cardline/$doc" ] || { echo "no /usr/share/doc/cardline/$doc" >&2; exit 1; }
done
echo "/usr/share/doc/cardline: copyright, changelog.gz"
grep -q '^License: MIT$' "$scratch/root/usr/share/doc/cardline/copyright" ||
    { echo "the copyright file names no MIT licence" >&2; exit 1; }
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
echo "lintian:"
echo "${lintian_out:-(nothing to report)}"
if grep -q '^E: ' <<<"$lintian_out"; then
    echo "lintian reports errors" >&2
    exit 1
fi

listing=$(python3 -m zipfile -l "$zip")
echo "$listing"
for file in pushcard.exe pullcard.exe scancard.exe README.txt LICENSE.txt CHANGES.txt \
    pushcard.txt pullcard.txt scancard.txt; do
    grep -q "/$file " <<<"$listing" || { echo "$file missing from the zip" >&2; exit 1; }
done
# The programs: stripped, without the paths of the machine that built them,
# each with its version resource; the texts, as Windows users read them
# (check_zip_texts.py).
source_root=$(cd "$(dirname "$0")/.." && pwd)
python3 - "$zip" "$source_root" "$(cd "$windows" && pwd)" <<'PY'
import os, sys, zipfile
path, source_root, build = sys.argv[1:]
z = zipfile.ZipFile(path)
def member(name):
    return z.read([n for n in z.namelist() if n.endswith("/" + name)][0])
version = os.path.basename(path).split("-")[1]
print("zip: %d bytes" % os.path.getsize(path))
for exe in ("pushcard.exe", "pullcard.exe", "scancard.exe"):
    data = member(exe)
    print("%s: %d bytes" % (exe, len(data)))
    if len(data) > 256 * 1024:
        sys.exit("%s is %d bytes: not stripped?" % (exe, len(data)))
    for where in (source_root, build, "/build/"):
        if where.encode() in data:
            sys.exit("%s holds the build path %s" % (exe, where))
    for key, value in (("ProductName", "cardline"), ("FileVersion", version),
                       ("OriginalFilename", exe), ("LegalCopyright", "MIT licence")):
        pair = (key + "\0").encode("utf-16-le")
        at = data.find(pair)
        if at < 0 or value.encode("utf-16-le") not in data[at:at + 200]:
            sys.exit("%s has no version resource with %s %s" % (exe, key, value))
print("programs: stripped, no build path, version resource " + version)
texts = os.path.join(os.path.dirname(path), "texts")
os.makedirs(texts, exist_ok=True)
for name in ("README.txt", "LICENSE.txt", "CHANGES.txt", "pushcard.txt", "pullcard.txt",
             "scancard.txt"):
    with open(os.path.join(texts, name), "wb") as out:
        out.write(member(name))
PY
python3 "$source_root/tests/check_zip_texts.py" "$scratch/zip/texts" "$source_root"
