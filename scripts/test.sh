#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: installs what it needs, checks the sources' layout
# against .clang-format, then
#   1. builds the Windows programs (32- and 64-bit) without warnings,
#   2. builds for Linux and runs every test, the Windows programs under Wine,
#      the programs in a QEMU guest on the kernel's own serial drivers and the
#      table suites under Valgrind included,
#   3. runs the unit and end-to-end tests again under AddressSanitizer and UBSan,
#   4. runs each libFuzzer target for a bounded time from the kept corpus,
#   5. runs the benchmark for a few seconds to keep it working (no timing checked).
# It ends with one line: that the suite passed, or which step failed.
# CARDLINE_JOBS sets how many jobs build and test at once (default: the cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/versions.sh"
build=${CARDLINE_BUILD:-$root/build}
jobs=${CARDLINE_JOBS:-$(nproc)}
case $jobs in
    ''|*[!0-9]*|0) echo "test.sh: CARDLINE_JOBS must be a number above 0, not '$jobs'" >&2; exit 2 ;;
esac
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

current="installing what the suite needs"
step() {
    current=$*
    printf '\n=== %s\n' "$*"
}
verdict() {
    status=$?
    if [ "$status" = 0 ]; then
        printf '\ncardline test suite: PASSED\n'
    else
        printf '\ncardline test suite: FAILED in step "%s" (status %d)\n' "$current" "$status"
    fi
}
trap verdict EXIT

# CARDLINE_SKIP_DEPS=1 runs the suite on a machine that has what it needs,
# without asking apt-get.
[ "${CARDLINE_SKIP_DEPS:-}" = 1 ] || "$root/scripts/install-deps.sh" test

step "Source layout (.clang-format)"
(cd "$root" && find serial protocol exchange local tools emulator tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 "clang-format-$CLANG_VERSION" --dry-run -Werror)

for arch in i686 x86_64; do
    step "Windows $arch build"
    cmake -S "$root" -B "$build/windows-$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_CXX_FLAGS=-Werror >/dev/null
    cmake --build "$build/windows-$arch" -j "$jobs"
done

step "Linux build and tests (Windows programs under Wine, and the QEMU guest, included)"
cmake -S "$root" -B "$build/linux" -DCMAKE_CXX_FLAGS=-Werror \
    -DCARDLINE_WINDOWS_TOOLS="$build/windows-i686" -DCARDLINE_QEMU_LANE=ON >/dev/null
cmake --build "$build/linux" -j "$jobs"
ctest --test-dir "$build/linux" --output-on-failure -j "$jobs" --timeout 900

step "Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$sanitizers -Werror" >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
CARDLINE_SOAK_ROUNDS=40 ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs" --timeout 900

step "Bounded fuzz runs"
CXX=clang++-$CLANG_VERSION cmake -S "$root" -B "$build/fuzz" -DCARDLINE_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build "$build/fuzz" -j "$jobs"
# The whole log is kept; a summary is shown, and on a failure its end, where
# the broken invariant and the input that broke it are.
fuzz_log=$build/fuzz/fuzz-tests.log
if ! ctest --test-dir "$build/fuzz" --output-on-failure -j "$jobs" --timeout 300 -V >"$fuzz_log" 2>&1; then
    tail -60 "$fuzz_log"
    echo "fuzz runs failed; the whole log: $fuzz_log" >&2
    exit 1
fi
grep -E 'Test #|executed_units|corpus:|tests passed' "$fuzz_log"

step "Benchmark smoke run"
bash "$root/bench/run.sh" --smoke
