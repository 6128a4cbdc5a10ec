#!/usr/bin/env bash
# Runs one libFuzzer target for its share of the fuzz budget, on its seed
# corpus and its saved regressions. The budget (QUIRA_FUZZ_BUDGET, seconds of
# wall time for all targets, default 480) is spread over QUIRA_FUZZ_JOBS
# parallel runs (default 1) by weight; one target never gets more than the
# whole budget. New inputs go to a work folder in the build tree, never into
# the source tree; crashing inputs are kept there too.
# usage: run_fuzzer.sh <binary> <name> <core/fuzz folder> <work folder> <weight> <total weight>
set -euo pipefail
binary=$1 name=$2 fuzz_dir=$3 work=$4 weight=$5 total_weight=$6
budget=${QUIRA_FUZZ_BUDGET:-480} jobs=${QUIRA_FUZZ_JOBS:-1}
seconds=$(( budget * jobs * weight / total_weight ))
seconds=$(( seconds < 1 ? 1 : seconds > budget ? budget : seconds ))

mkdir -p "$work/corpus" "$work/artifacts"
corpora=("$work/corpus")
for dir in "$fuzz_dir/corpus/$name" "$fuzz_dir/regressions/$name"; do
  if [[ -d $dir ]]; then corpora+=("$dir"); fi
done
# A hang is an input still running after 30 s: inputs at the engine's limits
# (a valid 32-megapixel PNG) take 5 to 15 s under the sanitizers on a busy
# machine, as every target fuzzes at once.
options=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$work/artifacts/")
if [[ -f $fuzz_dir/$name.dict ]]; then options+=(-dict="$fuzz_dir/$name.dict"); fi

echo "fuzzing '$name' for $seconds s"
if ! "$binary" "${options[@]}" "${corpora[@]}"; then
  echo "fuzz target '$name' failed. Its input is in $work/artifacts/;" \
       "fix the fault and add the input to core/fuzz/regressions/$name/." >&2
  exit 1
fi
