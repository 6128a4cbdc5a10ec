// The XLSX writer: its parts byte for byte on small workbooks, numbers,
// styles, widths and merged ranges, and openpyxl reading the result.
#include <gtest/gtest.h>

#include "convert/export_fixtures.h"
#include "convert/xlsx_export.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

using xlsx::Cell;
using xlsx::Sheet;

// Rows and columns are zero-based, so row 1, column 26 comes out as AA2 in the sheet. A span of 1
// by 1 stands for an unmerged cell. Bold, italic and colour stay as Cell sets them, so cells made
// here share one font entry until a test changes a field.
Cell calibri_cell(std::string text, std::size_t row, std::size_t col, std::size_t row_span = 1,
                  std::size_t col_span = 1) {
  Cell c;
  c.text = std::move(text);
  c.font_name = "Calibri";
  c.font_size = 11;
  c.row = row;
  c.col = col;
  c.row_span = row_span;
  c.col_span = col_span;
  return c;
}

// The sheet name given here is the one the workbook part and the openpyxl report are checked for.
// The grid flag is the sole option passed on, and it is off unless a test asks for borders.
Bytes one_sheet(std::vector<Cell> cells, bool grid = false) {
  return xlsx::build_xlsx({Sheet{"Page 1", std::move(cells)}}, {grid});
}

std::string sheet1(const Bytes& xlsx) { return part(xlsx, "xl/worksheets/sheet1.xml"); }

// Expected parts are compared as whole strings, so the line break after the declaration counts
// too.
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

TEST(XlsxWriter, PartsOfAOneCellWorkbook) {
  const Bytes xlsx = one_sheet({calibri_cell("Hello", 0, 0)});
  std::vector<std::string> names;
  for (const ZipPart& p : zip_parts(xlsx)) names.push_back(p.name);
  // Comparing vectors pins the order of the zip entries as well as their names, so moving a part
  // within the archive fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/sharedStrings.xml",
                                             "xl/styles.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                             "xl/worksheets/sheet1.xml"}));
  // With t="s" the 0 in the v element is an index into the shared strings, not a number. The width
  // is the lower limit of 6.0, since five characters at 1.1 each would give just 5.5. A cell using
  // format 0 carries no s attribute.
  EXPECT_EQ(sheet1(xlsx),
            std::string(kXmlDeclaration) +
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
                "  <cols>\n    <col min=\"1\" max=\"1\" width=\"6.0\" customWidth=\"1\"/>\n  </cols>\n"
                "  <sheetData>\n    <row r=\"1\">\n      <c r=\"A1\" t=\"s\"><v>0</v></c>\n    </row>\n"
                "  </sheetData>\n</worksheet>");
  EXPECT_EQ(part(xlsx, "xl/sharedStrings.xml"),
            std::string(kXmlDeclaration) +
                "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"1\" "
                "uniqueCount=\"1\">\n  <si><t>Hello</t></si>\n</sst>");
  // One font yields two cell formats: 0 is general and 1 has numFmtId 10, the built-in 0.00%
  // format. No cell uses the fills, but spreadsheet programs reserve the first two entries for
  // none and gray125, so both have to be written.
  EXPECT_EQ(
      part(xlsx, "xl/styles.xml"),
      std::string(kXmlDeclaration) +
          "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
          "  <fonts count=\"1\">\n    <font>\n      <sz val=\"11\"/>\n      <name val=\"Calibri\"/>\n"
          "    </font>\n  </fonts>\n  <fills count=\"2\">\n"
          "    <fill><patternFill patternType=\"none\"/></fill>\n"
          "    <fill><patternFill patternType=\"gray125\"/></fill>\n  </fills>\n  <borders count=\"1\">\n"
          "    <border><left/><right/><top/><bottom/><diagonal/></border>\n  </borders>\n"
          "  <cellStyleXfs count=\"1\">\n    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n"
          "  </cellStyleXfs>\n  <cellXfs count=\"2\">\n"
          "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">\n"
          "      <alignment vertical=\"center\" wrapText=\"1\"/>\n    </xf>\n"
          "    <xf numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
          "applyNumberFormat=\"1\" "
          "applyAlignment=\"1\">\n      <alignment vertical=\"center\" wrapText=\"1\"/>\n    </xf>\n"
          "  </cellXfs>\n</styleSheet>");
  // The sheetId starts at 1 while the relationship id of the first sheet is rId2. The two
  // numberings differ by one, so a change to either must keep the r:id in step with
  // workbook.xml.rels.
  EXPECT_EQ(
      part(xlsx, "xl/workbook.xml"),
      std::string(kXmlDeclaration) +
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"\n"
          " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n  <sheets>\n"
          "    <sheet name=\"Page 1\" sheetId=\"1\" r:id=\"rId2\"/>\n  </sheets>\n</workbook>");
}

TEST(XlsxWriter, NumbersAndPercentages) {
  // Thousands separators are dropped, a percentage is divided by 100 even with a space before its
  // sign, and minus zero loses its sign. Fractions keep nine decimals, whereas the sixteen digits
  // of the last whole number all survive.
  const std::pair<const char*, const char*> numbers[] = {
      {"1,234.50", "<v>1234.5</v>"},  {"45 %", "<v>0.45</v>"},     {"-0", "<v>0</v>"},
      {"0.5", "<v>0.5</v>"},          {"-0.25", "<v>-0.25</v>"},  {"1,234,567", "<v>1234567</v>"},
      {"0.123456789012345", "<v>0.123456789</v>"},               {"1000000000000000", "<v>1000000000000000</v>"},
  };
  for (const auto& [text, value] : numbers) {
    const std::string sheet = sheet1(one_sheet({calibri_cell(text, 0, 0)}));
    // The type has to be checked beside the value: for "-0" the expected v element of 0 would also
    // match a text cell, whose first shared string has index 0.
    EXPECT_NE(sheet.find(std::string("t=\"n\"")), std::string::npos) << text;
    EXPECT_NE(sheet.find(value), std::string::npos) << text << "\n" << sheet;
  }
  // Dividing by 100 must go with the percent format, s="1", or the cell would show 0.45 instead of
  // a percentage.
  EXPECT_NE(sheet1(one_sheet({calibri_cell("45 %", 0, 0)})).find("<c r=\"A1\" t=\"n\" s=\"1\">"),
            std::string::npos);
  // These look like numbers but must stay text, since converting them would change what the reader
  // sees: 007 would lose its zeros, and 12,34 has a comma that does not group thousands. The last
  // entry is a 1 with several hundred zeros, past the largest double of about 1.8e308.
  for (const char* text : {"007", ".5", "+5", "5e3", "12,34", "12.", "1234,567", "1,234,", "%", "-", "00.5",
                           "1" "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                           "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                           "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                           "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_NE(sheet1(one_sheet({calibri_cell(text, 0, 0)})).find("t=\"s\""), std::string::npos) << text;
  }
}

TEST(XlsxWriter, SharedPositionsWidthsAndReferences) {
  // Eighty characters at 1.1 each would need a width of 88, so this column shows the upper limit
  // of 60. Index 26 is also the first column with a two-letter name, AA.
  Cell wide = calibri_cell(std::string(80, 'w'), 1, 26);
  // The first two cells share A1 and end up as one entry, which keeps the merge of the first: 2
  // rows by 3 columns gives A1:C2. Column B is sized by its longest text, ten characters times
  // 1.1, or 11.0. That text starts with a zero and so is not a number.
  const std::string sheet = sheet1(one_sheet({calibri_cell("a", 0, 0, 2, 3), calibri_cell("b", 0, 0), wide,
                                              calibri_cell("x", 3, 1), calibri_cell("0123456789", 4, 1)}));
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"6.0\" customWidth=\"1\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<col min=\"2\" max=\"2\" width=\"11.0\" customWidth=\"1\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<col min=\"27\" max=\"27\" width=\"60.0\" customWidth=\"1\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"AA2\" t=\"s\">"), std::string::npos);
  EXPECT_NE(sheet.find("<mergeCells count=\"1\">\n    <mergeCell ref=\"A1:C2\"/>\n  </mergeCells>"), std::string::npos);
  // Texts at the same position are joined with a space in the order given, and the result is
  // stored as one shared string.
  const Bytes joined = one_sheet({calibri_cell("a", 0, 0, 2, 3), calibri_cell("b", 0, 0)});
  EXPECT_NE(part(joined, "xl/sharedStrings.xml").find("<si><t>a b</t></si>"), std::string::npos);
}

TEST(XlsxWriter, OverlappingOrCoveringRangesAreDropped) {
  // In position order: A2:B2 covers the entry at B2 and is dropped; B3:B5
  // is kept; A4:B5 overlaps it and is dropped; C5:C6 is kept.
  const Bytes xlsx = one_sheet({calibri_cell("covers", 1, 0, 1, 2), calibri_cell("covered", 1, 1),
                                calibri_cell("crosses", 2, 1, 3, 1), calibri_cell("overlapped", 3, 0, 2, 2),
                                calibri_cell("beside", 4, 2, 2, 1)});
  const std::string sheet = sheet1(xlsx);
  EXPECT_NE(sheet.find("<mergeCells count=\"2\">\n    <mergeCell ref=\"B3:B5\"/>\n    <mergeCell ref=\"C5:C6\"/>"),
            std::string::npos)
      << sheet;
  // The texts of the dropped ranges stay.
  EXPECT_NE(part(xlsx, "xl/sharedStrings.xml").find("<si><t>overlapped</t></si>"), std::string::npos);
  // Dropping a range removes the merge alone; the cell at its top left is still written.
  EXPECT_NE(sheet.find("<c r=\"A4\" t=\"s\">"), std::string::npos);
}

TEST(XlsxWriter, WhiteSpaceAtTheEndsIsPreserved) {
  // Readers may trim or collapse white space in a text without xml:space="preserve". Despite the
  // test's name, a tab or line break in the middle of a text calls for the attribute as well,
  // while plain text goes without it.
  const std::string strings = part(
      one_sheet({calibri_cell(" lead", 0, 0), calibri_cell("two\nlines", 1, 0), calibri_cell("plain", 2, 0),
                 calibri_cell("tab\there", 3, 0), calibri_cell("trail ", 4, 0)}),
      "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("<si><t xml:space=\"preserve\"> lead</t></si>"), std::string::npos);
  EXPECT_NE(strings.find("<si><t xml:space=\"preserve\">two\nlines</t></si>"), std::string::npos);
  EXPECT_NE(strings.find("<si><t>plain</t></si>"), std::string::npos);
  EXPECT_NE(strings.find("<si><t xml:space=\"preserve\">tab\there</t></si>"), std::string::npos);
  EXPECT_NE(strings.find("<si><t xml:space=\"preserve\">trail </t></si>"), std::string::npos);
}

TEST(XlsxWriter, FontsStylesAndGrid) {
  Cell bold = calibri_cell("B", 0, 1);
  bold.bold = true;
  bold.font_size = 10.5;
  // The colour is written as ARGB with full opacity in front: 255, 0, 16 becomes FF, then FF 00
  // 10.
  bold.color = {255, 0, 16};
  const Bytes xlsx = one_sheet({calibri_cell("plain", 0, 0), bold, calibri_cell("12", 1, 0)}, true);
  const std::string styles = part(xlsx, "xl/styles.xml");
  EXPECT_NE(styles.find("<font>\n      <b/>\n      <sz val=\"10.5\"/>\n      <color rgb=\"FFFF0010\"/>\n"
                        "      <name val=\"Calibri\"/>\n    </font>"),
            std::string::npos);
  // Two fonts, two number formats, and each of these with and without borders make 2 x 2 x 2 = 8
  // cell formats.
  EXPECT_NE(styles.find("<cellXfs count=\"8\">"), std::string::npos);
  EXPECT_NE(styles.find("<left style=\"thin\"><color rgb=\"FF000000\"/></left>"), std::string::npos);
  const std::string sheet = sheet1(xlsx);
  // The font is the position within a block of formats, so the first font gets 4 and the bold one
  // gets 5 when the grid is on. A2 has the same font as A1 and so shares format 4, though it holds
  // a number.
  EXPECT_NE(sheet.find("<c r=\"A1\" t=\"s\" s=\"4\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B1\" t=\"s\" s=\"5\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A2\" t=\"n\" s=\"4\"><v>12</v></c>"), std::string::npos);
}

TEST(XlsxExport, PageRangesAndSingleSheet) {
  TestDoc t;
  for (int p = 1; p <= 3; ++p) t.add_page("BT /F1 10 Tf 72 700 Td (p" + std::to_string(p) + ") Tj 0 -20 Td (r2) Tj ET");
  xlsx::XlsxExportOptions third;
  // Page indexes are zero-based and the end is included, so 2 to 2 selects the third page. The
  // sheet keeps the page's own number in its name, but its sheetId starts again at 1.
  third.start_page = 2;
  third.end_page = 2;
  const Bytes only = convert::to_xlsx(t.doc, third);
  EXPECT_NE(part(only, "xl/workbook.xml").find("<sheet name=\"Page 3\" sheetId=\"1\" r:id=\"rId2\"/>"),
            std::string::npos);

  xlsx::XlsxExportOptions single;
  single.sheet_per_page = false;
  // With no start set, this takes the first two pages. Each holds two lines, and one empty row
  // separates the pages on the shared sheet, so row 3 must be missing altogether.
  single.end_page = 1;
  const Bytes one = convert::to_xlsx(t.doc, single);
  EXPECT_NE(part(one, "xl/workbook.xml").find("name=\"Sheet1\""), std::string::npos);
  const std::string sheet = sheet1(one);
  EXPECT_NE(sheet.find("<row r=\"4\">"), std::string::npos) << sheet;  // rows 0, 1, then 3 and 4
  EXPECT_EQ(sheet.find("<row r=\"3\">"), std::string::npos);
  // One shared string for r2 although it is on both pages.
  EXPECT_NE(part(one, "xl/sharedStrings.xml").find("count=\"3\" uniqueCount=\"3\""), std::string::npos);

  xlsx::XlsxExportOptions past;
  // A start past the last of the three pages is no error. The workbook then has no sheets, and the
  // archive holds six parts because the worksheet part is left out.
  past.start_page = 7;
  const Bytes none = convert::to_xlsx(t.doc, past);
  EXPECT_NE(part(none, "xl/workbook.xml").find("<sheets>\n  </sheets>"), std::string::npos);
  EXPECT_EQ(zip_parts(none).size(), 6u);
}

TEST(XlsxExport, PagesWiderThanAWorksheetFail) {
  std::string content = "BT /F1 1 Tf ";
  // The loop runs once more than the limit, placing one letter too many. Steps of 6 points at a 1
  // point font keep the letters in separate columns. At the 16,384 columns Excel allows, 16,385
  // letters span 98,310 points, which fits the 120,000 point page.
  for (std::size_t i = 0; i <= xlsx::kMaxSheetColumns; ++i) content += "6 0 Td (a) Tj ";
  TestDoc t;
  t.add_page(content + "ET", std::nullopt, 120'000, 792);
  // The exception is caught by hand because the message is checked too; it counts pages from 1.
  // Without FAIL the test would pass when nothing is thrown.
  try {
    convert::to_xlsx(t.doc, {});
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Page 1 has more columns than a worksheet holds");
  }
}

// Each cell with a value gives one line: position, value as Python prints it, number format, bold,
// italic, size, then the left, right, top and bottom border. The tests search for pieces of these
// lines, so the order of the printed fields must not change.
constexpr const char* kOpenpyxlReport = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    print("sheet", ws.title, sorted(str(r) for r in ws.merged_cells.ranges))
    for row in ws.iter_rows():
        for c in row:
            if c.value is None: continue
            b = c.border
            print(c.coordinate, repr(c.value), c.number_format, c.font.b, c.font.i, c.font.sz,
                  b.left.style, b.right.style, b.top.style, b.bottom.style)
    for k, d in sorted(ws.column_dimensions.items()):
        print("width", k, d.width)
)";

TEST(XlsxOracle, OpenpyxlReadsValuesStylesMergesAndWidths) {
  Cell bold = calibri_cell("Total", 0, 0, 1, 2);
  bold.bold = true;
  bold.font_size = 14;
  Cell italic = calibri_cell("note", 2, 0);
  italic.italic = true;
  TempDir dir;
  const auto path = dir.file("book.xlsx");
  // The widths at the end come from the text as given, not the stored number: "1,234.50" has eight
  // characters and gives 8.8, where 1234.5 would give 6.6. Column B falls back to 6.0.
  const Bytes xlsx = one_sheet({bold, calibri_cell("1,234.50", 1, 0), calibri_cell("45%", 1, 1), italic});
  write_file(path, std::string(xlsx.begin(), xlsx.end()));
  const std::string report = run_python(kOpenpyxlReport, path);
  EXPECT_NE(report.find("sheet Page 1 ['A1:B1']"), std::string::npos) << report;
  EXPECT_NE(report.find("A1 'Total' General True False 14.0"), std::string::npos) << report;
  EXPECT_NE(report.find("A2 1234.5 General"), std::string::npos) << report;
  EXPECT_NE(report.find("B2 0.45 0.00% "), std::string::npos) << report;
  EXPECT_NE(report.find("A3 'note' General False True 11.0"), std::string::npos) << report;
  EXPECT_NE(report.find("width A 8.8\nwidth B 6.0"), std::string::npos) << report;  // "1,234.50" x 1.1
}

TEST(XlsxOracle, RuledTableGivesBordersOnEveryCell) {
  // Five vertical and four horizontal positions make four columns by three rows. Texts start 8
  // points right of a cell's left rule and 10 above its lower one, for example at 80, 570 in the
  // cell from 72 to 172 and 560 to 590.
  std::string content = ruled_table({72, 172, 272, 372, 472}, {500, 530, 560, 590});
  content += "BT /F1 10 Tf ";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c)
      content += "1 0 0 1 " + std::to_string(80 + 100 * c) + " " + std::to_string(570 - 30 * r) + " Tm (r" +
                 std::to_string(r) + "c" + std::to_string(c) + ") Tj ";
  }
  TestDoc t;
  t.add_page(content + "ET");
  TempDir dir;
  const auto path = dir.file("ruled.xlsx");
  const Bytes xlsx = convert::to_xlsx(t.doc, {});
  write_file(path, std::string(xlsx.begin(), xlsx.end()));
  const std::string report = run_python(kOpenpyxlReport, path);
  int bordered = 0;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    // The quote before the r picks out the table's texts, since the report prints values in
    // Python's quoted form. Counting them guards against a pass where no cell was found.
    if (line.find("'r") != std::string::npos) {
      EXPECT_NE(line.find("thin thin thin thin"), std::string::npos) << line;
      ++bordered;
    }
  }
  EXPECT_EQ(bordered, 12) << report;
  EXPECT_NE(report.find("A1 'r0c0'"), std::string::npos) << report;
  EXPECT_NE(report.find("D3 'r2c3'"), std::string::npos) << report;
}

}  // namespace
}  // namespace quira::testing
