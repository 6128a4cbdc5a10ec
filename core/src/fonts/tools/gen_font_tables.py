#!/usr/bin/env python3
"""Generates the font layer's fixed tables as C++ sources with constant arrays.

The build never runs this: it compiles the committed outputs. Run it only to
regenerate them, after installing these Debian packages (aglfn and
libpdfbox2-java are needed for nothing else):

  aglfn              glyphlist.txt, the Adobe Glyph List
  libpdfbox2-java    the Adobe core 14 AFM files, inside pdfbox2.jar
  python3-fonttools  Macintosh glyph order, CFF standard strings, StandardEncoding, Mac OS Roman
  ghostscript        MacExpertEncoding, and cross-checks of StandardEncoding and WinAnsiEncoding

Usage: python3 gen_font_tables.py [OUTPUT_DIR]   (default: the folder above this script)
Writes encodings_data.cpp, glyph_names_data.cpp and standard14_data.cpp, and
../pdf/pdf_doc_encoding_data.cpp (PDFDocEncoding, which the object layer uses).
"""

import os
import subprocess
import sys
import zipfile

GLYPHLIST = "/usr/share/aglfn/glyphlist.txt"
PDFBOX_JAR = "/usr/share/java/pdfbox2.jar"
AFM_DIR_IN_JAR = "org/apache/pdfbox/resources/afm/"

# The glyph names that get a Unicode value: the Latin text set of the base
# encodings, the Symbol font's names without its bracket extension pieces,
# and some Latin Extended-A letters.
AGL_NAMES = """
Aacute aacute Abreve abreve Acircumflex acircumflex acute Adieresis adieresis AE ae afii00208
Agrave agrave aleph Alpha alpha Amacron amacron ampersand angle Aogonek aogonek apple
approxequal Aring aring arrowboth arrowdblboth arrowdbldown arrowdblleft arrowdblright
arrowdblup arrowdown arrowleft arrowright arrowup arrowupdn asciicircum asciitilde asterisk
asteriskmath at Atilde atilde backslash bar Beta beta braceleft braceright bracketleft
bracketright breve brokenbar bullet Cacute cacute caron carriagereturn Ccaron ccaron Ccedilla
ccedilla cedilla cent Chi chi circlemultiply circleplus circumflex club colon comma congruent
copyright copyrightsans copyrightserif currency dagger daggerdbl Dcaron dcaron degree Delta
delta diamond dieresis divide divisionslash dollar dotaccent dotlessi dotmath Eacute eacute
Ecaron ecaron Ecircumflex ecircumflex Edieresis edieresis Egrave egrave eight element ellipsis
Emacron emacron emdash emptyset endash Eogonek eogonek Epsilon epsilon equal equivalence Eta eta
Eth eth Euro exclam exclamdown existential ff ffi ffl fi five fl florin four fraction Gamma
gamma Gbreve gbreve germandbls gradient grave greater greaterequal guillemotleft guillemotright
guilsinglleft guilsinglright heart horizontalbar hungarumlaut hyphen hyphenminus Iacute iacute
Icircumflex icircumflex Idieresis idieresis Ifraktur Igrave igrave Imacron imacron infinity
integral intersection Iota iota Kappa kappa Lacute lacute Lambda lambda Lcaron lcaron less
lessequal logicaland logicalnot logicalor lozenge Lslash lslash macron micro middot minus minute
Mu mu mu1 multiply Nacute nacute nbspace Ncaron ncaron nine notelement notequal notsubset Ntilde
ntilde Nu nu numbersign Oacute oacute Ocircumflex ocircumflex Odieresis odieresis OE oe ogonek
Ograve ograve Ohungarumlaut ohungarumlaut Omacron omacron Omega omega omega1 Omicron omicron one
onedotenleader onehalf onequarter onesuperior ordfeminine ordmasculine Oslash oslash Otilde
otilde overscore paragraph parenleft parenright partialdiff percent period periodcentered
perpendicular perthousand Phi phi phi1 Pi pi plus plusminus prime primedbl product propersubset
propersuperset proportional Psi psi question questiondown quotedbl quotedblbase quotedblleft
quotedblright quoteleft quoteright quotesinglbase quotesingle Racute racute radical Rcaron
rcaron reflexsubset reflexsuperset registered registersans registerserif Rfraktur Rho rho ring
Sacute sacute Scaron scaron Scedilla scedilla second section semicolon seven sfthyphen Sigma
sigma sigma1 similar six slash space spade sterling suchthat summation Tau tau Tcaron tcaron
therefore Theta theta theta1 Thorn thorn three threequarters threesuperior tilde trademark
trademarksans trademarkserif two twodotenleader twosuperior Uacute uacute Ucircumflex
ucircumflex Udieresis udieresis Ugrave ugrave Uhungarumlaut uhungarumlaut Umacron umacron
underscore union universal Uogonek uogonek Upsilon upsilon Upsilon1 Uring uring weierstrass Xi
xi Yacute yacute Ydieresis ydieresis yen Zacute zacute Zcaron zcaron Zdotaccent zdotaccent zero
Zeta zeta
""".split()

# Values that differ from the glyph list, or names it lacks: text extraction
# wants the plain character, not the math or private-use variant.
AGL_OVERRIDES = {
    "Delta": 0x0394, "Omega": 0x03A9, "nbspace": 0x0020, "sfthyphen": 0x002D,
    "hyphenminus": 0x002D, "micro": 0x00B5, "prime": 0x2032, "primedbl": 0x2033,
    "dotmath": 0x00B7, "divisionslash": 0x2044,
    "copyrightsans": 0x00A9, "copyrightserif": 0x00A9,
    "registersans": 0x00AE, "registerserif": 0x00AE,
    "trademarksans": 0x2122, "trademarkserif": 0x2122,
}

# Codes of Mac OS Roman that the PDF MacRomanEncoding table leaves empty.
MAC_ROMAN_EXTRA = {
    0xAD: "notequal", 0xB0: "infinity", 0xB2: "lessequal", 0xB3: "greaterequal",
    0xB6: "partialdiff", 0xB7: "summation", 0xB8: "product", 0xB9: "pi", 0xBA: "integral",
    0xBD: "Omega", 0xC3: "radical", 0xC5: "approxequal", 0xC6: "Delta", 0xD7: "lozenge",
    0xF0: "apple",
}

# PDFDocEncoding where it departs from ISO Latin-1, as glyph names.
PDF_DOC_NAMES = {
    0x18: "breve", 0x19: "caron", 0x1A: "circumflex", 0x1B: "dotaccent", 0x1C: "hungarumlaut",
    0x1D: "ogonek", 0x1E: "ring", 0x1F: "tilde",
    0x80: "bullet", 0x81: "dagger", 0x82: "daggerdbl", 0x83: "ellipsis", 0x84: "emdash",
    0x85: "endash", 0x86: "florin", 0x87: "fraction", 0x88: "guilsinglleft",
    0x89: "guilsinglright", 0x8A: "minus", 0x8B: "perthousand", 0x8C: "quotedblbase",
    0x8D: "quotedblleft", 0x8E: "quotedblright", 0x8F: "quoteleft", 0x90: "quoteright",
    0x91: "quotesinglbase", 0x92: "trademark", 0x93: "fi", 0x94: "fl", 0x95: "Lslash",
    0x96: "OE", 0x97: "Scaron", 0x98: "Ydieresis", 0x99: "Zcaron", 0x9A: "dotlessi",
    0x9B: "lslash", 0x9C: "oe", 0x9D: "scaron", 0x9E: "zcaron", 0xA0: "Euro",
}

STANDARD_FONTS = [
    # font name, static, width array, missing width, fixed ascender/descender/cap height
    ("Helvetica", "HELVETICA", "HELVETICA_W", 556, None),
    ("Helvetica-Bold", "HELVETICA_BOLD", "HELVETICA_BOLD_W", 556, None),
    ("Helvetica-Oblique", "HELVETICA_OBLIQUE", "HELVETICA_W", 556, None),
    ("Helvetica-BoldOblique", "HELVETICA_BOLD_OBLIQUE", "HELVETICA_BOLD_W", 556, None),
    ("Times-Roman", "TIMES_ROMAN", "TIMES_ROMAN_W", 500, None),
    ("Times-Bold", "TIMES_BOLD", "TIMES_BOLD_W", 500, None),
    ("Times-Italic", "TIMES_ITALIC", "TIMES_ITALIC_W", 500, None),
    ("Times-BoldItalic", "TIMES_BOLD_ITALIC", "TIMES_BOLD_ITALIC_W", 500, None),
    ("Courier", "COURIER", "COURIER_W", 600, None),
    ("Courier-Bold", "COURIER_BOLD", "COURIER_W", 600, None),
    ("Courier-Oblique", "COURIER_OBLIQUE", "COURIER_W", 600, None),
    ("Courier-BoldOblique", "COURIER_BOLD_OBLIQUE", "COURIER_W", 600, None),
    # The symbolic AFM files give no ascender, descender or cap height.
    ("Symbol", "SYMBOL", "SYMBOL_W", 500, (800, -200, 700)),
    ("ZapfDingbats", "ZAPF_DINGBATS", "ZAPF_W", 500, (800, -200, 700)),
]


def fail(message):
    sys.exit("gen_font_tables: " + message)


def check(condition, message):
    if not condition:
        fail(message)


def read_glyphlist():
    table = {}
    with open(GLYPHLIST, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, codes = line.strip().split(";")
            table[name] = [int(c, 16) for c in codes.split()]
    return table


def read_afm(font):
    with zipfile.ZipFile(PDFBOX_JAR) as jar:
        text = jar.read(AFM_DIR_IN_JAR + font + ".afm").decode("latin-1")
    header, chars = {}, []
    for line in text.splitlines():
        if line.startswith("C "):
            fields = dict(f.strip().split(" ", 1) for f in line.split(";") if f.strip())
            chars.append((int(fields["C"]), int(fields["WX"]), fields["N"]))
        elif line.startswith("KP") or line.startswith("StartKern"):
            break
        elif " " in line:
            key, value = line.split(" ", 1)
            header[key] = value.strip()
    return header, chars


def gs_encoding(name):
    program = "/%s findencoding { =only ( ) print } forall () = quit" % name
    out = subprocess.run(["gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-c", program],
                         check=True, capture_output=True, text=True).stdout.split()
    check(len(out) == 256, "ghostscript gave %d entries for %s" % (len(out), name))
    return ["" if n == ".notdef" else n for n in out]


def named(table):
    return sum(1 for n in table if n)


def build_encodings(glyphlist):
    from fontTools.encodings.MacRoman import MacRoman
    from fontTools.encodings.StandardEncoding import StandardEncoding

    standard = ["" if n == ".notdef" else n for n in StandardEncoding]
    check(standard == gs_encoding("StandardEncoding"), "StandardEncoding sources disagree")
    check(standard[0x27] == "quoteright" and standard[0x60] == "quoteleft", "StandardEncoding quotes")

    # WinAnsi: Windows code page 1252 spelt with the Adobe Latin glyph names,
    # checked against ghostscript's table minus its /bullet fillers.
    _, times = read_afm("Times-Roman")
    latin_names = {n for _, _, n in times}
    by_code_point = {}
    for name in latin_names:
        for cp in glyphlist.get(name, []):
            by_code_point.setdefault(cp, set()).add(name)
    win = [""] * 256
    for code in list(range(0x20, 0x7F)) + list(range(0x80, 0x100)):
        try:
            ch = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        if code == 0xA0:
            win[code] = "space"
        elif code == 0xAD:
            win[code] = "hyphen"
        else:
            names = by_code_point.get(ord(ch), set())
            check(len(names) == 1, "no single Latin name for code %02X: %s" % (code, names))
            win[code] = names.pop()
    gs_win = gs_encoding("WinAnsiEncoding")
    for code in range(256):
        if win[code] or gs_win[code] != "bullet":
            check(win[code] == gs_win[code], "WinAnsi sources disagree at %02X: %s %s" %
                  (code, win[code], gs_win[code]))
    check(win[0x27] == "quotesingle" and win[0x60] == "grave" and win[0x80] == "Euro", "WinAnsi")

    # MacRoman: Mac OS Roman (the currency-sign edition) with a plain space at
    # 0xCA; ASCII as in WinAnsi.
    mac = [""] * 256
    for code in range(0x20, 0x7F):
        mac[code] = win[code]
    for code in range(0x80, 0x100):
        mac[code] = MacRoman[code]
    mac[0xCA] = "space"
    check(mac[0xDB] == "currency", "MacRoman 0xDB")
    gs_mac = gs_encoding("MacRomanEncoding")
    for code in range(256):
        if code in MAC_ROMAN_EXTRA:
            check(gs_mac[code] == "" and mac[code] == MAC_ROMAN_EXTRA[code],
                  "MacRoman extra code %02X" % code)
        else:
            check(mac[code] == gs_mac[code], "MacRoman sources disagree at %02X: %s %s" %
                  (code, mac[code], gs_mac[code]))

    expert = gs_encoding("MacExpertEncoding")

    _, symbol_chars = read_afm("Symbol")
    symbol = [""] * 256
    for code, _, name in symbol_chars:
        if 0x20 <= code <= 0x7E or 0xA1 <= code <= 0xFE:
            symbol[code] = name
    _, zapf_chars = read_afm("ZapfDingbats")
    zapf = [""] * 256
    for code, _, name in zapf_chars:
        if 0x20 <= code <= 0x7E or 0xA1 <= code <= 0xFE:
            zapf[code] = name
    check(symbol[0x20] == "space" and symbol[0xF0] == "" and symbol[0xA0] == "", "Symbol")
    check(zapf[0xF0] == "" and all(not zapf[c] for c in range(0x80, 0x8E)), "ZapfDingbats")

    tables = {
        "STANDARD_ENCODING": standard, "WIN_ANSI_ENCODING": win, "MAC_ROMAN_ENCODING": mac,
        "MAC_EXPERT_ENCODING": expert, "SYMBOL_ENCODING": symbol, "ZAPF_DINGBATS_ENCODING": zapf,
    }
    counts = {"STANDARD_ENCODING": 149, "WIN_ANSI_ENCODING": 218, "MAC_ROMAN_ENCODING": 223,
              "MAC_EXPERT_ENCODING": 165, "SYMBOL_ENCODING": 188, "ZAPF_DINGBATS_ENCODING": 188}
    for name, table in tables.items():
        check(named(table) == counts[name], "%s has %d names" % (name, named(table)))
    return tables


def build_agl(glyphlist, tables):
    check(len(AGL_NAMES) == 369 and len(set(AGL_NAMES)) == 369, "glyph-name list")
    entries = {}
    for name in AGL_NAMES:
        check(2 <= len(name) <= 14, "name length: " + name)
        if name in AGL_OVERRIDES:
            entries[name] = AGL_OVERRIDES[name]
            continue
        codes = glyphlist.get(name)
        check(codes is not None and len(codes) == 1, "glyph list lacks a single value for " + name)
        entries[name] = codes[0]
    missing = sorted(n for n in AGL_NAMES if n not in glyphlist)
    check(missing == sorted(["hyphenminus", "micro", "prime", "primedbl"]), "missing: %s" % missing)
    for table in ("STANDARD_ENCODING", "WIN_ANSI_ENCODING", "MAC_ROMAN_ENCODING"):
        for n in tables[table]:
            check(len(n) <= 1 or n in entries, "%s name %s not covered" % (table, n))
    uncovered = {n for n in tables["SYMBOL_ENCODING"] if len(n) > 1 and n not in entries}
    check(len(uncovered) == 27 and {"angleleft", "angleright"} <= uncovered, "Symbol coverage")
    return sorted(entries.items(), key=lambda e: e[0].encode("ascii"))


def build_pdf_doc(glyphlist):
    table = list(range(256))
    for code, name in PDF_DOC_NAMES.items():
        (table[code],) = glyphlist[name]
    return table


def cpp_string(s):
    check(all(0x20 < ord(c) < 0x7F and c not in '"\\' for c in s), "odd glyph name " + s)
    return '"%s"' % s


def name_rows(names, per_line):
    rows = []
    for start in range(0, len(names), per_line):
        cells = ", ".join(cpp_string(n) for n in names[start:start + per_line])
        rows.append("    /* %3d */ %s," % (start, cells))
    return "\n".join(rows)


def encoding_rows(table):
    rows = []
    for start in range(0, 256, 8):
        cells = ", ".join('"%s"' % n for n in table[start:start + 8])
        rows.append("    /* 0x%02X */ %s," % (start, cells))
    return "\n".join(rows)


HEADER = "// Generated by tools/gen_font_tables.py; do not edit. %s\n"


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    print("wrote", path)


def write_encodings(out_dir, tables, agl):
    parts = [HEADER % "Sources: ISO 32000 base encodings, the\n"
             "// Adobe Glyph List (aglfn), the core 14 AFM files, Mac OS Roman.",
             '#include "fonts/encodings.h"\n#include "fonts/encodings_data.h"\n\n'
             "namespace quira::encodings {\n"]
    for name, table in tables.items():
        parts.append("\nconst BaseEncoding %s = {{\n%s\n}};\n" % (name, encoding_rows(table)))
    parts.append("\n}  // namespace quira::encodings\n\nnamespace quira::encodings::detail {\n")
    lines = ["    {%s, 0x%04X}," % (cpp_string(n), cp) for n, cp in agl]
    parts.append("\nconst std::array<AglEntry, %d> AGL_TABLE = {{\n%s\n}};\n" % (len(agl), "\n".join(lines)))
    parts.append("\n}  // namespace quira::encodings::detail\n")
    write(os.path.join(out_dir, "encodings_data.cpp"), "".join(parts))


# PDFDocEncoding belongs to the object layer (text strings), below the fonts.
def write_pdf_doc(out_dir, pdf_doc):
    rows = []
    for start in range(0, 256, 8):
        cells = ", ".join("0x%04X" % v for v in pdf_doc[start:start + 8])
        rows.append("    /* 0x%02X */ %s," % (start, cells))
    text = ("// Generated by fonts/tools/gen_font_tables.py; do not edit. Source: the Adobe Glyph List (aglfn).\n" +
            '#include "pdf/pdf_doc_encoding.h"\n\nnamespace quira::encodings {\n\n'
            "const std::array<char16_t, 256> PDF_DOC_ENCODING = {{\n%s\n}};\n\n"
            "}  // namespace quira::encodings\n") % "\n".join(rows)
    write(os.path.join(out_dir, "..", "pdf", "pdf_doc_encoding_data.cpp"), text)


def write_glyph_names(out_dir):
    from fontTools.cffLib import cffStandardStrings
    from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder

    mac, cff = list(standardGlyphOrder), list(cffStandardStrings)
    check(len(mac) == 258 and mac[:4] == [".notdef", ".null", "nonmarkingreturn", "space"]
          and mac[257] == "dcroat", "Macintosh glyph order")
    check(len(cff) == 391 and cff[0] == ".notdef" and cff[390] == "Semibold", "CFF strings")
    text = (HEADER % "Source: python3-fonttools." +
            '#include "fonts/glyph_names.h"\n\nnamespace quira::fonts {\n\n'
            "const std::array<std::string_view, 258> MAC_GLYPH_NAMES = {{\n%s\n}};\n\n"
            "const std::array<std::string_view, 391> CFF_STANDARD_STRINGS = {{\n%s\n}};\n\n"
            "}  // namespace quira::fonts\n") % (name_rows(mac, 6), name_rows(cff, 6))
    write(os.path.join(out_dir, "glyph_names_data.cpp"), text)


def write_standard14(out_dir, tables):
    arrays, fonts = {}, []
    for font, static, array, missing, fixed_vertical in STANDARD_FONTS:
        header, chars = read_afm(font)
        if fixed_vertical is None:
            by_name = {n: w for _, w, n in chars}
            widths = [by_name[tables["WIN_ANSI_ENCODING"][c]] for c in range(32, 127)]
            vertical = (int(header["Ascender"]), int(header["Descender"]), int(header["CapHeight"]))
        else:
            # Every code of the font's own encoding: /Differences names of
            # these fonts are measured at their built-in codes.
            by_code = {c: w for c, w, _ in chars}
            widths = [by_code.get(c, missing) for c in range(32, 256)]
            vertical = fixed_vertical
        check(arrays.setdefault(array, widths) == widths, "%s differs from %s" % (font, array))
        bbox = [int(v) for v in header["FontBBox"].split()]
        fixed = header["IsFixedPitch"] == "true"
        check(fixed == font.startswith("Courier"), "fixed pitch of " + font)
        fonts.append((font, static, array, bbox, missing, vertical, fixed))

    parts = [HEADER % "Source: the Adobe core 14 AFM files\n"
             "// (shipped in libpdfbox2-java). Codes 32 to 126 of WinAnsiEncoding for the text faces,\n"
             "// 32 to 255 of their own encodings for Symbol and ZapfDingbats.",
             '#include "fonts/standard14.h"\n\nnamespace quira::fonts {\n\nnamespace {\n']
    for array, widths in arrays.items():
        rows = []
        for start in range(0, len(widths), 16):
            rows.append("    /* %3d */ %s," % (32 + start, ", ".join(str(w) for w in widths[start:start + 16])))
        parts.append("\nconstexpr std::array<std::uint16_t, %d> %s = {{\n%s\n}};\n" %
                     (len(widths), array, "\n".join(rows)))
    parts.append("\n}  // namespace\n\n")
    for font, static, array, bbox, missing, (asc, desc, cap), fixed in fonts:
        parts.append("const FontMetrics %s{%s, {%d, %d, %d, %d}, %d, %d, %d, %d, %s};\n" %
                     (static, array, *bbox, missing, asc, desc, cap, "true" if fixed else "false"))
    parts.append("\nconst std::array<std::pair<std::string_view, const FontMetrics*>, 14> STANDARD_14 = {{\n")
    for font, static, *_ in fonts:
        parts.append('    {"%s", &%s},\n' % (font, static))
    parts.append("}};\n\n}  // namespace quira::fonts\n")
    write(os.path.join(out_dir, "standard14_data.cpp"), "".join(parts))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for path in (GLYPHLIST, PDFBOX_JAR):
        check(os.path.exists(path), path + " is missing; install aglfn and libpdfbox2-java")
    glyphlist = read_glyphlist()
    tables = build_encodings(glyphlist)
    agl = build_agl(glyphlist, tables)
    write_encodings(out_dir, tables, agl)
    write_pdf_doc(out_dir, build_pdf_doc(glyphlist))
    write_glyph_names(out_dir)
    write_standard14(out_dir, tables)


if __name__ == "__main__":
    main()
