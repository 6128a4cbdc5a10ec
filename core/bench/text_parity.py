#!/usr/bin/python3
"""Our page text (the editor's blocks), our plain text and MuPDF's text,
each against pdftotext, file by file: word F1 (bags of words) and in-order
similarity (matching blocks of the word sequences, first 3000 words),
sorted by the plain text's loss, then the medians of all three.

usage: text_parity.py BUILD_DIR FOLDER [MAX_FILES] [--jobs N]

BUILD_DIR holds core/bench/page_text and core/bench/extract_text (a build
with QUIRA_BUILD_BENCH=ON); FOLDER holds the PDF files, searched
recursively, e.g. those of scripts/real-files.sh.

Ligature characters (U+FB00 to U+FB06) are spelled out in all four texts
before comparing: the page text gives a ligature's letters by design,
while pdftotext and mutool keep the character where the font maps it.
All four are also brought to Unicode's composed form (NFC): pdftotext
writes an accent drawn over its letter as the letter and a combining
mark, the page text as the accented letter, the same text either way.
"""
import argparse
import collections
import difflib
import statistics
import subprocess
import unicodedata
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

MIN_WORDS = 50  # pages of pictures say nothing about text
ORDER_WORDS = 3000
TIMEOUT = 120
CANDIDATES = ("page", "plain", "mupdf")
LIGATURES = str.maketrans({0xFB00: "ff", 0xFB01: "fi", 0xFB02: "fl", 0xFB03: "ffi", 0xFB04: "ffl",
                           0xFB05: "ft", 0xFB06: "st"})


def words(command):
    try:
        run = subprocess.run(command, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if run.returncode != 0:
        return None
    text = run.stdout.decode("utf-8", "replace").translate(LIGATURES)
    return unicodedata.normalize("NFC", text).split()


def scores(ours, reference):
    common = sum((collections.Counter(ours) & collections.Counter(reference)).values())
    precision = common / max(1, len(ours))
    recall = common / max(1, len(reference))
    f1 = 2 * precision * recall / max(1e-9, precision + recall)
    order = difflib.SequenceMatcher(None, ours[:ORDER_WORDS], reference[:ORDER_WORDS], autojunk=False).ratio()
    return f1, order


def compare(pdf, bench):
    reference = words(["pdftotext", "-q", "-enc", "UTF-8", pdf, "-"])
    if reference is None or len(reference) < MIN_WORDS:
        return None
    commands = {
        "page": [bench / "page_text", pdf],
        "plain": [bench / "extract_text", pdf],
        "mupdf": ["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf],
    }
    return {name: scores(words(command) or [], reference) for name, command in commands.items()}


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("build")
    parser.add_argument("folder")
    parser.add_argument("max_files", nargs="?", type=int)
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    bench = Path(args.build) / "core/bench"
    files = sorted(Path(args.folder).rglob("*.pdf"))[: args.max_files]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = [(pdf, row) for pdf, row in zip(files, pool.map(lambda f: compare(f, bench), files)) if row]
    results.sort(key=lambda r: (r[1]["plain"][0], r[1]["page"][0]))
    print("  ".join(f"{name:>5} F1 order" for name in CANDIDATES) + "  file")
    for pdf, row in results:
        print("  ".join(f"{row[name][0]:8.3f} {row[name][1]:5.3f}" for name in CANDIDATES) + f"  {pdf}")
    if results:
        medians = [f"{name} F1 {statistics.median(r[name][0] for _, r in results):.3f} "
                   f"order {statistics.median(r[name][1] for _, r in results):.3f}" for name in CANDIDATES]
        print(f"median over {len(results)} files: " + "; ".join(medians))


if __name__ == "__main__":
    main()
