/*
 * Runs the PDF object parser over tables of small inputs, each parsed from its first byte. A
 * successful read is judged by its value and the position it leaves, a failed one by its message
 * and byte offset. Later tests cover nesting and size limits, streams, indirect objects and the
 * smaller reading functions.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdf/lexer.h"
#include "pdf/parser.h"

namespace quira {
namespace {

using O = PdfObject;

struct Parsed {
  PdfObject object;
  std::size_t pos;
};

Parsed parse(std::string_view input) {
  Parser parser(as_bytes(input));
  PdfObject object = parser.parse_object_limited(0);
  return {std::move(object), parser.pos};
}

// Returns the error a read throws. If none comes, it records a failure and returns a placeholder,
// so a table loop can go on to its remaining cases.
PdfError parse_error(std::string_view input) {
  Parser parser(as_bytes(input));
  try {
    parser.parse_object_limited(0);
  } catch (const PdfError& e) {
    return e;
  }
  ADD_FAILURE() << "no error for " << input;
  return PdfError::other("none");
}

O dict(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) { return O::dict(Dictionary(pairs)); }

TEST(Lexer, ReadsValues) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    PdfObject expected;
    // Offset of the first byte not consumed. A failed try at a reference is given back: `12 0 obj`
    // ends at 2, right after 12, while in `12 x` the blank stays consumed and the end is 3.
    std::size_t pos;
  };
  // Octal escapes take at most three digits and keep the low 8 bits: \777 (511) becomes 0xFF, and
  // \0053 is byte 5 followed by the character 3. A missing last hex digit counts as 0, so 4E6F7
  // ends in 0x70, a p. Generations wrap at 16 bits, 65537 becoming 1. Strings may end with the
  // input.
  const Case cases[] = {
      {"<</A 1 /A 2>>", dict({{"A", O::integer(2)}}), 13},
      {"<</A 1", dict({{"A", O::integer(1)}}), 6},
      {"<</A 1 %comment", dict({{"A", O::integer(1)}}), 15},
      {"<</A 1>> x", dict({{"A", O::integer(1)}}), 8},
      {"<<>>", dict({}), 4},
      {"(a(b)c)", O::string("a(b)c"), 7},
      {"(abc", O::string("abc"), 4},
      {"(a\\\r\nb)", O::string("ab"), 7},
      {"(a\\\rb)", O::string("ab"), 6},
      {"(a\\\nb)", O::string("ab"), 6},
      {"(a\r\nb)", O::string("a\r\nb"), 6},
      {"(\\0053)", O::string("\x05"s "3"), 7},
      {"(\\777)", O::string("\xFF"), 6},
      {"(\\101)", O::string("A"), 6},
      {"(\\5x)", O::string("\x05x"), 5},
      {"(\\q\\(\\)\\\\)", O::string("q()\\"), 10},
      {"(\\n\\r\\t\\b\\f)", O::string("\n\r\t\b\f"), 12},
      {"(ab\\", O::string("ab"), 4},
      {"<4E6F7>", O::string("Nop"), 7},
      {"< 41 4\n2 >", O::string("AB"), 10},
      {"<41", O::string("A"), 3},
      {"<>", O::string(""), 2},
      {"/A#42", O::name("AB"), 5},
      {"/A#4", O::name("A#4"), 4},
      {"/A#zz", O::name("A#zz"), 5},
      {"/Caf#C3#A9", O::name("Caf\xC3\xA9"), 10},
      {"/A#FF", O::name("A\xEF\xBF\xBD"), 5},
      {"/", O::name(""), 1},
      {"/A/B", O::name("A"), 2},
      {"/A(", O::name("A"), 2},
      {"12 0 R", O::reference({12, 0}), 6},
      {"12 0 Rx", O::reference({12, 0}), 6},
      {"12 0 obj", O::integer(12), 2},
      {"12 %c\n0 R", O::integer(12), 3},
      {"12 x", O::integer(12), 3},
      {"12.0 0 R", O::real(12.0), 4},
      {"12 0.5 R", O::integer(12), 2},
      {"5 65537 R", O::reference({5, 1}), 9},
      {"-1 0 R", O::reference({UINT64_MAX, 0}), 6},
      {"-.5", O::real(-0.5), 3},
      {"+.5", O::real(0.5), 3},
      {"5.", O::real(5.0), 2},
      {"1.2.3", O::real(1.2), 3},
      {"1e5", O::integer(1), 1},
      {"-9223372036854775808", O::integer(INT64_MIN), 20},
      {"+17", O::integer(17), 3},
      {"true", O::boolean(true), 4},
      {"truex", O::boolean(true), 4},
      {"false", O::boolean(false), 5},
      {"null", O::null(), 4},
      {"  %c\n null", O::null(), 10},
      {"[1 %x\n 2]", O::array({O::integer(1), O::integer(2)}), 9},
      {"[1 0 R 2]", O::array({O::reference({1, 0}), O::integer(2)}), 9},
      {"[]", O::array({}), 2},
  };
  for (const auto& c : cases) {
    auto [object, pos] = parse(c.input);
    EXPECT_EQ(object, c.expected) << c.input << " gave " << object.debug_text();
    EXPECT_EQ(pos, c.pos) << c.input;
  }
}

TEST(Lexer, FailsWithExactMessageAndOffset) {
  struct Case {
    std::string input;
    std::string message;
    std::size_t offset;
  };
  // The offset is not always that of the offending byte: in `<4G>` the bad digit is at 2, but the
  // error carries 4, past the closing bracket. In `[1 (a` the open string is accepted, so the
  // array fails instead, at 5.
  const Case cases[] = {
      {"", "Unexpected end of data", 0},
      {"   %x", "Unexpected end of data", 5},
      {"nul", "Unexpected byte: 0x6E 'n'", 0},
      {" )", "Unexpected byte: 0x29 ')'", 1},
      {"\xE9", "Unexpected byte: 0xE9 '\xC3\xA9'", 0},
      {"fals", "Unexpected byte: 0x66 'f'", 0},
      {"<4G>", "Invalid hex digit", 4},
      {"<4G", "Invalid hex digit", 3},
      {".", "Invalid real number", 1},
      {"-.", "Invalid real number", 2},
      {"+", "Invalid integer", 1},
      {"-", "Invalid integer", 1},
      {"9223372036854775808", "Invalid integer", 19},
      {"-9223372036854775809", "Invalid integer", 20},
      {"[1 2", "Unterminated array", 4},
      {"[1 (a", "Unterminated array", 5},
      {"<</A 1 2>>", "Expected '/' for Name", 7},
      {"<</A", "Unexpected end of data", 4},
      {"[1 )]", "Unexpected byte: 0x29 ')'", 3},
  };
  for (const auto& c : cases) {
    PdfError e = parse_error(c.input);
    EXPECT_EQ(e.kind(), PdfError::Kind::Parse) << c.input;
    EXPECT_EQ(e.text(), c.message) << c.input;
    EXPECT_EQ(e.offset(), c.offset) << c.input;
  }
}

// The 65th opening bracket sits at offset 64 and is refused there. The unclosed dictionaries show
// that the depth error comes before the end of the input is noticed.
TEST(Lexer, LimitsNestingToSixtyFourLevels) {
  std::string ok = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(parse(ok).object.is_array());
  PdfError e = parse_error(std::string(65, '[') + std::string(65, ']'));
  EXPECT_EQ(e.text(), "object nesting is too deep");
  EXPECT_EQ(e.offset(), 64u);
  std::string dicts;
  for (int i = 0; i < 65; ++i) dicts += "<</A ";
  EXPECT_EQ(parse_error(dicts).text(), "object nesting is too deep");
}

// One budget covers the whole read, nested containers included: `[1 [2]]` spends 3 on 1, the inner
// array and 2, while the dictionary needs 4 for /A, /B, 2 and 3.
TEST(Lexer, LimitsValuesPerRead) {
  parser::ReadLimits limits;
  limits.max_values = 3;
  Parser parser(as_bytes("[1 [2]]"), limits);
  EXPECT_NO_THROW(parser.parse_object_limited(0));
  Parser over(as_bytes("<</A 1 /B [2 3]>>"), limits);
  try {
    over.parse_object_limited(0);
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.text(), "more than 3 array elements and dictionary entries");
  }
}

// The data excludes the line breaks around it, and the position ends right after endstream.
TEST(Lexer, DictionaryFollowedByStreamKeywordIsStream) {
  auto [object, pos] = parse("<</Length 3>>\r\nstream\r\nabc\r\nendstream");
  ASSERT_TRUE(object.is_stream());
  EXPECT_EQ(object.as_stream().data.bytes(), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(pos, 37u);
}

TEST(Lexer, ReadsIndirectObjects) {
  struct Case {
    std::string input;
    ObjectId id;
    PdfObject object;
    std::size_t pos;
  };
  // The closing endobj is optional but consumed when present, so the first case ends at 9 and the
  // second at 16.
  const Case cases[] = {
      {"1 0 obj 5", {1, 0}, O::integer(5), 9},
      {"1 0 obj 5 endobj x", {1, 0}, O::integer(5), 16},
      {"7 2 obj<</A/B>>endobj", {7, 2}, dict({{"A", O::name("B")}}), 21},
      {"3 0obj null", {3, 0}, O::null(), 11},
      {"4 65537 obj true", {4, 1}, O::boolean(true), 16},
      {"5 0 obj %c\n(x) %d\nendobj", {5, 0}, O::string("x"), 24},
  };
  for (const auto& c : cases) {
    Parser parser(as_bytes(c.input));
    auto [id, object] = parser.parse_indirect_object();
    EXPECT_EQ(id, c.id) << c.input;
    EXPECT_EQ(object, c.object) << c.input;
    EXPECT_EQ(parser.pos, c.pos) << c.input;
  }
  struct Bad {
    std::string input;
    std::string message;
    std::size_t offset;
  };
  // Comments are skipped after obj but not before it, so the third case fails at offset 4, where
  // the comment begins.
  const Bad bad[] = {
      {"x 0 obj 1", "Expected digits", 0},
      {"1 x obj 1", "Expected digits", 2},
      {"1 0 %c\nobj 1", "Expected 'obj'", 4},
      {"1 0 ob", "Expected 'obj'", 4},
      {"1 0 obj", "Unexpected end of data", 7},
  };
  for (const auto& c : bad) {
    Parser parser(as_bytes(c.input));
    try {
      parser.parse_indirect_object();
      ADD_FAILURE() << c.input;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.text(), c.message) << c.input;
      EXPECT_EQ(e.offset(), c.offset) << c.input;
    }
  }
}

// UINT64_MAX has 20 digits; one more than that must throw, not wrap.
TEST(Lexer, UnsignedNumbers) {
  Parser max(as_bytes("18446744073709551615 "));
  EXPECT_EQ(max.parse_u64(), UINT64_MAX);
  EXPECT_EQ(max.pos, 20u);
  Parser over(as_bytes("18446744073709551616"));
  try {
    over.parse_u64();
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.text(), "Number too large");
    EXPECT_EQ(e.offset(), 20u);
  }
  Parser signed_number(as_bytes("-5"));
  EXPECT_THROW(signed_number.parse_u64(), PdfError);
}

// Five of six letters match before the input ends, yet the position must not move.
TEST(Lexer, KeywordMismatchLeavesPosition) {
  Parser parser(as_bytes("  endob"));
  parser.pos = 2;
  try {
    parser.expect_keyword("endobj");
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.text(), "Expected 'endobj'");
    EXPECT_EQ(e.offset(), 2u);
  }
  EXPECT_EQ(parser.pos, 2u);
}

// Unlike integers, reals out of range do not throw: 400 nines exceed the largest double, about
// 1.8e308, and 1e-401 is too small for one.
TEST(Lexer, HugeRealsSaturateAndTinyOnesVanish) {
  EXPECT_EQ(parse(std::string(400, '9') + ".5").object, O::real(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(parse("-0." + std::string(400, '0') + "1").object, O::real(-0.0));
}

// An escape needs two hex digits, in either case, and an incomplete one stays as text. A byte that
// is not valid UTF-8 becomes U+FFFD, encoded as EF BF BD.
TEST(NameEscapes, DecodeAsUtf8) {
  EXPECT_EQ(parser::decode_name_escapes("A#20B"), "A B");
  EXPECT_EQ(parser::decode_name_escapes("#2f"), "/");
  EXPECT_EQ(parser::decode_name_escapes("#"), "#");
  EXPECT_EQ(parser::decode_name_escapes("a#4"), "a#4");
  EXPECT_EQ(parser::decode_name_escapes("\xC3"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quira
