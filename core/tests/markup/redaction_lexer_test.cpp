/*
 * Checks how content stream bytes are split into operands, operators and inline images, with the
 * stress on malformed input. Most tests feed text through lex_all, which drives the lexer as a
 * caller would, and then inspect the variant held by each lexeme. Tests that care about where
 * reading stops use a Lexer directly and look at its position. The expected sizes matter as much
 * as the values: they show that nothing was left behind to be read as a stray lexeme.
 */
#include "markup/redaction_lexer.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace quira::redaction {
namespace {

// Every lexeme of the text, with whitespace and comments skipped between.
std::vector<Lexeme> lex_all(std::string_view text) {
  Lexer lexer(as_bytes(text));
  std::vector<Lexeme> out;
  while (true) {
    lexer.skip_whitespace_and_comments();
    if (lexer.at_end()) break;
    const std::size_t before = lexer.pos();
    out.push_back(lexer.read_lexeme());
    // A byte that starts no lexeme, such as a stray closing parenthesis, may leave the position
    // where it was. Stepping over it by hand keeps the loop from running forever.
    if (lexer.pos() == before) lexer.set_pos(before + 1);
  }
  return out;
}

// The checks here are non-fatal, so a failed one still returns an Other token. Callers then fail
// on their own accessor check.
Tok only_tok(std::string_view text) {
  auto all = lex_all(text);
  EXPECT_EQ(all.size(), 1u) << text;
  const Tok* t = all.empty() ? nullptr : std::get_if<Tok>(&all[0]);
  EXPECT_TRUE(t) << text;
  return t ? *t : Tok{Tok::Other{}};
}

TEST(RedactionLexer, ReadsStringsWithEscapesNestingAndCutEnds) {
  // An octal escape takes at most three digits, so \0612 is \061, the character 1, followed by a
  // plain 2. \777 is 511, of which the low eight bits, 255, are kept. A hex string with an odd
  // digit count is padded with 0, so <7> is 0x70, the letter p. The x in <4x8> is skipped, leaving
  // 0x48.
  const std::pair<const char*, std::string> cases[] = {
      {"(a\\)b)", "a)b"},
      {"(a(b)c)", "a(b)c"},
      {"(\\101)", "A"},
      {"(\\0612)", "12"},
      {"(\\777)", std::string(1, '\xFF')},
      {"(abc", "abc"},
      {"(a\\\r\nb)", "ab"},
      {"(\\q)", "q"},
      {"<48 65 6C6C 6F>", "Hello"},
      {"<7>", "p"},
      {"<4x8>", "H"},
  };
  for (const auto& [text, bytes] : cases) {
    const Tok t = only_tok(text);
    ASSERT_TRUE(t.string_if()) << text;
    EXPECT_EQ(*t.string_if(), bytes) << text;
  }
}

TEST(RedactionLexer, ReadsNumbersLeniently) {
  // Where signs pile up the first one decides: +-3 is 3 and -+2.5 is -2.5.
  const std::pair<const char*, double> numbers[] = {
      {"--5", -5}, {"+-3", 3}, {".", 0}, {"-.5", -0.5}, {"4.", 4}, {"1e3", 1000}, {"+7", 7}, {"-+2.5", -2.5},
  };
  for (const auto& [text, value] : numbers) {
    auto v = read_number(text);
    ASSERT_TRUE(v) << text;
    EXPECT_DOUBLE_EQ(*v, value) << text;
  }
  EXPECT_TRUE(std::isinf(*read_number("-Infinity")));
  // NaN is unequal even to itself, so it can't be compared with an expected value.
  EXPECT_TRUE(std::isnan(*read_number("NaN")));
  for (const char* not_number : {"5-", "-", "+", "1.2.3", "e5", "abc", "1e"}) EXPECT_FALSE(read_number(not_number)) << not_number;
  // Text refused as a number comes out as an operator, while true is an operand without a value of
  // interest.
  auto ops = lex_all("5- true Tj");
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(std::get<Operator>(ops[0]).text, "5-");
  EXPECT_TRUE(std::holds_alternative<Tok::Other>(std::get<Tok>(ops[1]).value));
  EXPECT_EQ(std::get<Operator>(ops[2]).text, "Tj");
}

TEST(RedactionLexer, SkipsDictionariesWholeAndNamesStopAtDelimiters) {
  // The >> inside the string must not close the dictionary, and the inner << >> must be paired off
  // first. The name keeps its #20 undecoded, and the last parenthesis is the fourth lexeme.
  auto all = lex_all("<< /A (>>) /B << /C 1 >> >> /Na#20me/X% comment\n)");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Tok::Other>(std::get<Tok>(all[0]).value));
  EXPECT_EQ(*std::get<Tok>(all[1]).name_if(), "Na#20me");
  EXPECT_EQ(*std::get<Tok>(all[2]).name_if(), "X");
  EXPECT_TRUE(std::holds_alternative<NoLexeme>(all[3]));
}

TEST(RedactionLexer, ArraysHoldOperandsAndMarkOperatorsAsOther) {
  const Tok t = only_tok("[1 (a) [/N] Tj]");
  const auto* items = t.array_if();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ(*(*items)[0].number_if(), 1);
  EXPECT_EQ(*(*items)[1].string_if(), "a");
  EXPECT_EQ(*(*(*items)[2].array_if())[0].name_if(), "N");
  // The operator keeps its place in the array, so the positions of the other items don't shift.
  EXPECT_TRUE(std::holds_alternative<Tok::Other>((*items)[3].value));
}

// Follows the first item of each array, so it measures inputs that nest at the front: [[(x)]]
// gives 2. An empty array still counts as a level.
std::size_t array_depth(const Tok& t) {
  std::size_t depth = 0;
  const Tok* at = &t;
  while (const auto* items = at->array_if()) {
    ++depth;
    if (items->empty()) break;
    at = &items->front();
  }
  return depth;
}

TEST(RedactionLexer, ArraysDeeperThanTheLimitEndInOneOtherToken) {
  const std::string deep = std::string(300, '[') + "(x)" + std::string(300, ']') + " Tj";
  auto all = lex_all(deep);
  // Brackets beyond the limit are consumed along with the outer array. Otherwise they would show
  // up as extra lexemes before Tj.
  ASSERT_EQ(all.size(), 2u);
  const Tok& t = std::get<Tok>(all[0]);
  EXPECT_EQ(array_depth(t), kMaxArrayDepth);
  EXPECT_EQ(std::get<Operator>(all[1]).text, "Tj");
  // A million open brackets: read without recursion past the limit.
  const std::string million(1'000'000, '[');
  auto flood = lex_all(million);
  ASSERT_EQ(flood.size(), 1u);
  EXPECT_EQ(array_depth(std::get<Tok>(flood[0])), kMaxArrayDepth);
}

TEST(RedactionLexer, InlineImagesGiveTheirPairsAndDataRange) {
  const std::string text = "BI /W 4 /H 1 /F /AHx ID 01020304 EI Q";
  auto all = lex_all(text);
  ASSERT_EQ(all.size(), 2u);
  const auto& image = std::get<InlineImage>(all[0]);
  // Keys and name values lose their slash, and other values stay as source text.
  EXPECT_EQ(image.entries, (std::vector<std::pair<std::string, std::string>>{{"W", "4"}, {"H", "1"}, {"F", "AHx"}}));
  EXPECT_EQ(text.substr(image.data_begin, image.data_end - image.data_begin), "01020304");
  EXPECT_TRUE(image.terminated);
  EXPECT_EQ(std::get<Operator>(all[1]).text, "Q");
}

TEST(RedactionLexer, InlineImageDataEndsOnlyAtAnEiBetweenWhiteSpace) {
  // In xEI the letters follow an x, and in EIx they are followed by one, so neither ends the data.
  // The EI between the two line feeds does.
  const std::string text = "BI /W 1 /D [1 0] ID xEI EIx \nEI\n";
  Lexer again(as_bytes(text));
  auto image = std::get<InlineImage>(again.read_lexeme());
  EXPECT_EQ(image.entries[1], (std::pair<std::string, std::string>{"D", "[1 0]"}));
  // Just one white-space byte before EI is left out of the data, here the line feed; the space in
  // front of it stays.
  EXPECT_EQ(text.substr(image.data_begin, image.data_end - image.data_begin), "xEI EIx ");
  // Reading stops right after EI, with the last line feed unread.
  EXPECT_EQ(again.pos(), text.size() - 1);
  // No closing EI: the data and the lexer run to the end.
  const std::string open = "BI /W 1 ID abcEI";
  // The EI at the end of this text follows a c, so it is data.
  Lexer cut(as_bytes(open));
  auto unterminated = std::get<InlineImage>(cut.read_lexeme());
  EXPECT_FALSE(unterminated.terminated);
  EXPECT_EQ(unterminated.data_end, open.size());
  EXPECT_TRUE(cut.at_end());
}

TEST(RedactionLexer, NestedInlineImagesStopAtTheDepthLimit) {
  std::string text;
  // Each BI stands where the value of the preceding /A is expected, so the images would nest
  // 100,000 deep. The whole text must still be used up as one lexeme.
  for (int i = 0; i < 100'000; ++i) text += "BI /A ";
  auto all = lex_all(text);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(std::get<InlineImage>(all[0]).terminated);
}

}  // namespace
}  // namespace quira::redaction
