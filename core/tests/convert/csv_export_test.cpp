// The CSV export byte for byte, its bound on sparse grids, and Python's csv
// module reading the quoted fields back.
#include <gtest/gtest.h>

#include "convert/export_fixtures.h"
#include "convert/csv_export.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

// Builds a cell at a zero-based grid position, one column wide unless told otherwise.
xlsx::Cell text_cell(std::string text, std::size_t row, std::size_t col, std::size_t col_span = 1) {
  xlsx::Cell c;
  c.text = std::move(text);
  c.row = row;
  c.col = col;
  c.col_span = col_span;
  return c;
}

TEST(CsvExport, FieldsQuotingAndGrid) {
  // Commas, quotes, LF and CR force quoting, but outer spaces don't. Cells at (0,0) and (2,2) make
  // a grid of three by three, so the row between them is still written as two commas. Where two
  // cells share a position the later one wins, and a span of three keeps its text in the first
  // column and leaves two empty fields.
  const std::pair<std::vector<xlsx::Cell>, std::string> cases[] = {
      {{}, ""},
      {{text_cell("1,5", 0, 0), text_cell("say \"hi\"", 0, 1), text_cell("two\nlines", 0, 2)},
       "\"1,5\",\"say \"\"hi\"\"\",\"two\nlines\"\n"},
      {{text_cell("  padded ", 0, 0)}, "  padded \n"},
      {{text_cell("a", 0, 0), text_cell("c", 2, 2)}, "a,,\n,,\n,,c\n"},
      {{text_cell("x", 0, 0), text_cell("y", 1, 0)}, "x\ny\n"},
      {{text_cell("old", 0, 0), text_cell("new", 0, 0)}, "new\n"},
      {{text_cell("wide", 0, 0, 3), text_cell("z", 1, 2)}, "wide,,\n,,z\n"},
      {{text_cell("cr\r", 0, 0)}, "\"cr\r\"\n"},
  };
  for (const auto& [cells, expected] : cases) EXPECT_EQ(csv::cells_to_csv(cells), expected);
}

TEST(CsvExport, SparseDiagonalPastTheCapFails) {
  std::vector<xlsx::Cell> diagonal;
  // Only 40,000 cells, but the grid has 40,000 rows of 39,999 commas, about 1.6 billion bytes. The
  // limit must therefore follow the size of the output and not the number of cells.
  for (std::size_t i = 0; i < 40'000; ++i) diagonal.push_back(text_cell("d", i, i));
  try {
    csv::cells_to_csv(diagonal);
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Export output exceeds 1073741824 bytes");
  }
}

TEST(CsvExport, PagesAreSeparatedAndRangesClamped) {
  TestDoc t;
  t.add_page("BT /F1 10 Tf 72 700 Td (a) Tj ET");
  t.add_page("");
  t.add_page("BT /F1 10 Tf 72 700 Td (b) Tj ET");
  // Pages are joined by two line ends, and the empty page still gets its separators: one line end
  // closes a, then two and two follow.
  EXPECT_EQ(convert::to_csv(t.doc, {}), "a\n\n\n\n\nb\n");
  xlsx::XlsxExportOptions two;
  // Page numbers count from zero and the end is included, so this selects the first page alone.
  two.end_page = 0;
  EXPECT_EQ(convert::to_csv(t.doc, two), "a\n");
  xlsx::XlsxExportOptions late;
  // A start past the last page is pulled back to it, whereas a start after the end selects
  // nothing.
  late.start_page = 9;
  EXPECT_EQ(convert::to_csv(t.doc, late), "b\n");
  xlsx::XlsxExportOptions backwards;
  backwards.start_page = 2;
  backwards.end_page = 1;
  EXPECT_EQ(convert::to_csv(t.doc, backwards), "");

  TestDoc pair;
  pair.add_page("BT /F1 10 Tf 72 700 Td (a) Tj ET");
  pair.add_page("BT /F1 10 Tf 72 700 Td (b) Tj ET");
  EXPECT_EQ(convert::to_csv(pair.doc, {}), "a\n\n\nb\n");
  EXPECT_EQ(convert::to_csv(Document::create(), {}), "");
}

// A two-column page set the word processors' way (1 Tf, the size in Tm,
// kerned pieces), the right column's baselines a point higher: every line
// of each column is one field, never glued across the gutter.
TEST(CsvExport, TwoColumnsOfScaledTextKeepTheirWordsApart) {
  std::string content = "BT /F1 1 Tf ";
  for (int line = 0; line < 6; ++line) {
    const std::string y = std::to_string(700 - 14 * line);
    // A shift of -250 thousandths at size 10 opens a gap of 2.5 points, which must read as a
    // space.
    content += "10 0 0 10 72 " + y + " Tm [(Trace) -250 (based) -250 (line " + std::to_string(line) + ")] TJ ";
    // The shift of 30 closes up by 0.3 points, so Keyw and ords must join into one word.
    content += "10 0 0 10 320 " + std::to_string(701 - 14 * line) + " Tm [(Keyw) 30 (ords) -250 (right " +
               std::to_string(line) + ")] TJ ";
  }
  TestDoc t;
  t.add_page(content + "ET");
  const std::string csv = convert::to_csv(t.doc, {});
  for (int line = 0; line < 6; ++line) {
    const std::string row = "Trace based line " + std::to_string(line) + ",Keywords right " + std::to_string(line);
    EXPECT_NE(csv.find(row + "\n"), std::string::npos) << csv;
  }
}

TEST(CsvOracle, PythonCsvReadsTheFieldsBack) {
  TempDir dir;
  const auto path = dir.file("t.csv");
  write_file(path, csv::cells_to_csv({text_cell("1,5", 0, 0), text_cell("say \"hi\"", 0, 1),
                                      text_cell("two\nlines", 1, 0), text_cell(" s ", 1, 1)}));
  // Opening with newline='' stops Python from translating line ends, so the quoted one reaches the
  // csv reader as written.
  const std::string out = run_python(
      "import csv, sys\n"
      "with open(sys.argv[1], newline='') as f: print(repr(list(csv.reader(f))))\n",
      path);
  EXPECT_EQ(out, "[['1,5', 'say \"hi\"'], ['two\\nlines', ' s ']]\n");
}

}  // namespace
}  // namespace quira::testing
