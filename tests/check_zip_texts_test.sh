#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The zip's text check itself: the texts as built pass it, and each fault it
# is there for fails it with its own line: a Linux term in a manual or in
# README.txt, a Debian changelog line in CHANGES.txt, a message of the
# programs missing from the manuals.
#   check_zip_texts_test.sh WINDOWS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
texts=(README.txt LICENSE.txt CHANGES.txt pushcard.txt pullcard.txt scancard.txt)

fresh() {
    rm -rf "$scratch/texts"
    mkdir "$scratch/texts"
    for text in "${texts[@]}"; do cp "$build/$text" "$scratch/texts/"; done
}

status=0
# A fault (a file, a Python expression of its bytes as b), and a line the
# check must print for it.
expect() {
    fresh
    if [ -n "$1" ]; then
        python3 - "$scratch/texts/$1" "$2" <<'PY'
import sys
path, change = sys.argv[1:]
b = open(path, "rb").read()
changed = eval(change)
assert changed != b, "the fault changes nothing"
open(path, "wb").write(changed)
PY
    fi
    local got=0
    python3 "$here/check_zip_texts.py" "$scratch/texts" "$here/.." >"$scratch/out" 2>&1 || got=$?
    if [ -z "$1" ]; then
        [ $got = 0 ] || { echo "the texts as built fail:" >&2; cat "$scratch/out" >&2; status=1; }
        return
    fi
    if [ $got = 0 ] || ! grep -F -- "$3" "$scratch/out" >/dev/null; then
        echo "$1 with $2: status $got, and not \"$3\"; it said:" >&2
        cat "$scratch/out" >&2
        status=1
    fi
}
expect "" "" ""
expect pullcard.txt 'b.replace(b"named pipe", b"FIFO", 1)' "pullcard.txt speaks of FIFO"
expect README.txt 'b.replace(b"Windows versions", b"a pseudo-terminal", 1)' \
    "README.txt speaks of pseudo-terminal"
expect scancard.txt 'b.replace(b"SEE ALSO\r\n", b"SEE ALSO\r\n       ls(1)\r\n", 1)' \
    "scancard.txt speaks of (1)"
expect CHANGES.txt 'b"cardline (0.1.0) unstable; urgency=medium\r\n" + b' \
    "CHANGES.txt has a line of a Debian changelog"
expect pullcard.txt 'b.replace(b"differ in length", b"differ", 1)' \
    'not in the Windows manuals: tools/pullcard.cpp: "differ in length"'
[ $status = 0 ] && echo "the zip's text check passes the texts as built and fails each fault"
exit $status
