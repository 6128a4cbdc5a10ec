#!/usr/bin/env python3
"""Compares the editor's page text (page_text) and `mutool draw -F txt` with
pdftotext on a set of PDF files: per file the word F1 (words as a bag) and
the in-order similarity (matching words in order, as difflib counts them),
then the medians of both.

usage: page_text_compare.py PAGE_TEXT_BINARY FILE..."""
import difflib
import statistics
import subprocess
import sys
from collections import Counter


def words(command):
    result = subprocess.run(command, capture_output=True, timeout=300)
    return result.stdout.decode("utf-8", "replace").split() if result.returncode == 0 else []


def f1(ours, theirs):
    common = sum((Counter(ours) & Counter(theirs)).values())
    if not ours and not theirs:
        return 1.0
    if common == 0:
        return 0.0
    precision, recall = common / len(ours), common / len(theirs)
    return 2 * precision * recall / (precision + recall)


def in_order(ours, theirs):
    if not ours and not theirs:
        return 1.0
    return difflib.SequenceMatcher(None, ours, theirs, autojunk=False).ratio()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary, files = sys.argv[1], sys.argv[2:]
    scores = {"page_text": ([], []), "mutool": ([], [])}
    print("file\tpage_text F1\tpage_text order\tmutool F1\tmutool order")
    for path in files:
        reference = words(["pdftotext", "-q", "-enc", "UTF-8", path, "-"])
        row = [path]
        for name, command in (("page_text", [binary, path]), ("mutool", ["mutool", "draw", "-q", "-F", "txt", path])):
            candidate = words(command)
            scores[name][0].append(f1(candidate, reference))
            scores[name][1].append(in_order(candidate, reference))
            row += [f"{scores[name][0][-1]:.3f}", f"{scores[name][1][-1]:.3f}"]
        print("\t".join(row))
    for name, (f1s, orders) in scores.items():
        print(f"median {name}: word F1 {statistics.median(f1s):.3f}, in-order {statistics.median(orders):.3f}")


if __name__ == "__main__":
    main()
