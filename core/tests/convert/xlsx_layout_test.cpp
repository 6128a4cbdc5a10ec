// Spreadsheets laid out as ruled grids: column scaling, page breaks with
// continued titles, wrapped and aligned cell texts, row heights, merged
// cells within a row, the grid's exact content, the cut notice, and the
// pages checked by qpdf and pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "convert/import_fixtures.h"
#include "convert/standard_text.h"
#include "convert/xlsx_to_pdf.h"
#include "convert/zip_write.h"

namespace quira::convert::xlsx {
namespace {

using testing::content_of;
using testing::drawn;
using testing::Drawn;
using testing::TempDir;

// Column widths and merge lists both go in through extra, ahead of the rows. No namespace is
// declared, so these sheets are matched by plain element names.
std::string worksheet(const std::string& sheet_data, const std::string& extra = "") {
  return "<worksheet>" + extra + "<sheetData>" + sheet_data + "</sheetData>" + "</worksheet>";
}

// The text goes into the XML as it is, so a caller must write special characters as entities, as
// the line break test does with &#10;.
std::string inline_cell(const std::string& text, const std::string& attributes = "") {
  return "<c t=\"inlineStr\"" + (attributes.empty() ? "" : " " + attributes) + "><is><t>" + text +
         "</t></is></c>";
}

// Neither the row nor its cells get an r attribute, so their place follows from their order: the
// first text lands in column A, the next in B.
std::string row_of(const std::vector<std::string>& texts, const std::string& attributes = "") {
  std::string row = "<row" + (attributes.empty() ? "" : " " + attributes) + ">";
  for (const auto& t : texts) row += inline_cell(t);
  return row + "</row>";
}

// One sheet named Sheet1 (and more when given), with the styles.
Document convert(const std::vector<std::string>& sheets, const std::string& styles = "") {
  ooxml::ZipWriter zip;
  std::string workbook = "<workbook><sheets>", rels = "<Relationships>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Name, sheetId, relationship id and file name all come from the same number. The id in the
    // workbook must match the one in the relationships, since that is the link from a sheet to its
    // part.
    workbook += fmt::format("<sheet name=\"Sheet{0}\" sheetId=\"{0}\" r:id=\"rId{0}\"/>", i + 1);
    rels += fmt::format("<Relationship Id=\"rId{0}\" Target=\"worksheets/sheet{0}.xml\"/>", i + 1);
    zip.add_file(fmt::format("xl/worksheets/sheet{}.xml", i + 1), as_bytes(sheets[i]));
  }
  zip.add_file("xl/workbook.xml", as_bytes(workbook + "</sheets></workbook>"));
  zip.add_file("xl/_rels/workbook.xml.rels", as_bytes(rels + "</Relationships>"));
  if (!styles.empty()) zip.add_file("xl/styles.xml", as_bytes(styles));
  return xlsx_to_pdf(zip.finish());
}

// The texts of a page without its title.
std::vector<Drawn> cells_on(const Document& doc, std::size_t page) {
  std::vector<Drawn> out = drawn(doc, page);
  // The title is the first text drawn on a page, so this needs a page with at least that one text;
  // erasing from an empty vector is undefined.
  out.erase(out.begin());
  return out;
}

// The grid fragments of a page, in order.
std::vector<std::string> grids_on(const Document& doc, std::size_t page) {
  const std::string content = content_of(doc, page);
  std::vector<std::string> out;
  // One fragment is drawn per row, running from the saved state with the grey stroke colour to the
  // restoring Q, both included. If the writer changes that opening, no grid is found at all.
  for (std::size_t at = content.find("q\n0.7 0.7 0.7 RG"); at != std::string::npos;
       at = content.find("q\n0.7 0.7 0.7 RG", at + 1))
    out.push_back(content.substr(at, content.find("Q\n", at) + 2 - at));
  return out;
}

std::size_t vertical_rules(const std::string& grid) {
  std::size_t count = 0;
  std::istringstream in(grid);
  for (std::string line; std::getline(in, line);) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string m;
    // A rule is vertical when it starts and ends at the same x, as in "36.00 552.60 m 36.00 535.80
    // l S". Lines setting colour or width do not end in " l S" and are skipped. A row of n columns
    // has n + 1 such rules.
    if (line.ends_with(" l S") && std::istringstream(line) >> x0 >> y0 >> m >> x1 >> y1 && x0 == x1) ++count;
  }
  return count;
}

// The y of a row's bottom rule: the second line of its grid.
double bottom_of(const std::string& grid) {
  std::istringstream in(grid);
  std::string line;
  // The first three lines are q, the colour and the line width; the fourth is the top rule and the
  // fifth the bottom one.
  for (int i = 0; i < 5; ++i) std::getline(in, line);
  double x = 0, y = 0;
  std::istringstream(line) >> x >> y;
  return y;
}

// The cell formats are, from 0: plain, right, centred, font 1, font 2 and font 9. There are three
// fonts, so the last one points past the list on purpose.
const std::string kStyles =
    "<styleSheet><fonts><font/><font><b/></font><font><i/><b val=\"0\"/></font></fonts><cellXfs>"
    "<xf/><xf><alignment horizontal=\"right\"/></xf><xf><alignment horizontal=\"center\"/></xf>"
    "<xf fontId=\"1\"/><xf fontId=\"2\"/><xf fontId=\"9\"/></cellXfs></styleSheet>";

TEST(XlsxLayout, TheGridOfOneRowByteForByte) {
  const Document doc = convert({worksheet(row_of({"x"}))});
  ASSERT_EQ(doc.page_count(), 1u);
  // The grid runs from 36 to 756, which is 720 points wide. A row with one line is 16.8 high: 10.8
  // for the line and 3 of padding above and below, so it ends at 552.6 - 16.8 = 535.8.
  EXPECT_EQ(grids_on(doc, 0), std::vector<std::string>{"q\n0.7 0.7 0.7 RG\n0.5 w\n"
                                                       "36.00 552.60 m 756.00 552.60 l S\n"
                                                       "36.00 535.80 m 756.00 535.80 l S\n"
                                                       "36.00 552.60 m 36.00 535.80 l S\n"
                                                       "756.00 552.60 m 756.00 535.80 l S\nQ\n"});
  const auto texts = drawn(doc, 0);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "Sheet1");
  EXPECT_EQ(texts[0].font, "/" + content::resource_name(content::StandardFont::HelveticaBold));
  EXPECT_EQ(std::tuple(texts[0].x, texts[0].y, texts[0].size), std::tuple(36.0, 563.0, 13.0));
  EXPECT_EQ(texts[1].text, "x");
  // The text starts 3 points inside the cell, and its baseline lies 12 below the top rule: 3 of
  // padding plus the font size of 9.
  EXPECT_NEAR(texts[1].x, 39, 1e-9);
  EXPECT_NEAR(texts[1].y, 540.6, 1e-9);
  EXPECT_EQ(texts[1].size, 9);
}

TEST(XlsxLayout, ColumnsScaleToTheGridWidth) {
  // The lefts are the edges of the columns; the comparison adds the 3 points of padding. Widths of
  // 10, 20 and 30 share 720 points as 120, 240 and 360. In the last case the sum of 0.5 is raised
  // to 1, so a column gets 0.25 x 720 = 180 points and the grid does not fill the width.
  struct Case {
    std::string name, cols;
    std::size_t cells;
    std::vector<double> lefts;
  } cases[] = {
      {"widths 10, 20 and 30",
       "<cols><col min=\"1\" max=\"1\" width=\"10\"/><col min=\"2\" max=\"2\" width=\"20\"/>"
       "<col min=\"3\" max=\"3\" width=\"30\"/></cols>",
       3,
       {36, 156, 396}},
      {"no widths", "", 3, {36, 276, 516}},
      {"16384 entries draw 40", "<cols><col min=\"1\" max=\"16384\" width=\"5\"/></cols>", 1, {36}},
      {"raw widths below 1 in all", "<cols><col min=\"1\" max=\"2\" width=\"0.25\"/></cols>", 2, {36, 216}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = convert({worksheet(row_of(std::vector<std::string>(c.cells, "v")), c.cols)});
    const auto texts = cells_on(doc, 0);
    ASSERT_EQ(texts.size(), c.lefts.size());
    for (std::size_t i = 0; i < c.lefts.size(); ++i) EXPECT_NEAR(texts[i].x, c.lefts[i] + 3, 1e-9);
  }
  const Document wide =
      convert({worksheet(row_of({"v"}), "<cols><col min=\"1\" max=\"16384\" width=\"5\"/></cols>")});
  // Forty columns need 41 vertical rules, so this shows that the 16,384 declared columns were cut
  // to 40.
  EXPECT_EQ(vertical_rules(grids_on(wide, 0).at(0)), 41u);
}

TEST(XlsxLayout, ThirtyRowsAPageThenAContinuedTitle) {
  std::string rows;
  // The 61 rows split into 30, 30 and 1. The second sheet starts on a page of its own instead of
  // filling the third, which makes four.
  for (int i = 1; i <= 61; ++i) rows += row_of({"r" + std::to_string(i)});
  const Document doc = convert({worksheet(rows), worksheet(row_of({"next"}))});
  ASSERT_EQ(doc.page_count(), 4u);
  const auto second = drawn(doc, 1);
  EXPECT_EQ(second.front().text, "Sheet1 (cont.)");
  EXPECT_EQ(second.at(1).text, "r31");
  EXPECT_NEAR(second.at(1).y, 540.6, 1e-9);
  EXPECT_EQ(cells_on(doc, 0).size(), 30u);
  EXPECT_EQ(cells_on(doc, 2).size(), 1u);
  EXPECT_EQ(drawn(doc, 3).front().text, "Sheet2");
  // Thirty rows end at 552.6 - 504 = 48.6; one more would reach down to 31.8.
  EXPECT_NEAR(bottom_of(grids_on(doc, 0).back()), 552.6 - 30 * 16.8, 1e-6);
}

TEST(XlsxLayout, WrappedLinesAndSheetHeightsSetTheRowHeight) {
  // Column A is 7.2 points wide: each word is a line of its own.
  const std::string narrow =
      "<cols><col min=\"1\" max=\"1\" width=\"1\"/><col min=\"2\" max=\"2\" width=\"99\"/></cols>";
  const Document ten = convert({worksheet(row_of({"a b c d e f g h i j", "x"}), narrow)});
  const auto lines = cells_on(ten, 0);
  // Widths of 1 and 99 share 720 points, so column A has 7.2 and, less the padding, 1.2 for text.
  // Cells are drawn from left to right, which puts B1 after the lines of A1.
  ASSERT_EQ(lines.size(), 9u);  // eight of ten, then B1
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(lines[i].text, std::string(1, static_cast<char>('a' + i)));
    EXPECT_NEAR(lines[i].y, 540.6 - static_cast<double>(i) * 10.8, 1e-9);
  }
  // The row grows with the lines drawn, not with those cut off: 8 x 10.8 + 6 = 92.4.
  EXPECT_NEAR(bottom_of(grids_on(ten, 0).at(0)), 552.6 - 92.4, 1e-9);

  // The height in the sheet can raise a row but not shrink it below what its text needs, so 5 and
  // 0 both end up as 16.8.
  const std::pair<const char*, double> heights[] = {
      {"ht=\"30\"", 30}, {"ht=\"5\"", 16.8}, {"ht=\"0\"", 16.8}};
  for (const auto& [attributes, height] : heights) {
    const Document doc = convert({worksheet(row_of({"x"}, attributes))});
    EXPECT_NEAR(bottom_of(grids_on(doc, 0).at(0)), 552.6 - height, 1e-9) << attributes;
  }
  // A cell text "a\nb" is one line "a b" where it fits.
  EXPECT_EQ(cells_on(convert({worksheet(row_of({"a&#10;b"}))}), 0).at(0).text, "a b");
}

TEST(XlsxLayout, FontsAndAlignmentComeFromTheCellStyle) {
  // Column A is 100 points wide.
  const std::string cols =
      "<cols><col min=\"1\" max=\"1\" width=\"10\"/><col min=\"2\" max=\"2\" width=\"62\"/></cols>";
  // Of the 100 points, 94 are left for text after the padding. Right alignment puts all the spare
  // room before the text and centring puts half of it there. A style or font index past its list
  // falls back to plain Helvetica at the left.
  struct Case {
    std::string name;
    int style;
    content::StandardFont font;
    double x;
  } cases[] = {
      {"right", 1, content::StandardFont::Helvetica,
       36 + 3 + 94 - text_width("ab", content::StandardFont::Helvetica, 9)},
      {"center", 2, content::StandardFont::Helvetica,
       36 + 3 + (94 - text_width("ab", content::StandardFont::Helvetica, 9)) / 2},
      {"bold", 3, content::StandardFont::HelveticaBold, 39},
      {"italic, a b element of val 0 bold all the same", 4, content::StandardFont::HelveticaBoldOblique, 39},
      {"font past the list", 5, content::StandardFont::Helvetica, 39},
      {"style past the list", 17, content::StandardFont::Helvetica, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = convert(
        {worksheet("<row>" + inline_cell("ab", fmt::format("s=\"{}\"", c.style)) + "</row>", cols)}, kStyles);
    const auto texts = cells_on(doc, 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NEAR(texts[0].x, c.x, 1e-9);
    EXPECT_EQ(texts[0].font, "/" + content::resource_name(c.font));
  }
  // A single character wider than its cell is drawn whole, from the left.
  const Document tight =
      convert({worksheet("<row>" + inline_cell("WWW", "s=\"1\"") + "</row>",
                         "<cols><col min=\"1\" max=\"1\" width=\"1\"/><col min=\"2\" width=\"99\"/></cols>")},
              kStyles);
  // The column is 7.2 points wide, less than one W at size 9, so the text breaks into single
  // characters. Right alignment would place them left of the cell, and the position is held at 39
  // instead.
  const auto pieces = cells_on(tight, 0);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "W");
  EXPECT_NEAR(pieces[0].x, 39, 1e-9);
}

TEST(XlsxLayout, MergesWithinARowSpanTheirColumns) {
  const std::string rows = row_of({"a", "b", "c", "d"}) + "<row>" + inline_cell("a") +
                           inline_cell("merged", "s=\"2\"") + inline_cell("hidden") + "</row>" +
                           row_of({"a", "b", "c", "d"}) + row_of({"a", "b", "c", "d"});
  // Four kinds of merge are tried on a sheet of four columns: one within a row, one across two
  // rows, which is ignored, one wholly outside the columns, and one running past the last column.
  // The last two must not widen the grid.
  const std::string merges =
      "<mergeCells><mergeCell ref=\"B2:D2\"/><mergeCell ref=\"A3:B4\"/><mergeCell ref=\"F1:G1\"/>"
      "<mergeCell ref=\"D1:K1\"/></mergeCells>";
  const Document doc = convert({worksheet(rows, merges)}, kStyles);
  const auto grids = grids_on(doc, 0);
  ASSERT_EQ(grids.size(), 4u);
  EXPECT_EQ(vertical_rules(grids[0]), 5u);  // D1:K1 cut at D: one column
  // The columns are 180 points wide and start at 36, 216, 396 and 576. Merging B to D removes the
  // rules at 396 and 576, leaving those at 36, 216 and 756.
  EXPECT_EQ(vertical_rules(grids[1]), 3u);
  EXPECT_EQ(grids[1].find("396.00 535.80 m"), std::string::npos);
  EXPECT_EQ(grids[1].find("576.00 535.80 m"), std::string::npos);
  EXPECT_EQ(vertical_rules(grids[2]), 5u);
  EXPECT_EQ(vertical_rules(grids[3]), 5u);

  const auto texts = cells_on(doc, 0);
  std::vector<std::string> second_row;
  for (const Drawn& d : texts)
    if (std::abs(d.y - (535.8 - 12)) < 1e-9) second_row.push_back(d.text);
  EXPECT_EQ(second_row, (std::vector<std::string>{"a", "merged"}));
  const auto merged =
      std::find_if(texts.begin(), texts.end(), [](const Drawn& d) { return d.text == "merged"; });
  // The merged cell is 540 points wide, from 216 to 756, and has 534 for its text.
  EXPECT_NEAR(merged->x, 216 + 3 + (534 - text_width("merged", content::StandardFont::Helvetica, 9)) / 2,
              1e-9);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const Drawn& d) { return d.text == "b"; }), 3);
}

TEST(XlsxLayout, ATallRowStartsAContinuationPage) {
  // A row of 600 points fits on no page. It is neither split nor shrunk: it moves to a fresh page,
  // leaving just the title on the first, and runs past the lower edge to 552.6 - 600 = -47.4. The
  // row after it then needs a third page.
  const Document doc = convert({worksheet(row_of({"tall"}, "ht=\"600\"") + row_of({"after"}))});
  ASSERT_EQ(doc.page_count(), 3u);
  EXPECT_EQ(drawn(doc, 0).size(), 1u);
  EXPECT_EQ(drawn(doc, 1).at(0).text, "Sheet1 (cont.)");
  EXPECT_EQ(drawn(doc, 1).at(1).text, "tall");
  EXPECT_NEAR(bottom_of(grids_on(doc, 1).at(0)), -47.4, 1e-9);
  EXPECT_EQ(drawn(doc, 2).at(1).text, "after");
}

TEST(XlsxLayout, EmptyWorkbooksAndSheets) {
  ooxml::ZipWriter zip;
  // A package without a workbook part still gives a single blank page, without even a title. A
  // sheet with no rows does get its title, but no grid.
  zip.add_file("docProps/app.xml", as_bytes(std::string("<Properties/>")));
  const Document blank = xlsx_to_pdf(zip.finish());
  ASSERT_EQ(blank.page_count(), 1u);
  EXPECT_TRUE(drawn(blank, 0).empty());
  const Document untitled = convert({worksheet("")});
  ASSERT_EQ(untitled.page_count(), 1u);
  EXPECT_EQ(drawn(untitled, 0).size(), 1u);
  EXPECT_TRUE(grids_on(untitled, 0).empty());
  // A cell holding just white space draws no text, so the title is the one text left.
  EXPECT_EQ(drawn(convert({worksheet(row_of({" \t"}))}), 0).size(), 1u);
}

TEST(XlsxLayout, ACutSheetSaysWhatIsNotShown) {
  std::string rows;
  // One row more than the 5000 that are drawn. The further row added below has a cell in AP, the
  // 42nd column, but that row is cut as well, so the closing text speaks of rows alone.
  for (int i = 0; i < 5001; ++i) rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
  const Document doc = convert({worksheet(rows + "<row><c r=\"AP1\"><v>9</v></c></row>"),
                                worksheet("<row><c r=\"A1\"><v>1</v></c><c r=\"AO1\"><v>2</v></c></row>"),
                                worksheet(row_of({"whole"}))});
  // 5000 / 30 rounds up to 167 pages, indexes 0 to 166, so the other two sheets are at 167 and
  // 168.
  ASSERT_EQ(doc.page_count(), 169u);  // 5000 rows at 30 a page, then two sheets of one page
  const auto last = drawn(doc, 166);
  EXPECT_EQ(last.back().text, "Rows after 5000 are not shown.");
  EXPECT_EQ(std::tuple(last.back().x, last.back().y), std::tuple(36.0, 22.0));
  EXPECT_NE(content_of(doc, 166).find("0.5 0.5 0.5 rg"), std::string::npos);
  // AN is the 40th column and AO the 41st, so a single cell in AO is enough to bring up the
  // notice.
  EXPECT_EQ(drawn(doc, 167).back().text, "Columns after AN are not shown.");
  EXPECT_EQ(drawn(doc, 168).back().text, "whole");
}

TEST(XlsxLayout, AFullPageIsOneCleanContentStream) {
  std::string rows;
  for (int r = 1; r <= 30; ++r) {
    std::vector<std::string> texts;
    // Two characters a cell: one line in columns 18 points wide.
    for (int c = 0; c < 40; ++c) texts.push_back(fmt::format("{}{}", r % 10, c % 10));
    rows += row_of(texts);
  }
  const Document doc = convert({worksheet(rows)});
  ASSERT_EQ(doc.page_count(), 1u);
  const PdfObject* page = doc.get_object(doc.collect_page_refs().at(0));
  // The page's content must be one stream given by reference, not an array of streams.
  EXPECT_TRUE(page->get("Contents")->is_reference());
  EXPECT_EQ(cells_on(doc, 0).size(), 1200u);
  TempDir dir;
  const auto pdf = testing::save_checked(doc, dir, "full.pdf");
  EXPECT_EQ(testing::pdfinfo_page_sizes(pdf), std::vector<std::string>{"792 x 612"});
  const auto lines = testing::pdftotext_lines(pdf);
  // One line for the title and one per row. Row 30 has the digit 0, so its last two cells read 08
  // and 09.
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "Sheet1");
  EXPECT_TRUE(lines[1].starts_with("10 11")) << lines[1];
  EXPECT_TRUE(lines[30].ends_with("08 09")) << lines[30];
}

TEST(XlsxLayout, LibreOfficeWorkbooksShowTheirDatesAndCachedValues) {
  // The fixtures are read from the source folder at run time, so the test fails early when the
  // variable is not set.
  const char* source = std::getenv("QUIRA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "QUIRA_SOURCE_DIR must name the source folder";
  const std::filesystem::path fixtures = std::filesystem::path(source) / "core/tests/convert/fixtures";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"dates.xlsx",
       {"dates", "Date Item Amount", "2024-01-01 Rent 1200.50", "1999-12-31 Party & cake 99.99",
        "2000-02-29 Leap day 0.50"}},
      {"formulas.xlsx", {"Totals", "Item Count Share", "Apples 3 37.5%", "Pears 5 62.5%", "All 2 8 TRUE"}},
  };
  TempDir dir;
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const std::string xlsx = testing::read_file(fixtures / name);
    ASSERT_FALSE(xlsx.empty());
    std::vector<std::string> lines;
    for (const std::string& line :
         testing::pdftotext_lines(testing::save_checked(xlsx_to_pdf(as_bytes(xlsx)), dir, "lo.pdf"))) {
      std::string squeezed;
      // pdftotext pads columns with spaces. A space is kept just when it follows another
      // character, so a run shrinks to one and leading spaces vanish, which lets the expected
      // lines ignore the exact layout.
      for (char c : line)
        if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
      lines.push_back(squeezed);
    }
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace quira::convert::xlsx
