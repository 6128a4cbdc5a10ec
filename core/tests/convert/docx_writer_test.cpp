// The DOCX package writer on hand-made block models: parts and their order,
// pictures, page sizes, links, runs and tables, byte for byte where the
// layout is fixed.
#include <gtest/gtest.h>

#include <cmath>

#include "convert/export_fixtures.h"
#include "convert/docx_writer.h"

namespace quira::testing {
namespace {

using docx::BlocksPage;
using docx::build_docx;
using docx::build_runs;
using docx::PageImage;
using docx::Paragraph;
using docx::PositionedShape;
using docx::Run;
using docx::ShapesPage;
using docx::Table;
using docx::TableCell;
using docx::TextFragment;

// Leaves the page's other fields at their defaults, so tests state only the blocks they care
// about.
BlocksPage page_of(std::vector<docx::Block> blocks) {
  BlocksPage page;
  page.blocks = std::move(blocks);
  return page;
}

// Every test run starts as 12-point Arial, which is why the expected XML shows w:sz 24, the size
// in half-points. Tests change single fields on the returned copy.
Run run(std::string text, std::optional<std::string> link = std::nullopt) {
  Run r;
  r.text = std::move(text);
  r.font_name = "Arial";
  r.font_size = 12;
  r.link = std::move(link);
  return r;
}

Paragraph paragraph(std::vector<Run> runs) {
  Paragraph p;
  p.runs = std::move(runs);
  return p;
}

// If the archive lacks the part, this reports a failure and returns an empty string, so a later
// check that some text is absent cannot pass unnoticed.
std::string document_of(const Bytes& docx) { return part(docx, "word/document.xml"); }

// Fixes the smallest package: seven parts in this order, and no content type for PNG when no page
// holds a picture. The page size is written in twentieths of a point, so 612 x 792 becomes 12240 x
// 15840.
TEST(DocxWriter, TextPagesGiveSevenPartsAndNoPngDefault) {
  const Bytes docx = build_docx({page_of({paragraph({run("Hello")})})}, {{612, 792}}, true);
  EXPECT_EQ(part_names(docx),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                      "word/styles.xml", "word/settings.xml", "word/numbering.xml",
                                      "word/document.xml"}));
  EXPECT_EQ(part(docx, "[Content_Types].xml").find("png"), std::string::npos);
  // One page: no section-break paragraph, the size only at the end.
  const std::string doc = document_of(docx);
  EXPECT_EQ(doc.find("<w:pPr>\n      <w:sectPr>"), std::string::npos);
  EXPECT_NE(doc.find("    <w:p>\n      <w:r>\n        <w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" "
                     "w:cs=\"Arial\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr>\n"
                     "        <w:t xml:space=\"preserve\">Hello</w:t>\n      </w:r>\n    </w:p>\n"
                     "      <w:sectPr>\n        <w:pgSz w:w=\"12240\" w:h=\"15840\"/>\n"
                     "        <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
                     "w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>\n"),
            std::string::npos)
      << doc;
}

// Mixes the page kinds so that the picture is neither first nor last. Its part and relationship
// names count from zero, page2.png and rIdImg2, while the drawing's id and visible name count from
// one, giving "Page 3" for the same page.
TEST(DocxWriter, PicturePagesSizesAndOrientation) {
  // Four bytes are enough because the writer stores the picture as given; the size comes from the
  // two numbers beside it, not from the data.
  PageImage image{Bytes{0x89, 'P', 'N', 'G'}, 612, 792};
  const Bytes docx = build_docx({BlocksPage{}, ShapesPage{}, image, BlocksPage{}},
                                {{612, 792}, {792, 612}, {612, 792}, {500, 500}}, true);
  const auto names = part_names(docx);
  // The seven fixed parts and one picture. The check is fatal because names[2] is read next.
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[2], "word/media/page2.png");
  EXPECT_EQ(part(docx, "word/media/page2.png"), std::string("\x89PNG"));
  EXPECT_NE(part(docx, "[Content_Types].xml").find("<Default Extension=\"png\" ContentType=\"image/png\"/>"),
            std::string::npos);
  EXPECT_NE(part(docx, "word/_rels/document.xml.rels").find("Id=\"rIdImg2\""), std::string::npos);
  const std::string doc = document_of(docx);
  EXPECT_NE(doc.find("<wp:docPr id=\"3\" name=\"Page 3\"/>"), std::string::npos);
  EXPECT_NE(doc.find("r:embed=\"rIdImg2\""), std::string::npos);
  // 468/612 of the page: 468 x 605.647... points in EMU, truncated (468 x 12700 lands just under).
  EXPECT_NE(doc.find("<wp:extent cx=\"5943599\" cy=\"7691717\"/>"), std::string::npos) << doc;
  // Only a page wider than it is high is marked as landscape. The square page of 500 points
  // becomes 10000 x 10000 and carries no orientation.
  EXPECT_NE(doc.find("<w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:pgSz w:w=\"10000\" w:h=\"10000\"/>"), std::string::npos);

  // A page narrower than 216 points keeps 72 points of room.
  const std::string narrow = document_of(build_docx({PageImage{Bytes{1}, 100, 792}}, {{100, 792}}, true));
  EXPECT_NE(narrow.find("<wp:extent cx=\"914400\" cy=\"7242048\"/>"), std::string::npos) << narrow;  // scale 72/100
}

// Relationships are made per target, not per run. Eleven separate links take the ids 1 to 11, the
// shared target takes 12, the other one 13, and the mail address 14. The later paragraph that
// links to the shared target again gets no new id.
TEST(DocxWriter, LinkRelationshipsAndGroups) {
  std::vector<docx::Run> runs;
  // Eleven links carry the numbering past 9, which is needed to see the order in which the ids are
  // written.
  for (int i = 1; i <= 11; ++i) runs.push_back(run("l" + std::to_string(i), "https://e.example/" + std::to_string(i)));
  Paragraph grouped = paragraph({run("a", "https://same/"), run("b", "https://same/"), run("c", "https://same/"),
                                 run("d", "https://other/"), run("plain")});
  Table table;
  // The links in this cell and in the shape below must leave no relationship behind; only
  // paragraph runs on the page give rise to one.
  table.column_widths = {2000};
  table.rows = {{TableCell{{run("cell", "https://cell.example/")}}}};
  PositionedShape shape;
  shape.runs = {run("box", "https://box.example/")};
  // Four kinds of target in one paragraph: script, file and network share targets are left out of
  // the relationships, while the mail address is kept.
  Paragraph unsafe = paragraph({run("js", "javascript:alert(1)"), run("file", "file:///etc/passwd"),
                                run("unc", "\\\\server\\share"), run("mail", "mailto:a@b.example")});
  const Bytes docx = build_docx({page_of({paragraph(runs), grouped, paragraph({run("again", "https://same/")}),
                                             table, unsafe}),
                                 ShapesPage{{shape}}},
                                {}, true);
  const std::string rels = part(docx, "word/_rels/document.xml.rels");
  std::vector<std::string> ids;
  // Collects the ids in file order. Adding 4 steps over the characters before the id itself, and
  // the id ends at the next quote. The expected order is that of text, not of numbers, so
  // rIdLink10 stands before rIdLink2.
  for (std::size_t pos = rels.find("Id=\"rIdLink"); pos != std::string::npos; pos = rels.find("Id=\"rIdLink", pos + 1))
    ids.push_back(rels.substr(pos + 4, rels.find('"', pos + 4) - pos - 4));
  EXPECT_EQ(ids, (std::vector<std::string>{"rIdLink1", "rIdLink10", "rIdLink11", "rIdLink12", "rIdLink13",
                                           "rIdLink14", "rIdLink2", "rIdLink3", "rIdLink4", "rIdLink5", "rIdLink6",
                                           "rIdLink7", "rIdLink8", "rIdLink9"}));
  EXPECT_EQ(rels.find("cell.example"), std::string::npos);
  EXPECT_EQ(rels.find("box.example"), std::string::npos);
  EXPECT_EQ(rels.find("javascript"), std::string::npos);
  EXPECT_EQ(rels.find("file:"), std::string::npos);
  EXPECT_EQ(rels.find("server"), std::string::npos);
  EXPECT_NE(rels.find("Target=\"mailto:a@b.example\" TargetMode=\"External\""), std::string::npos);
  const std::string doc = document_of(docx);
  const std::size_t same = doc.find("<w:hyperlink r:id=\"rIdLink12\" w:history=\"1\">");
  ASSERT_NE(same, std::string::npos);
  // Cuts out the first hyperlink element with the shared id. Neighbouring runs with one target
  // must lie together inside it, and the run with another target must not.
  const std::size_t close = doc.find("</w:hyperlink>", same);
  const std::string group = doc.substr(same, close - same);
  for (const char* text : {">a<", ">b<", ">c<"}) EXPECT_NE(group.find(text), std::string::npos) << text;
  EXPECT_EQ(group.find(">d<"), std::string::npos);
  // Searching from the end of the first group also proves that the second hyperlink follows it and
  // is not nested in it.
  EXPECT_NE(doc.find("<w:hyperlink r:id=\"rIdLink13\" w:history=\"1\">", close), std::string::npos);
  EXPECT_NE(doc.find("<w:rStyle w:val=\"Hyperlink\"/>"), std::string::npos);
}

// Compares the run XML byte for byte under different flags, then checks how text fragments are
// merged into runs.
TEST(DocxWriter, RunPropertiesAndMerging) {
  docx::Run bold = run("B");
  bold.bold = true;
  // Twice 11.75 is 23.5 half-points; the expected w:sz of 23 shows that the fraction is cut off,
  // not rounded up.
  bold.font_size = 11.75;
  bold.color = {0x12, 0xAB, 0x00};
  Paragraph heading = paragraph({bold});
  heading.is_heading = true;
  heading.heading_level = 1;
  std::string body;
  emit_run_xml(body, bold, false, true, false);
  EXPECT_EQ(body, "      <w:r>\n        <w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/><w:b/><w:bCs/>"
                  "<w:color w:val=\"12AB00\"/><w:sz w:val=\"23\"/><w:szCs w:val=\"23\"/></w:rPr>\n"
                  "        <w:t xml:space=\"preserve\">B</w:t>\n      </w:r>\n");
  body.clear();
  // The same run with all three flags turned round: the link style and the size remain, while
  // font, bold and colour are no longer written.
  emit_run_xml(body, bold, true, false, true);
  EXPECT_EQ(body, "      <w:r>\n        <w:rPr><w:rStyle w:val=\"Hyperlink\"/><w:sz w:val=\"23\"/><w:szCs w:val=\"23\"/>"
                  "</w:rPr>\n        <w:t xml:space=\"preserve\">B</w:t>\n      </w:r>\n");
  // A regular-weight heading run turns the heading style's bold off.
  body.clear();
  docx::Run regular = run("R");
  emit_run_xml(body, regular, true, false, false);
  EXPECT_NE(body.find("<w:b w:val=\"0\"/><w:bCs w:val=\"0\"/>"), std::string::npos) << body;

  // The single width stands for the whole text, so a fragment ends at x + width. The font is the
  // only other thing a test varies.
  auto frag = [](std::string text, double x, double width, std::string font = "Arial") {
    TextFragment f;
    f.text = std::move(text);
    f.font_name = std::move(font);
    f.x = x;
    f.font_size = 12;
    f.glyph_widths = {width};
    return f;
  };
  // The first fragment ends at 120. The second begins either 10 points later, which must give a
  // space between the words, or exactly there, which must give none. The last one has the same gap
  // but another font.
  const TextFragment a = frag("one", 100, 20), gap = frag("two", 130, 20), touch = frag("two", 120, 20),
                     other = frag("two", 130, 20, "Times New Roman");
  const auto spaced = build_runs({&a, &gap});
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].text, "one two");
  const auto joined = build_runs({&a, &touch});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].text, "onetwo");
  const auto split = build_runs({&a, &other});
  // A change of font prevents merging, yet the gap still counts: the space goes to the end of the
  // first run, not to the start of the second.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].text, "one ");
  EXPECT_EQ(split[1].text, "two");
}

// Embedded faces a reader will not have are set in the common family of
// their kind, so that a line takes about the PDF's width; other names stay.
TEST(DocxWriter, FontFamiliesOfTheirKind) {
  // Pairs the name found in the PDF with the family expected in Word. Weight and style suffixes do
  // not affect the family, so "CMBX12" and "Helvetica-Bold" map like their regular faces. An empty
  // name stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"CMR10", "Times New Roman"},
      {"CMBX12", "Times New Roman"},
      {"TeXGyreTermesX", "Times New Roman"},
      {"NimbusRomNo9L-Regu", "Times New Roman"},
      {"Times-Roman", "Times New Roman"},
      {"LMRoman10-Regular", "Times New Roman"},
      {"CMSS10", "Arial"},
      {"TeXGyreHeros", "Arial"},
      {"Helvetica-Bold", "Arial"},
      {"ArialMT", "Arial"},
      {"CMTT10", "Courier New"},
      {"Inconsolatazi4", "Courier New"},
      {"Courier", "Courier New"},
      {"Calibri", "Calibri"},
      {"Georgia", "Georgia"},
      {"CMSY10x", "CMSY10x"},  // no TeX short name: kept
      {"txsys", "txsys"},
      {"", ""},
  };
  for (const auto& [pdf, word] : cases) EXPECT_EQ(docx::word_font_family(pdf), word) << pdf;
  std::string body;
  docx::Run r = run("x");
  r.font_name = "CMR10";
  // Confirms that the mapping is applied when a run is written, so callers can leave the PDF name
  // in the run.
  emit_run_xml(body, r, false, true, false);
  EXPECT_NE(body.find("<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\""), std::string::npos)
      << body;
}

// Uses uneven input on purpose: more cells than column widths, a cell without runs, a coordinate
// that is not a number and the same shape twice.
TEST(DocxWriter, TablesAndShapes) {
  Table table;
  table.column_widths = {1000, 2000};
  table.bordered = true;
  // Three cells meet two widths, so the third is written with width 0 instead of being dropped.
  // The empty cell still gets a bare w:p, since the format requires a paragraph in every cell.
  table.rows = {{TableCell{{run("x")}}, TableCell{}, TableCell{{run("extra")}}}};
  PositionedShape shape;
  shape.runs = {run("box")};
  shape.left = 10;
  // NaN must come out as 0.00; the last check of this test makes sure that it does not reach the
  // XML as text.
  shape.top = std::nan("");
  // The value lies exactly between two hundredths and is written as 30.12, the even neighbour.
  shape.width = 30.125;
  shape.height = 12;
  shape.rotation = -90;
  const std::string doc = document_of(build_docx({page_of({table}), ShapesPage{{shape, shape}}}, {}, true));
  EXPECT_NE(doc.find("<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>\n          <w:p/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:tcPr><w:tcW w:w=\"0\" w:type=\"dxa\"/></w:tcPr>"), std::string::npos);
  // An empty paragraph follows the table, which keeps it apart from whatever comes next.
  EXPECT_NE(doc.find("    </w:tbl>\n    <w:p/>\n"), std::string::npos);
  EXPECT_NE(doc.find("id=\"_x0000_s1024\" style=\"position:absolute;margin-left:10.00pt;margin-top:0.00pt;"
                     "width:30.12pt;height:12.00pt;z-index:1;rotation:-90.0\""),
            std::string::npos)
      << doc;
  // Shape ids count up from 1024, so two equal shapes still get different ids.
  EXPECT_NE(doc.find("id=\"_x0000_s1025\""), std::string::npos);
  EXPECT_EQ(doc.find("nan"), std::string::npos);
}

}  // namespace
}  // namespace quira::testing
