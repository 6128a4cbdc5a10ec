#!/usr/bin/env bash
# search_text through velora-ipc (open the file, search every page for a
# word) against `pdftotext -bbox-layout` (every word with its box) on the
# same file, timed from outside, best of three each. Prints both times, the
# ratio and the hit count.
# usage: compare_search.sh BUILD_DIR FILE.pdf [QUERY]
set -euo pipefail
build=$1 file=$2 query=${3:-qqqzzz}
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
python3 -c 'import json, sys
print(json.dumps({"id": 1, "cmd": "open_pdf", "args": {"path": sys.argv[1]}}))
print(json.dumps({"id": 2, "cmd": "search_text", "args": {"query": sys.argv[2]}}))' "$file" "$query" >"$work/in.jsonl"
search() { "$ipc" <"$work/in.jsonl" >"$work/out.jsonl"; }
pdftotext_ms=$(best pdftotext -bbox-layout "$file" "$work/bbox.html")
search_ms=$(best search)
hits=$(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    answer = json.loads(line)
    if answer.get("id") == 2: print(len(answer["ok"]) if "ok" in answer else answer)' "$work/out.jsonl")
pages=$(pdfinfo "$file" | awk '/^Pages:/ {print $2}')
echo "pages=$pages query=$query hits=$hits search_text=${search_ms}ms pdftotext_bbox_layout=${pdftotext_ms}ms" \
  "ratio=$(python3 -c "print(round($search_ms / $pdftotext_ms, 2))")"
