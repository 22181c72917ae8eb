#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the end-to-end tests against the Windows programs under Wine, in a
# private prefix that is removed, with its wineserver stopped, at the end.
#   run_e2e.sh E2E_TESTS_BINARY WINDOWS_TOOLS_FOLDER
set -euo pipefail
e2e=$1
tools=$2

for program in wine wineboot wineserver; do
    command -v "$program" >/dev/null || {
        echo "run_e2e.sh: $program is missing; the Windows end-to-end tests cannot run" >&2
        exit 1
    }
done
for exe in pushcard pullcard scancard; do
    [ -f "$tools/$exe.exe" ] || { echo "run_e2e.sh: $tools/$exe.exe is missing" >&2; exit 1; }
done

prefix=$(mktemp -d /tmp/cardline-wine.XXXXXX)
log=$prefix.log
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
    wineserver -k >>"$log" 2>&1 || true
    rm -rf "$prefix"
}
trap cleanup EXIT

# wineserver talks a lot when a port closes; keep that out of the test output.
# Persistent, so that each program start does not pay for a new server.
wineserver -p >>"$log" 2>&1
timeout 300 wineboot -i >>"$log" 2>&1 || {
    echo "run_e2e.sh: wineboot failed; its log:" >&2
    tail -20 "$log" >&2
    exit 1
}
# Ports the prefix found on this machine would shadow the absent-port cases.
rm -f "$prefix"/dosdevices/com*

CARDLINE_E2E_WINE_PORTS=$prefix/dosdevices CARDLINE_E2E_TOOLS=$tools "$e2e"
