// Argument decoding: every argument type against the JSON values it must
// accept and refuse, the record forms, and the payload parser's checks.
#include "ipc/decode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ipc/payload_parser.h"

namespace quira::app::ipc {
namespace {

// Parses `json` as a payload and decodes it as T: the value, or the detail.
template <class T>
struct Decoded {
  // Empty when the text was refused; detail then holds the error's text, and is empty otherwise.
  std::optional<T> value;
  std::string detail;
};

// Errors from parsing and from decoding come back the same way, so a test needn't know which stage
// refused the text. Any exception other than DecodeError escapes and fails the test.
template <class T>
Decoded<T> decode(std::string_view json) {
  Value v;
  DecodeContext c;
  try {
    parse_payload(json, v, c);
    return {Decode<T>::from(v, c), {}};
  } catch (const DecodeError& e) {
    return {std::nullopt, e.what()};
  }
}

// ASSERT_TRUE leaves only this helper, which keeps the dereference below it from touching an empty
// optional; the calling test goes on with its next line.
template <class T>
void expect_value(std::string_view json, const T& expected) {
  auto got = decode<T>(json);
  ASSERT_TRUE(got.value) << json << ": " << got.detail;
  EXPECT_EQ(*got.value, expected) << json;
}

// The detail is compared whole, so a change to the wording of an error, or to how it prints a
// number, fails here.
template <class T>
void expect_refused(std::string_view json, std::string_view detail) {
  auto got = decode<T>(json);
  ASSERT_FALSE(got.value) << json << " was accepted";
  EXPECT_EQ(got.detail, detail) << json;
}

TEST(ArgumentTypes, AcceptAndRefuseAsTheTableSays) {
  expect_value<std::string>(R"("")", "");
  // The raw string leaves the escapes to the JSON parser. The surrogate pair d83d de00 has to come
  // out as the single code point U+1F600.
  expect_value<std::string>(R"("a\u00e9\ud83d\ude00")", "a\u00e9\U0001F600");
  expect_refused<std::string>("null", "invalid type: null, expected a string");
  expect_refused<std::string>("5", "invalid type: integer `5`, expected a string");

  expect_value<bool>("true", true);
  expect_value<bool>("false", false);
  expect_refused<bool>("0", "invalid type: integer `0`, expected a boolean");

  expect_value<std::uint64_t>("0", 0);
  expect_value<std::uint64_t>("18446744073709551615", UINT64_MAX);
  expect_refused<std::uint64_t>("-1", "invalid value: integer `-1`, expected u64");
  expect_refused<std::uint64_t>("1.5", "invalid type: floating point `1.5`, expected u64");
  // A number written with a fraction or an exponent is refused even when it is whole: 1.0 and 1e2
  // are floating point to the parser, and the message prints them as 1 and 100.
  expect_refused<std::uint64_t>("1.0", "invalid type: floating point `1`, expected u64");
  expect_refused<std::uint64_t>("1e2", "invalid type: floating point `100`, expected u64");
  // One above UINT64_MAX fits no integer type, so it arrives as a floating point number and is
  // refused for its type, not its range.
  expect_refused<std::uint64_t>("18446744073709551616",
                                "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  expect_refused<std::uint64_t>(R"("7")", "invalid type: string, expected u64");
  expect_value<std::uint16_t>("65535", 65535);
  expect_refused<std::uint16_t>("70000", "invalid value: integer `70000`, expected u16");
  expect_value<std::uint8_t>("255", 255);
  expect_refused<std::uint32_t>("4294967296", "invalid value: integer `4294967296`, expected u32");

  expect_value<std::int32_t>("-2147483648", INT32_MIN);
  expect_refused<std::int32_t>("2147483648", "invalid value: integer `2147483648`, expected i32");
  expect_value<std::int64_t>("-9223372036854775808", INT64_MIN);
  // INT64_MAX + 1 still fits an unsigned 64-bit integer, so this is a range error with its digits
  // intact, unlike the u64 overflow above.
  expect_refused<std::int64_t>("9223372036854775808",
                               "invalid value: integer `9223372036854775808`, expected i64");
  expect_refused<std::int64_t>("-1.5", "invalid type: floating point `-1.5`, expected i64");

  // The reverse of the integer rule: a double takes integers as well as fractions and exponents.
  expect_value<double>("150", 150.0);
  expect_value<double>("-0.25", -0.25);
  expect_value<double>("1e2", 100.0);
  expect_refused<double>("true", "invalid type: boolean `true`, expected f64");

  expect_value<std::vector<std::string>>(R"(["a","b"])", {"a", "b"});
  expect_value<std::vector<std::uint64_t>>("[]", {});
  // The element's own error is passed up unchanged, without its position in the list.
  expect_refused<std::vector<std::uint64_t>>("[1,-2]", "invalid value: integer `-2`, expected u64");
  expect_refused<std::vector<std::uint64_t>>("{}", "invalid type: map, expected a sequence");

  using Rgb = std::array<double, 3>;
  expect_value<Rgb>("[1,0.5,0]", Rgb{1, 0.5, 0});
  // Too few elements and too many are worded differently: a short array names the length it
  // needed, a long one only says that fewer were expected.
  expect_refused<Rgb>("[1,0.5]", "invalid length 2, expected an array of length 3");
  expect_refused<Rgb>("[1,0.5,0,1]", "invalid length 4, expected fewer elements in array");
  expect_value<std::pair<std::string, std::uint32_t>>(R"(["a",3])", {"a", 3u});
  expect_refused<std::pair<std::string, std::uint32_t>>(R"(["a"])",
                                                        "invalid length 1, expected an array of length 2");

  using ByteList = std::vector<std::uint8_t>;
  expect_value<ByteList>("[0,1,255]", ByteList{0, 1, 255});
  expect_refused<ByteList>("[0,256]", "invalid value: integer `256`, expected u8");
  // Bytes are taken as a list of numbers only; a string is refused whatever its text.
  expect_refused<ByteList>(R"("JVBERi0=")", "invalid type: string, expected a sequence");

  expect_value<std::optional<std::string>>("null", std::nullopt);
  expect_value<std::optional<std::string>>(R"("p")", std::optional<std::string>("p"));
  // Only null gives an empty optional. Any other value is decoded as the inner type and fails with
  // that type's error.
  expect_refused<std::optional<std::uint64_t>>("-1", "invalid value: integer `-1`, expected u64");
}

// 1000 elements counting up modulo 256 cover each byte value at least three times and end on 231
// (999 - 3 * 256). The blank after each comma checks that whitespace is accepted too.
TEST(ArgumentTypes, LongByteArraysTakeTheFastPathWithTheSameResults) {
  std::string many = "[";
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 1000; ++i) {
    many += (i ? ", " : "") + std::to_string(i % 256);
    expected.push_back(static_cast<std::uint8_t>(i % 256));
  }
  many += "]";
  expect_value<std::vector<std::uint8_t>>(many, expected);
  // The compact form reads as a list of any integer type, and as plain JSON.
  expect_value<std::vector<std::uint64_t>>(many,
                                           std::vector<std::uint64_t>(expected.begin(), expected.end()));
  // Decoding to a plain Value shows that the compact form stays hidden from code that reads the
  // parsed JSON directly: it compares equal to an ordinary array of the same numbers.
  auto any = decode<Value>("{\"a\":" + many + "}");
  ASSERT_TRUE(any.value);
  EXPECT_EQ((*any.value)["a"], Value(expected));
  // One value out of range (or not an integer) leaves the array to the
  // ordinary path, which refuses it the same way.
  std::string bad = many;
  // Only the closing bracket is replaced, so the text now ends in 231,256] and the bad value comes
  // after 1000 good ones. Accepting the array on its first elements alone would miss it.
  bad.replace(bad.size() - 1, 1, ",256]");
  expect_refused<std::vector<std::uint8_t>>(bad, "invalid value: integer `256`, expected u8");
  // Starts again from the good text, so that 1.0 is the only bad element.
  bad = many.substr(0, many.size() - 1) + ",1.0]";
  expect_refused<std::vector<std::uint8_t>>(bad, "invalid type: floating point `1`, expected u8");
}

TEST(ArgumentTypes, FastByteArraysKeepTheirPlaceAmongOtherArrays) {
  std::string bytes = "[";
  // Counts down from 255 to 0 and starts over: element 0 is 255, element 255 is 0, element 256 is
  // 255 again and element 299 is 212.
  for (int i = 0; i < 300; ++i) bytes += (i ? "," : "") + std::to_string(255 - i % 256);
  bytes += "]";
  // Brackets inside strings, escaped quotes, arrays before and after, and a
  // second byte array nested in a record.
  const std::string text = R"({"s":"[[\"[","before":[[1],[2,3]],"a":)" + bytes +
                           R"(,"rec":{"top":1,"data":)" + bytes + R"(},"after":[[4]],"t":"]"})";
  Value v;
  DecodeContext c;
  parse_payload(text, v, c);
  // The brackets in this string are never closed. A scan for arrays that counted brackets inside
  // strings, or took the escaped quote for the end, would lose its place for all that follows.
  EXPECT_EQ(Decode<std::string>::from(v["s"], c), "[[\"[");
  using Nested = std::vector<std::vector<std::uint64_t>>;
  EXPECT_EQ(Decode<Nested>::from(v["before"], c), (Nested{{1}, {2, 3}}));
  EXPECT_EQ(Decode<Nested>::from(v["after"], c), (Nested{{4}}));
  EXPECT_EQ(Decode<std::string>::from(v["t"], c), "]");
  const auto a = Decode<std::vector<std::uint8_t>>::from(v["a"], c);
  ASSERT_EQ(a.size(), 300u);
  EXPECT_EQ(a[0], 255);
  EXPECT_EQ(a[299], 255 - 299 % 256);
  // Both byte arrays come from the same text, so the nested one must equal the outer one; a mix-up
  // with its neighbour "top" or with the other arrays would show here.
  EXPECT_EQ(Decode<std::vector<std::uint8_t>>::from(v["rec"]["data"], c), a);
}

TEST(ArgumentTypes, BoundedArgumentsRefuseBeforeAnyWork) {
  expect_value<Dpi>("150", Dpi{150});
  // Both ends are tried from outside: 0.5 lies below the minimum of 1 and 4801 just above the
  // maximum. Only the end of the message is compared, so the printed form of 1e300 is left open.
  for (const char* dpi : {"0", "-72", "0.5", "4801", "1e300"}) {
    auto got = decode<Dpi>(dpi);
    ASSERT_FALSE(got.value) << dpi;
    EXPECT_NE(got.detail.find("expected a resolution from 1 to 4800 dpi"), std::string::npos) << got.detail;
  }
  // Points become pixels at dpi / 72. Here that is 5100 x 6600, about 34 million pixels and well
  // under the limit of 150 million; at 4800 dpi the same page needs 40800 x 52800, over 2 billion.
  EXPECT_EQ(render_budget_error(612, 792, 600), std::nullopt);
  // At 72 dpi a point is one pixel: 10000 x 10000 is 100 million and passes, 14400 x 14400 is
  // about 207 million and does not.
  EXPECT_EQ(render_budget_error(10000, 10000, 72, false), std::nullopt);
  EXPECT_NE(render_budget_error(14400, 14400, 72, false), std::nullopt);
  EXPECT_EQ(render_budget_error(612, 792, 4800),
            "A page of 612 x 792 points at 4800 dpi needs more than the 150000000 pixels a render may use");
  // Each side would be 2e302 pixels, and their product is beyond the range of a double. The check
  // must still answer with an error for such sizes.
  EXPECT_NE(render_budget_error(14400, 14400, 1e300), std::nullopt);
  expect_value<PageLength>("612", PageLength{612});
  expect_refused<PageLength>(
      "0", "invalid value: 0 points, expected a page length above 0 and up to 14400 points");
  expect_refused<PageLength>(
      "1e12", "invalid value: 1000000000000 points, expected a page length above 0 and up to 14400 points");
}

TEST(ArgumentTypes, CoordinatesFontSizesTextsAndChoicesAreBoundedAtTheirEdges) {
  // Both limits belong to the range, and negative coordinates are valid, unlike page lengths and
  // font sizes.
  for (const char* ok : {"1000000", "-1000000", "0", "-0.5", "612"}) {
    auto got = decode<Coordinate>(ok);
    EXPECT_TRUE(got.value) << ok << ": " << got.detail;
  }
  expect_value<Coordinate>("-1000000", Coordinate{-1000000});
  // The excess is tiny, and the message must print enough digits to show it; rounded to 1000000 it
  // would seem to refuse a permitted value.
  expect_refused<Coordinate>(
      "1000000.0000001",
      "invalid value: 1000000.0000001 points, expected a coordinate from -1000000 to 1000000 points");
  for (const char* bad : {"-1000001", "1e300", "-1e300"}) {
    auto got = decode<Coordinate>(bad);
    ASSERT_FALSE(got.value) << bad;
    EXPECT_NE(got.detail.find("expected a coordinate from -1000000 to 1000000 points"), std::string::npos)
        << got.detail;
  }
  expect_refused<Coordinate>(R"("5")", "invalid type: string, expected a coordinate in points");

  expect_value<FontSize>("1000", FontSize{1000});
  expect_value<FontSize>("0.01", FontSize{0.01});
  // Zero is outside the range, in its negative form too, while any small positive size such as
  // 0.01 above is inside.
  for (const char* bad : {"0", "-0.0", "-12", "1000.5", "1e300"}) {
    auto got = decode<FontSize>(bad);
    ASSERT_FALSE(got.value) << bad;
    EXPECT_NE(got.detail.find("expected a font size above 0 and up to 1000 points"), std::string::npos)
        << got.detail;
  }

  // The limit counts bytes. An ASCII letter takes one byte, so this text fills it exactly and the
  // added b makes 1048577.
  const std::string limit(kMaxAnnotationText, 'a');
  expect_value<AnnotationText>("\"" + limit + "\"", AnnotationText{limit});
  expect_refused<AnnotationText>("\"" + limit + "b\"",
                                 "invalid length 1048577, expected a text of at most 1048576 bytes");
  expect_refused<AnnotationText>("7", "invalid type: integer `7`, expected a string");

  // Builds a JSON list of n equal strings, for example ["o","o"] for 2; the comma goes before each
  // element but the first.
  auto options = [](std::size_t n) {
    std::string json = "[";
    for (std::size_t i = 0; i < n; ++i) json += i ? ",\"o\"" : "\"o\"";
    return json + "]";
  };
  expect_value<ChoiceOptions>(options(kMaxChoiceOptions),
                              ChoiceOptions{std::vector<std::string>(kMaxChoiceOptions, "o")});
  expect_refused<ChoiceOptions>(options(kMaxChoiceOptions + 1),
                                "invalid length 10001, expected at most 10000 options");
  // The elements are checked as well as their number.
  expect_refused<ChoiceOptions>("[1]", "invalid type: integer `1`, expected a string");
}

TEST(ArgumentTypes, SecretsAreClearedFromTheParsedValueAndNeverQuoted) {
  Value v;
  DecodeContext c;
  parse_payload(R"({"password":"hunter2-secret"})", v, c);
  // Decoding takes the value by non-const reference and changes it: the text moves to the Secret,
  // and the parsed document no longer holds it. A second decode of the same member would not find
  // the password.
  Secret s = Decode<Secret>::from(v["password"], c);
  EXPECT_EQ(s.reveal(), "hunter2-secret");
  EXPECT_TRUE(c.secret_read());
  EXPECT_EQ(v["password"], "");
  // A numeric PIN in the wrong form is refused without its digits.
  expect_refused<Secret>("123456", "invalid type: integer, expected a string");
}

// A record with a required double, a required integer and an optional text, enough to try each
// rule of the record reader. The defaulted comparison is what lets expect_value check it.
struct Margins {
  double top = 0;
  std::uint32_t count = 0;
  std::optional<std::string> label;
  bool operator==(const Margins&) const = default;
};

}  // namespace

// A specialization must stand in a namespace that encloses the template, which the unnamed one
// does not; it is therefore closed before this and opened again after. It must also come before
// the first use of Decode<Margins>.
template <>
struct Decode<Margins> {
  static Margins from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "Margins", [](RecordReader& r) {
      // Braces evaluate their elements from left to right, so the fields are read as top, count,
      // label. The array form depends on that order: [1.5,2,"x"] gives top 1.5, count 2 and label
      // x.
      return Margins{r.field<double>("top"), r.field<std::uint32_t>("count"),
                     r.field<std::optional<std::string>>("label")};
    });
  }
};

namespace {

TEST(ArgumentRecords, ReadFromAnObjectOrAnArrayInFieldOrder) {
  expect_value<Margins>(R"({"top":1.5,"count":2,"label":"x"})", Margins{1.5, 2, "x"});
  // Keys may come in any order, unknown ones are skipped with whatever they contain, and an
  // optional field may be absent.
  expect_value<Margins>(R"({"count":2,"extra":[1,{}],"top":1})", Margins{1, 2, std::nullopt});
  expect_value<Margins>(R"({"top":1,"count":2,"label":null})", Margins{1, 2, std::nullopt});
  expect_value<Margins>(R"([1.5,2,"x"])", Margins{1.5, 2, "x"});
  expect_value<Margins>(R"([1.5,2,null])", Margins{1.5, 2, std::nullopt});

  expect_refused<Margins>(R"({"top":1})", "missing field `count`");
  // An array holds every field, an optional tail too.
  expect_refused<Margins>(R"([1])", "invalid length 1, expected struct Margins with 3 elements");
  expect_refused<Margins>(R"([1.5,2])", "invalid length 2, expected struct Margins with 3 elements");
  expect_refused<Margins>(R"([])", "invalid length 0, expected struct Margins with 3 elements");
  // A repeated field is an error, not a case of the last one winning.
  expect_refused<Margins>(R"({"top":1,"count":2,"top":3})", "duplicate field `top`");
  expect_refused<Margins>(R"({"top":1,"count":-2})", "invalid value: integer `-2`, expected u32");
  expect_refused<Margins>(R"([1,2,"x",4])", "invalid length 4, expected fewer elements in array");
  expect_refused<Margins>(R"("margins")", "invalid type: string, expected struct Margins");
  // A repeated key the record does not read is skipped like any unknown key.
  expect_value<Margins>(R"({"top":1,"count":2,"x":1,"x":2})", Margins{1, 2, std::nullopt});
  // Records nest: the duplicate check is per object.
  expect_value<std::vector<Margins>>(R"([{"top":1,"count":1},{"top":2,"count":2}])",
                                     std::vector<Margins>{{1, 1, {}}, {2, 2, {}}});
  expect_refused<std::vector<Margins>>(R"([{"top":1,"count":1},{"top":2,"count":2,"count":3}])",
                                       "duplicate field `count`");
}

// The same value and context serve all the calls of the lambda, so each parse also runs on what
// the one before it left behind.
TEST(PayloadParser, RefusesBadTextWithoutQuotingIt) {
  Value v;
  DecodeContext c;
  const auto detail = [&](std::string_view text) {
    try {
      parse_payload(text, v, c);
    } catch (const DecodeError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // The bad byte is the 17th of the text: 13 up to and including the opening quote, 3 for abc,
  // then 0xff. The message gives the position and the reason, but none of the password.
  EXPECT_EQ(
      detail("{\"password\":\"abc\xff\"}"),
      "invalid JSON: parse error at line 1, column 17: syntax error while parsing value - invalid string: "
      "ill-formed UTF-8 byte");
  // The text is 19 bytes long, so column 20 is the end of input.
  EXPECT_EQ(
      detail(R"({"password":"sekrit)"),
      "invalid JSON: parse error at line 1, column 20: syntax error while parsing value - invalid string: "
      "missing closing quote");
  EXPECT_EQ(detail(std::string(100, '[') + std::string(100, ']')),
            "invalid JSON: nested deeper than 64 levels");
  // Exactly 64 levels are still accepted; the limit is inclusive.
  EXPECT_EQ(detail(std::string(64, '[') + std::string(64, ']')), "accepted");
  // A complete value followed by more text is refused; the stray x is the ninth character.
  EXPECT_EQ(
      detail(R"({"a":1} x)"),
      "invalid JSON: parse error at line 1, column 9: syntax error while parsing value - invalid literal");
}

}  // namespace
}  // namespace quira::app::ipc
