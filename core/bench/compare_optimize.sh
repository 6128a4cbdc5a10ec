#!/usr/bin/env bash
# The optimiser beside qpdf, mutool and ghostscript on the inputs of
# make_optimize_inputs.sh: wall time, peak memory, output size and the
# mean PSNR at 72 dpi of the first pages against the input (pdftoppm and
# ImageMagick's compare; "inf" for identical pages).
# usage: compare_optimize.sh OPTIMIZE_BINARY INPUTDIR WORKDIR [PAGES]
set -euo pipefail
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
  run qpdf "$input" "$work/$name-qpdf.pdf" qpdf --recompress-flate --object-streams=generate "$input" "$work/$name-qpdf.pdf"
  run mutool "$input" "$work/$name-mutool.pdf" mutool clean -gggg -z "$input" "$work/$name-mutool.pdf"
  run gs "$input" "$work/$name-gs.pdf" gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite \
    -dDownsampleColorImages=true -dColorImageResolution=150 -dDownsampleGrayImages=true \
    -dGrayImageResolution=150 -dDownsampleMonoImages=true -dMonoImageResolution=150 \
    -o "$work/$name-gs.pdf" "$input"
  printf '%-9s peak memory ours / gs %.2f (load: %s)\n' "${input##*/}" \
    "$(echo "${peak[ours]} / ${peak[gs]}" | bc -l)" "$(uptime | sed 's/.*load average: //')"
done
