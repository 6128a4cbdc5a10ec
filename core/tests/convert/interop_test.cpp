// LibreOffice opens the office exports: one headless run converts a DOCX, a
// PPTX and an XLSX of one source PDF back to PDF, and pdftotext of each keeps
// at least 95 % of the source's words; a second reads an RTF's \u escapes
// back as text. Run by its own CTest entry (label interop), since
// LibreOffice costs seconds.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

#include "convert/export_fixtures.h"
#include "convert/docx_layout.h"
#include "convert/pptx_export.h"
#include "convert/rtf_export.h"
#include "convert/xlsx_export.h"
#include "support/pdf_checks.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

// Counts words split at white space and ignores their order, so text that LibreOffice lays out in
// another sequence still matches.
std::map<std::string, int> words_of(const std::filesystem::path& pdf) {
  std::map<std::string, int> words;
  const CommandResult r = run_command("pdftotext '" + pdf.string() + "' - 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(r.output);
  std::string word;
  while (in >> word) ++words[word];
  return words;
}

// Each word counts at most as often as the source has it, so repeats can't make up for lost words,
// and extra words cost nothing. With a source of a twice and b once, a result of a once and c five
// times gives 1/3.
double recall(const std::map<std::string, int>& source, const std::map<std::string, int>& result) {
  int total = 0, kept = 0;
  for (const auto& [word, count] : source) {
    total += count;
    const auto found = result.find(word);
    kept += found == result.end() ? 0 : std::min(count, found->second);
  }
  // A source without words scores 0 and so fails the threshold, instead of dividing by zero.
  return total == 0 ? 0 : static_cast<double>(kept) / total;
}

// Page one has a heading, a paragraph and two bullets (octal 225 is the WinAnsi bullet), page two
// a ruled table, so the exporters meet different kinds of layout. The ' operator moves down by the
// 14 points of TL before it shows its text, which puts the three sentences at 676, 662 and 648.
Document source_document() {
  TestDoc t;
  t.add_page("BT /F2 22 Tf 72 720 Td (Quarterly review) Tj ET "
             "BT /F1 11 Tf 72 690 Td 14 TL (Revenue rose in spring and summer.) ' (Costs stayed flat.) ' "
             "(Staff numbers grew by four.) ' ET "
             "BT /F1 11 Tf 72 620 Td (\\225 North office opened) Tj ET BT /F1 11 Tf 72 606 Td (\\225 South office moved) Tj ET");
  std::string table = ruled_table({72, 212, 352, 492}, {400, 430, 460, 490});
  table += "BT /F1 11 Tf ";
  const char* cells[3][3] = {{"Region", "Sales", "Staff"}, {"North", "1200", "14"}, {"South", "900", "11"}};
  // Columns are 140 points wide and rows 30 high. Each text starts 8 points right of its cell's
  // left rule and 10 above the bottom one: the first cell spans 72 to 212 and 460 to 490, with its
  // text at (80, 470).
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      table += "1 0 0 1 " + std::to_string(80 + 140 * c) + " " + std::to_string(470 - 30 * r) + " Tm (" +
               cells[r][c] + ") Tj ";
  }
  t.add_page(table + "ET");
  // A member of a local variable isn't moved on return by itself, so the move is spelled out.
  return std::move(t.doc);
}

// `files` is pasted in as it stands: the caller quotes each path and puts a blank before it. The
// profile lives in the test's folder, which keeps the run apart from the user's own LibreOffice
// settings and any instance already open.
CommandResult soffice_convert(const TempDir& dir, const std::string& filter, const std::string& files) {
  return run_command("soffice -env:UserInstallation=file://" + dir.file("profile").string() +
                     " --headless --norestore --convert-to '" + filter + "' --outdir '" + dir.file("out").string() +
                     "'" + files + " 2>&1");
}

// Two-byte, negative 16-bit and surrogate-pair escapes.
void expect_rtf_escapes_read_back(const TempDir& dir) {
  docx::TextFragment f;
  f.text = "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE6\xBC\xA2 \xF0\x9F\x98\x80 {x}";
  f.font_size = 12;
  write_file(dir.file("escapes.rtf"), "{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl{\\f0 Helvetica;}}\n{\\par\n" +
                                          rtf::fragment_to_rtf(f) + " \\par}\n}");
  const CommandResult r = soffice_convert(dir, "txt:Text (encoded):UTF8", " '" + dir.file("escapes.rtf").string() + "'");
  // Leaves only this helper, not the test that calls it, so code added after the call would still
  // run.
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(read_file(dir.file("out") / "escapes.txt").find(f.text), std::string::npos)
      << read_file(dir.file("out") / "escapes.txt");
}

// gtest skips tests with the DISABLED_ prefix unless it is told to run them too, which keeps
// LibreOffice out of an ordinary run.
TEST(Interop, DISABLED_LibreOfficeOpensTheOfficeExports) {
  ASSERT_TRUE(require_program("soffice"));
  ASSERT_TRUE(require_program("pdftotext"));
  TempDir dir;
  const Document doc = source_document();
  const auto source = save_pdf(doc, dir, "source.pdf");
  // The PDFs all land in one folder under the stem of their source, so the stems must differ or
  // one result would overwrite another.
  const std::vector<std::pair<std::string, Bytes>> exports = {
      {"report.docx", convert::to_docx(doc, {})},
      {"report-slides.pptx", convert::to_pptx(doc, {})},
      {"report-sheet.xlsx", convert::to_xlsx(doc, {})},
  };
  std::string files;
  for (const auto& [name, bytes] : exports) {
    write_file(dir.file(name), std::string(bytes.begin(), bytes.end()));
    files += " '" + dir.file(name).string() + "'";
  }
  const CommandResult r = soffice_convert(dir, "pdf", files);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Lowercased so that the searches below find any spelling. LibreOffice can report trouble and
  // still exit with 0, so the exit code alone isn't enough.
  std::string lower = r.output;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("repair"), std::string::npos) << r.output;
  EXPECT_EQ(lower.find("error"), std::string::npos) << r.output;
  const auto source_words = words_of(source);
  for (const auto& [name, bytes] : exports) {
    const auto pdf = dir.file("out") / (name.substr(0, name.rfind('.')) + ".pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf)) << name << "\n" << r.output;
    // Source and result are both read by pdftotext, so its way of splitting words affects the two
    // sides alike.
    const double kept = recall(source_words, words_of(pdf));
    std::cout << name << ": " << kept * 100 << " % of the source words\n";
    EXPECT_GE(kept, 0.95) << name;
  }
  expect_rtf_escapes_read_back(dir);
}

}  // namespace
}  // namespace quira::testing
