// Plain text of real producers' files against pdftotext on the same file:
// the words, in order, on every page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "support/test_support.h"

namespace quira::text {
namespace {

using quira::testing::require_program;
using quira::testing::run_command;
using quira::testing::TempDir;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Opens the file with the engine and compares every page with pdftotext.
void expect_words_match_pdftotext(const std::filesystem::path& pdf, std::size_t expected_pages) {
  std::string bytes = quira::testing::read_file(pdf);
  Document doc = Document::from_bytes(as_bytes(bytes));
  ASSERT_EQ(doc.page_count(), expected_pages);
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    auto page = std::to_string(i + 1);
    auto oracle = run_command("pdftotext -q -f " + page + " -l " + page + " '" + pdf.string() + "' -");
    ASSERT_EQ(oracle.exit_code, 0) << oracle.output;
    EXPECT_EQ(words(doc.extract_text(i)), words(oracle.output)) << pdf.filename() << " page " << page;
  }
}

// Three pages in Times, Helvetica and Courier faces, a Latin-1 re-encoded
// font with accents, quotes, parentheses and ligature-prone words.
constexpr const char* kPostScript = R"PS(%!PS
/Times-Roman findfont 14 scalefont setfont
72 700 moveto (The quick brown fox jumps over the lazy dog.) show
72 680 moveto (Second line with numbers 12345 and punctuation: a, b; c!) show
/Helvetica-Bold findfont 12 scalefont setfont
72 650 moveto (Bold heading here) show
72 630 moveto (left) show 300 630 moveto (right column) show
showpage
/Courier findfont 10 scalefont setfont
72 700 moveto (Page two in Courier: int main\(void\) { return 0; }) show
/Times-Italic findfont 12 scalefont setfont
72 680 moveto (Italic words follow, office affine fluffy) show
showpage
/Helvetica findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall
/Encoding ISOLatin1Encoding def currentdict end /HelvLatin exch definefont pop
/HelvLatin findfont 12 scalefont setfont
72 700 moveto (Caf\351 na\357ve r\351sum\351 \374ber Stra\337e) show
72 680 moveto (Quotes: `single' and "double") show
showpage
)PS";

TEST(PlainTextOracle, GhostscriptFromPostScript) {
  if (!require_program("gs") || !require_program("pdftotext")) return;
  TempDir dir;
  quira::testing::write_file(dir.file("in.ps"), kPostScript);
  auto made = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                          dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  expect_words_match_pdftotext(dir.file("gs.pdf"), 3);
}

// The same file rewritten by qpdf: uncompressed streams, other object
// numbering, and again with object streams and compressed content.
TEST(PlainTextOracle, QpdfRewrites) {
  if (!require_program("gs") || !require_program("pdftotext") || !require_program("qpdf")) return;
  TempDir dir;
  quira::testing::write_file(dir.file("in.ps"), kPostScript);
  auto made = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                          dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  for (const char* options : {"--qdf --object-streams=disable", "--object-streams=generate --compress-streams=y"}) {
    auto out = dir.file("q.pdf");
    auto rewritten = run_command(std::string("qpdf ") + options + " '" + dir.file("gs.pdf").string() + "' '" +
                                 out.string() + "'");
    ASSERT_EQ(rewritten.exit_code, 0) << rewritten.output;
    expect_words_match_pdftotext(out, 3);
  }
}

// The same pages written by cairo (through pdftocairo), which places every
// line with Tm and no Td.
TEST(PlainTextOracle, CairoRewrite) {
  if (!require_program("gs") || !require_program("pdftotext") || !require_program("pdftocairo")) return;
  TempDir dir;
  quira::testing::write_file(dir.file("in.ps"), kPostScript);
  auto made = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                          dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto cairo = run_command("pdftocairo -pdf '" + dir.file("gs.pdf").string() + "' '" + dir.file("cairo.pdf").string() + "'");
  ASSERT_EQ(cairo.exit_code, 0) << cairo.output;
  expect_words_match_pdftotext(dir.file("cairo.pdf"), 3);
}

}  // namespace
}  // namespace quira::text
