#!/usr/bin/env bash
# Builds the optimiser's three bench inputs in OUTDIR:
#   merged.pdf      1,000 one-page files merged by qpdf, each with its own
#                   copy of the same embedded font subset (duplicates);
#   scanned.pdf     100 pages of 300 dpi JPEG scans (2550 x 3300), for
#                   downsampling to 150;
#   objects.pdf     200,000 objects, 150,000 of them unreferenced.
# usage: make_optimize_inputs.sh OUTDIR   (needs gs, qpdf, python3)
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every page shows every glyph it uses, so each file's subset is the same.
text_pages() {
  local pages=$1
  echo '%!PS'
  echo '/Times-Roman findfont 14 scalefont setfont'
  for ((p = 1; p <= pages; p++)); do
    echo "72 720 moveto (Page $p of a long report. 0123456789) show"
    for ((l = 0; l < 40; l++)); do
      echo "72 $((690 - l * 15)) moveto (The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN JUGS.) show"
    done
    echo 'showpage'
  done
}

text_pages 1000 > "$work/report.ps"
gs -q -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress -o "$work/report.pdf" "$work/report.ps"
mkdir -p "$work/split"
qpdf --split-pages "$work/report.pdf" "$work/split/page-%d.pdf"
qpdf --empty --pages $(ls "$work"/split/page-*.pdf | sort -V) -- "$out/merged.pdf"

text_pages 100 > "$work/scan.ps"
gs -q -dBATCH -dNOPAUSE -sDEVICE=jpeg -r300 -dJPEGQ=85 -o "$work/scan-%03d.jpg" "$work/scan.ps"

python3 - "$work" "$out" <<'PY'
import glob, sys
work, out = sys.argv[1], sys.argv[2]

def write_pdf(path, objects, root=1):
    parts = [b"%PDF-1.7\n"]
    offsets = []
    size = len(parts[0])
    for number, body in enumerate(objects, 1):
        offsets.append(size)
        chunk = b"%d 0 obj\n" % number + body + b"\nendobj\n"
        parts.append(chunk)
        size += len(chunk)
    xref = [b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)]
    xref += [b"%010d 00000 n \n" % o for o in offsets]
    parts += xref
    parts.append(b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, size))
    with open(path, "wb") as f:
        f.write(b"".join(parts))

def stream(head, data):
    return b"<< " + head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

# Scans: catalog 1, pages 2, then per page: page, content, image.
jpegs = sorted(glob.glob(work + "/scan-*.jpg"))
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = []
for jpeg in jpegs:
    data = open(jpeg, "rb").read()
    page = len(objects) + 1
    kids.append(b"%d 0 R" % page)
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                   b"/Resources << /XObject << /Scan %d 0 R >> >> >>" % (page + 1, page + 2))
    objects.append(stream(b"", b"q 612 0 0 792 0 0 cm /Scan Do Q"))
    objects.append(stream(b"/Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8 /Filter /DCTDecode", data))
objects[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), b" ".join(kids))
write_pdf(out + "/scanned.pdf", objects)

# 200,000 objects: 100 pages, 49,700 referenced small objects, 150,000
# unreferenced dictionaries and streams (left behind by many edits).
objects = [b"<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>", None, None]
kids = []
for p in range(100):
    page = len(objects) + 1
    kids.append(b"%d 0 R" % page)
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                   b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"
                   % (page + 1))
    objects.append(stream(b"", b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % (p + 1)))
objects[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), b" ".join(kids))
referenced = []
while len(objects) < 50_000:
    referenced.append(b"%d 0 R" % (len(objects) + 1))
    objects.append(b"<< /Kept %d /Values [1 2 3] >>" % len(objects))
objects[2] = b"[" + b" ".join(referenced) + b"]"
while len(objects) < 200_000:
    n = len(objects)
    if n % 3:
        objects.append(b"<< /Orphan %d /Next %d 0 R >>" % (n, n + 2))
    else:
        objects.append(stream(b"", b"orphaned content stream %d " % n * 4))
write_pdf(out + "/objects.pdf", objects)
PY
ls -l "$out"
