#!/usr/bin/env bash
# OCR of an image-only file through ocr_pages (one tesseract process per
# worker, one thread each) against the tesseract program run once per page,
# one page after another, on the same 300-dpi page images: with its default
# threads, and with one thread (on a busy machine OpenMP's spinning threads
# can make the first take minutes a page). Then fewer processes with two
# threads each. Prints the times, the ratios and the character error rates
# (per page, summed) of the pool and of the program.
# usage: compare_ocr.sh BUILD_DIR [PAGES]
set -euo pipefail
build=$1 pages=${2:-10}
bench=$build/core/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench/make_scan_pdf" "$pages" "$work/scan.pdf" "$work/pages"
cores=$(nproc)
now_ms() { date +%s%3N; }

run_program() {  # $1: extra environment, $2: output suffix
  local start
  start=$(now_ms)
  for png in "$work"/pages/page-*.png; do
    env $1 tesseract "$png" "${png%.png}$2" -l eng --psm 3 --dpi 300 >/dev/null 2>&1
  done
  echo $(( $(now_ms) - start ))
}
default_ms=$(run_program "" "")
single_ms=$(run_program "OMP_THREAD_LIMIT=1" ".single")

pool_json=$("$bench/ocr_pages" --workers "$cores" "$work/scan.pdf" "$work/ocr.pdf")
for ((p = 1; p <= pages; ++p)); do pdftotext -f $p -l $p "$work/ocr.pdf" "$(printf '%s/pages/page-%02d.pool' "$work" $p)"; done

half=$(( cores > 1 ? cores / 2 : 1 ))
half_start=$(now_ms)
ls "$work"/pages/page-*.png |
  OMP_THREAD_LIMIT=2 xargs -P "$half" -I{} sh -c 'tesseract "$1" "$1.half" -l eng --psm 3 --dpi 300 >/dev/null 2>&1' _ {}
half_ms=$(( $(now_ms) - half_start ))

python3 - "$work/pages" "$default_ms" "$single_ms" "$pool_json" "$half" "$half_ms" <<'PY'
import glob, json, sys
folder = sys.argv[1]
def squeeze(path): return " ".join(open(path, encoding="utf-8").read().split())
def distance(ref, got):
    prev = list(range(len(got) + 1))
    for i, a in enumerate(ref, 1):
        cur = [i]
        for j, b in enumerate(got, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b)))
        prev = cur
    return prev[-1]
chars = program = pool = 0
for ref_path in sorted(glob.glob(folder + "/page-*.ref")):
    stem = ref_path[:-4]
    ref = squeeze(ref_path)
    chars += len(ref)
    program += distance(ref, squeeze(stem + ".txt"))
    pool += distance(ref, squeeze(stem + ".pool"))
stats = json.loads(sys.argv[4])
default_ms, single_ms = int(sys.argv[2]), int(sys.argv[3])
print(json.dumps({"pool": stats, "program_default_threads_ms": default_ms, "program_one_thread_ms": single_ms,
                  "ratio": round(stats["ms"] / default_ms, 3), "ratio_one_thread": round(stats["ms"] / single_ms, 3),
                  "cer_pool": round(pool / chars, 4), "cer_program": round(program / chars, 4),
                  "half_processes": int(sys.argv[5]), "half_threads_each": 2, "half_ms": int(sys.argv[6])}))
PY
