// What outside readers make of rewritten content: quote normalisation moves
// no word, an in-place rewrite moves nothing after it, and a replacement
// across operators leaves a sound file whose drawings are unchanged.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "text_edit/replace_across.h"
#include "text_edit/replace_in_stream.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using testing::count_of;
using testing::WordBox;

Document page_showing(std::string_view content) {
  Document doc = Document::create();
  testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}}, content);
  return doc;
}

// Puts the bare content on a new page with the same font each time, so two streams differ in
// nothing but their operators when their words are compared.
std::vector<WordBox> words_of(std::string_view content) {
  quira::testing::TempDir dir;
  return testing::pdftotext_words(page_showing(content), dir);
}

void expect_same_box(const WordBox& a, const WordBox& b) {
  EXPECT_EQ(a.text, b.text);
  EXPECT_NEAR(a.x_min, b.x_min, 0.01) << a.text;
  EXPECT_NEAR(a.x_max, b.x_max, 0.01) << a.text;
  EXPECT_NEAR(a.y_min, b.y_min, 0.01) << a.text;
  EXPECT_NEAR(a.y_max, b.y_max, 0.01) << a.text;
}

TEST(ReplaceOracle, NormalisedQuotesMoveNoWord) {
  // The double quote operator sets word spacing 3 and character spacing 1.5, and both stay in
  // force for "last". A rewrite that dropped them would narrow that word, and one that lost the
  // line step of 14 would leave it on the wrong line.
  const std::string content =
      "BT /F1 12 Tf 14 TL 20 170 Td (first line) Tj (second line) ' 3 1.5 (third spaced line) \" (last) ' ET";
  const std::string normalized = normalize_text_show_ops(content);
  // No string in the content holds an apostrophe, so one found here could only be the operator.
  ASSERT_EQ(normalized.find('\''), std::string::npos);
  const auto before = words_of(content), after = words_of(normalized);
  ASSERT_EQ(before.size(), 8u);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < before.size(); ++k) expect_same_box(before[k], after[k]);
}

TEST(ReplaceOracle, InPlaceRewriteKeepsTheRestOfTheLine) {
  // This document only supplies the font for the decoding table; the streams themselves are shown
  // on pages made by words_of.
  Document doc = page_showing("");
  const FontTable fonts = testing::table_of(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}});
  for (const std::string content : {"BT /F1 12 Tf 20 100 Td (Hello brave world) Tj ET",
                                    "BT /F1 12 Tf 20 100 Td [(Hello ) -50 (brave ) 30 (world)] TJ ET"}) {
    const auto ops = find_decoded_text_ops_from(content, fonts, "");
    ASSERT_EQ(ops.size(), 1u);
    const auto region = locate_region_in_op(ops[0], "ello");
    ASSERT_TRUE(region);
    // "ello" is 1556 thousandths wide and "i" 222, so at size 12 the rewrite has to make up 1334
    // thousandths, 16.008 units, or "brave" and "world" would slide left. In the array form the
    // region lies inside the first string, and the adjustments -50 and 30 after it must survive
    // too.
    const auto rewritten = inplace_rewrite_region(content, ops[0], *region, "i", fonts);
    ASSERT_TRUE(rewritten);
    const auto before = words_of(content), after = words_of(*rewritten);
    ASSERT_EQ(before.size(), 3u) << content;
    ASSERT_EQ(after.size(), 3u) << *rewritten;
    EXPECT_EQ(after[0].text, "Hi");
    expect_same_box(before[1], after[1]);
    expect_same_box(before[2], after[2]);
  }
}

TEST(ReplaceOracle, AcrossOperatorsKeepsTheDrawings) {
  for (const char* program : {"qpdf", "gs", "pdftoppm"}) quira::testing::require_program(program);
  // "Hel" is 1500 thousandths wide, 18 units at size 12, so "lo" at 38 carries straight on from 20
  // although a drawing and a marked-content start stand between them.
  const std::string content =
      "q 0 0 1 rg 10 10 80 30 re f Q\n"
      "BT /F1 12 Tf 20 100 Td (Hel) Tj ET\n"
      "q 1 0 0 1 5 5 cm 0 0 m 150 60 l S Q\n"
      "/Span <</MCID 0>> BDC BT /F1 12 Tf 38 100 Td (lo) Tj ET EMC\n"
      "q 1 0 0 rg 100 120 40 40 re f Q\n";
  const std::string replaced = replace_text_across_operations(content, "Hello", "Hi");
  // An untouched result would pass the operator counts below without proving anything.
  ASSERT_NE(replaced, content);
  // The pairs are balanced in the input, so equal counts show that no q, BT or BDC lost its
  // partner when the text went.
  for (std::string_view op : {"q", "Q", "BT", "ET", "BDC", "EMC", "cm", "re f"})
    EXPECT_EQ(count_of(replaced, op), count_of(content, op)) << op;

  quira::testing::TempDir dir;
  auto save = [&](std::string_view stream, const std::string& name) {
    const auto file = dir.file(name);
    page_showing(stream).save(file);
    return file;
  };
  const auto file = save(replaced, "replaced.pdf");
  const auto check = quira::testing::run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  // Ghostscript runs the content without output, and PDFSTOPONERROR makes it fail on an error it
  // would otherwise try to get past.
  const auto gs = quira::testing::run_command("gs -q -dNOPAUSE -dBATCH -dPDFSTOPONERROR -sDEVICE=nullpage '" +
                                              file.string() + "'");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  EXPECT_EQ(testing::pdftotext(page_showing(replaced), dir), "Hi");

  // Everything but the text renders the same: text drawn invisibly in both.
  auto without_text = [](std::string stream) {
    // Render mode 3 neither fills nor strokes: "BT /F1" becomes "BT 3 Tr /F1". Searching on from
    // at + 1 steps past the BT just handled, so the loop ends.
    for (std::size_t at = stream.find("BT"); at != std::string::npos; at = stream.find("BT", at + 1))
      stream.insert(at + 2, " 3 Tr");
    return stream;
  };
  auto render = [&](const std::filesystem::path& pdf) {
    const auto out = dir.file(pdf.stem().string());
    // With -singlefile the picture is named after the output root plus ".png", with no page
    // number, which is the name read back below.
    quira::testing::run_command(fmt::format("pdftoppm -r 72 -singlefile -png '{}' '{}'", pdf.string(), out.string()));
    return quira::testing::read_file(out.string() + ".png");
  };
  const std::string original_render = render(save(without_text(content), "original_drawings.pdf"));
  // Two empty pictures would compare equal, so a failed rendering has to be caught before the
  // comparison.
  ASSERT_FALSE(original_render.empty());
  EXPECT_EQ(render(save(without_text(replaced), "replaced_drawings.pdf")), original_render);
}

}  // namespace
}  // namespace quira::text_edit
