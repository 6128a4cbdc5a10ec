#!/usr/bin/env bash
# Runs one libFuzzer target for QUIRA_FUZZ_SECONDS (default 30) on its seed
# corpus and its saved regressions. New inputs go to a work folder in the
# build tree, never into the source tree; crashing inputs are kept there too.
# A target that covers a whole path (opening a file) gets a longer run: the
# optional fifth argument multiplies the time.
# usage: run_fuzzer.sh <binary> <name> <core/fuzz folder> <work folder> [factor]
set -euo pipefail
binary=$1 name=$2 fuzz_dir=$3 work=$4 factor=${5:-1}
seconds=$(( ${QUIRA_FUZZ_SECONDS:-30} * factor ))

mkdir -p "$work/corpus" "$work/artifacts"
corpora=("$work/corpus")
for dir in "$fuzz_dir/corpus/$name" "$fuzz_dir/regressions/$name"; do
  if [[ -d $dir ]]; then corpora+=("$dir"); fi
done
options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/")
if [[ -f $fuzz_dir/$name.dict ]]; then options+=(-dict="$fuzz_dir/$name.dict"); fi

if ! "$binary" "${options[@]}" "${corpora[@]}"; then
  echo "fuzz target '$name' failed. Its input is in $work/artifacts/;" \
       "fix the fault and add the input to core/fuzz/regressions/$name/." >&2
  exit 1
fi
