#!/usr/bin/python3
"""Plain text of our extraction and of MuPDF against pdftotext, file by file:
word F1 (bags of words) and in-order similarity (matching blocks of the
word sequences, first 3000 words), sorted by loss, then the medians.

usage: text_parity.py BUILD_DIR FOLDER [MAX_FILES]

FOLDER holds the PDF files, e.g. those of scripts/real-files.sh.
"""
import collections
import difflib
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

MIN_WORDS = 50  # pages of pictures say nothing about text
ORDER_WORDS = 3000
TIMEOUT = 120


def words(command):
    run = subprocess.run(command, capture_output=True, timeout=TIMEOUT)
    if run.returncode != 0:
        return None
    return run.stdout.decode("utf-8", "replace").split()


def scores(ours, reference):
    common = sum((collections.Counter(ours) & collections.Counter(reference)).values())
    precision = common / max(1, len(ours))
    recall = common / max(1, len(reference))
    f1 = 2 * precision * recall / max(1e-9, precision + recall)
    order = difflib.SequenceMatcher(None, ours[:ORDER_WORDS], reference[:ORDER_WORDS], autojunk=False).ratio()
    return f1, order


def main():
    export_file = Path(sys.argv[1]) / "core/bench/export_file"
    files = sorted(Path(sys.argv[2]).rglob("*.pdf"))[: int(sys.argv[3]) if len(sys.argv) > 3 else None]
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "out.txt"
        for pdf in files:
            try:
                reference = words(["pdftotext", pdf, "-"])
                if reference is None or len(reference) < MIN_WORDS:
                    continue
                if subprocess.run([export_file, "--to", "txt", pdf, out], capture_output=True,
                                  timeout=TIMEOUT).returncode != 0:
                    ours = []
                else:
                    ours = [w for w in out.read_text("utf-8", "replace").split() if w != "---"]
                mupdf = words(["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf]) or []
            except subprocess.TimeoutExpired:
                continue
            rows.append((*scores(ours, reference), *scores(mupdf, reference), pdf))
    rows.sort()
    print("ours F1  order  mupdf F1  order  file")
    for f1, order, m_f1, m_order, pdf in rows:
        print(f"{f1:8.3f} {order:6.3f} {m_f1:9.3f} {m_order:6.3f}  {pdf}")
    if rows:
        print(f"median over {len(rows)} files: ours F1 {statistics.median(r[0] for r in rows):.3f} "
              f"order {statistics.median(r[1] for r in rows):.3f}; MuPDF F1 "
              f"{statistics.median(r[2] for r in rows):.3f} order {statistics.median(r[3] for r in rows):.3f}")


if __name__ == "__main__":
    main()
