// In-place replacement inside string operands and across operators.
#include <gtest/gtest.h>

#include "text_edit/replace_across.h"
#include "text_edit/replace_in_stream.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using namespace std::string_literals;

// Matching is on the bytes of string operands alone, so the /MCID key of the property list stays
// while the string (MCID) changes. Matches run left to right without overlapping: in (aaa), "aa"
// takes the first two letters and leaves (ba). A hex string is written back as hex, and an empty
// old text changes nothing.
TEST(ReplaceTextInStream, EveryStringThatHoldsIt) {
  struct Case {
    std::string stream, old_text, new_text, expected;
  };
  const Case cases[] = {
      {"(Hello) Tj (hello) Tj", "lo", "LO", "(HelLO) Tj (helLO) Tj"},
      {"<48656c6C6F> Tj", "H", "J", "<4A656C6C6F> Tj"},
      {"(caf\\351) Tj", "caf", "th", "(th\\351) Tj"},         // E9 stays one byte
      {"(x) Tj", "x", "\xE2\x82\xAC", "(\\342\\202\\254) Tj"},  // beyond U+00FF: UTF-8 bytes
      {"/P << /MCID 3 >> BDC (MCID) Tj", "MCID", "id", "/P << /MCID 3 >> BDC (id) Tj"},
      {"(aaa) Tj", "aa", "b", "(ba) Tj"},
      {"(Hello", "lo", "LO", "(HelLO)"},                         // examined to the end
      {"(Hello) Tj", "", "x", "(Hello) Tj"},
      {"(Hello) Tj", "xyz", "q", "(Hello) Tj"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_text_in_stream(c.stream, c.old_text, c.new_text), c.expected) << c.stream;
}

// Only the first match in a string is replaced, so "aba" gives "zba". An absent, empty or overlong
// needle yields nullopt rather than an unchanged copy, which lets a caller tell that nothing was
// done.
TEST(ReplaceEncoded, FirstOccurrenceInEachString) {
  EXPECT_EQ(replace_bytes_in("aba", "a", "z"), "zba");
  EXPECT_EQ(replace_bytes_in("aba", "c", "z"), std::nullopt);
  EXPECT_EQ(replace_bytes_in("aba", "", "z"), std::nullopt);
  EXPECT_EQ(replace_bytes_in("a", "ab", "z"), std::nullopt);
  // The s suffix keeps the leading zero byte, which a plain C string would end at. The two-byte
  // code cannot match the one-byte (A), and the rewritten hex string loses its inner space.
  EXPECT_EQ(replace_encoded_in_stream("<0041 0041> Tj (A) Tj", "\x00\x41"s, "\x00\x42"s), "<00420041> Tj (A) Tj");
}

class RegionRewrite : public ::testing::Test {
 protected:
  Document doc = Document::create();
  // Declared after doc because its initializer adds the font to that document.
  FontTable fonts = testing::table_of(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}});

  // Runs the whole chain on a stream with exactly one text operator: decode it, locate the needle
  // in its text, then rewrite that region.
  std::optional<std::string> rewrite(const std::string& stream, std::string_view needle, std::string_view text) {
    const auto ops = find_decoded_text_ops_from(stream, fonts, "");
    EXPECT_EQ(ops.size(), 1u);
    const auto region = locate_region_in_op(ops.at(0), needle);
    EXPECT_TRUE(region);
    return inplace_rewrite_region(stream, ops.at(0), *region, text, fonts);
  }
};

TEST_F(RegionRewrite, TjBecomesAnArrayThatKeepsTheAdvance) {
  // e, l, l are 556 + 222 + 222 wide, a 556: -444 after the new text keeps
  // the suffix and the rest of the line in place.
  EXPECT_EQ(rewrite("/F1 12 Tf (Hello) Tj", "ell", "a"), "/F1 12 Tf [(H) (a) -444 (o)] TJ");
  // A negative TJ number moves the pen right, so -1000 stands in for the removed 556 + 222 + 222.
  EXPECT_EQ(rewrite("/F1 12 Tf (Hello) Tj", "ell", ""), "/F1 12 Tf [(H) -1000 (o)] TJ");
  EXPECT_EQ(rewrite("/F1 12 Tf (Hello) Tj", "Hello", "Hello"), "/F1 12 Tf [(Hello)] TJ");
  EXPECT_EQ(rewrite("/F1 12 Tf (Hello) Tj", "Hello", ""), "/F1 12 Tf [() -2278] TJ");
  // J is 500 wide against 722 for H, hence -222; the hex form of the operand is kept.
  EXPECT_EQ(rewrite("/F1 12 Tf <48656C6C6F> Tj", "H", "J"), "/F1 12 Tf [<4A> -222 <656C6C6F>] TJ");
  // Mode 3 draws nothing, so the new text is switched to fill mode and the old mode restored after
  // it. With empty new text, as in the next case, there is nothing to show and the mode stays.
  EXPECT_EQ(rewrite("/F1 12 Tf 3 Tr (Hello) Tj", "ell", "a"), "/F1 12 Tf 3 Tr 0 Tr\n[(H) (a) -444 (o)] TJ\n3 Tr");
  EXPECT_EQ(rewrite("/F1 12 Tf 3 Tr (Hello) Tj", "ell", ""), "/F1 12 Tf 3 Tr [(H) -1000 (o)] TJ");
}

TEST_F(RegionRewrite, ArrayKeepsItsOtherElements) {
  // From the first string to the second; the adjustment 20 between them
  // counts as -20 of the old advance.
  EXPECT_EQ(rewrite("/F1 12 Tf [(Hel) 20 (lo) (!)] TJ", "ello", "ey"),
            "/F1 12 Tf [(H) (ey) -480 (!)] TJ");
  // Wider text needs a positive number to pull back: EL is 667 + 556 = 1223 against 778 for el,
  // giving 445. The original 20 follows untouched.
  EXPECT_EQ(rewrite("/F1 12 Tf [(Hel) 20 (lo)] TJ", "el", "EL"), "/F1 12 Tf [(H) (EL) 445 20 (lo)] TJ");
}

TEST_F(RegionRewrite, RefusesWhatTheFontCannotShow) {
  const std::string stream = "/F1 12 Tf (Hello) Tj";
  const auto op = find_decoded_text_ops_from(stream, fonts, "")[0];
  const OpRegion region{0, 0, 1, 1};
  // U+4E00, which WinAnsiEncoding has no code for.
  EXPECT_EQ(inplace_rewrite_region(stream, op, region, "\xE4\xB8\x80", fonts), std::nullopt);
  EXPECT_EQ(inplace_rewrite_region(stream, op, region, "a", {}), std::nullopt);
  // The letter and font here work in the tests above, so in this case and the next the region
  // alone causes the refusal.
  EXPECT_EQ(inplace_rewrite_region(stream, op, OpRegion{0, 3, 0, 0}, "a", fonts), std::nullopt);
  EXPECT_EQ(inplace_rewrite_region(stream, op, OpRegion{0, 0, 4, 4}, "a", fonts), std::nullopt);
  EXPECT_EQ(inplace_rewrite_region("(Hi)", op, region, "a", fonts), std::nullopt) << "the operator is not in this stream";
}

// The new text goes into the first operator the match touches and the others are emptied, not
// removed, so positioning, marked content and drawing between them survive. Spacing is matched
// loosely: "Hello World" is found across two operators with no space between them.
TEST(ReplaceAcross, KeepsEveryOtherOperator) {
  struct Case {
    std::string stream, old_text, new_text, expected;
  };
  const Case cases[] = {
      {"(Hel) Tj 5 0 Td (lo) Tj", "Hello", "Hi", "(Hi) Tj 5 0 Td () Tj"},
      {"(Hello) Tj (World) Tj", "Hello World", "Hi", "(Hi) Tj () Tj"},
      {"(Hello) Tj (World) Tj", "World", "Earth", "(Hello) Tj (Earth) Tj"},
      {"[(Hel) -20 (lo)] TJ", "Hello", "Hi", "(Hi) Tj"},
      {"( Hello ) Tj", "  Hello", "Hi", "(Hi) Tj"},
      {"(x) Tj", "x", "\xC3\xA9", "(\\303\\251) Tj"},
      {"(He) Tj q 1 0 0 1 5 5 cm ET BT /P <</MCID 1>> BDC (ll) Tj EMC /Im1 Do 0 0 m 5 5 l S Q (o) Tj (!) Tj",
       "Hello", "Bye",
       "(Bye) Tj q 1 0 0 1 5 5 cm ET BT /P <</MCID 1>> BDC () Tj EMC /Im1 Do 0 0 m 5 5 l S Q () Tj (!) Tj"},
      {"(Hel) Tj ( ) Tj (lo) Tj", "Hel lo", "X", "(X) Tj () Tj () Tj"},
      {"(ab) Tj (cd) Tj", "xyz", "q", "(ab) Tj (cd) Tj"},
      {"no text here", "x", "y", "no text here"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_text_across_operations(c.stream, c.old_text, c.new_text), c.expected) << c.stream;
}

// Every operator starts a possible match that fails at the next one, so joining all the remaining
// text at each start would take quadratic time.
TEST(ReplaceAcross, CostIsBoundedByTheOldText) {
  // 100,000 one-letter operators that never add up to the old text.
  std::string stream;
  for (int k = 0; k < 100'000; ++k) stream += "(a) Tj ";
  EXPECT_EQ(replace_text_across_operations(stream, "ab", "x"), stream);
  stream += "(b) Tj";
  const std::string replaced = replace_text_across_operations(stream, "ab", "x");
  EXPECT_TRUE(replaced.ends_with("(a) Tj (x) Tj () Tj"));
  // "(a) Tj (b) Tj" becomes "(x) Tj () Tj": x takes the place of a, and dropping b saves the one
  // byte.
  EXPECT_EQ(replaced.size(), stream.size() - 1);
}

}  // namespace
}  // namespace quira::text_edit
