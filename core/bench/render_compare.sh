#!/usr/bin/env bash
# render_compare.sh [--rounds N] [--files N] [--cores ONE ALL] [--instructions N] RENDER_PAGE FOLDER
# Page 1 of every PDF in the folder at 150 dpi, once with ours (the
# render_page program: the page view's supersampled render to PNG) and once
# with `mutool draw -r 150` to PNG, one process per file and the two taken
# in turn, so both see the same load. --rounds (default 3) repeats the whole
# sweep, and each file keeps its fastest round for each program. --files
# takes that many files spread evenly over the sorted list instead of all.
# --cores runs the sweep twice, pinned with taskset to the CPU list ONE
# (one core: ours then draws on one thread) and to ALL; without it, one
# sweep on the cores the script was given. Prints one line per file
# (milliseconds, ratio), then per sweep the totals and the ratio ours / mutool.
# --instructions counts, under valgrind's callgrind, the instructions both
# programs run for the N files of the last sweep where ours compares worst:
# a measure that load on the machine does not disturb.
set -euo pipefail

usage() {
  echo "usage: render_compare.sh [--rounds N] [--files N] [--cores ONE ALL] [--instructions N] RENDER_PAGE FOLDER" >&2
  exit 2
}
rounds=3 sample=0 cpu_lists=("") counted=0
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --files) sample=${2:?}; shift 2 ;;
    --cores) cpu_lists=("${2:?}" "${3:?}"); shift 3 ;;
    --instructions) counted=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[[ $# -eq 2 ]] || usage
ours=$1
folder=$2
command -v mutool >/dev/null || { echo "mutool is not installed" >&2; exit 2; }
if (( counted > 0 )); then
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
fi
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
all=("$folder"/*.pdf)
(( ${#all[@]} )) || { echo "no PDF files in $folder" >&2; exit 2; }
files=()
if (( sample > 0 && sample < ${#all[@]} )); then
  for ((i = 0; i < sample; ++i)); do files+=("${all[i * ${#all[@]} / sample]}"); done
else
  files=("${all[@]}")
fi

# One sweep with every command under `pin` (a taskset prefix, or nothing).
sweep() {
  local -a pin=("$@")
  local -A best_ours=() best_mutool=()
  local round f o m pair name value current
  for ((round = 0; round < rounds; ++round)); do
    for f in "${files[@]}"; do
      o=$(time_ms "${pin[@]}" "$ours" "$f" 1 150 "$scratch/ours.png")
      m=$(time_ms "${pin[@]}" mutool draw -q -r 150 -o "$scratch/mutool.png" "$f" 1)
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

  local total_ours=0 total_mutool=0 failed=0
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
    awk -v a="$o" -v b="$m" -v f="$f" 'BEGIN { printf "%.4f %s\n", b ? a / b : 0, f }' >>"$scratch/ratios.txt"
  done
  printf 'total%s: ours %d ms, mutool %d ms, ratio %s (%d files, %d failed, best of %d rounds)\n' \
    "${pin[*]:+ (${pin[*]})}" "$total_ours" "$total_mutool" \
    "$(awk -v a="$total_ours" -v b="$total_mutool" 'BEGIN { printf "%.3f", b ? a / b : 0 }')" \
    "${#files[@]}" "$failed" "$rounds"
}

# Instructions callgrind counts for one command (all its threads).
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}

summary=()
for cpus in "${cpu_lists[@]}"; do
  : >"$scratch/ratios.txt"
  if [[ -n $cpus ]]; then
    sweep taskset -c "$cpus" | tee "$scratch/sweep.txt"
  else
    sweep | tee "$scratch/sweep.txt"
  fi
  summary+=("$(tail -1 "$scratch/sweep.txt")")
done
(( ${#summary[@]} > 1 )) && printf '%s\n' "${summary[@]}"
if (( counted > 0 )); then
  printf '%-50s %14s %14s %7s\n' file ours_instr mutool_instr ratio
  sort -rn "$scratch/ratios.txt" | head -n "$counted" | while read -r _ f; do
    o=$(instructions "$ours" "$f" 1 150 "$scratch/ours.png")
    m=$(instructions mutool draw -q -r 150 -o "$scratch/mutool.png" "$f" 1)
    printf '%-50s %14s %14s %7s\n' "$(basename "$f")" "${o:-fail}" "${m:-fail}" \
      "$(awk -v a="${o:-0}" -v b="${m:-0}" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
  done
fi
exit 0
