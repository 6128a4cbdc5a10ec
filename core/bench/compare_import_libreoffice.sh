#!/bin/sh
# The DOCX and XLSX imports against LibreOffice's own conversion of the
# same files: time (LibreOffice warm, its profile in a temporary folder),
# page counts and the word F1 of the two pdftotext outputs. Not a test;
# needs soffice, python3-docx, python3-openpyxl, poppler-utils and
# velora-ipc of a build folder.
# usage: core/bench/compare_import_libreoffice.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python=${PYTHON:-/usr/bin/python3}
"$python" - "$work" <<'PY'
import sys, docx
from docx.shared import Pt
out = sys.argv[1]
def styled():
    d = docx.Document()
    s = d.styles['Normal']
    s.font.name = 'Arial'
    s.font.size = Pt(11)
    s.paragraph_format.space_after = Pt(4.4)
    s.paragraph_format.line_spacing = 1.075
    for sec in d.sections:
        sec.page_width, sec.page_height = Pt(612), Pt(792)
        sec.left_margin = sec.right_margin = sec.top_margin = sec.bottom_margin = Pt(72)
    return d
words = 'the quick brown fox jumps over a lazy dog while seven tall ships sail past quiet harbours'.split()
def sentence(i, n):
    return ' '.join(words[(i * 7 + k) % len(words)] for k in range(n)).capitalize() + '.'
d = styled()
for i in range(1, 551):
    if i % 30 == 1:
        d.add_heading('Section %d' % (i // 30 + 1), 1)
    d.add_paragraph(sentence(i, 60))
d.save(out + '/fifty.docx')
d = styled()
d.add_heading('Letter', 1)
for i in range(12):
    d.add_paragraph(sentence(i, 40))
d.save(out + '/letter.docx')
d = styled()
d.add_heading('Lists', 1)
for i in range(40):
    d.add_paragraph(sentence(i, 12), style='List Bullet' if i % 2 else 'List Number')
d.save(out + '/lists.docx')
PY
cp "$here/../tests/convert/fixtures/report.docx" "$work/report.docx"

# Spreadsheets: an all-text workbook of short words, a 5000 x 20 sheet of
# numbers and words, and a small one that warms LibreOffice's Calc.
"$python" - "$work" <<'PY'
import sys, openpyxl
out = sys.argv[1]
words = 'the quick brown fox jumps over a lazy dog while seven tall ships sail past quiet harbours'.split()
wb = openpyxl.Workbook()
ws = wb.active
for r in range(300):
    ws.append([words[(r * 5 + c) % len(words)] for c in range(8)])
wb.save(out + '/words.xlsx')
wb = openpyxl.Workbook()
ws = wb.active
for r in range(5000):
    ws.append([r * 20 + c if c % 2 else words[(r + c) % len(words)] for c in range(20)])
wb.save(out + '/grid.xlsx')
wb = openpyxl.Workbook()
wb.active.append(['warm', 1])
wb.save(out + '/warm.xlsx')
PY

for f in letter.docx warm.xlsx; do
  soffice --headless -env:UserInstallation="file://$work/profile" --convert-to pdf --outdir "$work/warm" "$work/$f" >/dev/null 2>&1
done

f1() {
  python3 - "$1" "$2" <<'PY'
import sys, subprocess, collections
def words(p):
    return collections.Counter(subprocess.run(['pdftotext', p, '-'], capture_output=True, text=True).stdout.split())
a, b = words(sys.argv[1]), words(sys.argv[2])
common = sum((a & b).values())
print('%.3f' % (2 * common / max(sum(a.values()) + sum(b.values()), 1)))
PY
}
pages() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
now() { date +%s.%N; }

printf '%-12s %10s %10s %7s %7s %7s %6s\n' file ours_s lo_s ratio pages lo_pages f1
for input in fifty.docx letter.docx lists.docx report.docx words.xlsx grid.xlsx; do
  f=${input%.*}
  t0=$(now)
  printf '{"id":1,"cmd":"convert_file_to_pdf","args":{"inputPath":"%s","outputPath":"%s"}}\n' \
    "$work/$input" "$work/$f-ours.pdf" | "$build/desktop/app/velora-ipc" >/dev/null
  t1=$(now)
  soffice --headless -env:UserInstallation="file://$work/profile" --convert-to pdf --outdir "$work/lo" \
    "$work/$input" >/dev/null 2>&1
  t2=$(now)
  ours=$(echo "$t1 - $t0" | bc -l)
  lo=$(echo "$t2 - $t1" | bc -l)
  printf '%-12s %10.3f %10.3f %7.3f %7s %7s %6s\n' "$f" "$ours" "$lo" "$(echo "$ours / $lo" | bc -l)" \
    "$(pages "$work/$f-ours.pdf")" "$(pages "$work/lo/$f.pdf")" "$(f1 "$work/$f-ours.pdf" "$work/lo/$f.pdf")"
done
