#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every manual page renders without a warning from groff or man.
#   check_man.sh PAGE...   (plain or compressed with gzip)
set -euo pipefail
status=0
for page in "$@"; do
    warnings=$( { zcat -f "$page" | groff -ww -z -t -man -Tutf8; MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1 )
    if [ -n "$warnings" ]; then
        echo "$page:"; echo "$warnings"; status=1
    else
        echo "$page: renders cleanly"
    fi
done
exit $status
