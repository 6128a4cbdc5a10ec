/*
 * Runs short content streams through the redact fixture, with areas to clear, and compares the
 * rewritten text, the changed flag and the glyph counts. The walk tests cover plain copying,
 * operators short of operands, and the limits on saves, operands and inline images. The
 * marked-content tests check that a sequence's property list loses its texts when glyphs inside it
 * are removed, also past the limit on tracked sequences. Tests that remove glyphs pass font
 * resources, because the expected gaps and hits depend on glyph widths.
 */
#include "markup/redactor.h"

#include <gtest/gtest.h>

#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::redact;

// Compares whole lines, so a "q" inside a longer line does not count. A last line without a
// newline is still compared, and a final newline adds no empty line.
std::size_t count_lines(const std::string& text, std::string_view line) {
  std::size_t n = 0, at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(at, end - at) == line) ++n;
    at = end + 1;
  }
  return n;
}

TEST(RedactorWalk, CopiesUntouchedInstructionsOnePerLine) {
  Document doc = Document::create();
  const std::pair<const char*, const char*> cases[] = {
      {"q 1 0 0 1 10 20 cm", "q\n1 0 0 1 10 20 cm\nQ\n"},
      {"0 0 m % a comment\n10 10 l S", "0 0 m\n10 10 l\nS\n"},
      {"Q Q q", "Q\nQ\nq\nQ\n"},
      {"1 0 0 rg 1 2 3", "1 0 0 rg\n"},
      {"1 0 0 cm", "1 0 0 cm\n"},
      {"/GS0 gs\r\n  [1  2] 0 d", "/GS0 gs\n[1  2] 0 d\n"},
      {"BT /F1 12 Tf ET ) ] }", "BT\n/F1 12 Tf\nET\n"},
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI\nQ\n"},
      {"/P <</MCID 0>> BDC EMC EMC", "/P <</MCID 0>> BDC\nEMC\nEMC\n"},
  };
  for (const auto& [in, out] : cases) {
    auto r = redact(doc, in, {});
    EXPECT_EQ(r.text, out) << in;
    // Dropping comments and operands that no operator follows, splitting lines and closing an open
    // q do not count as a change.
    EXPECT_FALSE(r.changed) << in;
  }
}

TEST(RedactorWalk, StateOperatorsWithTooFewOperandsChangeNothing) {
  Document doc = Document::create();
  const PdfObject res = testing::font_resources(doc);
  // cm with three operands leaves the text at (100, 700), under the area.
  auto cm = redact(doc, "1 0 0 cm BT /F1 10 Tf 100 700 Td (H) Tj ET", {{99, 695, 110, 710}}, &res);
  // The removed glyph leaves a TJ number in its place. TJ subtracts thousandths of the font size,
  // so -722 at 10 pt moves on by 7.22 pt, the width of the H.
  EXPECT_EQ(cm.text, "1 0 0 cm\nBT\n/F1 10 Tf\n100 700 Td\n[ -722 ] TJ\nET\n");
  // Tz without an operand sets the scale to 0: the glyph shrinks to its
  // origin, outside an area that holds the unscaled glyph's centre.
  auto tz = redact(doc, "BT /F1 10 Tf 5 Tz Tz (H) Tj ET", {{2, -3, 5, 9}}, &res);
  EXPECT_EQ(tz.counts.glyphs_removed, 0u);
  // At 5 percent the H spans 0 to about 0.36, so its centre near 0.18 lies inside an area that
  // starts at 0.1.
  auto tz5 = redact(doc, "BT /F1 10 Tf 5 Tz (H) Tj ET", {{0.1, -3, 5, 9}}, &res);
  EXPECT_EQ(tz5.counts.glyphs_removed, 1u);
}

TEST(RedactorWalk, SavesPastTheLimitAreDroppedWithTheirContent) {
  Document doc = Document::create();
  const PdfObject res = testing::font_resources(doc);
  std::string content;
  // The one save too many is dropped along with the rectangle drawn inside it. The single Q in the
  // input closes that dropped save and is not written either, so RG lands in a kept level and is
  // copied. The Q lines counted below are those added at the end for the saves still open.
  for (std::size_t i = 0; i < kMaxSaveDepth + 1; ++i) content += "q ";
  content += "0 0 1000 1000 re f Q 1 0 0 RG";
  auto r = redact(doc, content, {{0, 0, 1, 1}}, &res);
  EXPECT_EQ(count_lines(r.text, "q"), kMaxSaveDepth);
  EXPECT_EQ(count_lines(r.text, "Q"), kMaxSaveDepth);
  EXPECT_EQ(r.text.find("re"), std::string::npos);
  EXPECT_NE(r.text.find("1 0 0 RG\n"), std::string::npos);
  EXPECT_TRUE(r.changed);
}

TEST(RedactorWalk, OperandsPastTheLimitDropTheOldest) {
  Document doc = Document::create();
  std::string content;
  for (int i = 0; i < 3000; ++i) content += std::to_string(i) + " ";
  content += "cm";
  auto r = redact(doc, content, {});
  // A space follows each operand written before cm, so the number of spaces is the number of
  // operands kept.
  const std::size_t kept = static_cast<std::size_t>(std::count(r.text.begin(), r.text.end(), ' '));
  EXPECT_LE(kept, kMaxOperands);
  EXPECT_TRUE(r.text.ends_with("2994 2995 2996 2997 2998 2999 cm\n"));
}

TEST(RedactorWalk, InlineImagesWithoutEndOrPastTheCapAreDropped) {
  Document doc = Document::create();
  // Without an EI the image runs to the end of the stream, so the Tj after it goes too.
  auto open = redact(doc, "q BI /W 1 /H 1 ID (secret) Tj", {});
  EXPECT_EQ(open.text, "q\nQ\n");
  EXPECT_TRUE(open.changed);
  std::string big = "BI /W 1 /H 1 ID ";
  big.reserve(kMaxInlineImageBytes + 64);
  big.append(kMaxInlineImageBytes + 1, 'x');
  big += " EI Q";
  // Copying resumes behind the EI of the oversized image, which is why the Q survives.
  auto r = redact(doc, big, {});
  EXPECT_EQ(r.text, "Q\n");
}

PdfObject resources_with_properties(Document& doc) {
  PdfObject res = testing::font_resources(doc);
  const ObjectId ocg = doc.add_object(PdfObject::dict(Dictionary{{"Type", PdfObject::name("OCG")}}));
  Dictionary props{{"MC0", PdfObject::dict(Dictionary{{"MCID", PdfObject::integer(7)},
                                                     {"ActualText", PdfObject::string("Secret")},
                                                     {"OC", PdfObject::reference(ocg)}})}};
  res.as_dict().set("Properties", PdfObject::dict(std::move(props)));
  return res;
}

TEST(RedactorMarkedContent, SequencesThatLoseGlyphsLoseTheirAlternateTexts) {
  Document doc = Document::create();
  const PdfObject res = resources_with_properties(doc);
  // Holds the text set at x = 100 but not the text at 300.
  const Rect over_secret{99, 695, 150, 710};
  // Inline: the list is rewritten, the outer sequence too, the sibling kept.
  auto r = redact(doc,
                  "/Div <</Alt (Box)>> BDC /Span <</MCID 1 /ActualText (Secret) /E (S)>> BDC "
                  "BT /F1 10 Tf 100 700 Td (Secret) Tj ET EMC EMC "
                  "/Span <</ActualText (Kept)>> BDC BT /F1 10 Tf 300 700 Td (Kept) Tj ET EMC",
                  {over_secret}, &res);
  // Removing glyphs in the inner sequence also strips the Alt of the sequence around it. The gap
  // of -2890 is the summed width of "Secret" in Helvetica: 667 + 556 + 500 + 333 + 556 + 278.
  EXPECT_EQ(r.text,
            "/Div <<>> BDC\n/Span <</MCID 1>> BDC\nBT\n/F1 10 Tf\n100 700 Td\n[ -2890 ] TJ\nET\nEMC\nEMC\n"
            "/Span <</ActualText (Kept)>> BDC\nBT\n/F1 10 Tf\n300 700 Td\n(Kept) Tj\nET\nEMC\n");
  // Named: an inline copy keeps the MCID and drops what refers to objects.
  auto named = redact(doc, "/Span /MC0 BDC BT /F1 10 Tf 100 700 Td (Secret) Tj ET EMC", {over_secret}, &res);
  EXPECT_EQ(named.text, "/Span <</MCID 7>> BDC\nBT\n/F1 10 Tf\n100 700 Td\n[ -2890 ] TJ\nET\nEMC\n");
  // Nothing removed: the sequence is copied as it was.
  auto kept = redact(doc, "/Span /MC0 BDC BT /F1 10 Tf 300 700 Td (Secret) Tj ET EMC", {over_secret}, &res);
  EXPECT_EQ(kept.text, "/Span /MC0 BDC\nBT\n/F1 10 Tf\n300 700 Td\n(Secret) Tj\nET\nEMC\n");
  // An unclosed sequence that lost glyphs is rewritten at the end.
  auto open = redact(doc, "/Span <</ActualText (S)>> BDC BMC BT /F1 10 Tf 100 700 Td (S) Tj ET", {over_secret}, &res);
  EXPECT_TRUE(open.text.starts_with("/Span <<>> BDC\nBMC\n")) << open.text;
}

TEST(RedactorMarkedContent, TrackedSequencesPastTheLimitLoseTheirTextsAtOnce) {
  Document doc = Document::create();
  std::string content;
  // Each sequence closes before the next opens, so the limit applies to their total and not to
  // nesting. The input has no space after /S, so a copied line and a rewritten one can be told
  // apart.
  for (std::size_t i = 0; i < kMaxTrackedMarks + 1; ++i) content += "/S<</E 1>>BDC EMC ";
  auto r = redact(doc, content, {{0, 0, 1, 1}});
  EXPECT_EQ(count_lines(r.text, "/S<</E 1>>BDC"), kMaxTrackedMarks);
  EXPECT_EQ(count_lines(r.text, "/S <<>> BDC"), 1u);
}

}  // namespace
}  // namespace quira::redaction
