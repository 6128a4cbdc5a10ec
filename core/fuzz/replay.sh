#!/usr/bin/env bash
# Runs a fuzz target once on every saved input of its own, under
# regressions/<name>/ and corpus/<name>/. A target without any input fails:
# its replay would pass without running it once.
# usage: replay.sh <binary> <name> <core/fuzz folder>
set -euo pipefail
binary=$1 name=$2 fuzz_dir=$3
inputs=()
for dir in "$fuzz_dir/regressions/$name" "$fuzz_dir/corpus/$name"; do
  if [[ -d $dir ]]; then
    while IFS= read -r -d '' file; do inputs+=("$file"); done \
      < <(find "$dir" -type f ! -name '.*' -print0 | sort -z)
  fi
done
if ((${#inputs[@]} == 0)); then
  echo "fuzz target '$name' has no input to replay: add a seed to core/fuzz/corpus/$name/" >&2
  exit 1
fi
exec "$binary" "${inputs[@]}"
