#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing cardline need, when
# they are missing.  Needs root (apt-get).
#   install-deps.sh build   compiler, CMake, GoogleTest, xxHash
#   install-deps.sh bench   all of build, plus lrzsz, strace, GNU time, Python with matplotlib
#   install-deps.sh test    all of bench, plus Valgrind, the Windows cross compilers,
#                           Wine for 32- and 64-bit programs, clang and
#                           clang-format, what
#                           the package and manual page checks use, and
#                           QEMU with Debian's kernel and busybox for the
#                           guest lane
set -euo pipefail
level=${1:-build}
. "$(dirname "$0")/versions.sh"

packages=(cmake g++ make libgtest-dev libxxhash-dev)
if [ "$level" = bench ] || [ "$level" = test ]; then
    packages+=(lrzsz strace time python3 python3-matplotlib)
fi
if [ "$level" = test ]; then
    packages+=(valgrind g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
               wine wine32:i386 wine64 "clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev"
               "clang-format-$CLANG_VERSION"
               dpkg-dev groff-base man-db)
    # The guest lane and the package check need only these, not what they
    # recommend (firmware, desktop parts of QEMU, lintian's extras).
    guest_packages=(qemu-system-x86 linux-image-amd64 busybox-static cpio lintian)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
guest_missing=()
for p in ${guest_packages[@]+"${guest_packages[@]}"}; do
    dpkg -s "$p" >/dev/null 2>&1 || guest_missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#guest_missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]} ${guest_missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: need root to install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]]; then
    dpkg --add-architecture i386
fi
apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ ${#guest_missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${guest_missing[@]}" >/dev/null
fi
