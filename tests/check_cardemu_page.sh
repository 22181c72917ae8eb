#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cardemu's manual page describes every option its --help lists.
#   check_cardemu_page.sh CARDEMU PAGE
set -euo pipefail
cardemu=$1
page=$2
status=0
for option in $("$cardemu" --help | grep -oE '^  --[a-z-]+'); do
    if ! zcat -f "$page" | sed 's/\\-/-/g' | grep -qE "^\.BI? $option( |$)"; then
        echo "$page: $option is not described" >&2
        status=1
    fi
done
[ $status = 0 ] && echo "$page: describes every option of cardemu --help"
exit $status
