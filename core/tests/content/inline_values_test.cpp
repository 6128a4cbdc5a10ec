/*
 * Tests the conversion of inline image entries from raw text into PDF objects. A table covers
 * single values, a nesting test covers the depth limit, and the last two build whole image
 * streams, one from hand-made key and value pairs and one from tokenizer output. In the image
 * tests the short keys are expanded and their values go through the same kinds of conversion as
 * the table shows.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "content/tokenizer.h"

namespace quira {
namespace {

using O = PdfObject;
using graphics::inline_value_to_object;

// The text alone decides the type: a number if it parses completely, otherwise a name, so "-" and
// "1.5.3" become names. An integer too large for its type becomes a real. Hex strings lose their
// whitespace before digits are paired, so a line break inside a pair does no harm. A lone last
// digit counts by itself, F giving 0x0F, and the bad pair 4Z is dropped. Key and value pairs form
// a dictionary in which the later duplicate wins and a trailing x is ignored.
TEST(InlineValueToObject, Table) {
  struct Case {
    std::string text;
    PdfObject expected;
  } cases[] = {
      {"8", O::integer(8)},
      {" +12 ", O::integer(12)},
      {"-1", O::integer(-1)},
      {"-", O::name("-")},
      {"true", O::boolean(true)},
      {"false", O::boolean(false)},
      {"1.5", O::real(1.5)},
      {"1e3", O::real(1000)},
      {"99999999999999999999", O::real(1e20)},
      {"1.5.3", O::name("1.5.3")},
      {"G", O::name("G")},
      {"//RGB", O::name("RGB")},
      {"\xE2\x80\x83" "AHx\xC2\xA0", O::name("AHx")},  // Unicode spaces trimmed
      {"<41>", O::string("A")},
      {"<4142F>", O::string("AB\x0F")},
      {"<+F41>", O::string("\x0F" "A")},
      {"<4Z42>", O::string("B")},
      {"<>", O::string("")},
      {"[/DeviceRGB/DeviceGray]", O::array({O::name("DeviceRGB"), O::name("DeviceGray")})},
      {"[1 0]", O::array({O::integer(1), O::integer(0)})},
      {"[[1 2] 3]", O::array({O::array({O::integer(1), O::integer(2)}), O::integer(3)})},
      {"[]", O::array({})},
      // A palette wrapped over lines stays one string of every byte.
      {"[/Indexed/DeviceRGB 1 <00ff\n00 ff0\r\n000>]",
       O::array({O::name("Indexed"), O::name("DeviceRGB"), O::integer(1),
                 O::string(std::string("\x00\xff\x00\xff\x00\x00", 6))})},
      {"<41 4\n2>", O::string("AB")},
      {"/K -1 /Columns 10", O::dict({{"K", O::integer(-1)}, {"Columns", O::integer(10)}})},
      {"/K 1 /K 2 x", O::dict({{"K", O::integer(2)}})},
      {"/Name", O::name("Name")},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_value_to_object(c.text), c.expected) << c.text;
}

// Nesting beyond the limit must not deepen the recursion further. The input has 50 levels too
// many, and what lies below the last permitted array comes back as a name.
TEST(InlineValueToObject, DeepArraysStopAtTheDepthLimit) {
  const int levels = graphics::kMaxInlineValueDepth + 50;
  std::string text = std::string(levels, '[') + "1" + std::string(levels, ']');
  PdfObject value = inline_value_to_object(text);
  int depth = 0;
  const PdfObject* at = &value;
  // The empty check keeps the index below valid, and depth ends as the number of arrays passed
  // through.
  while (at->is_array() && !at->as_array().empty()) {
    at = &at->as_array()[0];
    ++depth;
  }
  EXPECT_EQ(depth, graphics::kMaxInlineValueDepth);
  EXPECT_TRUE(at->is_name());
}

TEST(InlineImageObject, ExpandsKeysConvertsValuesLaterDuplicateWins) {
  Token::InlineImage image{{{"W", "2"}, {"H", "1"}, {"BPC", "8"}, {"CS", "RGB"}, {"F", "[/AHx /Fl]"},
                            {"DP", " /Predictor 2 "}, {"IM", "false"}, {"I", "true"}, {"D", "[1 0]"},
                            {"Custom", "x"}, {"W", "3"}},
                           Bytes{1, 2, 3}};
  PdfObject stream = graphics::inline_image_object(image);
  ASSERT_TRUE(stream.is_stream());
  const auto& d = stream.as_stream().dict;
  EXPECT_EQ(*d.get("Width"), O::integer(3));
  EXPECT_EQ(*d.get("Height"), O::integer(1));
  EXPECT_EQ(*d.get("BitsPerComponent"), O::integer(8));
  // Keys are expanded but values are not: RGB, AHx and Fl keep their short names.
  EXPECT_EQ(*d.get("ColorSpace"), O::name("RGB"));
  EXPECT_EQ(*d.get("Filter"), O::array({O::name("AHx"), O::name("Fl")}));
  EXPECT_EQ(*d.get("DecodeParms"), O::dict({{"Predictor", O::integer(2)}}));
  EXPECT_EQ(*d.get("ImageMask"), O::boolean(false));
  EXPECT_EQ(*d.get("Interpolate"), O::boolean(true));
  EXPECT_EQ(*d.get("Decode"), O::array({O::integer(1), O::integer(0)}));
  EXPECT_EQ(*d.get("Custom"), O::name("x"));
  // Eleven pairs went in and W came twice, which leaves ten keys. Custom has no long form and
  // stays as written.
  EXPECT_EQ(d.size(), 10u);
  EXPECT_EQ(stream.as_stream().data.bytes(), (Bytes{1, 2, 3}));
}

TEST(InlineImageObject, TokenisedDictionaryValueBecomesADictionary) {
  auto tokens = graphics::tokenize(as_bytes("BI /W 8 /H 1 /IM true /F /CCF /DP << /K -1 /Columns 10 >> ID A EI "));
  // The whole run from BI to EI is one token. The assertion also guards the index below.
  ASSERT_EQ(tokens.size(), 1u);
  auto stream = graphics::inline_image_object(*tokens[0].inline_image_if());
  EXPECT_EQ(*stream.get("DecodeParms"), O::dict({{"K", O::integer(-1)}, {"Columns", O::integer(10)}}));
  EXPECT_EQ(*stream.get("Filter"), O::name("CCF"));
  EXPECT_EQ(*stream.get("ImageMask"), O::boolean(true));
}

}  // namespace
}  // namespace quira
