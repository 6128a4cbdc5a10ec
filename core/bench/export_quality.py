#!/usr/bin/python3
"""How well the office exports read: each PDF exported to DOCX, PPTX, XLSX
and CSV by export_file, measured against pdftotext's words and reading
order, and the DOCX and PPTX laid out by LibreOffice.

usage: export_quality.py BUILD_DIR [--formats docx,pptx,xlsx,csv] [--no-office] PDF...
       export_quality.py --make-columns FOLDER   (two- and three-column inputs)

Per file and format it prints one line:
  docx: order (word-sequence similarity to pdftotext, page by page), recall,
        share of paragraphs of five words or more that end mid-sentence,
        table cells narrower than 30 pt holding three words or more,
        LibreOffice's seconds to open and lay it out, its pages against the PDF's
  pptx: recall of LibreOffice's rendering, by words and by characters, slide and
        page aspect ratios
  xlsx, csv: word recall
and the medians of each figure at the end.
"""
import collections
import difflib
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
P = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
OFFICE_TIMEOUT = 120


def words_of(text):
    out = []
    for raw in text.split():
        word = re.sub(r"^\W+|\W+$", "", raw.lower())
        if word:
            out.append(word)
    return out


def characters_of(text):
    # Control characters are what pdftotext makes of a music font's glyphs.
    return [c for c in text.lower() if c.isprintable() and not c.isspace()]


def pdftotext(pdf, *flags):
    r = subprocess.run(["pdftotext", *flags, str(pdf), "-"], capture_output=True, text=True, errors="replace")
    return r.stdout


def pdf_pages(pdf):
    r = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True, errors="replace")
    m = re.search(r"^Pages:\s+(\d+)", r.stdout, re.M)
    size = re.search(r"^Page size:\s+([\d.]+) x ([\d.]+)", r.stdout, re.M)
    return (int(m.group(1)) if m else 0), ((float(size.group(1)), float(size.group(2))) if size else None)


def recall(reference, candidate):
    if not reference:
        return 1.0
    have = collections.Counter(candidate)
    found = 0
    for word, count in collections.Counter(reference).items():
        found += min(count, have[word])
    return found / len(reference)


def similarity(a, b):
    if not a and not b:
        return 1.0
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()


def export(tool, fmt, pdf, out):
    r = subprocess.run([str(tool), "--to", fmt, str(pdf), str(out)], capture_output=True, text=True)
    return r.returncode == 0


def office_convert(path, folder, target):
    """LibreOffice's conversion of path into folder, in a profile of its own; (seconds, output or None)."""
    profile = Path(folder) / "lo-profile"
    start = time.perf_counter()
    try:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", target,
                        "--outdir", str(folder), str(path)], capture_output=True, timeout=OFFICE_TIMEOUT)
    except subprocess.TimeoutExpired:
        return OFFICE_TIMEOUT, None
    seconds = time.perf_counter() - start
    out = Path(folder) / (Path(path).stem + "." + target)
    return seconds, (out if out.exists() else None)


# ---- DOCX ----

def section_properties(block):
    return block.find(f"{W}pPr/{W}sectPr") if block.tag == W + "p" else None


def docx_pages(document):
    """Word lists of the body page by page: a section ends a page unless the one after it goes on continuously."""
    body = list(document.find(W + "body"))
    breaks = [i for i, block in enumerate(body) if section_properties(block) is not None]
    final = document.find(f"{W}body/{W}sectPr")
    following = [section_properties(body[i]) for i in breaks[1:]] + [final]
    ends_page = {i for i, nxt in zip(breaks, following)
                 if nxt is None or nxt.find(f"{W}type[@{W}val='continuous']") is None}
    pages, current = [], []
    for i, block in enumerate(body):
        for p in block.iter(W + "p"):
            current.extend(words_of("".join(t.text or "" for t in p.iter(W + "t"))))
        if i in ends_page:
            pages.append(current)
            current = []
    pages.append(current)
    return pages


def body_paragraphs(document):
    out = []
    for block in document.find(W + "body"):
        if block.tag != W + "p":
            continue
        style = block.find(f"{W}pPr/{W}pStyle")
        if style is not None and style.get(W + "val", "").startswith("Heading"):
            continue
        if block.find(".//" + W + "txbxContent") is not None:
            continue  # a paragraph of text boxes
        text = "".join(t.text or "" for t in block.iter(W + "t"))
        if len(text.split()) >= 5:
            out.append(text.strip())
    return out


def narrow_text_cells(document):
    count = 0
    for cell in document.iter(W + "tc"):
        width = cell.find(f"{W}tcPr/{W}tcW")
        text = "".join(t.text or "" for t in cell.iter(W + "t"))
        if width is not None and int(width.get(W + "w", "0")) < 600 and len(text.split()) >= 3:
            count += 1
    return count


def measure_docx(tool, pdf, folder, office):
    out = Path(folder) / "out.docx"
    if not export(tool, "docx", pdf, out):
        return {"failed": 1}
    document = ET.fromstring(zipfile.ZipFile(out).read("word/document.xml"))
    reference_pages = [words_of(page) for page in pdftotext(pdf).split("\f")]
    ours = docx_pages(document)
    total = sum(len(p) for p in reference_pages) or 1
    order = sum(similarity(reference_pages[i], ours[i] if i < len(ours) else []) * len(reference_pages[i])
                for i in range(len(reference_pages))) / total
    reference = [w for p in reference_pages for w in p]
    paragraphs = body_paragraphs(document)
    mid = sum(1 for p in paragraphs if re.search(r"[a-z,;\-]$", p)) / max(len(paragraphs), 1)
    result = {"order": order, "recall": recall(reference, [w for p in ours for w in p]), "mid_sentence": mid,
              "narrow_cells": narrow_text_cells(document), "xml_mb": len(ET.tostring(document)) / 1e6}
    if office:
        seconds, laid = office_convert(out, folder, "pdf")
        pages, _ = pdf_pages(pdf)
        result["office_s"] = seconds
        result["page_ratio"] = (pdf_pages(laid)[0] / pages) if laid and pages else float("nan")
    return result


# ---- PPTX, XLSX, CSV ----

def measure_pptx(tool, pdf, folder, office):
    out = Path(folder) / "out.pptx"
    if not export(tool, "pptx", pdf, out):
        return {"failed": 1}
    size = ET.fromstring(zipfile.ZipFile(out).read("ppt/presentation.xml")).find(P + "sldSz")
    _, page = pdf_pages(pdf)
    result = {"slide_ratio": int(size.get("cx")) / int(size.get("cy")),
              "page_ratio": (page[0] / page[1]) if page else float("nan")}
    if office:
        seconds, rendered = office_convert(out, folder, "pdf")
        result["office_s"] = seconds
        reference, shown = pdftotext(pdf), (pdftotext(rendered) if rendered else "")
        result["recall"] = recall(words_of(reference), words_of(shown)) if rendered else 0.0
        # Text without word breaks (Japanese, Chinese) splits into words
        # differently on each side; its characters show whether any is lost.
        result["char_recall"] = recall(characters_of(reference), characters_of(shown)) if rendered else 0.0
    return result


def measure_sheet(tool, pdf, folder, fmt):
    out = Path(folder) / f"out.{fmt}"
    if not export(tool, fmt, pdf, out):
        return {"failed": 1}
    if fmt == "csv":
        import csv
        with open(out, newline="", errors="replace") as f:
            text = " ".join(field for row in csv.reader(f) for field in row)
    else:
        import warnings
        import openpyxl
        warnings.simplefilter("ignore")
        book = openpyxl.load_workbook(out, read_only=True)
        text = " ".join(str(v) for sheet in book for row in sheet.iter_rows(values_only=True) for v in row
                        if v is not None)
    return {"recall": recall(words_of(pdftotext(pdf)), words_of(text))}


# ---- inputs with columns ----

SENTENCE_WORDS = ("the system keeps every trace of the running program and compiles the hot paths just in time "
                  "while the interpreter handles cold code and gathers the types it meets on each branch").split()


def sentences(count, seed):
    out = []
    for i in range(count):
        n = 9 + (i * 7 + seed) % 11
        words = [SENTENCE_WORDS[(i * 13 + k * 5 + seed) % len(SENTENCE_WORDS)] for k in range(n)]
        out.append(" ".join(words).capitalize() + ".")
    return out


def make_columns(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    import docx
    from docx.oxml.ns import qn
    from docx.shared import Pt
    for columns in (2, 3):
        d = docx.Document()
        d.add_heading(f"A paper set in {columns} columns", 0)
        cols = d.sections[0]._sectPr.xpath("./w:cols")
        element = cols[0] if cols else d.sections[0]._sectPr.makeelement(qn("w:cols"), {})
        element.set(qn("w:num"), str(columns))
        element.set(qn("w:space"), "360")
        if not cols:
            d.sections[0]._sectPr.append(element)
        for k in range(40):
            p = d.add_paragraph(" ".join(sentences(4, k)))
            p.paragraph_format.first_line_indent = Pt(12)
            p.paragraph_format.space_after = Pt(4)
        source = folder / f"office-{columns}col.docx"
        d.save(source)
        _, made = office_convert(source, folder, "pdf")
        print("made", made)
    for columns in (2, 3):
        # The PostScript program wraps the words itself, by their widths.
        width = (468 - 18 * (columns - 1)) / columns
        ps = ["%!PS", "<< /PageSize [612 792] >> setpagedevice",
              f"/W {width:.2f} def /NC {columns} def /top 710 def /x0 72 def /x 72 def /y top def /col 0 def",
              f"/header {{ /Times-Bold findfont 14 scalefont setfont 72 740 moveto (A report in {columns} columns) "
              "show /Times-Roman findfont 10 scalefont setfont } def",
              "/word { dup stringwidth pop x add x0 W add gt { /y y 11 sub def /x x0 def } if",
              "  y 60 lt { /col col 1 add def col NC ge { showpage header /col 0 def } if",
              "    /x0 72 col W 18 add mul add def /x x0 def /y top def } if",
              "  x y moveto show currentpoint pop ( ) stringwidth pop add /x exch def } def",
              "header"]
        for k, sentence in enumerate(sentences(500, columns)):
            words = sentence.split()
            if k % 6 == 0:
                ps.append("/y y 11 sub def /x x0 12 add def")  # a new paragraph, indented
            ps.append(" ".join(f"({w}) word" for w in words))
        ps.append("showpage")
        source = folder / f"gs-{columns}col.ps"
        source.write_text("\n".join(ps) + "\n")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o",
                        str(folder / f"gs-{columns}col.pdf"), str(source)], check=True)
        print("made", folder / f"gs-{columns}col.pdf")


def main():
    args = sys.argv[1:]
    if args[:1] == ["--make-columns"]:
        make_columns(args[1])
        return
    tool = Path(args.pop(0)) / "core/bench/export_file"
    formats, office = ["docx", "pptx", "xlsx", "csv"], True
    files = []
    while args:
        a = args.pop(0)
        if a == "--formats":
            formats = args.pop(0).split(",")
        elif a == "--no-office":
            office = False
        else:
            files.append(a)
    figures = collections.defaultdict(list)
    for pdf in files:
        with tempfile.TemporaryDirectory() as folder:
            for fmt in formats:
                if fmt == "docx":
                    r = measure_docx(tool, pdf, folder, office)
                elif fmt == "pptx":
                    r = measure_pptx(tool, pdf, folder, office)
                else:
                    r = measure_sheet(tool, pdf, folder, fmt)
                print(f"{fmt} {os.path.basename(pdf)}: " + " ".join(f"{k}={v:.3f}" for k, v in r.items()), flush=True)
                for k, v in r.items():
                    figures[(fmt, k)].append(v)
    for (fmt, k), values in sorted(figures.items()):
        finite = [v for v in values if v == v]
        if finite:
            print(f"median {fmt} {k}: {statistics.median(finite):.3f} (min {min(finite):.3f}, max {max(finite):.3f}, "
                  f"{len(finite)} files)")


if __name__ == "__main__":
    main()
