#include "markup/redact_text.h"

#include <gtest/gtest.h>

#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::redact;

struct TextCase {
  const char* content;
  Rect area;
  const char* shown;  // the text operator's output line(s)
};

class RedactText : public ::testing::Test {
 protected:
  Document doc = Document::create();
  PdfObject res = testing::font_resources(doc);

  void check(const TextCase& c, std::string_view before = "BT\n/F1 10 Tf\n100 700 Td\n") {
    auto r = redact(doc, c.content, {c.area}, &res);
    EXPECT_EQ(r.text, std::string(before) + c.shown + "ET\n") << c.content;
    EXPECT_TRUE(r.changed) << c.content;
  }
};

TEST_F(RedactText, CoveredGlyphsLeaveTheirAdvanceAsTjNumbers) {
  const TextCase cases[] = {
      // H (722) and e (556) under the area.
      {"BT /F1 10 Tf 100 700 Td (Hello) Tj ET", {99, 695, 112.5, 712}, "[ -1278 <6C6C6F>] TJ\n"},
      // Invisible text is removed the same way.
      {"BT /F1 10 Tf 100 700 Td 3 Tr (Hello) Tj ET", {99, 695, 112.5, 712}, "3 Tr\n[ -1278 <6C6C6F>] TJ\n"},
      {"BT /F1 10 Tf 100 700 Td (Hello) Tj ET", {90, 690, 200, 720}, "[ -2278 ] TJ\n"},
      // The existing kerning merges into the number for A (667).
      {"BT /F1 10 Tf 100 700 Td [(A) -200 (B)] TJ ET", {99, 695, 105, 712}, "[ -867 <42>] TJ\n"},
      {"BT /F1 10 Tf 100 700 Td [(AB) 100 /X (C)] TJ ET", {107, 695, 112, 712}, "[<41> -567 <43>] TJ\n"},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(RedactText, WithFontSizeZeroAllCoveredGivesTheEmptyArray) {
  auto r = redact(doc, "BT /F1 0 Tf 100 700 Td [(H)] TJ ET", {{99, 699, 101, 701}}, &res);
  EXPECT_EQ(r.text, "BT\n/F1 0 Tf\n100 700 Td\n[] TJ\nET\n");
  EXPECT_EQ(r.counts.glyphs_removed, 1u);
}

TEST_F(RedactText, QuoteOperatorsKeepTheirLineMoveAndSpacing) {
  check({"BT /F1 10 Tf 12 TL 100 700 Td (Hello) ' ET", {99, 683, 112.5, 700}, "T* [ -1278 <6C6C6F>] TJ\n"},
        "BT\n/F1 10 Tf\n12 TL\n100 700 Td\n");
  // Tc 1 widens H to 8.22 and e to 6.56.
  check({"BT /F1 10 Tf 12 TL 100 700 Td 2 1 (Hello) \" ET", {99, 683, 112.5, 700},
         "2 Tw 1 Tc T* [ -1478 <6C6C6F>] TJ\n"},
        "BT\n/F1 10 Tf\n12 TL\n100 700 Td\n");
}

TEST_F(RedactText, UntouchedOperatorsAndImagesOnlyRunsAreCopied) {
  for (const char* content : {"BT /F1 10 Tf 100 700 Td (Hello) Tj ET", "BT /F1 10 Tf 100 700 Td [] TJ ET",
                              "BT /F1 10 Tf 100 700 Td 5 Tj ET", "BT /F1 10 Tf 100 700 Td \" ET"}) {
    auto r = redact(doc, content, {{0, 0, 50, 50}}, &res);
    EXPECT_FALSE(r.changed) << content;
  }
  auto r = redact(doc, "BT /F1 10 Tf 100 700 Td (Hello) Tj ET", {{0, 0, 1000, 1000}}, &res, true);
  EXPECT_EQ(r.text, "BT\n/F1 10 Tf\n100 700 Td\n(Hello) Tj\nET\n");
  EXPECT_EQ(r.counts.glyphs_removed, 0u);
}

TEST_F(RedactText, CompositeFontsCutTwoByteCodesAndVerticalOnesMoveDown) {
  // Identity-H, 1000-wide CIDs: the second glyph spans 110..120.
  check({"BT /F5 10 Tf 100 700 Td <00010002> Tj ET", {111, 695, 125, 712}, "[<0001> -1000 ] TJ\n"},
        "BT\n/F5 10 Tf\n100 700 Td\n");
  // Identity-V with the default metrics (vy 880, w1y -1000): glyphs step
  // 10 down; the second covers y 679..689.7, x 95..105.
  check({"BT /F4 10 Tf 100 700 Td <000100020003> Tj ET", {90, 681, 110, 688}, "[<0001> 1000 <0003>] TJ\n"},
        "BT\n/F4 10 Tf\n100 700 Td\n");
}

TEST_F(RedactText, Type3GlyphBoxesFollowTheFontMatrix) {
  // 50 units of a 1/100 glyph space: each glyph is 5 wide at size 10.
  check({"BT /F2 10 Tf 100 700 Td (aa) Tj ET", {102, 690, 104, 710}, "[ -500 <61>] TJ\n"},
        "BT\n/F2 10 Tf\n100 700 Td\n");
  // Above the baseline only, for the flipped matrix as well.
  check({"BT /F2 10 Tf 100 700 Td (aa) Tj ET", {102, 701, 104, 708}, "[ -500 <61>] TJ\n"},
        "BT\n/F2 10 Tf\n100 700 Td\n");
  check({"BT /F3 10 Tf 100 700 Td (aa) Tj ET", {102, 701, 104, 708}, "[ -500 <61>] TJ\n"},
        "BT\n/F3 10 Tf\n100 700 Td\n");
}

TEST(GlyphCoverage, AFifthOfTheAreaOrTheCentreCovers) {
  const Rect g{0, 0, 10, 10};
  const std::pair<Rect, bool> cases[] = {
      {{10, 0, 20, 10}, false},    // touches along an edge
      {{4, 0, 5, 10}, true},       // 10 %, centre on the edge
      {{0, 0, 2.5, 10}, true},     // 25 %, centre outside
      {{0, 0, 1.5, 10}, false},    // 15 %, centre outside
      {{5, 5, 5, 5}, false},       // the centre, but no area
      {{-5, -5, 20, 20}, true},
  };
  for (const auto& [r, covered] : cases) EXPECT_EQ(glyph_covered(g, {r}), covered) << r[0] << " " << r[2];
  // A box of no width counts by its centre only.
  EXPECT_TRUE(glyph_covered({5, 0, 5, 10}, {{0, 0, 10, 10}}));
  EXPECT_FALSE(glyph_covered({5, 0, 5, 10}, {{6, 0, 10, 10}}));
  EXPECT_TRUE(glyph_covered(g, {{50, 50, 60, 60}, {0, 0, 3, 10}}));
}

}  // namespace
}  // namespace quira::redaction
