// Measuring, truncating and wrapping new text, and the page box of a path.
#include "text_edit/measure.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "text_edit/codecs.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using namespace std::string_literals;
using testing::record_of;
using testing::simple_font;
using testing::type0_font;

// Widths are summed code by code in thousandths of the font size, and a code without an entry of
// its own counts the default. How the bytes are cut into codes therefore decides the sum as much
// as the widths do.
TEST(MeasureGlyphBytes, CompositeAndSimple) {
  Document doc = Document::create();
  // Only code 0x41 gets a width, 500. In the three-byte string below, 0x0041 gives 500 and the
  // lone last byte the default 1000, together 1500.
  const PdfObject widths = PdfObject::array({PdfObject::integer(0x41), PdfObject::array({PdfObject::integer(500)})});
  auto composite = record_of(doc, type0_font(doc, "Identity-H", {}, {}, widths));
  // Cut as the decoder cuts: a trailing byte is a code of its own.
  EXPECT_EQ(measure_glyph_bytes_em("\x00\x41\x00"s, *composite), 1500u);
  // The s suffix is needed for these strings: a plain literal would end at its first zero byte and
  // measure nothing.
  EXPECT_EQ(measure_glyph_bytes_em("\x00"s, *composite), 1000u);
  EXPECT_EQ(measure_glyph_bytes_em("\x00\x41\x00\x42"s, *composite), 1500u);  // DW 1000
  PdfObject one_byte = type0_font(doc, "Identity-H", {}, {}, widths);
  // The encoding is replaced before the record is read from the dictionary, so the record is built
  // with the one-byte map.
  one_byte.dict_if()->set("Encoding", testing::one_byte_cmap(doc));
  EXPECT_EQ(measure_glyph_bytes_em("\x41\x41"s, *record_of(doc, one_byte)), 1000u) << "one-byte codes";
  // Without a widths array the four bytes are still two codes, each at the default 1000.
  auto no_widths = record_of(doc, type0_font(doc, "Identity-H", {}));
  EXPECT_EQ(measure_glyph_bytes_em("abcd", *no_widths), 2000u);

  auto courier = record_of(doc, simple_font(doc, "Courier", "WinAnsiEncoding"));
  // The bytes are codes of the font, not UTF-8: \xE9 is one code, so three codes at 600 give 1800.
  EXPECT_EQ(measure_glyph_bytes_em("ab\xE9", *courier), 1800u);
  graphics::PdfFontWidths bare;  // the record of an unknown font
  EXPECT_EQ(measure_glyph_bytes_em("abc", bare), 1800u);
}

// A resource that can be used measures by its own codes and widths; otherwise the text is measured
// by the standard metrics of the base font name, a byte at a time. The table holds one font for
// each path: plain widths, no usable data, and a composite font that maps only A.
TEST(MeasureTextWidth, OwnWidthsOrStandardMetrics) {
  Document doc = Document::create();
  const FontTable fonts = testing::table_of(
      doc, {{"Cour", simple_font(doc, "Courier", "WinAnsiEncoding")},
            {"Bare", PdfObject::dict({{"Type", PdfObject::name("Font")}, {"Subtype", PdfObject::name("Type1")},
                                      {"BaseFont", PdfObject::name("Unknown")}})},
            {"Cid", type0_font(doc, "Identity-H", {}, testing::to_unicode_cmap({{0x10, "0041"}}, 2),
                               PdfObject::array({PdfObject::integer(0x10), PdfObject::array({PdfObject::integer(250)})}))}});
  struct Case {
    std::string base_font, text;
    std::optional<std::string> resource;
    // In points at size 10, so a width of 556 thousandths counts 5.56. In the last case A maps to
    // code 0x10 and takes 2.5, twice, and the euro sign, which has no code, takes 10, together 15.
    double width;
  };
  const Case cases[] = {
      {"Courier", "abc", std::nullopt, 18},
      {"Helvetica", "\xC3\xA9", std::nullopt, 11.12},  // two UTF-8 bytes, 556 each
      {"NotStandard", "i", std::nullopt, 2.22},         // Helvetica's metrics
      {"Helvetica", "", std::nullopt, 0},
      {"Times-Roman", "i", "Missing", 2.78},            // not in the table
      {"Times-Roman", "i", "Bare", 2.78},               // neither ToUnicode nor widths: standard metrics
      {"Helvetica", "\xC3\xA9\xC3\xA9", "Cour", 12},    // the font's own widths, one code a character
      {"Helvetica", "AA\xE2\x82\xAC", "Cid", 2 * 2.5 + 10},  // unmapped: the default width
  };
  for (const auto& c : cases) {
    const auto resource = c.resource ? std::optional<std::string_view>(*c.resource) : std::nullopt;
    // The base font name stays out of it once the resource serves: éé in Cour is 2 x 6 = 12, where
    // Helvetica's byte widths would give 4 x 5.56 = 22.24.
    EXPECT_NEAR(measure_text_width_cached(c.base_font, c.text, fonts, resource, 10), c.width, 1e-9)
        << c.base_font << " " << c.text;
  }
}

TEST(TruncateToWidth, EllipsisAfterTheLastFittingCharacter) {
  EXPECT_EQ(truncate_to_width("Helvetica", "Hello", 10, 1000), "Hello");
  // The dots come back even where they do not fit themselves, 8.34 points against a limit of 0,
  // while an empty text stays empty.
  EXPECT_EQ(truncate_to_width("Helvetica", "Hello", 10, 0), "...");
  EXPECT_EQ(truncate_to_width("Helvetica", "", 10, 0), "");
  // Courier: 6 points a character at size 10, the ellipsis 18.
  EXPECT_EQ(truncate_to_width("Courier", "abcdefgh", 10, 18 + 30), "abcde...");
  EXPECT_EQ(truncate_to_width("Courier", "abcdefgh", 10, 18 + 29.99), "abcd...");
  // Room for the ellipsis is kept even when nothing is cut. The eight characters take 48 points,
  // yet the limit of 48 above gave five and the dots; here 48 and 18 both fit.
  EXPECT_EQ(truncate_to_width("Courier", "abcdefgh", 10, 18 + 48), "abcdefgh");
  // U+0141 takes the fallback width (556), not that of A (667), which would not fit.
  const double helvetica_dots = 3 * 278 / 1000.0 * 10;
  // The low byte of U+0141 is 0x41, the code of A. Narrowing the character to a byte would measure
  // 6.67 and leave only the dots, while 5.56 fits into the 6.0 beside them.
  EXPECT_EQ(truncate_to_width("Helvetica", "\xC5\x81", 10, helvetica_dots + 6.0), "\xC5\x81");
  EXPECT_EQ(truncate_to_width("Helvetica", "A", 10, helvetica_dots + 6.0), "...");
  // Characters are kept whole.
  EXPECT_EQ(truncate_to_width("Courier", "\xC3\xA9\xC3\xA9\xC3\xA9", 10, 18 + 12), "\xC3\xA9\xC3\xA9...");
}

// Words are split at white space, the no-break space included, and joined again by single spaces
// as long as the line stays within the limit. A word wider than the limit gets a line to itself.
TEST(WrapTextToWidth, GreedyLines) {
  struct Case {
    std::string text;
    double max_width;
    // Blank text gives one empty line, never an empty list.
    std::vector<std::string> lines;
  };
  // Courier at size 10: 6 points a character, the space included.
  const Case cases[] = {
      {"", 100, {""}},
      {" \t\n ", 100, {""}},
      {"a b", 1000, {"a b"}},
      {"a \t\xC2\xA0 b", 1000, {"a b"}},                 // one space whatever separated them
      {"unbreakable", 12, {"unbreakable"}},               // never broken
      {"aa bb cc", 30, {"aa bb", "cc"}},                  // 30 exactly still fits
      {"aa bb cc", 29.99, {"aa", "bb", "cc"}},
      {"aa verylongword b", 20, {"aa", "verylongword", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text_to_width("Courier", c.text, 10, c.max_width), c.lines) << c.text;
}

// With F1 each é is one code, so "éé bb" is five characters, exactly 30 points, and fits. By bytes
// éé is already 24 points and "éé bb" 42, so the break moves forward, and "bb cc" fills the second
// line with its 30.
TEST(WrapTextToWidth, CachedUsesTheFontsWidths) {
  Document doc = Document::create();
  const FontTable fonts = testing::table_of(doc, {{"F1", simple_font(doc, "Courier", "WinAnsiEncoding")}});
  EXPECT_EQ(wrap_text_to_width_cached(fonts, "F1", "Helvetica", 10, 30, "\xC3\xA9\xC3\xA9 bb cc"),
            (std::vector<std::string>{"\xC3\xA9\xC3\xA9 bb", "cc"}));
  // Without the font, Courier's byte widths: each é counts twice.
  EXPECT_EQ(wrap_text_to_width_cached(fonts, std::nullopt, "Courier", 10, 30, "\xC3\xA9\xC3\xA9 bb cc"),
            (std::vector<std::string>{"\xC3\xA9\xC3\xA9", "bb cc"}));
}

TEST(PathPageBbox, PointsUnderTheMatrix) {
  // A path without points has no extent to report and gives four zeros.
  EXPECT_EQ(path_page_bbox(Path{}, Matrix{}), (std::array<double, 4>{0, 0, 0, 0}));
  Path curve;
  curve.move_to(0, 0);
  // The box goes by the control points, not by the curve's true extent: -5, 15 and 20 below come
  // from control points that the curve does not pass through.
  curve.curve_to(-5, 10, 15, 20, 10, 0);
  curve.close();
  EXPECT_EQ(path_page_bbox(curve, Matrix{}), (std::array<double, 4>{-5, 0, 15, 20}));
  // x maps to 2x + 100, so -5 and 15 become 90 and 130; y only moves by 50.
  EXPECT_EQ(path_page_bbox(curve, Matrix{2, 0, 0, 1, 100, 50}), (std::array<double, 4>{90, 50, 130, 70}));
  // NaN coordinates after mapping are left out, one axis at a time.
  Path line;
  line.move_to(1, 1);
  line.line_to(4, 2);
  // Each mapped y is NaN here while x stays 1 and 4. The axis left without a value reads as 0 to
  // 0.
  EXPECT_EQ(path_page_bbox(line, Matrix{1, 0, 0, NAN, 0, 0}), (std::array<double, 4>{1, 0, 4, 0}));
  line.line_to(NAN, 9);
  // The 9 does not count either: mapping y adds 0 times the NaN x, which is NaN, so the whole
  // point drops out.
  EXPECT_EQ(path_page_bbox(line, Matrix{}), (std::array<double, 4>{1, 1, 4, 2}));
}

// Words shown one to a line; their widths in pdftotext's word boxes.
TEST(MeasureTextWidth, AgreesWithPdftotextBoxes) {
  Document doc = Document::create();
  const double size = 14;
  const std::vector<std::pair<std::string, std::vector<std::string>>> fonts_and_words = {
      {"Helv", {"Hello", "Wavy", "minimum", "Tj'x"}},
      {"Sans", {"Hello", "Na\xC3\xAFve", "caf\xC3\xA9", "\xE2\x82\xAC" "42", "Wavy"}},
  };
  const std::vector<std::pair<std::string, PdfObject>> font_objects = {
      {"Helv", simple_font(doc, "Helvetica", "WinAnsiEncoding")},
      {"Sans", testing::embedded_truetype_font(doc, testing::liberation_sans())}};
  const FontTable fonts = testing::table_of(doc, font_objects);
  std::string content;
  // Nine words, 20 points apart, run from 180 down to 20, so each has a line of its own above the
  // page's bottom edge.
  double y = 180;
  for (const auto& [font, words] : fonts_and_words) {
    for (const auto& word : words) {
      // Tj takes the font's codes, not UTF-8, so each word is encoded through the same record that
      // later measures it.
      const auto codes = encode_for_font(word, *fonts.at(font), build_char_to_code_map(*fonts.at(font)));
      ASSERT_TRUE(codes) << word;
      content += fmt::format("BT /{} {} Tf 20 {} Td ({}) Tj ET\n", font, size, y, encode_literal_string(*codes));
      y -= 20;
    }
  }
  testing::add_page_with(doc, font_objects, content);
  quira::testing::TempDir dir;
  const auto boxes = testing::pdftotext_words(doc, dir);
  // The boxes carry no font name. They are matched by position alone, so this loop must walk the
  // words in the order in which they were written, top to bottom.
  std::size_t k = 0;
  for (const auto& [font, words] : fonts_and_words) {
    for (const auto& word : words) {
      ASSERT_LT(k, boxes.size());
      EXPECT_EQ(boxes[k].text, word);
      // Helvetica is passed for both fonts and serves only as the fallback; the words in Sans must
      // be measured by the embedded font's own widths.
      const double measured = measure_text_width_cached("Helvetica", word, fonts, font, size);
      EXPECT_NEAR(measured, boxes[k].x_max - boxes[k].x_min, 0.01) << font << " " << word;
      ++k;
    }
  }
}

}  // namespace
}  // namespace quira::text_edit
