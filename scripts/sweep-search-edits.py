#!/usr/bin/env python3
"""Redact All and Replace All over a folder of real PDF files, judged by
outside tools only. For each file (the first LIMIT in name order) the word is
the most frequent one of at least MIN_LETTERS letters in pdftotext's reading;
through velora-ipc:

- redact_all_matches of the word, saved: right when neither pdftotext nor
  `mutool draw -F txt` reads the word anywhere and qpdf --check passes
  whenever it passed on the original;
- replace_all_text of the word by "X" + word, saved: right when the answer's
  count is the number of replaced words pdftotext reads, no word was
  replaced twice ("XX"), and every page that still reads the word unreplaced
  is in failed_pages; "all" when no word was left.

Prints a line per file and the rates. Not a test: CI never runs it.

usage: sweep-search-edits.py BUILD_DIR FOLDER [LIMIT] [MIN_LETTERS]
"""
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

TIMEOUT = 300  # seconds for one file's velora-ipc run


def run(args, timeout=120):
    try:
        return subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def text_of(pdf, first=None, last=None):
    args = ["pdftotext", "-enc", "UTF-8"]
    if first:
        args += ["-f", str(first), "-l", str(last)]
    r = run(args + [pdf, "-"])
    return r.stdout.decode("utf-8", "replace") if r and r.returncode == 0 else None


def mutool_text(pdf):
    r = run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf])
    return r.stdout.decode("utf-8", "replace") if r and r.returncode == 0 else None


def qpdf_ok(pdf):
    r = run(["qpdf", "--check", pdf])
    return r is not None and r.returncode == 0


def page_count(pdf):
    r = run(["pdfinfo", pdf])
    if not r or r.returncode != 0:
        return 0
    m = re.search(rb"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else 0


def frequent_word(text, min_letters):
    words = re.findall(r"[A-Za-z]{%d,}" % min_letters, text)
    counts = collections.Counter(w.lower() for w in words)
    if not counts:
        return None
    word, n = counts.most_common(1)[0]
    return word if n >= 2 else None


def count(text, word):
    return text.lower().count(word)


def ipc(build, calls):
    """The answers of the calls, by id; None when velora-ipc did not end."""
    lines = "".join(json.dumps({"id": k, "cmd": c, "args": a}) + "\n" for k, (c, a) in enumerate(calls))
    try:
        r = subprocess.run([os.path.join(build, "desktop/app/velora-ipc")], input=lines.encode(),
                           capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    answers = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        try:
            a = json.loads(line)
        except ValueError:
            continue
        if "id" in a:
            answers[a["id"]] = a
    return answers


def refusal_of(answers):
    """Why the three calls (open, edit, save) did not all answer, or None."""
    if answers is None:
        return "timeout"
    for k in range(3):
        if "error" in answers.get(k, {"error": "no answer"}):
            return answers.get(k, {}).get("error", "no answer")
    return None


def redact_all(build, pdf, word, out, checked):
    answers = ipc(build, [("open_pdf", {"path": pdf}), ("redact_all_matches", {"query": word}),
                          ("save_pdf_and_wait", {"path": out})])
    refusal = refusal_of(answers)
    if refusal:
        return "refused", refusal
    left = [count(t, word) if t is not None else -1 for t in (text_of(out), mutool_text(out))]
    why = "answer %s, pdftotext reads %d, mutool %d" % (answers[1]["ok"], left[0], left[1])
    if checked and not qpdf_ok(out):
        return "WRONG", "qpdf --check fails; " + why
    return ("ok" if left == [0, 0] else "WRONG"), why


def replace_all(build, pdf, word, out, pages):
    replacement = "X" + word
    answers = ipc(build, [("open_pdf", {"path": pdf}),
                          ("replace_all_text", {"search": word, "replace": replacement}),
                          ("save_pdf_and_wait", {"path": out})])
    refusal = refusal_of(answers)
    if refusal:
        return "refused", refusal
    result = answers[1]["ok"]
    failed = set(result["failed_pages"])
    replaced = nested = 0
    unlisted = []
    marked, twice = replacement, "X" + replacement
    for p in range(1, pages + 1):
        # Counted as written: the replacement's capital X tells a replaced
        # word from one that had an x before it ("pdflatex" + word).
        was = text_of(pdf, p, p) or ""
        t = text_of(out, p, p) or ""
        replaced += t.count(marked) - was.count(marked)
        nested += max(0, t.count(twice) - was.count(twice))
        if t.lower().count(word) > t.count(marked) and p - 1 not in failed:
            unlisted.append(p)
    why = "count %d, pdftotext reads %d replaced, failed_pages %d" % (result["count"], replaced, len(failed))
    if nested or result["count"] != replaced or unlisted:
        return "WRONG", why + (", nested %d" % nested if nested else "") + \
            (", unlisted pages %s" % unlisted[:5] if unlisted else "")
    return ("ok" if not failed else "partial"), why


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, folder = sys.argv[1], sys.argv[2]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else None
    min_letters = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    files = sorted(f for f in os.listdir(folder) if f.endswith(".pdf"))[:limit]
    tally = {"redact": collections.Counter(), "replace": collections.Counter()}
    with tempfile.TemporaryDirectory() as work:
        for name in files:
            pdf = os.path.join(folder, name)
            text = text_of(pdf)
            word = frequent_word(text, min_letters) if text else None
            if not word:
                print("%s\tskipped: no word" % name, flush=True)
                continue
            pages = page_count(pdf)
            checked = qpdf_ok(pdf)
            before = count(text, word)
            verdict, why = redact_all(build, pdf, word, os.path.join(work, "redacted.pdf"), checked)
            tally["redact"][verdict] += 1
            print("%s\tredact\t%s (%d)\t%s\t%s" % (name, word, before, verdict, why), flush=True)
            verdict, why = replace_all(build, pdf, word, os.path.join(work, "replaced.pdf"), pages)
            tally["replace"][verdict] += 1
            print("%s\treplace\t%s (%d)\t%s\t%s" % (name, word, before, verdict, why), flush=True)
    for what, t in tally.items():
        tried = sum(t.values())
        right = t["ok"] + t["partial"]
        print("%-8s tried %d ok %d partial %d refused %d wrong %d: right %.1f %%, all replaced %.1f %%" %
              (what, tried, t["ok"], t["partial"], t["refused"], t["WRONG"],
               100.0 * right / tried if tried else 0, 100.0 * t["ok"] / tried if tried else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
