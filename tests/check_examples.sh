#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the first example of each manual page's EXAMPLES section as a script,
# unchanged, with set -e, in an empty folder, against the programs of
# PROGRAM_DIR: every step must end with the status 0 the page states.
#   check_examples.sh PROGRAM_DIR PAGE...
set -euo pipefail
programs=$1
shift
status=0
for page in "$@"; do
    scratch=$(mktemp -d /tmp/cardline-example.XXXXXX)
    # The first .nf/.fi block after .SH EXAMPLES, with the page's escapes undone.
    zcat -f "$page" | awk '
        /^\.SH EXAMPLES/ { inside = 1; next }
        /^\.SH / { inside = 0 }
        inside && /^\.nf/ && !done { copying = 1; next }
        copying && /^\.fi/ { copying = 0; done = 1; next }
        copying { print }' | sed -e 's/\\-/-/g' -e 's/\\e/\\/g' >"$scratch/example.sh"
    if [ ! -s "$scratch/example.sh" ]; then
        echo "$page: no example found" >&2
        status=1
    elif (cd "$scratch" && PATH="$programs:$PATH" timeout 60 sh -e example.sh >out.txt 2>&1); then
        echo "$page: its example runs as written"
    else
        echo "$page: its example failed; the script and its output:" >&2
        cat "$scratch/example.sh" "$scratch/out.txt" >&2
        status=1
    fi
    rm -rf "$scratch"
done
exit $status
