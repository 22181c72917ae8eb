#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quick-start demo: builds cardline, serves a copy of the sample card with
# cardemu on a pseudo-terminal, and runs a real session against it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CARDLINE_BUILD:-$root/build}/demo
"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${CARDLINE_JOBS:-$(nproc)}" >/dev/null

scratch=$(mktemp -d /tmp/cardline-demo.XXXXXX)
emulator=
cleanup() {
    [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
cp -r "$root/emulator/sample-card" "$scratch/card"

# cardemu's first line is its pseudo-terminal, which the programs take as
# the port, and a command to try.
"$build/cardemu" "$scratch/card" >"$scratch/line" &
emulator=$!
for _ in $(seq 50); do [ -s "$scratch/line" ] && break; sleep 0.1; done
read -r pty _ <"$scratch/line"
echo "\$ cardemu card"
cat "$scratch/line"

run() {
    echo
    echo "\$ $*"
    "$@"
}
head -c 5000 /dev/urandom >"$scratch/photo.bin"
run "$build/scancard" "$pty" 115200 /
run "$build/scancard" "$pty" 115200 /logs
run "$build/pushcard" "$pty" 115200 "$scratch/photo.bin" /data/photo.bin
run "$build/pullcard" "$pty" 115200 /data/photo.bin "$scratch/photo-back.bin"
run "$build/scancard" "$pty" 115200 /data
run cmp "$scratch/photo.bin" "$scratch/photo-back.bin"
echo "round trip is byte for byte the same"
