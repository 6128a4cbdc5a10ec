#!/usr/bin/env bash
# render_compare.sh RENDER_PAGE FOLDER [ROUNDS]: page 1 of every PDF in the
# folder at 150 dpi, once with ours (the render_page program: the page view's
# supersampled render to PNG) and once with `mutool draw -r 150` to PNG, one
# process per file and the two taken in turn, so both see the same load.
# ROUNDS (default 3) repeats the whole sweep, and each file keeps its fastest
# round for each program. Prints one line per file (milliseconds, ratio),
# then the totals and the ratio ours / mutool. Pin it to cores with taskset.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: render_compare.sh RENDER_PAGE FOLDER [ROUNDS]" >&2
  exit 2
fi
ours=$1
folder=$2
rounds=${3:-3}
command -v mutool >/dev/null || { echo "mutool is not installed" >&2; exit 2; }
[[ -x $ours ]] || { echo "$ours is not an executable" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now_ns() { date +%s%N; }

# Wall milliseconds of one command, or "fail" when it exits non-zero.
time_ms() {
  local start end
  start=$(now_ns)
  if "$@" >/dev/null 2>&1; then
    end=$(now_ns)
    echo $(((end - start) / 1000000))
  else
    echo fail
  fi
}

shopt -s nullglob
files=("$folder"/*.pdf)
(( ${#files[@]} )) || { echo "no PDF files in $folder" >&2; exit 2; }

declare -A best_ours best_mutool
for ((round = 0; round < rounds; ++round)); do
  for f in "${files[@]}"; do
    o=$(time_ms "$ours" "$f" 1 150 "$scratch/ours.png")
    m=$(time_ms mutool draw -q -r 150 -o "$scratch/mutool.png" "$f" 1)
    for pair in "best_ours:$o" "best_mutool:$m"; do
      name=${pair%%:*} value=${pair#*:}
      declare -n best=$name
      current=${best[$f]:-}
      if [[ $value == fail || $current == fail ]]; then
        best[$f]=fail
      elif [[ -z $current || $value -lt $current ]]; then
        best[$f]=$value
      fi
      unset -n best
    done
  done
done

total_ours=0 total_mutool=0 failed=0
printf '%-50s %9s %9s %7s\n' file ours_ms mutool_ms ratio
for f in "${files[@]}"; do
  o=${best_ours[$f]} m=${best_mutool[$f]}
  if [[ $o == fail || $m == fail ]]; then
    printf '%-50s %9s %9s %7s\n' "$(basename "$f")" "$o" "$m" -
    failed=$((failed + 1))
    continue
  fi
  total_ours=$((total_ours + o))
  total_mutool=$((total_mutool + m))
  printf '%-50s %9d %9d %7s\n' "$(basename "$f")" "$o" "$m" "$(awk -v a="$o" -v b="$m" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
done
printf 'total: ours %d ms, mutool %d ms, ratio %s (%d files, %d failed, best of %d rounds)\n' \
  "$total_ours" "$total_mutool" \
  "$(awk -v a="$total_ours" -v b="$total_mutool" 'BEGIN { printf "%.3f", b ? a / b : 0 }')" \
  "${#files[@]}" "$failed" "$rounds"
