// Word documents as documents: the reader's element rules as tables of
// cases, the layout's exact positions and sizes read back from the content
// streams, the mended faults and the nesting bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "convert/import_fixtures.h"
#include "convert/docx_typeset.h"
#include "convert/docx_to_pdf.h"
#include "pdf/error.h"

namespace quira::convert::docx {
namespace {

using testing::content_of;
using testing::drawn;
using testing::Drawn;
using testing::TempDir;

// Puts the inner markup between the fixed opening and closing tags as it stands, without escaping
// or checking it. A test can therefore hand the reader any element order, comment or entity, but
// must balance its own tags.
std::string body(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         inner + "</w:body></w:document>";
}
// With an empty ppr the w:pPr element is left out altogether, so the reader also meets paragraphs
// that have no properties element. The runs go in raw, which lets tests pass comments or whole
// text boxes here.
std::string para(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
// The text is not escaped, so entities reach the reader exactly as the test spells them.
// xml:space="preserve" marks leading and trailing blanks as part of the text.
std::string run(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

// The size check is not fatal: with no blocks at(0) throws, and with a table in first place
// std::get throws, so either case ends the test. The reference points into the vector passed in,
// so a caller must name that vector or finish reading within the same expression.
const Para& only_para(const std::vector<Block>& blocks) {
  EXPECT_EQ(blocks.size(), 1u);
  return std::get<Para>(blocks.at(0));
}

// Each case gives one run its properties and checks all three results, so a rule that spills into
// another property shows too. Sizes are in half-points, so 28 reads as 14. Zero, negative,
// non-numeric, infinite and absurdly large values leave the size unset rather than clamped. Only
// the exact spellings count as off: "False" with a capital still means bold. A later "auto" takes
// back an earlier colour.
TEST(DocxReading, RunPropertiesFollowTheElementRules) {
  struct Case {
    std::string name, rpr;
    bool bold;
    // Empty means that the run names no usable size, which is not the same as naming the default
    // one.
    std::optional<double> size;
    std::optional<std::array<double, 3>> color;
  } cases[] = {
      {"b false", "<w:b w:val=\"false\"/>", false, {}, {}},
      {"b 0", "<w:b w:val=\"0\"/>", false, {}, {}},
      {"b False is on", "<w:b w:val=\"False\"/>", true, {}, {}},
      {"b without value", "<w:b/>", true, {}, {}},
      {"sz 28", "<w:sz w:val=\"28\"/>", false, 14, {}},
      {"sz 0", "<w:sz w:val=\"0\"/>", false, {}, {}},
      {"sz -2", "<w:sz w:val=\"-2\"/>", false, {}, {}},
      {"sz x", "<w:sz w:val=\"x\"/>", false, {}, {}},
      {"sz inf", "<w:sz w:val=\"inf\"/>", false, {}, {}},
      {"sz 1e308", "<w:sz w:val=\"1e308\"/>", false, {}, {}},
      {"colour", "<w:color w:val=\"FF0000\"/>", false, {}, std::array<double, 3>{1, 0, 0}},
      {"colour then auto", "<w:color w:val=\"FF0000\"/><w:color w:val=\"auto\"/>", false, {}, {}},
      {"three digits", "<w:color w:val=\"F00\"/>", false, {}, {}},
      {"spaces around =", "<w:sz  w:val = \"24\" />", false, 12, {}},
      {"w:valX is not w:val", "<w:sz w:valX=\"40\" w:val=\"20\"/>", false, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a named variable because p below refers into it.
    const auto blocks = read_document(body(para(run("x", c.rpr))));
    const Para& p = only_para(blocks);
    // Fatal, since the checks that follow index the first run.
    ASSERT_EQ(p.runs.size(), 1u);
    EXPECT_EQ(p.runs[0].bold, c.bold);
    EXPECT_EQ(p.runs[0].size, c.size);
    EXPECT_EQ(p.runs[0].color, c.color);
  }
}

// The style table fixes which ids make a heading: "Heading2" and "Heading 2" both give 2, a
// lower-case "heading2" and level 7 give none, and a title counts as level 0 even in capitals. The
// text table then covers how run content turns into strings.
TEST(DocxReading, StylesTextsAndEntities) {
  struct Style {
    std::string id;
    std::optional<std::uint8_t> heading;
  } styles[] = {{"Heading2", 2}, {"Heading 2", 2}, {"heading2", {}}, {"Heading7", {}}, {"TITLE", 0}};
  for (const auto& s : styles) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(only_para(read_document(body(para(run("x"), "<w:pStyle w:val=\"" + s.id + "\"/>")))).heading, s.heading);
  }
  // The expected texts hold one entry per kept run, so a dropped run shows as a missing entry, not
  // as an empty string. A tab becomes four spaces. References are decoded in a single pass:
  // "&amp;amp;" ends as "&amp;" and is not decoded again. What cannot be decoded stays as written.
  struct Text {
    std::string name, runs;
    std::vector<std::string> texts;
  } texts[] = {
      {"tab-only run", "<w:r><w:tab/></w:r>", {"    "}},
      {"empty t dropped", "<w:r><w:t></w:t></w:r>", {}},
      {"escaped entity decoded once", run("&amp;amp;"), {"&amp;"}},
      {"numeric references", run("&#x41;&#66;"), {"AB"}},
      {"nbsp and surrogates stay", run("&nbsp;&#xD800;"), {"&nbsp;&#xD800;"}},
      {"AT&T", run("AT&T"), {"AT&T"}},
      {"comment holding a paragraph", run("a") + "<!-- <w:p> -->" + run("b"), {"a", "b"}},
      {"CDATA holding >", "<w:r><w:t><![CDATA[a>b]]></w:t></w:r>", {"a>b"}},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> got;
    const auto blocks = read_document(body(para(t.runs)));
    for (const docx::Run& r : only_para(blocks).runs) got.push_back(r.text);
    EXPECT_EQ(got, t.texts);
  }
}

// Covers two structures that the block model cannot nest: a table within a cell, and a text box
// within a run.
TEST(DocxReading, NestedTablesTextBoxesAndAlternateContent) {
  const std::string inner = "<w:tbl><w:tr><w:tc>" + para(run("a")) + "</w:tc><w:tc>" + para(run("b")) +
                            "</w:tc></w:tr><w:tr><w:tc>" + para(run("c")) + "</w:tc><w:tc>" + para(run("d")) +
                            "</w:tc></w:tr></w:tbl>";
  // The outer table has a single cell holding a two by two table. Each inner row becomes one
  // paragraph of that cell, its cells joined by " | ", so the outer cell ends with two paragraphs.
  const auto tables = read_document(body("<w:tbl><w:tr><w:tc>" + inner + "</w:tc></w:tr></w:tbl>"));
  ASSERT_EQ(tables.size(), 1u);
  const Cell& cell = std::get<Table>(tables[0]).rows.at(0).at(0);
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_EQ(cell[0].runs.at(0).text, "a | b");
  EXPECT_EQ(cell[1].runs.at(0).text, "c | d");

  // A text box in a run, carried twice by mc:AlternateContent.
  const std::string box = "<w:txbxContent>" + para(run("boxed")) + "</w:txbxContent>";
  // The box interrupts its host paragraph, so one w:p yields three blocks in reading order. Choice
  // and Fallback hold the same box, and "boxed" must come out once, not twice.
  const auto blocks = read_document(body(
      "<w:p>" + run("before") + "<w:r><mc:AlternateContent><mc:Choice>" + box + "</mc:Choice><mc:Fallback>" + box +
      "</mc:Fallback></mc:AlternateContent></w:r>" + run("after") + "</w:p>"));
  std::vector<std::string> paragraphs;
  for (const auto& b : blocks) {
    // Joining the runs keeps the check on paragraph borders and order, whatever number of runs the
    // reader makes of the text.
    std::string text;
    for (const docx::Run& r : std::get<Para>(b).runs) text += r.text;
    paragraphs.push_back(text);
  }
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"before", "boxed", "after"}));
}

// One call per level would put 100,000 frames on the stack, so this input tells a reader that
// recurses from one that keeps its own bounded state. The innermost text must still arrive, and
// the resulting blocks must also go through the layout.
TEST(DocxReading, DeepTableNestingFlattensWithoutRecursion) {
  const std::size_t depth = 100'000;
  std::string xml;
  xml.reserve(depth * 40);
  for (std::size_t i = 0; i < depth; ++i) xml += "<w:tbl><w:tr><w:tc>";
  xml += para(run("deep"));
  for (std::size_t i = 0; i < depth; ++i) xml += "</w:tc></w:tr></w:tbl>";
  const auto blocks = read_document(body(xml));
  ASSERT_EQ(blocks.size(), 1u);
  // 64 kept levels: the outer 63 hold each the flattened row of the next.
  const Table* table = &std::get<Table>(blocks[0]);
  // Rows of one cell add no " | " when flattened, so the text comes through unchanged.
  EXPECT_EQ(table->rows.at(0).at(0).at(0).runs.at(0).text, "deep");
  const Document doc = layout_blocks(blocks, {});
  EXPECT_EQ(doc.page_count(), 1u);
}

// Runs reader and layout in one step. Without a numbering part the layout gets a default
// NumberingInfo, which is the case where list items fall back to bullets.
Document layout(const std::string& inner, const std::string& numbering = "") {
  NumberingInfo info = numbering.empty() ? NumberingInfo{} : read_numbering(numbering);
  return layout_blocks(read_document(body(inner)), info);
}

// The y values are baselines measured from the bottom of the page, with the text area starting at
// 720. A line takes 1.2 times its size, so 11-point text first sits at 720 - 13.2 = 706.8. An
// empty paragraph still uses its line and the 4.4 points after it, which puts the next baseline at
// 689.2. A title adds 14.4 above its 28.8-point line and 9.6 below.
TEST(DocxLayout, ParagraphSpacingHeadingsAndLineHeights) {
  struct Case {
    std::string name, xml;
    double x, y;
    double size;
  } cases[] = {
      {"first body line", para(run("x")), 72, 706.8, 11},
      {"after an empty paragraph", para("") + para(run("x")), 72, 720 - 13.2 - 4.4 - 13.2, 11},
      {"title", para(run("x"), "<w:pStyle w:val=\"Title\"/>"), 72, 720 - 14.4 - 28.8, 24},
      {"after a title", para(run("t"), "<w:pStyle w:val=\"Title\"/>") + para(run("x")), 72,
       720 - 14.4 - 28.8 - 9.6 - 13.2, 11},
      {"heading 1", para(run("x"), "<w:pStyle w:val=\"Heading1\"/>"), 72, 720 - 12 - 24, 20},
      {"size 30 run", para(run("x", "<w:sz w:val=\"60\"/>")), 72, 720 - 36, 30},
      {"indent 500 stops at 516", para(run("x"), "<w:ind w:left=\"10000\"/>"), 516, 706.8, 11},
      {"huge negative indent stops at 0", para(run("x"), "<w:ind w:left=\"-99999999\"/>"), 0, 706.8, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The paragraph under test comes last in each case, so back() picks its text and skips
    // whatever was set before it.
    const auto texts = drawn(layout(c.xml), 0);
    ASSERT_FALSE(texts.empty());
    EXPECT_NEAR(texts.back().x, c.x, 1e-9);
    EXPECT_NEAR(texts.back().y, c.y, 1e-9);
    EXPECT_EQ(texts.back().size, c.size);
  }
  // The text area is 468 points wide, 612 less two margins of 72. Half of what the word leaves
  // free goes to its left.
  const double w = text_width("centred", content::StandardFont::Helvetica, 11);
  EXPECT_NEAR(drawn(layout(para(run("centred"), "<w:jc w:val=\"center\"/>")), 0).at(0).x, 72 + (468 - w) / 2, 1e-9);
  // An indent of 500: a line 24 wide holds "ab" (12.2) but not "ab abc".
  const auto narrow = drawn(layout(para(run("ab abc"), "<w:ind w:left=\"10000\"/>")), 0);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0].text, "ab");
}

// The num argument picks the w:num instance and level counts from zero. An item naming an instance
// that the numbering part lacks is still valid input here.
std::string list_item(const std::string& text, int num, int level) {
  return para(run(text), fmt::format("<w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr>", level, num));
}

// Both instances, 1 and 2, point to the same abstract definition. That lets a test tell counters
// kept per instance from counters kept per definition.
std::string numbering_part(const std::string& levels) {
  return "<w:numbering><w:abstractNum w:abstractNumId=\"7\">" + levels +
         "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"7\"/></w:num>"
         "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"7\"/></w:num></w:numbering>";
}

// The start value is passed as text because one test needs 4294967295, which a 32-bit int cannot
// hold.
std::string level(int ilvl, const std::string& format, const std::string& text, const std::string& start = "1") {
  return fmt::format("<w:lvl w:ilvl=\"{}\"><w:start w:val=\"{}\"/><w:numFmt w:val=\"{}\"/><w:lvlText w:val=\"{}\"/></w:lvl>",
                     ilvl, start, format, text);
}

// Cuts each drawn string just after its first space, so "5.1. d" gives "5.1. ". A string without a
// space gives an empty marker, because npos + 1 wraps to 0. Only the first page is read, so lists
// passed here must fit on it.
std::vector<std::string> markers(const Document& doc) {
  std::vector<std::string> out;
  for (const Drawn& d : drawn(doc, 0)) out.push_back(d.text.substr(0, d.text.find(' ') + 1));
  return out;
}

// The first list walks through the counter rules. Level 0 starts at 3 and reaches 5, so the
// sub-items read 5.1 and 5.2. The step to 6 resets level 1, and the next sub-item is 6.1. The last
// item uses instance 2 and starts at 3 again, although it shares the definition.
TEST(DocxLayout, ListMarkersCountAsTheDefinitionsSay) {
  const std::string decimal = numbering_part(level(0, "decimal", "%1.", "3") + level(1, "decimal", "%1.%2."));
  EXPECT_EQ(markers(layout(list_item("a", 1, 0) + list_item("b", 1, 0) + list_item("c", 1, 0) + list_item("d", 1, 1) +
                               list_item("e", 1, 1) + list_item("f", 1, 0) + list_item("g", 1, 1) + list_item("h", 2, 0),
                           decimal)),
            (std::vector<std::string>{"3. ", "4. ", "5. ", "5.1. ", "5.2. ", "6. ", "6.1. ", "3. "}));
  std::string four;
  for (int i = 0; i < 4; ++i) four += list_item("x", 1, 0);
  EXPECT_EQ(markers(layout(four, numbering_part(level(0, "upperRoman", "%1)")))).back(), "IV) ");
  std::string many;
  // The 27th item is the first one past "z", where the marker grows to two letters.
  for (int i = 0; i < 27; ++i) many += list_item("x", 1, 0);
  EXPECT_EQ(markers(layout(many, numbering_part(level(0, "lowerLetter", "%1)")))).back(), "aa) ");
  // Saturating counters and decimal past 9,999.
  const std::string top = numbering_part(level(0, "upperRoman", "%1.", "4294967295"));
  EXPECT_EQ(markers(layout(list_item("x", 1, 0) + list_item("y", 1, 0), top)),
            (std::vector<std::string>{"4294967295. ", "4294967295. "}));
  EXPECT_EQ(roman_counter(9999, true), "MMMMMMMMMCMXCIX");
  EXPECT_EQ(roman_counter(10000, false), "10000");
  // No numbering part: bullets, 18 points further in per level.
  const auto bullets = drawn(layout(list_item("a", 5, 0) + list_item("b", 5, 2)), 0);
  ASSERT_EQ(bullets.size(), 2u);
  EXPECT_EQ(bullets[0].x, 90);
  EXPECT_EQ(bullets[1].x, 126);
  // Octal 225 is the bullet in WinAnsiEncoding, compared here in its escaped form from the content
  // stream.
  EXPECT_EQ(bullets[0].text, "\\225 a");
}

// An empty string gives a cell with no paragraph at all, not one with an empty paragraph, so the
// layout also has to give such cells a height.
std::string table(const std::vector<std::vector<std::string>>& rows) {
  std::string xml = "<w:tbl>";
  for (const auto& row : rows) {
    xml += "<w:tr>";
    for (const auto& cell : row) xml += "<w:tc>" + (cell.empty() ? "" : para(run(cell))) + "</w:tc>";
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

// Three columns share 468 points, 156 each, and text starts 4 points inside its cell: 76, 232 and
// 388. That leaves 148 for wrapping. A row is 12 points per line plus 8, hence 20 for one line and
// 68 for five, and a row of empty cells is as high as a row of one line.
TEST(DocxLayout, TablesRuleEqualColumnsAndMoveOrSplitRows) {
  const std::string long_text = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                                "fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo";
  const Document doc = layout(table({{"a", "b", "c"}, {long_text, "", ""}, {"", "", ""}}));
  const auto texts = drawn(doc, 0);
  EXPECT_EQ(texts.at(0).x, 76);
  EXPECT_EQ(texts.at(1).x, 232);
  EXPECT_EQ(texts.at(2).x, 388);
  // Wraps the same text on its own at the cell's inner width, so the row height used in the rules
  // below is tied to a line count that is checked.
  const auto lines = wrap_plain(long_text, content::StandardFont::Helvetica, 10, 148);
  ASSERT_EQ(lines.size(), 5u);  // a 68-point row
  const std::string rules = content_of(doc, 0);
  // Rows at 716 (20 high), 696 (68 high) and 628 (20 high).
  for (const char* rule : {"72.00 716.00 m 540.00 716.00 l S\n", "72.00 696.00 m 540.00 696.00 l S\n",
                           "72.00 628.00 m 540.00 628.00 l S\n", "72.00 608.00 m 540.00 608.00 l S\n",
                           "228.00 696.00 m 228.00 628.00 l S\n"})
    EXPECT_NE(rules.find(rule), std::string::npos) << rule;

  // A table met at y 100 (after 47 body lines): its first row moves to a new page.
  std::string filler;
  // Each filler paragraph takes 13.2 + 4.4 = 17.6 points, so 35 of them use 616 and end at 104.
  // The table begins 4 points lower, at 100. Its row of three lines needs 3 x 12 + 8 = 44 points,
  // but only 28 remain above the margin at 72.
  for (int i = 0; i < 35; ++i) filler += para(run("line"));
  const Document moved = layout(filler + "<w:tbl><w:tr><w:tc>" + para(run("a")) + para(run("b")) + para(run("c")) +
                                "</w:tc></w:tr></w:tbl>");
  ASSERT_EQ(moved.page_count(), 2u);
  // On the new page the top rule lies at 720 itself, without the 4 points that a table at the
  // start of the first page leaves above it.
  EXPECT_NE(content_of(moved, 1).find("0.7 0.7 0.7 RG\n0.5 w\n72.00 720.00 m 540.00 720.00 l S\n"), std::string::npos);

  // A row of 120 lines is cut at line boundaries: every line is drawn.
  std::string tall;
  // 120 lines of 12 points need 1440 points, more than two text areas of 648, so three pages are
  // expected. Numbering the cells makes a line that falls below the margin easy to name in the
  // failure message.
  for (int i = 0; i < 120; ++i) tall += "<w:p><w:r><w:t>cell" + std::to_string(i) + "</w:t></w:r></w:p>";
  const Document split = layout("<w:tbl><w:tr><w:tc>" + tall + "</w:tc></w:tr></w:tbl>");
  std::size_t count = 0;
  for (std::size_t p = 0; p < split.page_count(); ++p) {
    for (const Drawn& d : drawn(split, p)) {
      EXPECT_GE(d.y, 72) << d.text;
      ++count;
    }
  }
  EXPECT_EQ(count, 120u);
  EXPECT_EQ(split.page_count(), 3u);
}

// The break stands inside a run and splits its paragraph. The text after it starts at the first
// baseline of the new page, and the following paragraph stays on that page instead of opening a
// third.
TEST(DocxLayout, APageBreakStartsANewPage) {
  const Document doc = layout(para("<w:r><w:t>before</w:t><w:br w:type=\"page\"/><w:t>after</w:t></w:r>") +
                              para(run("next")));
  ASSERT_EQ(doc.page_count(), 2u);
  EXPECT_EQ(drawn(doc, 0).at(0).text, "before");
  EXPECT_EQ(drawn(doc, 1).at(0).text, "after");
  EXPECT_EQ(drawn(doc, 1).at(0).y, 706.8);
}

TEST(DocxReading, AListStyleLendsItsNumberingToItsParagraphs) {
  const StyleNumberings styles = read_style_numberings(
      "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"ListNumber\"><w:pPr><w:numPr><w:numId w:val=\"5\"/>"
      "</w:numPr></w:pPr></w:style><w:style w:styleId=\"Plain\"/></w:styles>");
  // Only the style that carries a numbering gets an entry; "Plain" leaves no trace in the map.
  ASSERT_EQ(styles.size(), 1u);
  const auto blocks = read_document(
      body(para(run("a"), "<w:pStyle w:val=\"ListNumber\"/>") +
           para(run("b"), "<w:pStyle w:val=\"ListNumber\"/><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"0\"/></w:numPr>") +
           para(run("c"), "<w:pStyle w:val=\"Plain\"/>")),
      styles);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(std::get<Para>(blocks[0]).num_id, 5u);
  EXPECT_EQ(std::get<Para>(blocks[0]).ilvl, 0u);
  EXPECT_EQ(std::get<Para>(blocks[1]).num_id, 0u);  // its own numbering wins
  // No value means that neither the paragraph nor its style names a numbering. That differs from
  // the explicit 0 above, which overrides the one lent by the style.
  EXPECT_EQ(std::get<Para>(blocks[2]).num_id, std::nullopt);
}

// Takes a real package through the whole conversion and reads the PDF back with pdftotext.
// Expected lines cover order, nested list counters that resume at 3 after the sub-items, bullets
// and table rows.
TEST(Docx, TheLibreOfficeReportKeepsItsOrderMarkersAndTable) {
  const char* source = std::getenv("QUIRA_SOURCE_DIR");
  // Fatal, because a path cannot be built from a null pointer.
  ASSERT_NE(source, nullptr) << "QUIRA_SOURCE_DIR must name the source folder";
  const std::string docx =
      testing::read_file(std::filesystem::path(source) / "core/tests/convert/fixtures/report.docx");
  ASSERT_FALSE(docx.empty());
  TempDir dir;
  std::vector<std::string> lines;
  for (std::string line : testing::pdftotext_lines(testing::save_checked(docx_to_pdf(as_bytes(docx)), dir, "r.pdf"))) {
    // pdftotext pads with blanks to mimic the layout. Leading blanks are dropped and each series
    // of blanks shrinks to one, so the expected lines do not depend on column widths.
    std::string squeezed;
    for (char c : line)
      if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
    lines.push_back(squeezed);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Annual report", "This year was good, mostly and red in places.", "Steps",
                                             "1. Plan the work", "2. Do the work", "1. Early part", "2. Late part",
                                             "3. Check it", "\u2022 A loose point", "\u2022 Another one",
                                             "Region Total", "North 1,204", "South 987", "The end."}));
}

// Checks the edges of the package: a body without blocks still gives one page, a ZIP without
// word/document.xml fails with an error naming that part, and a package holding nothing but that
// part converts without styles or numbering.
TEST(Docx, PackagesAndTheirFailures) {
  EXPECT_EQ(layout("").page_count(), 1u);
  const std::string xlsx = testing::python_zip({{"xl/workbook.xml", "<workbook/>"}});
  try {
    docx_to_pdf(as_bytes(xlsx));
    // Reached only when the conversion returns; without it a missing exception would let the test
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const PdfError& e) {
    EXPECT_STREQ(e.what(), "Invalid or corrupted PDF structure: ZIP: file not found: word/document.xml");
  }
  const std::string docx = testing::python_zip({{"word/document.xml", body(para(run("Hello")))}});
  TempDir dir;
  const auto lines = testing::pdftotext_lines(testing::save_checked(docx_to_pdf(as_bytes(docx)), dir, "hello.pdf"));
  EXPECT_EQ(lines, std::vector<std::string>{"Hello"});
}

}  // namespace
}  // namespace quira::convert::docx
