#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark: builds what it needs and writes bench/RESULTS.md and
# bench/chart.png.  With --smoke, a seconds-long run that only checks that the
# benchmark works, written to the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CARDLINE_BUILD:-$root/build}/bench
"$root/scripts/install-deps.sh" bench

# The bench's programs find port 1 in a scratch folder, where the relay links it.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DSERIAL_DEVICE_DIR="$build/dev/" >/dev/null
cmake --build "$build" -j "${CARDLINE_JOBS:-$(nproc)}" >/dev/null

# --before BUILD measures the fixed time and the small files of another
# bench build (an earlier commit's, made the same way) in the same run.
if [ "${1:-}" = --smoke ]; then
    /usr/bin/python3 "$root/bench/bench.py" --build "$build" --out "$build/smoke.md" --smoke
else
    /usr/bin/python3 "$root/bench/bench.py" --build "$build" --out "$root/bench/RESULTS.md" \
        --chart "$root/bench/chart.png" "$@"
fi
