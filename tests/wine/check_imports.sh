#!/usr/bin/env bash
# The Windows programs are static: they import nothing but the system's own
# KERNEL32 and the system C runtime msvcrt.
#   check_imports.sh WINDOWS_TOOLS_FOLDER
set -euo pipefail
objdump=$(command -v i686-w64-mingw32-objdump || command -v x86_64-w64-mingw32-objdump || true)
[ -n "$objdump" ] || { echo "check_imports.sh: no mingw objdump" >&2; exit 1; }
status=0
for exe in pushcard pullcard scancard; do
    dlls=$("$objdump" -p "$1/$exe.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
    echo "$exe.exe imports:" $dlls
    for dll in $dlls; do
        case $dll in
            kernel32.dll|msvcrt.dll) ;;
            *) echo "$exe.exe needs $dll, which Windows does not ship" >&2; status=1 ;;
        esac
    done
done
exit $status
