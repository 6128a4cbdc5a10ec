#!/usr/bin/python3
"""The text and DOCX exports against pdftotext -layout on the 100-page
export input, as the median of 5 whole runs of each program, and pages per
second of the HTML and JSON exports.

usage: export_speed.py BUILD_DIR
"""
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RUNS = 5
PAGES = 100


def median_seconds(command):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    export_file = Path(sys.argv[1]) / "core/bench/export_file"
    with tempfile.TemporaryDirectory() as folder:
        pdf = Path(folder) / "input.pdf"
        subprocess.run([export_file, "--make", str(PAGES), pdf], check=True)
        ours = median_seconds([export_file, "--to", "txt", pdf, Path(folder) / "out.txt"])
        theirs = median_seconds(["pdftotext", "-layout", pdf, Path(folder) / "poppler.txt"])
        print(f"txt: {ours * 1000:.1f} ms, pdftotext -layout {theirs * 1000:.1f} ms, ratio {ours / theirs:.2f}")
        docx = median_seconds([export_file, "--to", "docx", pdf, Path(folder) / "out.docx"])
        print(f"docx: {docx * 1000:.1f} ms, ratio to pdftotext -layout {docx / theirs:.2f}")
        for target in ("html", "json"):
            seconds = median_seconds([export_file, "--to", target, pdf, Path(folder) / f"out.{target}"])
            print(f"{target}: {PAGES / seconds:.0f} pages/s")


if __name__ == "__main__":
    main()
