// Outside readers of the office packages: python-docx reads our DOCX
// (styles, tables, links, runs, sections), xmllint accepts every part, and
// the PPTX's relationships, content types, slides and EMU figures hold.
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
                           "P List Paragraph 'Third point'", "[(None, True, 11.0)]",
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
        rpr = sp.find(".//" + a + "rPr"); t = sp.find(".//" + a + "t")
        print(n, c.get("id"), c.get("name"), off.get("x"), off.get("y"), ext.get("cx"), ext.get("cy"),
              rpr.get("sz"), list(rpr.keys()), repr(t.text))
)";

TEST(PptxExport, PartsRelationshipsAndEmuFigures) {
  TestDoc t;
  t.add_page("BT /F2 10.25 Tf 1 0 0 1 72 792 Tm (Top) Tj /F1 0.005 Tf 1 0 0 1 -20 900 Tm (x) Tj "
             "/F1 12 Tf 1 0 0 1 100 100 Tm (\\351a) Tj ET");
  t.add_page("BT /F1 12 Tf 1 0 0 1 50 50 Tm (<&>\\001) Tj ET");
  TempDir dir;
  const Bytes pptx = convert::to_pptx(t.doc, {});
  expect_parts_well_formed(pptx, dir);
  const auto path = dir.file("deck.pptx");
  write_file(path, std::string(pptx.begin(), pptx.end()));
  const std::string out = run_python(kPptxReport, path);
  EXPECT_EQ(out.find("NO TYPE"), std::string::npos) << out;
  EXPECT_EQ(out.find("MISSING"), std::string::npos) << out;
  EXPECT_NE(out.find("SLIDES 2"), std::string::npos) << out;
  // sx = 9144000 / (612 x 12700) = 1.1765, sy = 6858000 / (792 x 12700) = 0.6818.
  // Helvetica-Bold 10.25 at (72, 792): x = 72 x 12700 x sx = 1075764, y = 0; cx = 3 x 10.25 x 0.5 x 12700 x sx.
  EXPECT_NE(out.find("ppt/slides/slide1.xml 2 TextBox 2 1075764 0 229720 106506 1025 ['lang', 'sz', 'dirty', 'b']"),
            std::string::npos)
      << out;
  // Left of and above the page: clamped to 0; a tiny box is raised to 100 x 100.
  EXPECT_NE(out.find("ppt/slides/slide1.xml 3 TextBox 3 0 0 100 100 0 "), std::string::npos) << out;
  // Two characters, three bytes: sized as three (cx = 3 x 12 x 0.5 x 12700 x sx).
  EXPECT_NE(out.find("TextBox 4 1494117 5992090 268941 124690 1200"), std::string::npos) << out;
  EXPECT_NE(out.find("ppt/slides/slide2.xml 2 TextBox 2"), std::string::npos) << out;
  EXPECT_NE(out.find("'<&>"), std::string::npos) << out;

  const std::string none = part(convert::to_pptx(Document::create(), {}), "ppt/presentation.xml");
  EXPECT_NE(none.find("<p:sldIdLst>\n  </p:sldIdLst>"), std::string::npos) << none;
}

}  // namespace
}  // namespace quira::testing
