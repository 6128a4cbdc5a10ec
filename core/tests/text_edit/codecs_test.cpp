// The string and number codecs of content-stream editing, case by case.
#include <gtest/gtest.h>

#include <cmath>

#include "text_edit/codecs.h"

namespace quira::text_edit {
namespace {

using namespace std::string_literals;

struct BytesCase {
  // The values are built from string literals, so a plain literal stops at its first zero byte.
  // Cases that need one use the s suffix, as in "\0"s.
  std::string in, out;
};

TEST(Codecs, PdfEscapeString) {
  const BytesCase cases[] = {
      {"a(b)\\", "a\\(b\\)\\\\"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"", ""},
      {"\t\n\r", "\\t\\n\\r"},
      {"\b\f\x01", "\b\f\x01"},  // other controls unchanged
      {"\xFF(", "\xFF\\("},      // bytes that are not UTF-8 pass through
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_escape_string(c.in), c.out) << c.in;
}

// Where a byte has no letter escape here, it is written as three octal digits, so 0x07 becomes
// \007. The fixed width matters because the decoder takes up to three digits, and a shorter escape
// would swallow a digit that follows it.
TEST(Codecs, EncodeLiteralStringIsPrintableAscii) {
  const BytesCase cases[] = {
      {"(A\n\x80", "\\(A\\n\\200"},
      {"\x07", "\\007"},
      {"\b\f", "\\010\\014"},  // no letter escapes for these
      {"\x7F\xFF~ ", "\\177\\377~ "},
      {"\\)\t\r", "\\\\\\)\\t\\r"},
      {"\0"s, "\\000"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_literal_string(c.in), c.out) << c.in;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The range check holds for signed and unsigned char alike: a byte from 0x80 up is either
  // negative or above 0x7E, and fails both ways.
  for (char c : encode_literal_string(all)) EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
  EXPECT_EQ(decode_literal_string(encode_literal_string(all)), all);
}

TEST(Codecs, DecodeLiteralString) {
  // For \0123 the digits 012 give 10, a newline, and the 3 stays as text. \777 is 511, whose low
  // eight bits are 255. 8 is no octal digit, so \8 just loses its backslash, while a backslash at
  // the very end is kept.
  const BytesCase cases[] = {
      {"\\053x", "+x"},
      {"\\5", "\x05"},
      {"\\q", "q"},
      {"ab\\", "ab\\"},
      {"\\0123", "\n3"},  // at most three digits
      {"\\777", "\xFF"},  // kept to 8 bits
      {"\\(\\)\\\\\\b\\f\\n\\r\\t", "()\\\b\f\n\r\t"},
      {"a\\\nb", "a\nb"},  // no line continuation
      {"\\8", "8"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_literal_string(c.in), c.out) << c.in;
}

TEST(Codecs, DecodeHexString) {
  // An odd last digit becomes the high half of a byte, so FFf gives FF F0. A character that is not
  // a hex digit counts as zero: 4G gives 0x40 and zz a single zero byte.
  const BytesCase cases[] = {
      {"48656C6c6F", "Hello"}, {"4", "\x40"}, {"4G", "\x40"}, {"", ""}, {"zz", "\0"s}, {"FFf", "\xFF\xF0"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_hex_string(c.in), c.out) << c.in;
}

TEST(Codecs, EncodeUtf16BeHex) {
  // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten, 0x200, give
  // DE00.
  const BytesCase cases[] = {
      {"", "FEFF"},
      {"A", "FEFF0041"},
      {"\xF0\x9F\x98\x80", "FEFFD83DDE00"},  // U+1F600 as a surrogate pair
      {"\xC3\xA9\xE2\x82\xAC", "FEFF00E920AC"},
      {"a\xFF", "FEFF0061FFFD"},  // a byte that is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(encode_utf16be_hex(c.in), c.out) << c.in;
}

TEST(Codecs, FormatPdfNumber) {
  // Four decimals, trailing zeros dropped, and no minus sign on a result of zero. The double
  // nearest 0.00015 lies just under it and so rounds down. Huge values stop at the 64-bit integer
  // limits, and NaN and infinity become 0.
  const std::pair<double, std::string> cases[] = {
      {3, "3"},          {2.99996, "3"},     {-0.00004, "0"},      {12.25, "12.25"},  {0.5, "0.5"},
      {-2.5, "-2.5"},    {1.23456, "1.2346"}, {2.0002, "2.0002"},  {7.1, "7.1"},      {-0.0, "0"},
      {-7.00001, "-7"},  {1e30, "9223372036854775807"},            {-1e30, "-9223372036854775808"},
      {0.00015, "0.0001"}, {1234567.125, "1234567.125"},           {NAN, "0"},        {INFINITY, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_pdf_number(value), text) << value;
}

TEST(Codecs, CollapseWs) {
  const BytesCase cases[] = {
      {"  a \t b\xC2\xA0 c\n", "a b c"},
      {"   ", ""},
      {"", ""},
      {"\xE3\x80\x80x\xE2\x80\xAFy\xC2\x85", "x y"},  // U+3000, U+202F, U+0085
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},      // U+200B is no white space
      {"\xFF \xFE", "\xFF \xFE"},                      // invalid bytes kept
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_ws(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quira::text_edit
