#!/usr/bin/env bash
# The optimiser beside qpdf, mutool and ghostscript on the inputs of
# make_optimize_inputs.sh: wall time, peak memory, output size and the
# mean PSNR at 72 dpi of the first pages against the input (pdftoppm and
# ImageMagick's compare; "inf" for identical pages).
# usage: compare_optimize.sh OPTIMIZE_BINARY INPUTDIR WORKDIR [PAGES]
#
# With --folder, every PDF over MIN_BYTES (default 100 kB) in FOLDER, or
# the first MAX_FILES of them by name, is optimised losslessly and set against qpdf's strongest lossless rewrite:
# a row per file (sizes, `qpdf --check` of our output, page 1 pixel for
# pixel against the input through pdftoppm), then the totals. qpdf's
# outputs left in WORKDIR by an earlier run are reused.
# usage: compare_optimize.sh OPTIMIZE_BINARY --folder FOLDER WORKDIR [MIN_BYTES [MAX_FILES]]
set -euo pipefail

# "clean", "warnings" or "errors", from qpdf --check's exit status.
check_status() {
  local status=0
  qpdf --check "$1" > "$2" 2>&1 || status=$?
  case $status in 0) echo clean ;; 3) echo warnings ;; *) echo errors ;; esac
}

# "same" when page 1 renders to the same pixels, else "differs" (or
# "unrendered" when pdftoppm cannot draw one of them).
page_one() {
  local dir result=same
  dir=$(mktemp -d)
  if pdftoppm -r 72 -f 1 -l 1 "$1" "$dir/a" 2> /dev/null && pdftoppm -r 72 -f 1 -l 1 "$2" "$dir/b" 2> /dev/null; then
    cmp -s "$dir"/a-*.ppm "$dir"/b-*.ppm || result=differs
  else
    result=unrendered
  fi
  rm -rf "$dir"
  echo "$result"
}

sweep_folder() {
  local ours=$1 folder=$2 work=$3 min=${4:-100000} most=${5:-0}
  local ours_total=0 qpdf_total=0 input_total=0 tried=0 files=0 faults=0
  mkdir -p "$work"
  printf '%-44s %11s %11s %11s %6s %-8s %-8s\n' file input ours qpdf ratio check page1
  while IFS= read -r -d '' input; do
    local size name mine theirs check page status
    size=$(stat -c %s "$input")
    ((size > min)) || continue
    ((most == 0 || tried < most)) || break
    tried=$((tried + 1))
    name=$(basename "$input" .pdf)
    mine=$work/$name-ours.pdf theirs=$work/$name-qpdf.pdf
    status=0
    "$ours" "$input" "$mine" > "$work/$name-ours.log" 2>&1 || status=$?
    # qpdf's output depends on the input alone: a rerun in WORKDIR keeps it.
    [[ -s $theirs ]] || qpdf --recompress-flate --compression-level=9 --object-streams=generate "$input" "$theirs" \
      > "$work/$name-qpdf.log" 2>&1 || true
    if ((status != 0)) || [[ ! -s $mine ]]; then
      printf '%-44s %11d %11s\n' "${name:0:44}" "$size" failed
      faults=$((faults + 1))
      continue
    fi
    check=$(check_status "$mine" "$work/$name-check.log")
    page=$(page_one "$input" "$mine")
    [[ $check == clean && $page == same ]] || faults=$((faults + 1))
    local a b
    a=$(stat -c %s "$mine")
    b=$(stat -c %s "$theirs" 2> /dev/null || echo "$size")
    printf '%-44s %11d %11d %11d %6.3f %-8s %-8s\n' "${name:0:44}" "$size" "$a" "$b" \
      "$(echo "$a / $b" | bc -l)" "$check" "$page"
    input_total=$((input_total + size)) ours_total=$((ours_total + a)) qpdf_total=$((qpdf_total + b))
    files=$((files + 1))
  done < <(find "$folder" -type f -name '*.pdf' -print0 | sort -z)
  printf 'files %d  input %d B  ours %d B  qpdf %d B  ours/qpdf %.3f  faults %d\n' "$files" "$input_total" \
    "$ours_total" "$qpdf_total" "$(echo "$ours_total / $qpdf_total" | bc -l)" "$faults"
}

if [[ ${2:-} == --folder ]]; then
  sweep_folder "$1" "$3" "$4" "${5:-}" "${6:-}"
  exit 0
fi

ours=$1 inputs=$2 work=$3 pages=${4:-20}
mkdir -p "$work"

# Mean PSNR over the first pages; identical pages count as 99 dB, and
# the mean is "inf" when every page is identical.
psnr() {
  local a=$1 b=$2 dir
  dir=$(mktemp -d)
  pdftoppm -r 72 -l "$pages" "$a" "$dir/a"
  pdftoppm -r 72 -l "$pages" "$b" "$dir/b"
  local sum=0 n=0 all_same=1
  for left in "$dir"/a-*.ppm; do
    right=$dir/b-${left##*/a-}
    value=$(compare -metric PSNR "$left" "$right" null: 2>&1 || true)
    value=${value%% *}
    if [[ $value == inf || $value == 0 ]]; then value=99; else all_same=0; fi
    sum=$(echo "$sum + $value" | bc -l)
    n=$((n + 1))
  done
  rm -rf "$dir"
  if ((all_same)); then echo inf; else printf '%.1f\n' "$(echo "$sum / $n" | bc -l)"; fi
}

# Peak memory (KB) of the last run of each tool, for the ratio line.
declare -A peak

run() {
  local label=$1 input=$2 output=$3
  shift 3
  local stats
  /usr/bin/time -o "$work/$label.time" -f '%e %M' "$@" > "$work/$label.log" 2>&1
  stats=$(tail -1 "$work/$label.time")
  peak[$label]=${stats#* }
  printf '%-9s %-8s %8ss %7.0f MB %12d B  PSNR %s\n' "${input##*/}" "$label" "${stats% *}" \
    "$(echo "${stats#* } / 1024" | bc -l)" "$(stat -c %s "$output")" "$(psnr "$input" "$output")"
}

for input in "$inputs"/merged.pdf "$inputs"/scanned.pdf "$inputs"/objects.pdf; do
  name=$(basename "$input" .pdf)
  dpi=0
  [[ $name == scanned ]] && dpi=150
  printf '%-9s %-8s %9s %10s %14s\n' "${input##*/}" input - - "$(stat -c %s "$input") B"
  run ours "$input" "$work/$name-ours.pdf" "$ours" "$input" "$work/$name-ours.pdf" --dpi "$dpi"
  run qpdf "$input" "$work/$name-qpdf.pdf" qpdf --recompress-flate --compression-level=9 --object-streams=generate \
    "$input" "$work/$name-qpdf.pdf"
  run mutool "$input" "$work/$name-mutool.pdf" mutool clean -gggg -z "$input" "$work/$name-mutool.pdf"
  run gs "$input" "$work/$name-gs.pdf" gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite \
    -dDownsampleColorImages=true -dColorImageResolution=150 -dDownsampleGrayImages=true \
    -dGrayImageResolution=150 -dDownsampleMonoImages=true -dMonoImageResolution=150 \
    -o "$work/$name-gs.pdf" "$input"
  printf '%-9s peak memory ours / gs %.2f (load: %s)\n' "${input##*/}" \
    "$(echo "${peak[ours]} / ${peak[gs]}" | bc -l)" "$(uptime | sed 's/.*load average: //')"
done
