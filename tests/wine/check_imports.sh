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
    for dll in kernel32 setupapi advapi32; do
        list=xp_$dll.txt
        for name in $(echo "$table" | awk -v dll="$dll.dll" '$1 == dll {print $2}'); do
            if ! grep -qx "$name" "$here/$list"; then
                echo "$exe.exe imports ${dll^^} $name, which Windows XP lacks (or is not in $list)" >&2
                status=1
            fi
        done
    done
done
exit $status
