#!/usr/bin/env bash
# OCR of an image-only file through ocr_pages (one tesseract process per
# worker, one thread each) against the tesseract program run once per page,
# one page after another with its default threads, on the same 300-dpi page
# images; then, for the note, fewer processes with more threads each.
# Prints times, the ratio, and each side's character error rate.
# usage: compare_ocr.sh BUILD_DIR [PAGES]
set -euo pipefail
build=$1 pages=${2:-10}
bench=$build/core/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench/make_scan_pdf" "$pages" "$work/scan.pdf" "$work/pages"
cores=$(nproc)

now_ms() { date +%s%3N; }
start=$(now_ms)
for png in "$work"/pages/page-*.png; do
  tesseract "$png" "${png%.png}" -l eng --psm 3 --dpi 300 >/dev/null 2>&1
done
program_ms=$(( $(now_ms) - start ))
cat "$work"/pages/page-*.txt > "$work/program.txt"

pool_json=$("$bench/ocr_pages" --workers "$cores" "$work/scan.pdf" "$work/ocr.pdf")
pdftotext "$work/ocr.pdf" "$work/pool.txt"

# Fewer processes with more threads each, for comparison.
half=$(( cores > 1 ? cores / 2 : 1 ))
half_start=$(now_ms)
for png in "$work"/pages/page-*.png; do echo "$png"; done |
  OMP_THREAD_LIMIT=2 xargs -P "$half" -I{} sh -c 'tesseract "$1" "$1.half" -l eng --psm 3 --dpi 300 >/dev/null 2>&1' _ {}
half_ms=$(( $(now_ms) - half_start ))

python3 - "$work/pages/text.txt" "$work/program.txt" "$work/pool.txt" "$program_ms" "$pool_json" "$half" "$half_ms" <<'PY'
import json, sys
def squeeze(path): return " ".join(open(path, encoding="utf-8").read().split())
def cer(ref, got):
    prev = list(range(len(got) + 1))
    for i, a in enumerate(ref, 1):
        cur = [i]
        for j, b in enumerate(got, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b)))
        prev = cur
    return prev[-1] / max(1, len(ref))
ref, program, pool = squeeze(sys.argv[1]), squeeze(sys.argv[2]), squeeze(sys.argv[3])
stats = json.loads(sys.argv[5])
program_ms = int(sys.argv[4])
print(json.dumps({"pool": stats, "program_ms": program_ms, "ratio": round(stats["ms"] / program_ms, 3),
                  "cer_pool": round(cer(ref, pool), 4), "cer_program": round(cer(ref, program), 4),
                  "half_processes": int(sys.argv[6]), "half_threads_each": 2, "half_ms": int(sys.argv[7])}))
PY
