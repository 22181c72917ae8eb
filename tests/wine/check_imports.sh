#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs are static: they import nothing but the system's own
# KERNEL32, SHELL32 (for CommandLineToArgvW alone), SETUPAPI and ADVAPI32
# (for --ports) and the system C runtime msvcrt, and from KERNEL32, SETUPAPI
# and ADVAPI32 nothing that Windows XP lacks (Wine's have the newer
# functions too, so only a look at the import table shows it).
#   check_imports.sh WINDOWS_TOOLS_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
objdump=$(command -v i686-w64-mingw32-objdump || command -v x86_64-w64-mingw32-objdump || true)
[ -n "$objdump" ] || { echo "check_imports.sh: no mingw objdump" >&2; exit 1; }
allowed=$(grep -v '^#' "$here/xp_kernel32.txt")
allowed_setupapi=$(grep -v '^#' "$here/xp_setupapi.txt")
allowed_advapi32=$(grep -v '^#' "$here/xp_advapi32.txt")

# "dll name" per imported function, from the import tables objdump prints.
imports() {
    "$objdump" -p "$1" | awk '
        /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
        dll != "" && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+$/ { print dll, $3 }
        /^$/ { if (seen) dll = "" }
        dll != "" { seen = 1 }'
}

status=0
for exe in pushcard pullcard scancard; do
    table=$(imports "$1/$exe.exe")
    dlls=$(echo "$table" | awk '{print $1}' | sort -u)
    echo "$exe.exe imports:" $dlls
    [ -n "$dlls" ] || { echo "$exe.exe: no import table read" >&2; status=1; }
    for dll in $dlls; do
        case $dll in
            kernel32.dll|msvcrt.dll|shell32.dll|setupapi.dll|advapi32.dll) ;;
            *) echo "$exe.exe needs $dll, which Windows does not ship" >&2; status=1 ;;
        esac
    done
    for name in $(echo "$table" | awk '$1 == "shell32.dll" {print $2}'); do
        if [ "$name" != CommandLineToArgvW ]; then
            echo "$exe.exe imports SHELL32 $name; only CommandLineToArgvW (in XP's) is checked" >&2
            status=1
        fi
    done
    for name in $(echo "$table" | awk '$1 == "kernel32.dll" {print $2}'); do
        if ! grep -qx "$name" <<<"$allowed"; then
            echo "$exe.exe imports KERNEL32 $name, which Windows XP lacks (or is not in xp_kernel32.txt)" >&2
            status=1
        fi
    done
    for name in $(echo "$table" | awk '$1 == "setupapi.dll" {print $2}'); do
        if ! grep -qx "$name" <<<"$allowed_setupapi"; then
            echo "$exe.exe imports SETUPAPI $name, which Windows XP lacks (or is not in xp_setupapi.txt)" >&2
            status=1
        fi
    done
    for name in $(echo "$table" | awk '$1 == "advapi32.dll" {print $2}'); do
        if ! grep -qx "$name" <<<"$allowed_advapi32"; then
            echo "$exe.exe imports ADVAPI32 $name, which Windows XP lacks (or is not in xp_advapi32.txt)" >&2
            status=1
        fi
    done
done
exit $status
