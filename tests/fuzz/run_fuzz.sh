#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A bounded fuzz run: FUZZER SCRATCH_CORPUS SEED_CORPUS SECONDS.
# New inputs go to the scratch corpus; the seeds in the repository are read only.
set -euo pipefail
fuzzer=$1 scratch=$2 seeds=$3 seconds=$4
mkdir -p "$scratch"
"$fuzzer" "$scratch" "$seeds" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 2>"$scratch.log" || { tail -40 "$scratch.log"; exit 1; }
grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$scratch.log" | tail -2
echo "corpus: $(ls "$scratch" | wc -l) found, $(ls "$seeds" | wc -l) seeds"
