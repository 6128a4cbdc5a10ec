/*
 * Checks that a content stream is cut into numbers, names, operators and one catch-all token for
 * strings, arrays and dictionaries, by comparing token lists for short inputs.
 */
#include "pages/content_scan.h"

#include <gtest/gtest.h>

namespace quira::compress {
namespace {

std::vector<CsToken> scan(std::string_view text) { return tokenize_content_stream(as_bytes(text)); }

CsToken op(const char* t) { return CsOperator{t}; }
CsToken num(double v) { return CsNumber{v}; }
CsToken name(const char* t) { return CsName{t}; }
const CsToken other = CsOther{};

TEST(ContentScan, CutsStreamsIntoCoarseTokens) {
  struct Case {
    const char* content;
    std::vector<CsToken> tokens;
  };
  // An array ends at its first ], even inside a string, so the b after it becomes an operator.
  // Text that does not parse fully as a number, such as 1e or 1.2.3, is an operator too. Names
  // keep their # escapes, and each invalid byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {"q 1 0 0 1 50 50 cm /Im1 Do Q",
       {op("q"), num(1), num(0), num(0), num(1), num(50), num(50), op("cm"), name("Im1"), op("Do"), op("Q")}},
      {"[(a]b) 3] TJ", {other, op("b"), num(3), op("TJ")}},
      {"<< /A << /B 1 >> >> BDC", {other, op("BDC")}},
      {"<48656c6c6f> Tj (nested (paren\\)) s) Tj", {other, op("Tj"), other, op("Tj")}},
      {".5 -3. +2 1e3 1.2.3 - . 1e", {num(0.5), num(-3), num(2), num(1000), op("1.2.3"), op("-"), op("."), op("1e")}},
      {"1 0 0 RG % a comment\n/F#20x 9 Tf", {num(1), num(0), num(0), op("RG"), name("F#20x"), num(9), op("Tf")}},
      {"0 g % last line without an end", {num(0), op("g")}},
      {"/ { } true null", {name(""), op("true"), op("null")}},
      {"(unterminated", {other}},
      {"<< /A 1", {other}},
      {"\xff\xfe Tj", {op("\xEF\xBF\xBD\xEF\xBF\xBD"), op("Tj")}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.content), c.tokens) << c.content;
}

}  // namespace
}  // namespace quira::compress
