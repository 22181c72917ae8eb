#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The import check itself: a small program that opens a file with XP's
# _wfopen passes it, the same with _wfopen_s (Visual C++ 2005's, which XP's
# msvcrt lacks) fails it with that name, and so does one with GetTickCount64
# from KERNEL32.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cxx=$(command -v i686-w64-mingw32-g++-win32 || command -v i686-w64-mingw32-g++ || true)
[ -n "$cxx" ] || { echo "check_imports_test.sh: no mingw compiler" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

probe() { # name, the line that opens or times
    printf '#include <cstdio>\n#include <windows.h>\nint main(int argc, char **) {\n    FILE *f = nullptr;\n    if (argc > 9) { %s }\n    return f != nullptr;\n}\n' "$2" >"$scratch/$1.cpp"
    "$cxx" -O2 -static "$scratch/$1.cpp" -o "$scratch/$1.exe"
}
probe plain 'f = _wfopen(L"x", L"rb");'
probe secure 'if (_wfopen_s(&f, L"x", L"rb") != 0) f = nullptr;'
probe newer 'f = GetTickCount64() == 0 ? stdin : nullptr;'

status=0
expect() { # program, status wanted, a line wanted on error
    local got=0
    "$here/check_imports.sh" "$scratch" "$1" >"$scratch/out" 2>"$scratch/err" || got=$?
    local said=1
    [ -z "$3" ] || grep -xF -- "$3" "$scratch/err" >/dev/null || said=0
    if [ "$got" != "$2" ] || [ $said = 0 ]; then
        echo "$1: status $got, wanted $2; it said:" >&2
        cat "$scratch/err" >&2
        status=1
    fi
}
expect plain 0 ""
expect secure 1 "secure.exe imports MSVCRT _wfopen_s, which Windows XP lacks (or is not in xp_msvcrt.txt)"
expect newer 1 "newer.exe imports KERNEL32 GetTickCount64, which Windows XP lacks (or is not in xp_kernel32.txt)"
[ $status = 0 ] && echo "the import check passes XP's names and fails the newer ones"
exit $status
