// The DOCX layout analysis on pages made by our writer: pictures, text
// boxes, collisions, headings, list markers, alignment, and tables from
// aligned text and from ruling lines.
#include <gtest/gtest.h>

#include "convert/export_fixtures.h"
#include "convert/docx_layout.h"
#include "convert/standard_text.h"

namespace quira::testing {
namespace {

using docx::Block;
using docx::BlocksPage;
using docx::convert_to_docx;
using docx::detect_list_marker;
using docx::DocxExportOptions;
using docx::DocxLayout;
using docx::layout_document;
using docx::PageImage;
using docx::PageSize;
using docx::Paragraph;
using docx::PositionedShape;
using docx::Run;
using docx::ShapesPage;
using docx::Table;

DocxLayout layout_of(const std::string& content, DocxExportOptions options = {}) {
  TestDoc t;
  t.add_page(content);
  return layout_document(t.doc, options);
}

// Copies, so that a layout made in the same expression may go.
BlocksPage blocks_of(const DocxLayout& layout) {
  const auto* page = std::get_if<BlocksPage>(&layout.pages.at(0));
  EXPECT_NE(page, nullptr);
  return page ? *page : BlocksPage{};
}

std::vector<Paragraph> paragraphs(const BlocksPage& page) {
  std::vector<Paragraph> out;
  for (const Block& b : page.blocks) {
    if (const auto* p = std::get_if<Paragraph>(&b)) out.push_back(*p);
  }
  return out;
}

std::string text_of(const std::vector<docx::Run>& runs) {
  std::string out;
  for (const Run& r : runs) out += r.text;
  return out;
}

std::uint32_t png_width(const Bytes& png) {
  return static_cast<std::uint32_t>(png.at(16)) << 24 | png.at(17) << 16 | png.at(18) << 8 | png.at(19);
}

std::string all_text(const BlocksPage& page) {
  std::string out;
  for (const Block& b : page.blocks) {
    if (const auto* p = std::get_if<Paragraph>(&b)) out += text_of(p->runs) + "|";
    if (const auto* t = std::get_if<Table>(&b)) {
      for (const auto& row : t->rows) {
        for (const auto& cell : row) out += "[" + text_of(cell.runs) + "]";
      }
      out += "|";
    }
  }
  return out;
}

// One line shown the word processors' way: 1 Tf, the size in Tm.
std::string scaled_line(double x, double y, const std::string& text, double size = 10) {
  const std::string s = std::to_string(size);
  return "BT /F1 1 Tf " + s + " 0 0 " + s + " " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text +
         ") Tj ET ";
}

// A title across the page over two columns of eight lines each; the right
// column's baselines stand a point above the left one's.
TEST(DocxLayout, TwoColumnsAreReadColumnByColumnIntoParagraphs) {
  std::string content = scaled_line(200, 740, "A Title Across Both Columns", 16);
  for (int line = 0; line < 8; ++line) {
    content += scaled_line(72, 700 - 12 * line,
                           "left words of line " + std::to_string(line) + " run on here" + (line == 7 ? "." : ""));
    content += scaled_line(320, 701 - 12 * line, "Right words of line " + std::to_string(line) + " go on too");
  }
  const DocxLayout layout = layout_of(content);
  const BlocksPage page = blocks_of(layout);
  std::string left = "left words of line 0 run on here", right = "Right words of line 0 go on too";
  for (int line = 1; line < 8; ++line) {
    left += " left words of line " + std::to_string(line) + " run on here";
    right += " Right words of line " + std::to_string(line) + " go on too";
  }
  left += ".";
  EXPECT_EQ(all_text(page), "A Title Across Both Columns|" + left + "|" + right + "|");
  for (const Block& b : page.blocks) EXPECT_FALSE(std::holds_alternative<Table>(b));
  // The title in one column, then a section of two.
  ASSERT_EQ(page.sections.size(), 2u);
  EXPECT_EQ(page.sections[0].columns, 1u);
  EXPECT_EQ(page.sections[1].first_block, 1u);
  EXPECT_EQ(page.sections[1].columns, 2u);
  const std::string document = part(convert_to_docx([&] {
    TestDoc t;
    t.add_page(content);
    return std::move(t.doc);
  }(), {}), "word/document.xml");
  EXPECT_NE(document.find("<w:cols w:space=\"720\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<w:type w:val=\"continuous\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<w:cols w:num=\"2\" w:space=\""), std::string::npos) << document;
  // Lines 12 apart keep that pitch.
  EXPECT_NE(document.find("w:line=\"240\" w:lineRule=\"exact\""), std::string::npos) << document;
  ASSERT_TRUE(page.margins);
  EXPECT_NEAR(page.margins->left, 72, 1e-6);
  EXPECT_NEAR(page.margins->top, 792 - 740 - 16, 1e-6);
}

TEST(DocxLayout, LinesJoinIntoParagraphsBrokenByIndentsMarkersAndSpace) {
  const std::string content =
      scaled_line(72, 740, "Heading Of The Section", 20) +
      scaled_line(90, 700, "First paragraph starts indented") + scaled_line(72, 688, "and carries on at the") +
      scaled_line(72, 676, "left edge of the block.") + scaled_line(90, 664, "Second paragraph has") +
      scaled_line(72, 652, "two lines") + scaled_line(72, 620, "After a wider gap a third") +
      scaled_line(72, 608, "- a list item that wraps") + scaled_line(84, 596, "onto a hanging line") +
      scaled_line(72, 584, "Short line ends here.") + scaled_line(72, 572, "A new one follows it");
  const auto ps = paragraphs(blocks_of(layout_of(content)));
  std::vector<std::string> texts;
  for (const Paragraph& p : ps) texts.push_back(text_of(p.runs));
  const std::vector<std::string> expected = {
      "Heading Of The Section",
      "First paragraph starts indented and carries on at the left edge of the block.",
      "Second paragraph has two lines",
      "After a wider gap a third",
      "a list item that wraps onto a hanging line",
      "Short line ends here.",
      "A new one follows it",
  };
  ASSERT_EQ(texts, expected);
  EXPECT_TRUE(ps[0].is_heading);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(ps[i].indent_left, 0) << i;
    EXPECT_EQ(ps[i].first_line, 18 * 20) << i;
  }
  EXPECT_EQ(ps[4].list_kind, 1);
}

// A sentence cut off at the foot of a column, or of a page, goes on in the
// paragraph that opens the next when that starts in lower case or flush
// left; a full stop or a first-line indent keeps them apart.
TEST(DocxLayout, ParagraphsRunOnOverColumnAndPageBreaks) {
  TestDoc t;
  std::string first;
  for (int line = 0; line < 6; ++line) {
    first += scaled_line(72, 700 - 12 * line, line == 5 ? "and this one runs on to the" : "Left column line of text");
    first += scaled_line(320, 700 - 12 * line, line == 0 ? "next column where it stops" : "Right column line text");
  }
  t.add_page(first);
  t.add_page(scaled_line(72, 700, "page that follows it here.") + scaled_line(72, 660, "Another line") +
             scaled_line(72, 648, "of its own."));
  t.add_page(scaled_line(72, 700, "lower case after a stop"));
  t.add_page(scaled_line(90, 700, "Indented capital line") + scaled_line(72, 688, "goes on flush and ends in"));
  t.add_page(scaled_line(72, 700, "Capital flush left"));
  const DocxLayout layout = layout_document(t.doc, {});
  const std::string one = all_text(blocks_of(layout));
  EXPECT_NE(one.find("and this one runs on to the next column where it stops"), std::string::npos) << one;
  EXPECT_NE(one.find("Right column line text page that follows it here.|"), std::string::npos) << one;
  const auto* two = std::get_if<BlocksPage>(&layout.pages.at(1));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(all_text(*two), "Another line of its own.|");
  const auto* three = std::get_if<BlocksPage>(&layout.pages.at(2));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(all_text(*three), "lower case after a stop|");
  const auto* four = std::get_if<BlocksPage>(&layout.pages.at(3));
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(all_text(*four), "Indented capital line goes on flush and ends in Capital flush left|");
}

// Bibliography entries set ragged with a hanging indent: the long first
// line that stops mid-sentence goes on into the indented one, even when
// that one happens to stand centred in the column; an entry's full stop
// and the next label still part them.
TEST(DocxLayout, HangingEntriesRunOnIntoTheirIndentedLines) {
  const double size = 9, left = 54, pitch = 11;
  const std::string full = "[1] A. Author and B. Author, A Title That Runs Across the";
  const double right = left + convert::text_width(full, content::StandardFont::Helvetica, size);
  const std::string centred = "Curved Space (Cambridge, 1982).";
  const double centred_width = convert::text_width(centred, content::StandardFont::Helvetica, size);
  struct Line {
    double x;
    std::string text;
  };
  const std::vector<Line> lines = {
      {left, full},
      {left + 14, "Column of the Page (Press, 1982)."},
      {left, "[2] C. Author, Quantum Fields in Curved Space and in"},
      {(left + right - centred_width) / 2, centred},
      {left, "[3] E. Author, Fields of Many Kinds in Space"},
      {left + 14, "and Time (Press, 1990)."},
      {left, "[4] D. Author, a short entry."},
  };
  std::string content;
  for (std::size_t k = 0; k < lines.size(); ++k)
    content += scaled_line(lines[k].x, 700 - pitch * static_cast<double>(k), lines[k].text, size);
  std::vector<std::string> texts;
  for (const Paragraph& p : paragraphs(blocks_of(layout_of(content)))) texts.push_back(text_of(p.runs));
  const std::vector<std::string> expected = {
      full + " Column of the Page (Press, 1982).",
      "[2] C. Author, Quantum Fields in Curved Space and in " + centred,
      "[3] E. Author, Fields of Many Kinds in Space and Time (Press, 1990).",
      "[4] D. Author, a short entry.",
  };
  EXPECT_EQ(texts, expected);
}

// A word hyphenated at a line's end is one word again with a soft hyphen
// (an optional hyphen in the package); a hyphen after a digit or before a
// capital is a real one and keeps its space.
TEST(DocxLayout, WordsHyphenatedAtLineEndsJoinWithASoftHyphen) {
  struct Case {
    std::string first, second, joined;
  };
  const Case cases[] = {
      {"the text is set automati-", "cally in its column.",
       "the text is set automati\xC2\xAD"
       "cally in its column."},
      {"a distance of about 5-", "10 points between them.", "a distance of about 5- 10 points between them."},
      {"a list of the names North-", "West and South-East.",
       "a list of the names North- West and South-East."},
  };
  for (const Case& c : cases) {
    const auto ps =
        paragraphs(blocks_of(layout_of(scaled_line(72, 700, c.first) + scaled_line(72, 688, c.second))));
    ASSERT_EQ(ps.size(), 1u) << c.first;
    EXPECT_EQ(text_of(ps[0].runs), c.joined) << c.first;
  }
  TestDoc t;
  t.add_page(scaled_line(72, 700, cases[0].first) + scaled_line(72, 688, cases[0].second));
  const std::string document = part(convert_to_docx(t.doc, {}), "word/document.xml");
  EXPECT_NE(document.find("automati</w:t><w:softHyphen/><w:t xml:space=\"preserve\">cally"),
            std::string::npos)
      << document;
}

// Author marks 5 points above the names' baseline in a 7-point font, a
// chemical subscript 3 points below.
TEST(DocxLayout, SmallRaisedOrLoweredTextIsASuperscriptOrSubscriptRun) {
  const std::string content = "BT /F1 12 Tf 1 0 0 1 150 700 Tm (Ann Smith) Tj /F1 7 Tf 1 0 0 1 205.4 705 Tm (1) Tj "
                              "/F1 12 Tf 1 0 0 1 209.3 700 Tm (, Bob Jones) Tj /F1 7 Tf 1 0 0 1 272.7 705 Tm (2) Tj "
                              "/F1 12 Tf 1 0 0 1 150 660 Tm (Water is H) Tj /F1 7 Tf 1 0 0 1 206 657 Tm (2) Tj "
                              "/F1 12 Tf 1 0 0 1 209.9 660 Tm (O here) Tj ET";
  const auto ps = paragraphs(blocks_of(layout_of(content)));
  ASSERT_EQ(ps.size(), 2u);
  struct Expected {
    std::string text;
    std::uint8_t script;
  };
  const std::vector<std::vector<Expected>> expected = {
      {{"Ann Smith", 0}, {"1", 1}, {", Bob Jones", 0}, {"2", 1}},
      {{"Water is H", 0}, {"2", 2}, {"O here", 0}},
  };
  for (std::size_t p = 0; p < 2; ++p) {
    ASSERT_EQ(ps[p].runs.size(), expected[p].size()) << p;
    for (std::size_t r = 0; r < expected[p].size(); ++r) {
      EXPECT_EQ(ps[p].runs[r].text, expected[p][r].text);
      EXPECT_EQ(ps[p].runs[r].script, expected[p][r].script) << expected[p][r].text;
    }
  }
}

// "CONFIDENTIAL" shown letter by letter on a 45 degree baseline over body
// text: one turned box for the line, and the body flows beneath it.
TEST(DocxLayout, ADiagonalWatermarkIsOneTurnedBoxBesideTheFlow) {
  std::string content = "BT /F1 60 Tf 0.7071 0.7071 -0.7071 0.7071 150 200 Tm";
  for (char c : std::string("CONFIDENTIAL")) content += " (" + std::string(1, c) + ") Tj";
  content += " ET " + scaled_line(72, 700, "Body text of the page") + scaled_line(72, 688, "goes on below it");
  const BlocksPage page = blocks_of(layout_of(content));
  ASSERT_EQ(page.shapes.size(), 1u);
  const PositionedShape& box = page.shapes[0];
  EXPECT_EQ(text_of(box.runs), "CONFIDENTIAL");
  EXPECT_NEAR(box.rotation, -45, 0.01);
  // As wide as the line (Helvetica's CONFIDENTIAL is 7.334 em), its centre
  // halfway along the baseline and a third of the size above it.
  EXPECT_NEAR(box.width, 7.334 * 60, 0.5);
  EXPECT_NEAR(box.left + box.width / 2, 150 + 0.7071 * (box.width / 2 - 0.35 * 60), 0.5);
  EXPECT_NEAR(792 - (box.top + box.height / 2), 200 + 0.7071 * (box.width / 2 + 0.35 * 60), 0.5);
  EXPECT_EQ(all_text(page), "Body text of the page goes on below it|");
  // Written as one turned box placed from the page's corner.
  TestDoc t;
  t.add_page(content);
  const std::string document = part(convert_to_docx(t.doc, {}), "word/document.xml");
  std::size_t boxes = 0;
  for (std::size_t at = document.find("<v:shape "); at != std::string::npos; at = document.find("<v:shape ", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 1u) << document;
  EXPECT_NE(document.find("mso-position-vertical-relative:page;rotation:-45.0\""), std::string::npos) << document;
}

TEST(DocxLayout, AlmostEmptyPagesBecomePictures) {
  const DocxLayout picture = layout_of("BT /F1 12 Tf 72 700 Td (7) Tj ET");
  ASSERT_TRUE(std::holds_alternative<PageImage>(picture.pages[0]));
  EXPECT_EQ(png_width(std::get<PageImage>(picture.pages[0]).png), 1700u);  // 612 pt at 200 dpi
  DocxExportOptions no_pictures;
  no_pictures.image_fallback = false;
  const auto flows = paragraphs(blocks_of(layout_of("BT /F1 12 Tf 72 700 Td (7) Tj ET", no_pictures)));
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(text_of(flows[0].runs), "7");
  EXPECT_TRUE(blocks_of(layout_of("", no_pictures)).blocks.empty());
  EXPECT_TRUE(std::holds_alternative<PageImage>(layout_of("").pages[0]));
}

TEST(DocxLayout, RotatedOrCollidingTextBecomesBoxes) {
  const BlocksPage turned = blocks_of(layout_of("BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Turned text) Tj ET"));
  ASSERT_EQ(turned.shapes.size(), 1u);
  EXPECT_NEAR(turned.shapes[0].rotation, -90, 1e-9);
  EXPECT_EQ(text_of(turned.shapes[0].runs), "Turned text");
  EXPECT_TRUE(turned.blocks.empty());
  const DocxLayout upside = layout_of("BT /F1 12 Tf -1 0.0349 -0.0349 -1 300 300 Tm (Nearly upside down) Tj ET");
  EXPECT_TRUE(std::holds_alternative<BlocksPage>(upside.pages[0]));
  // Same baseline, size 12, at 100 and 105, each 32 wide: they overlap by 27 > 9.6.
  const std::string wide = "BT /F1 12 Tf 1 0 0 1 100 500 Tm (AAAA) Tj 1 0 0 1 105 500 Tm (BBBB) Tj ET";
  const DocxLayout collide = layout_of(wide);
  ASSERT_TRUE(std::holds_alternative<ShapesPage>(collide.pages[0]));
  const PositionedShape& box = std::get<ShapesPage>(collide.pages[0]).shapes.at(0);
  EXPECT_EQ(box.left, 100);
  EXPECT_NEAR(box.top, 792 - 500 - 12, 1e-9);
  EXPECT_GE(box.width, 18);
  EXPECT_NEAR(box.height, 16.2, 1e-9);
}

TEST(DocxLayout, HeadingLevelsFromSizeAndBoldness) {
  const std::string body = "BT /F1 10 Tf 72 600 Td (body text one) Tj 0 -14 Td (body text two) Tj 0 -14 Td "
                           "(body text three) Tj 0 -14 Td (body text four) Tj 0 -14 Td (body text five) Tj ET ";
  const std::string heads = "BT /F1 30 Tf 72 740 Td (Big) Tj /F1 19 Tf 0 -40 Td (Middle) Tj /F2 10 Tf 0 -30 Td "
                            "(Bold line) Tj ET ";
  // Average size: (30 + 19 + 10 + 5 x 10) / 8 = 13.625; 30/13.6 = 2.2 >= 1.95; 19/13.6 = 1.39 >= 1.3.
  const auto ps = paragraphs(blocks_of(layout_of(heads + body)));
  // The five body lines, 14 apart, are one paragraph.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].heading_level, 1);
  EXPECT_EQ(ps[1].heading_level, 2);
  EXPECT_EQ(ps[2].heading_level, 0);  // bold 10 is below the average of 13.6
  EXPECT_EQ(ps[3].heading_level, 0);
  EXPECT_EQ(text_of(ps[3].runs), "body text one body text two body text three body text four body text five");
  const auto bold = paragraphs(blocks_of(layout_of("BT /F2 10 Tf 72 740 Td (Bold line) Tj ET " + body)));
  EXPECT_EQ(bold[0].heading_level, 3);
  DocxExportOptions plain;
  plain.detect_headings = false;
  for (const Paragraph& p : paragraphs(blocks_of(layout_of(heads + body, plain)))) EXPECT_FALSE(p.is_heading);
}

TEST(DocxLayout, ListMarkers) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"  \xE2\x80\xA2 Item", 1, "Item"}, {"iv) Text", 2, "Text"}, {"12. Text", 2, "Text"},
      {"a) Text", 2, "Text"},             {"- dash", 1, "dash"},   {"*\tstar", 1, "star"},
      {"1234. Text", 0, ""},              {"ab) Text", 0, ""},     {"-Text", 0, ""},
      {"MM. Text", 0, ""},                {"", 0, ""},             {"   ", 0, ""},
      {"\xC2\xB7\xC2\xA0middle dot", 1, "middle dot"},
  };
  for (const auto& [text, kind, rest] : cases) {
    const auto [k, offset] = detect_list_marker(text);
    EXPECT_EQ(k, kind) << text;
    if (kind != 0) {
      EXPECT_EQ(text.substr(offset), rest) << text;
    }
  }
}

TEST(DocxLayout, BulletRunsAndAlignment) {
  // Bullet alone in its first run; the text goes on in a second run.
  const auto items = paragraphs(blocks_of(layout_of(
      "BT /F1 12 Tf 72 700 Td (\\225 ) Tj /F2 12 Tf 8 0 Td (Bold item) Tj ET BT /F1 12 Tf 72 680 Td (\\225 ) Tj ET "
      "BT /F1 12 Tf 72 660 Td (plain) Tj ET")));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].list_kind, 1);
  EXPECT_EQ(text_of(items[0].runs), "Bold item");
  EXPECT_EQ(items[1].list_kind, 0);

  // On a 612 wide page, min_left 72 and max_right 540 (set by the first two lines).
  auto line = [](double left, double right, double y) {
    const double scale = 100.0 * (right - left) / (4 * 0.5 * 10);  // "xxxx" is 4 x 500/1000 x 10 wide
    return "BT /F1 10 Tf " + std::to_string(scale) + " Tz 1 0 0 1 " + std::to_string(left) + " " + std::to_string(y) +
           " Tm (xxxx) Tj ET ";
  };
  const auto ps = paragraphs(blocks_of(layout_of(line(72, 200, 700) + line(400, 540, 680) + line(250, 362, 660) +
                                                 line(400, 538, 640) + line(80, 300, 620) + line(90, 300, 600))));
  ASSERT_EQ(ps.size(), 6u);
  EXPECT_EQ(ps[2].alignment, 1);
  EXPECT_EQ(ps[3].alignment, 2);
  EXPECT_EQ(ps[4].alignment, 0);
  EXPECT_EQ(ps[4].indent_left, 0);
  EXPECT_EQ(ps[5].alignment, 0);
  EXPECT_EQ(ps[5].indent_left, 360);
}

TEST(DocxLayout, AlignedColumnsMakeABorderlessTable) {
  std::string content = "BT /F1 10 Tf ";
  for (int r = 0; r < 3; ++r)
    content += "1 0 0 1 72 " + std::to_string(700 - 14 * r) + " Tm (left" + std::to_string(r) + ") Tj 1 0 0 1 300 " +
               std::to_string(700 - 14 * r) + " Tm (right" + std::to_string(r) + ") Tj ";
  const BlocksPage page = blocks_of(layout_of(content + "ET"));
  ASSERT_EQ(page.blocks.size(), 1u);
  const Table& table = std::get<Table>(page.blocks[0]);
  EXPECT_FALSE(table.bordered);
  ASSERT_EQ(table.rows.size(), 3u);
  ASSERT_EQ(table.rows[0].size(), 2u);
  EXPECT_EQ(text_of(table.rows[2][1].runs), "right2");
  EXPECT_EQ(table.column_widths, (std::vector<std::int64_t>{228 * 20, 40 * 20}));
}

// Six rows of short cells: a table, although a gutter runs through them
// over more than five lines; columns that start 13 points apart are one.
TEST(DocxLayout, OnlyGridsOfShortCellsMakeTables) {
  std::string content = "BT /F1 10 Tf ";
  for (int r = 0; r < 6; ++r) {
    const std::string y = std::to_string(700 - 14 * r);
    content += "1 0 0 1 " + std::string(r % 2 ? "85" : "72") + " " + y + " Tm (item " + std::to_string(r) +
               ") Tj 1 0 0 1 200 " + y + " Tm (" + std::to_string(10 * r) + ") Tj 1 0 0 1 300 " + y +
               " Tm (" + std::to_string(r * r) + ".5) Tj ";
  }
  const BlocksPage page = blocks_of(layout_of(content + "ET"));
  ASSERT_EQ(page.blocks.size(), 1u);
  const Table& table = std::get<Table>(page.blocks[0]);
  ASSERT_EQ(table.rows.size(), 6u);
  ASSERT_EQ(table.rows[0].size(), 3u);
  EXPECT_EQ(text_of(table.rows[5][0].runs), "item 5");
  EXPECT_EQ(text_of(table.rows[5][2].runs), "25.5");
}

TEST(DocxLayout, RuledGridMakesABorderedTableBetweenItsText) {
  std::string content = ruled_table({100, 200, 300, 400}, {400, 430, 460, 490});
  content += "BT /F1 10 Tf 1 0 0 1 72 600 Tm (Before the table) Tj 1 0 0 1 72 300 Tm (After the table) Tj ";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      content += "1 0 0 1 " + std::to_string(110 + 100 * c) + " " + std::to_string(470 - 30 * r) + " Tm (c" +
                 std::to_string(r) + std::to_string(c) + ") Tj ";
  }
  // A second line in the first cell, starting left of the first one's end.
  content += "1 0 0 1 110 461 Tm (more) Tj ";
  const BlocksPage page = blocks_of(layout_of(content + "ET"));
  ASSERT_EQ(page.blocks.size(), 3u);
  EXPECT_EQ(text_of(std::get<Paragraph>(page.blocks[0]).runs), "Before the table");
  const Table& table = std::get<Table>(page.blocks[1]);
  EXPECT_TRUE(table.bordered);
  ASSERT_EQ(table.rows.size(), 3u);
  ASSERT_EQ(table.rows[0].size(), 3u);
  EXPECT_EQ(text_of(table.rows[0][0].runs), "c00 more");
  EXPECT_EQ(text_of(table.rows[2][2].runs), "c22");
  EXPECT_EQ(table.column_widths, (std::vector<std::int64_t>{2000, 2000, 2000}));
  EXPECT_EQ(text_of(std::get<Paragraph>(page.blocks[2]).runs), "After the table");
}

TEST(DocxLayout, PageSizesComeFromTheInheritedMediaBox) {
  TestDoc t;
  t.add_page("BT /F1 12 Tf 72 100 Td (Landscape page text) Tj ET");
  const ObjectId root = t.doc.pages_dict().first;
  const ObjectId box = t.doc.add_object(PdfObject::array(
      {PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(842), PdfObject::integer(595)}));
  t.doc.get_object_mut(root)->dict_if()->set("MediaBox", PdfObject::reference(box));
  t.doc.get_object_mut(t.doc.page_id(0))->dict_if()->remove("MediaBox");
  const DocxLayout layout = layout_document(t.doc, {});
  EXPECT_EQ(layout.sizes.at(0), (PageSize{842, 595}));
}

// The export writes each picture as its page is converted; the package is
// the one the whole layout gives.
TEST(DocxLayout, PageByPageExportIsTheWholeLayoutsPackage) {
  TestDoc t;
  t.add_page("BT /F1 12 Tf 72 700 Td (Heading of the text page) Tj 0 -20 Td (Body line one) Tj ET");
  t.add_page("");
  t.add_page("BT /F1 12 Tf 72 700 Td (Text between the pictures) Tj ET");
  t.add_page("");
  DocxLayout layout = layout_document(t.doc, {});
  const Bytes whole = build_docx(std::move(layout.pages), layout.sizes, true);
  EXPECT_EQ(convert_to_docx(t.doc, {}), whole);
  EXPECT_NE(part(whole, "word/media/page3.png").size(), 0u);
}

}  // namespace
}  // namespace quira::testing
