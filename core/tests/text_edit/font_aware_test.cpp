// Font-aware replacement: the exact bytes each strategy writes, the
// right-to-left and invisible-text wrappings, and the position tolerance.
#include "text_edit/font_aware.h"

#include <gtest/gtest.h>

#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

class FontAware : public ::testing::Test {
 protected:
  Document doc = Document::create();
  // F1: Helvetica. S: a subset that maps only the letters of "Say Hello
  // now". R: a font whose codes A to D are Hebrew letters.
  FontTable fonts = testing::table_of(
      doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")},
            {"S", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding",
                                       testing::to_unicode_cmap({{'S', "0053"}, {'a', "0061"}, {'y', "0079"},
                                                                 {' ', "0020"}, {'H', "0048"}, {'e', "0065"},
                                                                 {'l', "006C"}, {'o', "006F"}, {'n', "006E"},
                                                                 {'w', "0077"}}))},
            {"R", testing::simple_font(doc, "HebrewFont", std::nullopt,
                                       testing::to_unicode_cmap({{'A', "05E9"}, {'B', "05DC"}, {'C', "05D5"},
                                                                 {'D', "05DD"}}))}});

  FontAwareEdit edit(std::string_view old_text, std::string_view new_text, std::string_view font = "F1",
                     double size = 12, double x = 100, double y = 700) const {
    return {old_text, new_text, size, x, y, font, {0, 0, 0}, ""};
  }
};

// The line every strategy draws after the text object, in F1 at (100, 700).
std::string inserted(std::string_view font, std::string_view shown, std::string_view state = "") {
  return "\nq BT\n" + std::string(state) + "/" + std::string(font) + " 12 Tf\n0 0 0 rg\n1 0 0 1 100 700 Tm\n" +
         std::string(shown) + "\nET Q";
}

TEST_F(FontAware, WholeOperatorInItsOwnFont) {
  struct Case {
    std::string stream, old_text, new_text, expected;
  };
  const std::string hebrew_shown = "/Span << /ActualText <FEFF05E905DC05D5> >> BDC\n[(CBA) -600] TJ\nEMC";
  const Case cases[] = {
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET", "Hello", "Hallo", "BT /F1 12 Tf 100 700 Td (Hallo) Tj ET"},
      {"BT /F1 12 Tf 100 700 Td [(Hello)] TJ ET", " Hello ", "Jello",
       "BT /F1 12 Tf 100 700 Td [(Jello) -222] TJ ET"},
      {"BT /F1 12 Tf 100 700 Td <48656C6C6F> Tj ET", "Hello", "Hallo", "BT /F1 12 Tf 100 700 Td <48616C6C6F> Tj ET"},
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET", "Hello", "caf\xC3\xA9", "BT /F1 12 Tf 100 700 Td [(caf\\351) -388] TJ ET"},
      // Typed right to left, painted in visual order, read back through ActualText.
      {"BT /R 12 Tf 100 700 Td (ABCD) Tj ET", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95",
       "BT /R 12 Tf 100 700 Td " + hebrew_shown + " ET"},
      // An invisible OCR line shows the new text only.
      {"BT 3 Tr /F1 12 Tf 100 700 Td (Hello) Tj ET", "Hello", "Hallo",
       "BT 3 Tr /F1 12 Tf 100 700 Td 0 Tr\n(Hallo) Tj\n3 Tr ET"},
  };
  for (const auto& c : cases) {
    const std::string_view font = c.stream.find("/R ") != std::string::npos ? "R" : "F1";
    EXPECT_EQ(replace_whole_operator(c.stream, edit(c.old_text, c.new_text, font), fonts), c.expected) << c.stream;
    EXPECT_EQ(replace_text_font_aware(c.stream, edit(c.old_text, c.new_text, font), fonts), c.expected) << c.stream;
  }
}

TEST_F(FontAware, RegionInsideOneOperator) {
  // The operator starts left of the span: rewritten in place in its font.
  EXPECT_EQ(replace_text_font_aware("BT /F1 12 Tf 80 700 Td (Say Hello now) Tj ET", edit("Hello", "Hallo"), fonts),
            "BT /F1 12 Tf 80 700 Td [(Say ) (Hallo) ( now)] TJ ET");

  // The subset lacks x: the region is blanked (its advance kept) and the
  // new text drawn after the text object in the fallback font.
  const std::string tail = " (next) Tj ET";
  const std::string subset = "BT /S 12 Tf 80 700 Td (Say Hello now) Tj" + tail;
  EXPECT_EQ(replace_region_in_operator(subset, edit("Hello", "Hexo", "S"), fonts),
            "BT /S 12 Tf 80 700 Td [(Say ) -2278 ( now)] TJ" + tail + inserted("_Quira_Helv", "(Hexo) Tj"));
  EXPECT_EQ(replace_text_font_aware("BT 3 Tr /S 12 Tf 80 700 Td (Say Hello now) Tj ET", edit("Hello", "Hexo", "S"),
                                    fonts),
            "BT 3 Tr /S 12 Tf 80 700 Td [(Say ) -2278 ( now)] TJ ET" +
                inserted("_Quira_Helv", "(Hexo) Tj", "0 Tr\n"));
  // Without an ET to draw after, the strategy gives up.
  EXPECT_EQ(replace_region_in_operator("BT /S 12 Tf 80 700 Td (Say Hello now) Tj", edit("Hello", "Hexo", "S"), fonts),
            std::nullopt);
  // Beginning right of the span: not this operator.
  EXPECT_EQ(replace_region_in_operator("BT /F1 12 Tf 102 700 Td (Say Hello now) Tj ET", edit("Hello", "Hallo"), fonts),
            std::nullopt);
}

TEST_F(FontAware, RunOfOperators) {
  const std::string glyphs = "BT /F1 12 Tf 100 700 Td (H) Tj 8.664 0 Td (i) Tj ET";
  const std::string expected = "BT /F1 12 Tf 100 700 Td [-722] TJ 8.664 0 Td [-222] TJ ET" + inserted("F1", "(Yo) Tj");
  EXPECT_EQ(replace_operator_run(glyphs, edit("Hi", "Yo"), fonts), expected);
  EXPECT_EQ(replace_text_font_aware(glyphs, edit("Hi", "Yo"), fonts), expected);

  EXPECT_EQ(replace_text_font_aware("BT 3 Tr 80 Tz /F1 12 Tf 100 700 Td (H) Tj (i) Tj ET", edit("Hi", "Yo"), fonts),
            "BT 3 Tr 80 Tz /F1 12 Tf 100 700 Td [-722] TJ [-222] TJ ET" +
                inserted("F1", "(Yo) Tj", "0 Tr\n100 Tz\n"));
  // A font missing from the table blanks without an advance.
  EXPECT_EQ(replace_text_font_aware("BT /X 12 Tf 100 700 Td (H) Tj (i) Tj ET", edit("Hi", "Yo", "X"), fonts),
            "BT /X 12 Tf 100 700 Td () Tj () Tj ET" + inserted("_Quira_Helv", "(Yo) Tj"));
  // Hebrew drawn by the run strategy carries its ActualText as well.
  EXPECT_EQ(replace_operator_run("BT /R 12 Tf 100 700 Td (A) Tj (B) Tj ET",
                                 edit("\xD7\xA9\xD7\x9C", "\xD7\x9C\xD7\xA9", "R"), fonts),
            "BT /R 12 Tf 100 700 Td [-600] TJ [-600] TJ ET" +
                inserted("R", "/Span << /ActualText <FEFF05DC05E9> >> BDC\n(AB) Tj\nEMC"));
}

TEST_F(FontAware, PositionTolerance) {
  struct Case {
    double size, x, y;
    bool found;
  };
  // 0.15 of the size, at least 1.5: 1.5 at size 5, 3 at size 20.
  const Case cases[] = {
      {5, 101.5, 700, true},  {5, 101.51, 700, false}, {5, 100, 698.5, true}, {5, 100, 698.49, false},
      {20, 103, 700, true},   {20, 103.01, 700, false}, {20, 97, 703, true},  {20, 100, 703.01, false},
  };
  for (const auto& c : cases) {
    const std::string stream = "BT /F1 12 Tf " + std::to_string(c.x) + " " + std::to_string(c.y) + " Td (Hi) Tj ET";
    const FontAwareEdit e = edit("Hi", "Yo", "F1", c.size);
    EXPECT_EQ(replace_whole_operator(stream, e, fonts).has_value(), c.found) << c.size << " " << c.x << " " << c.y;
    EXPECT_EQ(replace_operator_run(stream, e, fonts).has_value(), c.found) << c.size << " " << c.x << " " << c.y;
  }
  EXPECT_EQ(replace_text_font_aware("BT /F1 12 Tf 100 700 Td (Hi) Tj ET", edit("Hi", "Yo", "F2"), fonts),
            std::nullopt)
      << "another font";
  EXPECT_EQ(replace_text_font_aware("", edit("Hi", "Yo"), fonts), std::nullopt);
}

}  // namespace
}  // namespace quira::text_edit
