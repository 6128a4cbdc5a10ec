/*
 * Checks the built-in metrics of the fourteen standard PDF fonts and the style guesses made from
 * font names. The metrics tests go from the lookup by name to the widths by character code, then
 * to the fallback width for codes without an entry, and last to the record fields and table sizes.
 * They compare against literal numbers, so a change in the metric tables shows up here. The style
 * test stands apart: it needs no metrics and feeds names alone to the hint parser.
 */
#include "fonts/standard14.h"

#include <gtest/gtest.h>

namespace quira::fonts {
namespace {

// Results are compared by address, so the lookup has to hand out the shared record itself and not
// a copy. Wrong case, a trailing space, a subset prefix, a lookalike family and a style suffix
// each have to give null.
TEST(StandardFontMetrics, FoundOnlyByExactName) {
  EXPECT_EQ(FontMetrics::for_standard_font("Helvetica"), &HELVETICA);
  EXPECT_EQ(FontMetrics::for_standard_font("Times-Italic"), &TIMES_ITALIC);
  EXPECT_EQ(FontMetrics::for_standard_font("Courier-Bold"), &COURIER_BOLD);
  EXPECT_EQ(FontMetrics::for_standard_font("ZapfDingbats"), &ZAPF_DINGBATS);
  for (auto name : {"helvetica", "Helvetica ", "Arial", "ABCDEF+Helvetica", "TimesNewRoman", "Helvetica,Bold", ""})
    EXPECT_EQ(FontMetrics::for_standard_font(name), nullptr) << name;
  for (const auto& [name, metrics] : STANDARD_14) EXPECT_EQ(FontMetrics::for_standard_font(name), metrics) << name;
}

// The sampled codes tell encodings apart as well as fonts: Helvetica's 191 at code 39 is the
// straight quote and 333 at code 96 the grave accent, whereas StandardEncoding has curly quotes of
// 222 at both.
TEST(StandardFontMetrics, TellingWidths) {
  struct Row {
    const FontMetrics* font;
    std::uint16_t w[8];  // codes 32 39 64 77 96 105 119 126
  };
  const Row rows[] = {
      {&HELVETICA, {278, 191, 1015, 833, 333, 222, 722, 584}},
      {&HELVETICA_BOLD, {278, 238, 975, 833, 333, 278, 778, 584}},
      {&TIMES_ROMAN, {250, 180, 921, 889, 333, 278, 722, 541}},
      {&TIMES_BOLD, {250, 278, 930, 944, 333, 278, 722, 520}},
      {&TIMES_ITALIC, {250, 214, 920, 833, 333, 278, 667, 541}},
      {&TIMES_BOLD_ITALIC, {250, 278, 832, 889, 333, 278, 667, 570}},
      {&COURIER, {600, 600, 600, 600, 600, 600, 600, 600}},
      {&SYMBOL, {250, 439, 549, 889, 500, 329, 686, 549}},
      {&ZAPF_DINGBATS, {278, 790, 577, 833, 815, 713, 438, 668}},
  };
  const std::uint32_t codes[8] = {32, 39, 64, 77, 96, 105, 119, 126};
  for (const auto& row : rows)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(row.font->code_width(codes[i]), row.w[i]) << codes[i];
  EXPECT_EQ(SYMBOL.code_width(34), 713);
  EXPECT_EQ(ZAPF_DINGBATS.code_width(33), 974);
}

TEST(StandardFontMetrics, WidthRuleOutsidePrintableAscii) {
  // The text faces have entries for 32 to 126 only, so these codes, one of them beyond a byte, all
  // get Helvetica's fallback of 556.
  for (std::uint32_t code : {0u, 31u, 127u, 200u, 255u, 0x141u}) EXPECT_EQ(HELVETICA.code_width(code), 556) << code;
  for (std::uint32_t code = 0; code < 256; ++code) EXPECT_EQ(COURIER_BOLD_OBLIQUE.code_width(code), 600);
  EXPECT_EQ(TIMES_ROMAN.code_width(39), 180);
  EXPECT_EQ(TIMES_ROMAN.space_width(), 250);
  // Works on a copy, since the records are shared. Without a table even the space falls back to
  // 556 instead of 278, and A to 556 instead of 667.
  FontMetrics empty = HELVETICA;
  empty.widths = {};
  EXPECT_EQ(empty.space_width(), 556);
  EXPECT_EQ(empty.code_width(65), 556);
}

TEST(StandardFontMetrics, RecordsOfTheFourteen) {
  // The slanted face reuses the upright one's width table, as slanting leaves advances alone, but
  // it needs a bounding box of its own.
  EXPECT_EQ(HELVETICA_OBLIQUE.widths.data(), HELVETICA.widths.data());
  EXPECT_NE(HELVETICA_OBLIQUE.bbox, HELVETICA.bbox);
  EXPECT_EQ(HELVETICA.bbox, (std::array<std::int16_t, 4>{-166, -225, 1000, 931}));
  EXPECT_EQ(HELVETICA_BOLD_OBLIQUE.bbox, (std::array<std::int16_t, 4>{-174, -228, 1114, 962}));
  EXPECT_EQ(TIMES_BOLD_ITALIC.bbox, (std::array<std::int16_t, 4>{-200, -218, 996, 921}));
  EXPECT_EQ(COURIER_OBLIQUE.bbox, (std::array<std::int16_t, 4>{-27, -250, 849, 805}));
  EXPECT_EQ(SYMBOL.bbox, (std::array<std::int16_t, 4>{-180, -293, 1090, 1010}));
  EXPECT_EQ(ZAPF_DINGBATS.bbox, (std::array<std::int16_t, 4>{-1, -143, 981, 820}));
  EXPECT_EQ(TIMES_BOLD.cap_height, 676);
  EXPECT_EQ(TIMES_ITALIC.ascender, 683);
  EXPECT_EQ(COURIER.descender, -157);
  EXPECT_EQ(SYMBOL.ascender, 800);
  EXPECT_EQ(ZAPF_DINGBATS.cap_height, 700);
  int fixed = 0;
  for (const auto& [name, m] : STANDARD_14) {
    // The text faces cover WinAnsi's 32 to 126; the symbolic two their whole
    // built-in encodings, where /Differences names find their widths.
    const bool symbolic = m == &SYMBOL || m == &ZAPF_DINGBATS;
    // Both tables start at code 32: 126 - 32 + 1 gives 95 entries and 255 - 32 + 1 gives 224.
    EXPECT_EQ(m->widths.size(), symbolic ? 224u : 95u) << name;
    // Adds 0 or 1 per font; the total of 4 checked after the loop is the Courier family.
    fixed += m->is_fixed_pitch;
    EXPECT_EQ(m->is_fixed_pitch, std::string_view(name).starts_with("Courier")) << name;
  }
  EXPECT_EQ(fixed, 4);
  EXPECT_EQ(ZAPF_DINGBATS.code_width(0xAB), 626);  // a109, the spade
  EXPECT_EQ(SYMBOL.code_width(0xC5), 768);         // circleplus
  // Code 0xFF lies within the 224 entries but has no glyph in Symbol, so it must report the
  // missing width.
  EXPECT_EQ(SYMBOL.code_width(0xFF), SYMBOL.missing_width);
}

TEST(FontStyleHints, FromBaseFontName) {
  struct Case {
    const char* name;
    FontStyleHint expected;  // serif, monospace, bold, italic
  };
  // The rows pin how names are matched: case doesn't matter (BOLD), Black counts as bold and
  // Oblique as italic, and a monospaced face isn't also reported as serif. Matching is by parts of
  // the name, so Monotype Corsiva comes out as monospace. Prefixes of five or seven letters before
  // the plus sign don't hinder recognition.
  const Case cases[] = {
      {"Helvetica-Bold", {false, false, true, false}},
      {"TimesNewRomanPS-ItalicMT", {true, false, false, true}},
      {"CourierNewPS-BoldMT", {false, true, true, false}},
      {"ABCDEF+Georgia-BoldItalic", {true, false, true, true}},
      {"ABCDEFG+Georgia", {true, false, false, false}},
      {"", {false, false, false, false}},
      {"LiberationMono", {false, true, false, false}},
      {"Liberation Serif", {true, false, false, false}},
      {"Lora-Regular", {true, false, false, false}},
      {"Monotype Corsiva", {false, true, false, false}},
      {"Arial-BlackOblique", {false, false, true, true}},
      {"ABCDEF+BOLD", {false, false, true, false}},
      {"ABCDE+Times", {true, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(FontStyleHint::from_base_font(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace quira::fonts
