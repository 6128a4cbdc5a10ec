// Outside readers of the office packages: python-docx reads our DOCX
// (styles, tables, links, runs, sections), xmllint accepts every part, and
// the PPTX's relationships, content types, slides, EMU figures and box
// per piece of a line hold.
#include <gtest/gtest.h>

#include "convert/export_fixtures.h"
#include "convert/docx_layout.h"
#include "convert/pptx_export.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

// Page 1 (average size 14.2): levels 1 and 2 by size, level 3 by boldness, body text with a link
// and italic words, a bulleted list. Page 2 (landscape): a ruled 3 x 3 table.
Document report() {
  TestDoc t;
  const ObjectId first = t.add_page(
      "BT /F2 28 Tf 72 730 Td (Annual report) Tj ET "
      "BT /F1 19 Tf 72 690 Td (Results by region) Tj ET "
      "BT /F2 15 Tf 72 660 Td (Bold summary line) Tj ET "
      "BT /F1 11 Tf 72 640 Td (Sales grew in every region this year.) Tj ET "
      "BT /F1 11 Tf 72 626 Td (See the site for details.) Tj /F3 11 Tf 130 0 Td (italic words) Tj ET "
      "BT /F1 11 Tf 72 600 Td (\\225 First point) Tj ET BT /F1 11 Tf 72 586 Td (\\225 Second point) Tj ET "
      "BT /F1 11 Tf 72 572 Td (\\225 Third point) Tj ET");
  t.add_link(first, {70, 620, 200, 640}, PdfObject::string("https://example.com/report"));
  std::string table = ruled_table({100, 250, 400, 550}, {300, 340, 380, 420});
  table += "BT /F1 11 Tf ";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      table += "1 0 0 1 " + std::to_string(110 + 150 * c) + " " + std::to_string(395 - 40 * r) + " Tm (cell" +
               std::to_string(r) + std::to_string(c) + ") Tj ";
  }
  t.add_page(table + "ET", std::nullopt, 792, 612);
  return std::move(t.doc);
}

constexpr const char* kDocxReport = R"(import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    if p.text: print("P", p.style.name, repr(p.text), [(r.bold, r.italic, r.font.size.pt) for r in p.runs])
for t in d.tables:
    print("T", len(t.rows), len(t.columns), t._tbl.tblPr.xml.count('w:val="single"'), [c.text for c in t.rows[0].cells])
for rel in d.part.rels.values():
    if rel.reltype.endswith("/hyperlink"): print("L", rel.target_ref, rel.is_external)
for s in d.sections:
    print("S", s.page_width.pt, s.page_height.pt, s.orientation)
)";

void expect_parts_well_formed(const Bytes& package, const TempDir& dir) {
  if (!require_program("xmllint")) return;
  for (const ZipPart& p : zip_parts(package)) {
    if (p.name.size() < 4 || (p.name.substr(p.name.size() - 4) != ".xml" && p.name.substr(p.name.size() - 5) != ".rels"))
      continue;
    const auto file = dir.file("part.xml");
    write_file(file, p.data);
    const CommandResult r = run_command("xmllint --noout '" + file.string() + "' 2>&1");
    EXPECT_EQ(r.exit_code, 0) << p.name << "\n" << r.output;
  }
}

TEST(DocxOracle, PythonDocxReadsStylesTablesLinksRunsAndSections) {
  TempDir dir;
  const Bytes docx = convert::to_docx(report(), {});
  expect_parts_well_formed(docx, dir);
  const auto path = dir.file("report.docx");
  write_file(path, std::string(docx.begin(), docx.end()));
  const std::string out = run_python(kDocxReport, path);
  for (const char* line : {"P Heading 1 'Annual report'", "P Heading 2 'Results by region'",
                           "P Heading 3 'Bold summary line'", "P List Paragraph 'First point'",
                           "P List Paragraph 'Third point'", "(None, True, 11.0)]",
                           "T 3 3 6 ['cell00', 'cell01', 'cell02']", "L https://example.com/report True",
                           "S 612.0 792.0 PORTRAIT (0)", "S 792.0 612.0 LANDSCAPE (1)"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

constexpr const char* kPptxReport = R"(import sys, zipfile, posixpath
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
ct = ET.fromstring(z.read("[Content_Types].xml"))
ns = "{http://schemas.openxmlformats.org/package/2006/content-types}"
defaults = {e.get("Extension") for e in ct.iter(ns + "Default")}
overrides = {e.get("PartName") for e in ct.iter(ns + "Override")}
for n in sorted(names):
    if not ("/" + n in overrides or n.rsplit(".", 1)[-1] in defaults): print("NO TYPE", n)
    if n.endswith(".rels"):
        base = posixpath.dirname(posixpath.dirname(n))
        for r in ET.fromstring(z.read(n)):
            target = posixpath.normpath(posixpath.join(base, r.get("Target")))
            if target not in names: print("MISSING", n, r.get("Target"))
p = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
a = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
slides = sorted(n for n in names if n.startswith("ppt/slides/slide"))
print("SLIDES", len(slides))
for n in slides:
    root = ET.fromstring(z.read(n))
    for sp in root.iter(p + "sp"):
        c = sp.find(".//" + p + "cNvPr"); off = sp.find(".//" + a + "off"); ext = sp.find(".//" + a + "ext")
        xfrm = sp.find(".//" + a + "xfrm"); rpr = sp.find(".//" + a + "rPr")
        clr = rpr.find(".//" + a + "srgbClr"); alpha = clr.find(a + "alpha")
        text = "".join(t.text or "" for t in sp.iter(a + "t"))
        print(n, c.get("id"), c.get("name"), off.get("x"), off.get("y"), ext.get("cx"), ext.get("cy"),
              xfrm.get("rot", "0"), rpr.get("sz"), list(rpr.keys()), clr.get("val"),
              alpha.get("val") if alpha is not None else "opaque", repr(text))
pres = ET.fromstring(z.read("ppt/presentation.xml")).find(p + "sldSz")
print("SIZE", pres.get("cx"), pres.get("cy"))
)";

std::string pptx_report(const Document& doc) {
  TempDir dir;
  const Bytes pptx = convert::to_pptx(doc, {});
  expect_parts_well_formed(pptx, dir);
  const auto path = dir.file("deck.pptx");
  write_file(path, std::string(pptx.begin(), pptx.end()));
  const std::string out = run_python(kPptxReport, path);
  EXPECT_EQ(out.find("NO TYPE"), std::string::npos) << out;
  EXPECT_EQ(out.find("MISSING"), std::string::npos) << out;
  return out;
}

// Letter pages on a slide of their own shape, 10 inches tall: one point is
// 9144000 / 792 = 11545.45 EMU either way, and sizes scale with the page.
TEST(PptxExport, PartsRelationshipsAndEmuFigures) {
  TestDoc t;
  t.add_page("BT /F2 10.25 Tf 1 0 0 1 72 700 Tm (Top) Tj /F1 0.005 Tf 1 0 0 1 -20 900 Tm (x) Tj "
             "/F1 12 Tf 1 0 0 1 100 100 Tm (\\351a) Tj ET");
  t.add_page("BT /F1 12 Tf 1 0 0 1 50 50 Tm (<&>\\001) Tj ET");
  const std::string out = pptx_report(t.doc);
  EXPECT_NE(out.find("SLIDES 2"), std::string::npos) << out;
  EXPECT_NE(out.find("SIZE 7065818 9144000"), std::string::npos) << out;
  // Above the page, a tiny font keeps the least size; lines top down.
  EXPECT_NE(out.find("ppt/slides/slide1.xml 2 TextBox 2 -230909 "), std::string::npos) << out;
  // Bold Top (1.833 em at 10.25): x = 72 pt, top 0.9 x 10.25 above the baseline at 700
  // (82.775 pt down),
  // 18.79 pt wide, sz = 10.25 x 11545.45 / 127 = 931.8.
  EXPECT_NE(out.find("ppt/slides/slide1.xml 3 TextBox 3 831272 955675 216918 142009 0 931 "
                     "['lang', 'sz', 'b', 'dirty'] 000000 opaque 'Top'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("TextBox 4 1154545 "), std::string::npos) << out;
  EXPECT_NE(out.find("'\xC3\xA9" "a'"), std::string::npos) << out;
  EXPECT_NE(out.find("ppt/slides/slide2.xml 2 TextBox 2"), std::string::npos) << out;
  EXPECT_NE(out.find("'<&>"), std::string::npos) << out;

  const std::string none = part(convert::to_pptx(Document::create(), {}), "ppt/presentation.xml");
  EXPECT_NE(none.find("<p:sldIdLst>\n  </p:sldIdLst>"), std::string::npos) << none;
}

// A landscape A4 page sets the slide's shape; a portrait page after it is
// scaled to the slide's height and centred. A line of kerned pieces is one
// box, and a light diagonal watermark keeps its grey, opacity and turn.
TEST(PptxExport, SlidesKeepThePagesShapeLinesAndWatermark) {
  TestDoc t;
  PdfObject resources = standard_fonts();
  resources.dict_if()->set("ExtGState",
                           PdfObject::dict({{"GS1", PdfObject::dict({{"ca", PdfObject::real(0.3)}})}}));
  std::string watermark = "/GS1 gs 0.75 g BT /F2 48 Tf 0.7071 0.7071 -0.7071 0.7071 200 150 Tm";
  for (char c : std::string("DRAFT")) watermark += " (" + std::string(1, c) + ") Tj";
  t.add_page("BT /F1 1 Tf 20 0 0 20 72 500 Tm [(T) 80 (race-based) -250 (compilation)] TJ ET q " + watermark + " ET Q",
             std::move(resources), 842, 595);
  t.add_page("BT /F1 12 Tf 1 0 0 1 0 780 Tm (Corner) Tj ET");
  const std::string out = pptx_report(t.doc);
  // 9144000 x 595 / 842 = 6461615.2 EMU tall; 842 pt span the width.
  EXPECT_NE(out.find("SIZE 9144000 6461615"), std::string::npos) << out;
  EXPECT_NE(out.find("'Trace-based compilation'"), std::string::npos) << out;
  EXPECT_EQ(out.find("'T'"), std::string::npos) << out;
  // Turned -45 degrees, that is 315 x 60000; alpha 0.3; 0.75 grey is BF.
  EXPECT_NE(out.find(" 18900000 "), std::string::npos) << out;
  EXPECT_NE(out.find("BFBFBF 30000 'DRAFT'"), std::string::npos) << out;
  // Page 2 at 6461615 / 792 = 8158.60 EMU a point, 612 x that wide, centred:
  // (9144000 - 4993066) / 2 = 2075466 from the left; its top 1.2 pt down.
  EXPECT_NE(out.find("ppt/slides/slide2.xml 2 TextBox 2 2075466 9790 "), std::string::npos) << out;
}

// A score's line: an instrument's name and two time signatures far apart
// on one baseline are a box each at their own place, so that the slide
// does not close them up to one space; words a space apart stay one box.
TEST(PptxExport, PiecesAnEmOrMoreApartKeepTheirPlaces) {
  TestDoc t;
  t.add_page(
      "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Piccolo) Tj 1 0 0 1 200 700 Tm (6) Tj 1 0 0 1 260 700 Tm (9) Tj "
      "1 0 0 1 72 600 Tm (one two three) Tj ET");
  const std::string out = pptx_report(t.doc);
  // 200 and 260 pt at 11545.45 EMU a point.
  EXPECT_NE(out.find("TextBox 3 2309090 "), std::string::npos) << out;
  EXPECT_NE(out.find("TextBox 4 3001818 "), std::string::npos) << out;
  for (const char* text : {"'Piccolo'", "'6'", "'9'", "'one two three'"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  EXPECT_EQ(out.find("TextBox 6 "), std::string::npos) << out;
}

}  // namespace
}  // namespace quira::testing
