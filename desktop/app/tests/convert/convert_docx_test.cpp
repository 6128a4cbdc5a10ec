// Word documents written by python3-docx converted through velora-ipc: the
// paragraph texts in order with their list markers, only the Helvetica
// family (standard, not embedded) for ASCII text, and a clean file.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/ipc_child.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

using quira::testing::TempDir;

// Has python-docx write a Word document, converts it to PDF through a child process and examines
// the result with outside tools: qpdf for the structure, pdftotext for the text and pdffonts for
// the fonts. The script's paragraphs are the source of the expected lines in the test, so the two
// must change together. A second request to the same child then checks the error for a file that
// is no ZIP package.
constexpr const char* kMakeDocx = R"(import sys, docx
d = docx.Document()
d.add_heading('Quarterly report', 0)
d.add_heading('Summary', 1)
p = d.add_paragraph('Sales rose in ')
p.add_run('every').bold = True
p.add_run(' region, and costs fell.')
d.add_paragraph('First step', style='List Number')
d.add_paragraph('Second step', style='List Number')
d.add_paragraph('A loose point', style='List Bullet')
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = 'Region'
t.cell(0, 1).text = 'Total'
t.cell(1, 0).text = 'North'
t.cell(1, 1).text = '1,204'
d.add_paragraph('The end.')
d.save(sys.argv[1])
)";

// Reduces pdftotext's layout output to lines that can be compared, since its column spacing
// depends on positions on the page. A space is kept only after a non-space character, then a
// trailing one is cut: "  Region     Total " becomes "Region Total". Lines left empty are dropped.
std::vector<std::string> layout_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::erase(line, '\f');
    std::string squeezed;
    for (char c : line)
      if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    if (!squeezed.empty()) lines.push_back(squeezed);
  }
  return lines;
}

TEST(ConvertDocx, PythonDocxFileReadsBackInOrderInHelvetica) {
  for (const char* program : {"python3", "pdftotext", "pdffonts", "qpdf"})
    ASSERT_TRUE(quira::testing::require_program(program));
  TempDir dir;
  quira::testing::write_file(dir.file("make.py"), kMakeDocx);
  const auto made = quira::testing::run_command(
      fmt::format("{} '{}' '{}'", quira::testing::kSystemPython, dir.file("make.py").string(),
                  dir.file("report.docx").string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;

  testing::IpcChild ipc;
  const nlohmann::json answer = ipc.call(1, "convert_file_to_pdf", {{"inputPath", dir.file("report.docx").string()}});
  // The empty default turns an error answer into a failed comparison that prints the whole answer,
  // instead of an exception for the missing key.
  ASSERT_EQ(answer.value("ok", ""), dir.file("report.pdf").string()) << answer.dump();
  const std::string pdf = dir.file("report.pdf").string();

  EXPECT_EQ(quira::testing::run_command(fmt::format("qpdf --check '{}'", pdf)).exit_code, 0);
  const auto text = quira::testing::run_command(fmt::format("pdftotext -layout '{}' -", pdf));
  // The numbers and the bullet are not in the script's text; they come from the list styles. The
  // bold "every" is a run of its own and must rejoin its sentence without gaps, and the cells of a
  // table row share one line.
  EXPECT_EQ(layout_lines(text.output),
            (std::vector<std::string>{"Quarterly report", "Summary", "Sales rose in every region, and costs fell.",
                                      "1. First step", "2. Second step", "\u2022 A loose point", "Region Total",
                                      "North 1,204", "The end."}));
  const auto fonts = quira::testing::run_command(fmt::format("pdffonts '{}'", pdf));
  std::istringstream rows(fonts.output);
  // Counted because an empty font listing would pass the loop below without a single check.
  std::size_t listed = 0;
  for (std::string row; std::getline(rows, row);) {
    // Skips the two heading rows that pdffonts prints above the fonts.
    if (row.starts_with("name") || row.starts_with("---") || row.empty()) continue;
    ++listed;
    EXPECT_TRUE(row.starts_with("Helvetica")) << row;
    EXPECT_NE(row.find("Type 1"), std::string::npos) << row;
    // The three columns say whether the font is embedded, is a subset and has a ToUnicode map.
    EXPECT_NE(row.find(" no  no  no"), std::string::npos) << row;
  }
  EXPECT_GE(listed, 2u) << fonts.output;  // regular and bold

  quira::testing::write_file(dir.file("fake.docx"), "plain text, not a package");
  // The name has the right extension but the content is plain text, so the import stops at the
  // search for the ZIP end record, and the message gets the DOCX prefix.
  const nlohmann::json fake = ipc.call(2, "convert_file_to_pdf", {{"inputPath", dir.file("fake.docx").string()}});
  EXPECT_EQ(fake.value("error", ""),
            "DOCX conversion failed: Invalid or corrupted PDF structure: ZIP: end of central directory not found");
}

}  // namespace
}  // namespace quira::app
