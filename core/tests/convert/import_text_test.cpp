// The importers' shared text rules: lossy UTF-8 by maximal subparts, the
// White_Space set and strict unsigned numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "convert/import_text.h"

namespace quira::convert::import_text {
namespace {

// One mark replaces the longest prefix that could still have become a character: F0 9F 98 lacks
// only its last byte and gives one. ED can't be followed by A0, so there each of the three bytes
// gets its own. "\xE2\x82" and "a" are separate literals because a is a hex digit and would be
// read into the escape.
TEST(ImportText, ReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string name, bytes, text;
  } cases[] = {
      {"valid text unchanged", "a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},
      {"lone continuation bytes one each", "\x80\x80", "\uFFFD\uFFFD"},
      {"truncated three-byte sequence is one", "\xE2\x82" "a", "\uFFFD" "a"},
      {"overlong lead bytes", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate encodings", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated four-byte at the end", "\xF0\x9F\x98", "\uFFFD"},
      {"Latin-1 text", "caf\xE9!", "caf\uFFFD!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    // Ill-formed input always changes in these cases, so text that comes back the same must be the
    // valid one.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(ImportText, SplitsAtWhiteSpaceOnly) {
  EXPECT_EQ(split_words("\u00a0a\u2003b\u3000\u0085c\td\u200be"),
            (std::vector<std::string_view>{"a", "b", "c", "d\u200be"}));  // ZWSP is no White_Space
  EXPECT_EQ(collapse_white_space("  x \n\n y  "), "x y");
  // Trimming leaves the blanks between words alone, unlike collapsing.
  EXPECT_EQ(trim_white_space("\u2028 x y \r"), "x y");
}

TEST(ImportText, ParsesUnsignedNumbersStrictly) {
  EXPECT_EQ(parse_unsigned("0"), 0u);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_unsigned("+7", true), 7u);
  // The third value is 2^64, one past the largest that fits. A leading plus is refused unless the
  // second argument allows it, and even then a digit must follow.
  for (const char* bad : {"", "+", "18446744073709551616", "-1", " 1", "1 ", "0x1", "+7"})
    EXPECT_EQ(parse_unsigned(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_unsigned("+", true), std::nullopt);
  // Negative numbers and NaN give 0, fractions are cut, and values too large stop at 2^64 - 1. A
  // plain cast of such doubles would be undefined behaviour in C++.
  EXPECT_EQ(saturating_count(-1), 0u);
  EXPECT_EQ(saturating_count(std::nan("")), 0u);
  EXPECT_EQ(saturating_count(78.9), 78u);
  EXPECT_EQ(saturating_count(1e30), 18446744073709551615ull);
}

}  // namespace
}  // namespace quira::convert::import_text
