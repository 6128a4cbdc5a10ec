// Workbooks written by openpyxl converted through velora-ipc: landscape
// Letter pages, each row's texts in order as openpyxl reads the values
// back (formatted as the workbook's number formats ask), a clean file, and
// the failure texts of a damaged package and of a bound.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/ipc_child.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

using quira::testing::TempDir;

// Writes the workbook to argv[1], then reads it back and prints the lines
// a reader should find: each sheet's name, then each row's non-empty
// values as their formats show them, joined by single spaces.
constexpr const char* kMakeXlsx = R"(import sys, datetime, openpyxl
from openpyxl.styles import Font, Alignment
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Sales'
ws['A1'] = 'Quarterly sales'
ws.merge_cells('A1:C1')
ws['A1'].font = Font(bold=True)
ws.append(['Region', 'Units', 'Price', 'Share', 'Date', 'Paid'])
for cell in ws[2]:
    cell.alignment = Alignment(horizontal='center')
rows = [('North', 1204, 12.5, 0.25, datetime.date(2024, 1, 1), True),
        ('South & East', 987, 3.125, 0.5, datetime.date(1999, 12, 31), False),
        ('West', 15, 1234.5, 0.125, datetime.date(2000, 2, 29), True)]
for r in rows:
    ws.append(list(r))
for row in ws.iter_rows(min_row=3):
    row[2].number_format = '0.00'
    row[3].number_format = '0%'
    row[4].number_format = 'yyyy-mm-dd'
    row[1].alignment = Alignment(horizontal='right')
    row[0].font = Font(italic=True)
ws.column_dimensions['A'].width = 20
ws.row_dimensions[3].height = 30
notes = wb.create_sheet('Notes')
notes.append(['Shared', 'Shared', 'strings'])
notes.append(['Total', '=SUM(Sales!B3:B5)'])
wb.save(sys.argv[1])

def shown(cell):
    v = cell.value
    if v is None or (isinstance(v, str) and v.startswith('=')):
        return None
    if isinstance(v, bool):
        return 'TRUE' if v else 'FALSE'
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%d')
    if cell.number_format == '0.00':
        return '%.2f' % v
    if cell.number_format == '0%':
        return '%.0f%%' % (v * 100)
    return str(v)

back = openpyxl.load_workbook(sys.argv[1])
with open(sys.argv[2], 'w') as out:
    for sheet in back.worksheets:
        out.write(sheet.title + '\n')
        for row in sheet.iter_rows():
            texts = [t for t in (shown(c) for c in row) if t]
            if texts:
                out.write(' '.join(texts) + '\n')
)";

// Brings the PDF's text and the script's expected file to the same form, so they can be compared
// line by line whatever spacing pdftotext uses to line up the columns. Blank lines go, and with
// them any trace of empty rows or vertical gaps.
std::vector<std::string> squeezed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // pdftotext ends a page with a form feed, which would otherwise stick to the first line of the
    // next page, here the name of the second sheet.
    std::erase(line, '\f');
    std::string squeezed;
    // A space is kept only after a non-space character, so leading ones vanish and runs shrink to
    // one: "  North    1204 " ends as "North 1204" once the trailing space is cut.
    for (char c : line)
      if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    if (!squeezed.empty()) lines.push_back(squeezed);
  }
  return lines;
}

// The expected text is not written out here: the script reopens the workbook it saved and prints
// what each cell should show. A new cell type or number format in the workbook therefore also
// needs its rule in the script's shown function.
TEST(ConvertXlsx, OpenpyxlWorkbookReadsBackRowByRow) {
  for (const char* program : {"pdftotext", "pdfinfo", "qpdf"}) ASSERT_TRUE(quira::testing::require_program(program));
  TempDir dir;
  quira::testing::write_file(dir.file("make.py"), kMakeXlsx);
  // The script takes two paths, first the workbook to write and then the text file for the
  // expected lines.
  const auto made = quira::testing::run_command(
      fmt::format("{} '{}' '{}' '{}'", quira::testing::kSystemPython, dir.file("make.py").string(),
                  dir.file("sales.xlsx").string(), dir.file("expected.txt").string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;

  testing::IpcChild ipc;
  const nlohmann::json answer = ipc.call(1, "convert_file_to_pdf", {{"inputPath", dir.file("sales.xlsx").string()}});
  // Ends the test if the conversion failed, since the checks below all read this PDF. The empty
  // default makes an error answer fail the comparison and print itself.
  ASSERT_EQ(answer.value("ok", ""), dir.file("sales.pdf").string()) << answer.dump();
  const std::string pdf = dir.file("sales.pdf").string();

  EXPECT_EQ(quira::testing::run_command(fmt::format("qpdf --check '{}'", pdf)).exit_code, 0);
  const auto info = quira::testing::run_command(fmt::format("pdfinfo '{}'", pdf));
  // Skips the six characters of the "Pages:" label; the stream extraction then passes over the
  // padding before the number.
  std::istringstream pages(info.output.substr(info.output.find("Pages:") + 6));
  // Starting at zero makes a failed read show up as a wrong page count.
  std::size_t page_count = 0;
  pages >> page_count;
  // One page for each of the two sheets, so the second sheet starts on a new page.
  EXPECT_EQ(page_count, 2u) << info.output;
  // Letter turned sideways: 11 by 8.5 inches at 72 points per inch.
  EXPECT_NE(info.output.find("792 x 612 pts"), std::string::npos) << info.output;
  const auto text = quira::testing::run_command(fmt::format("pdftotext -layout '{}' -", pdf));
  // Ties in rounding matter here: Python prints 3.125 as 3.12 and 0.125 as 12%, rounding halves to
  // even, and the PDF must show the same. The SUM cell is left out of the expected lines because
  // openpyxl stores the formula without a computed result, so its row reads just "Total".
  EXPECT_EQ(squeezed_lines(text.output), squeezed_lines(quira::testing::read_file(dir.file("expected.txt"))));

  // A file with the right extension but no ZIP structure fails while the package is being opened,
  // before any sheet is read.
  quira::testing::write_file(dir.file("fake.xlsx"), "plain text, not a package");
  const nlohmann::json fake = ipc.call(2, "convert_file_to_pdf", {{"inputPath", dir.file("fake.xlsx").string()}});
  EXPECT_EQ(fake.value("error", ""),
            "XLSX conversion failed: Invalid or corrupted PDF structure: ZIP: end of central directory not found");
  // The failed conversion must not leave its output name claimed in the folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake.pdf")));
}

}  // namespace
}  // namespace quira::app
