#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cardemu's manual page describes every option its --help lists.
#   check_cardemu_page.sh CARDEMU PAGE
# Each text is read whole before it is searched: a grep -q at the end of a
# pipeline ends at its first match, and under pipefail the writer's SIGPIPE
# would fail the check by chance.
set -euo pipefail
cardemu=$1
page=$2
help=$("$cardemu" --help)
text=$(zcat -f "$page")
text=${text//\\-/-}
options=$(grep -oE '^  --[a-z-]+' <<<"$help")
status=0
for option in $options; do
    if ! grep -qE "^\.BI? $option( |$)" <<<"$text"; then
        echo "$page: $option is not described" >&2
        status=1
    fi
done
[ $status = 0 ] && echo "$page: describes every option of cardemu --help"
exit $status
