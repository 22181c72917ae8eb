#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs are static: they import nothing but the system's own
# KERNEL32, SHELL32, SETUPAPI, ADVAPI32 and the system C runtime msvcrt, and
# from each of them nothing that Windows XP lacks (Wine's have the newer
# functions too, so only a look at the import table shows it).  Every
# imported name of every DLL is looked up in that DLL's list, xp_DLL.txt.
# Nothing of ours loads a function by name at run time; the runtime's only
# such look is for libgcc's frame registry in a DLL that no Windows ships.
#   check_imports.sh WINDOWS_TOOLS_FOLDER [PROGRAM...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$here/../.." && pwd)
objdump=$(command -v i686-w64-mingw32-objdump || command -v x86_64-w64-mingw32-objdump || true)
[ -n "$objdump" ] || { echo "check_imports.sh: no mingw objdump" >&2; exit 1; }
folder=$1
shift
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(pushcard pullcard scancard)

# "dll name" per imported function, from the import tables objdump prints.
imports() {
    "$objdump" -p "$1" | awk '
        /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
        dll != "" && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+$/ { print dll, $3 }
        /^$/ { if (seen) dll = "" }
        dll != "" { seen = 1 }'
}

# The names of a list: the first word of each line that is no comment.
listed() { awk '!/^#/ && NF { print $1 }' "$here/xp_$1.txt"; }

status=0
for exe in "${programs[@]}"; do
    table=$(imports "$folder/$exe.exe")
    dlls=$(echo "$table" | awk '{print $1}' | sort -u)
    echo "$exe.exe imports:" $dlls
    [ -n "$dlls" ] || { echo "$exe.exe: no import table read" >&2; status=1; }
    for dll in $dlls; do
        case $dll in
            kernel32.dll|msvcrt.dll|shell32.dll|setupapi.dll|advapi32.dll) ;;
            *) echo "$exe.exe needs $dll, which Windows does not ship" >&2; status=1; continue ;;
        esac
        base=${dll%.dll}
        known=$(listed "$base")
        for name in $(echo "$table" | awk -v dll="$dll" '$1 == dll {print $2}'); do
            if ! grep -x -- "$name" <<<"$known" >/dev/null; then
                echo "$exe.exe imports ${base^^} $name, which Windows XP lacks (or is not in xp_$base.txt)" >&2
                status=1
            fi
        done
    done
done

found=$(grep -rlE '\b(GetProcAddress|LoadLibrary[AW]?(Ex)?)\b' "$sources"/{serial,protocol,exchange,local,tools} || true)
if [ -n "$found" ]; then
    echo "a function is loaded by name at run time (not seen by this check) in:" $found >&2
    status=1
fi
exit $status
