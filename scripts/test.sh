#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds the Linux programs and
# the Windows programs (32- and 64-bit), and runs every test, the Windows
# end-to-end cases under Wine included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CARDLINE_BUILD:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh" test

for arch in i686 x86_64; do
    cmake -S "$root" -B "$build/windows-$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_CXX_FLAGS=-Werror >/dev/null
    cmake --build "$build/windows-$arch" -j "$jobs"
done

cmake -S "$root" -B "$build/linux" -DCMAKE_CXX_FLAGS=-Werror \
    -DCARDLINE_WINDOWS_TOOLS="$build/windows-i686" >/dev/null
cmake --build "$build/linux" -j "$jobs"
ctest --test-dir "$build/linux" --output-on-failure -j "$jobs" --timeout 900
