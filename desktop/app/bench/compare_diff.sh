#!/usr/bin/env bash
# The comparison through velora-ipc (open both files, compare_changed_pages,
# then compare_page_diff of every page) against `pdftotext A; pdftotext B;
# diff` on the same two files, timed from outside, best of three each.
# Prints both times, the ratio and the changed pages.
# usage: compare_diff.sh BUILD_DIR A.pdf B.pdf
set -euo pipefail
build=$1 a=$2 b=$3
ipc=$build/desktop/app/velora-ipc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now_ms() { date +%s%3N; }
best() {  # the smallest of three runs of "$@", in ms
  local best_ms=-1 start ms
  for _ in 1 2 3; do
    start=$(now_ms)
    "$@" >/dev/null
    ms=$(( $(now_ms) - start ))
    if (( best_ms < 0 || ms < best_ms )); then best_ms=$ms; fi
  done
  echo "$best_ms"
}
pages=$(pdfinfo "$a" | awk '/^Pages:/ {print $2}')
python3 -c 'import json, sys
a, b, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
print(json.dumps({"id": 1, "cmd": "open_pdf", "args": {"path": a}}))
print(json.dumps({"id": 2, "cmd": "open_compare_pdf", "args": {"path": b}}))
print(json.dumps({"id": 3, "cmd": "compare_changed_pages", "args": {}}))
for i in range(pages):
    print(json.dumps({"id": 4 + i, "cmd": "compare_page_diff", "args": {"pageIndex": i}}))' "$a" "$b" "$pages" >"$work/in.jsonl"
compare() { "$ipc" <"$work/in.jsonl" >"$work/out.jsonl"; }
oracle() { pdftotext "$a" "$work/a.txt" && pdftotext "$b" "$work/b.txt" && { diff "$work/a.txt" "$work/b.txt" || true; }; }
oracle_ms=$(best oracle)
compare_ms=$(best compare)
changed=$(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    answer = json.loads(line)
    if answer.get("id") == 3: print(answer.get("ok", answer.get("error")))' "$work/out.jsonl")
echo "velora-ipc ${compare_ms} ms, pdftotext+diff ${oracle_ms} ms, ratio $(python3 -c "print(round($compare_ms / $oracle_ms, 2))"), changed pages ${changed}"
