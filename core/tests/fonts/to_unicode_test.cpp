/*
 * Feeds short ToUnicode programs through extract_to_unicode and then shows strings with the result
 * through decode_text_string. Extraction fills two maps in PdfFontWidths: unicode_by_code holds
 * one character per code, text_by_code the whole string, and the two may disagree for the same
 * code. Decoding combines such maps with widths and a TextState into parallel arrays of codes,
 * glyph ids and advances, with one entry per output character.
 */
#include "fonts/to_unicode.h"

#include <gtest/gtest.h>

#include "content/graphics_state.h"
#include "fonts/font_record_fixtures.h"
#include "fonts/shown_text.h"
#include "support/test_support.h"

namespace quira::graphics {
namespace {

using testing::dict;
using testing::name;
using testing::stream;

PdfFontWidths read(std::string_view cmap) {
  Document doc = Document::create();
  PdfFontWidths out;
  extract_to_unicode(doc, dict({{"ToUnicode", stream(cmap)}}), out);
  return out;
}

// Gives an empty string for an absent code, so tests that care about absence ask contains()
// instead.
std::u32string text_of(const PdfFontWidths& f, std::uint32_t code) {
  auto it = f.text_by_code.find(code);
  return it == f.text_by_code.end() ? U"" : it->second;
}

TEST(ToUnicodeTokens, HexNumbersAndTokens) {
  EXPECT_EQ(parse_hex_number("+00fF"), 0xFFu);
  EXPECT_EQ(parse_hex_number("FFFFFFFF"), 0xFFFFFFFFu);
  // "100000000" is 2^32, one past the largest value, and must fail rather than wrap to 0.
  for (std::string_view bad : {"", "+", "-", "-1", "1 2", "100000000", "G0"})
    EXPECT_EQ(parse_hex_number(bad), std::nullopt) << bad;
  std::string_view text = "x < 41 > <> <7";
  std::size_t pos = 0;
  EXPECT_EQ(read_hex_token_str(text, pos), "41");
  // Position 8 is just past the first '>', where the next search starts.
  EXPECT_EQ(pos, 8u);
  // The failed read still moves past "<>", otherwise the next call could not reach <7. A nullopt
  // therefore does not by itself mean the end of the text.
  EXPECT_EQ(read_hex_token_str(text, pos), std::nullopt) << "an empty token";
  EXPECT_EQ(read_hex_token(text, pos), 7u) << "a token without its > runs to the end";
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(read_hex_token(text, pos), std::nullopt);
  EXPECT_EQ(decode_cmap_utf16be_string(" 00660069 "), U"fi");
  // A surrogate pair joins into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Either
  // half alone is refused below, as is an odd digit count.
  EXPECT_EQ(decode_cmap_utf16be_string("D83DDE00"), U"\U0001F600");
  EXPECT_EQ(decode_cmap_utf16be_string("D83D"), std::nullopt);
  EXPECT_EQ(decode_cmap_utf16be_string("DE00"), std::nullopt);
  EXPECT_EQ(decode_cmap_utf16be_string("041"), std::nullopt);
}

TEST(ToUnicode, BfcharEntries) {
  // The leading count of 2 does not limit the reading: seven pairs and a lone token follow. The
  // pair with <zz> must be dropped whole, or <0041> would pair up with <06>.
  auto f = read(
      "2 beginbfchar <0041> <0042> <01> <00660069> <02> <D83DDE00> <03> <D83D> <04> <41> <05> <0000> <zz> <0041> "
      "<06> endbfchar");
  EXPECT_EQ(f.unicode_by_code.find(0x41), U'B');
  EXPECT_EQ(text_of(f, 0x41), U"B");
  // The one-character map keeps only the first character of "fi".
  EXPECT_EQ(f.unicode_by_code.find(1), U'f');
  EXPECT_EQ(text_of(f, 1), U"fi");
  EXPECT_EQ(f.unicode_by_code.find(2), U'\U0001F600');
  EXPECT_FALSE(f.unicode_by_code.contains(3));
  EXPECT_EQ(f.unicode_by_code.find(4), U'A');
  EXPECT_FALSE(f.unicode_by_code.contains(5));
  EXPECT_FALSE(f.text_by_code.contains(5));
  EXPECT_FALSE(f.unicode_by_code.contains(6)) << "the odd last token is ignored";
}

TEST(ToUnicode, BfrangeEntries) {
  // The array for <30> to <31> has one element too many, and the third must not spill over to code
  // 0x32.
  auto f = read(
      "beginbfrange <20> <22> <0041> <10> <12> [<0061> <0062> <0063>] <30> <31> [<0061> <0062> <0063>] "
      "<40> <3F> <0041> endbfrange");
  EXPECT_EQ(f.unicode_by_code.find(0x20), U'A');
  EXPECT_EQ(f.unicode_by_code.find(0x22), U'C');
  EXPECT_FALSE(f.text_by_code.contains(0x20)) << "a start value writes only the one-character map";
  EXPECT_EQ(text_of(f, 0x11), U"b");
  EXPECT_EQ(f.unicode_by_code.find(0x12), U'c');
  EXPECT_EQ(f.unicode_by_code.find(0x31), U'b');
  EXPECT_FALSE(f.unicode_by_code.contains(0x32));
  EXPECT_FALSE(f.unicode_by_code.contains(0x40)) << "high below low maps nothing";
}

TEST(ToUnicode, BfrangesReplaceBfcharsAndSkipNonScalars) {
  // The second range maps each code to itself across the surrogate block, so D800 to DFFF must
  // drop out while E000 still keeps its place in the count.
  auto f = read(
      "beginbfrange <05> <06> <0058> <D7FE> <E001> <D7FE> endbfrange beginbfchar <05> <0041> endbfchar "
      "beginbfchar <07> endbfchar");
  EXPECT_EQ(f.unicode_by_code.find(5), U'X') << "bfchar bodies are read first";
  // The range's start value replaces only the one-character map, so the text from bfchar survives
  // beside it.
  EXPECT_EQ(text_of(f, 5), U"A");
  EXPECT_EQ(f.unicode_by_code.find(0xD7FF), U'\uD7FF');
  EXPECT_FALSE(f.unicode_by_code.contains(0xD800));
  EXPECT_FALSE(f.unicode_by_code.contains(0xDFFF));
  EXPECT_EQ(f.unicode_by_code.find(0xE000), U'\uE000');
}

TEST(ToUnicode, HugeRangesStayRangesAndEntriesAreBounded) {
  auto f = read("beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange");
  // 0x41 + 0x10 = 0x51, which is 'Q'.
  EXPECT_EQ(f.unicode_by_code.find(0x10), U'Q');
  // The surrogate gap splits the mapped codes in two, hence up to two ranges. One entry per code
  // would mean billions of them.
  EXPECT_LE(f.unicode_by_code.range_count(), 2u);
  std::string many = "beginbfchar\n";
  // The decimal digits are read as hex, so "10" is code 0x10. The codes still differ from one
  // another, which makes exactly ten entries too many.
  for (std::size_t i = 0; i < kMaxToUnicodeEntries + 10; ++i) many += "<" + std::to_string(i) + "> <0041>\n";
  many += "endbfchar";
  quira::testing::WarningCapture warnings;
  auto bounded = read(many);
  EXPECT_EQ(bounded.text_by_code.size(), kMaxToUnicodeEntries);
  EXPECT_TRUE(warnings.contains("ToUnicode entries beyond 262144 dropped"));
}

TEST(ToUnicode, MissingOrBrokenStreamsLeaveTheMaps) {
  Document doc = Document::create();
  PdfFontWidths out;
  out.unicode_by_code.set(1, U'z');
  // A name is no stream and "x" is no Flate data; neither call may clear or change the entry set
  // before.
  extract_to_unicode(doc, dict({{"ToUnicode", name("Identity-H")}}), out);
  extract_to_unicode(doc, dict({{"ToUnicode", stream("x", {{"Filter", name("FlateDecode")}})}}), out);
  EXPECT_EQ(out.unicode_by_code.find(1), U'z');
  EXPECT_EQ(out.unicode_by_code.range_count(), 1u);
}

TextState state(double size, double cs = 0, double ws = 0, double tz = 100) {
  TextState s;
  s.font_size = size;
  s.char_spacing = cs;
  s.word_spacing = ws;
  // A percentage: 100 leaves advances unscaled.
  s.horizontal_scaling = tz;
  return s;
}

TEST(ShownText, SimpleFontsSplitSeveralCharactersAndLigatures) {
  PdfFontWidths f;
  // Two routes to "fi": code 1 maps to two characters, code 0x66 to the single ligature character,
  // which decoding splits. Only the first character of each carries the code; the rest get
  // kNoCode.
  insert_to_unicode(f, 1, U"fi");
  f.unicode_by_code.set(0x66, U'\uFB01');
  f.widths.set(1, 500);
  f.widths.set(0x66, 400);
  auto out = decode_text_string(std::string_view("\x01\x66\x02", 3), f, state(10));
  EXPECT_EQ(out.text, U"fifi\uFFFD");
  EXPECT_EQ(out.utf8(), "fifi\xEF\xBF\xBD");
  EXPECT_EQ(out.codes, (std::vector<std::uint32_t>{1, kNoCode, 0x66, kNoCode, 2}));
  EXPECT_EQ(out.glyph_ids, (std::vector<std::uint32_t>{kNoGlyph, kNoGlyph, kNoGlyph, kNoGlyph, kNoGlyph}));
  // A glyph's advance is shared evenly among its characters: 500 at size 10 is 5, so 2.5 each.
  // Code 2 has no width and falls back to 600, giving 6.
  EXPECT_EQ(out.advances, (std::vector<double>{2.5, 2.5, 2, 2, 6}));
}

TEST(ShownText, SpacingAndScaling) {
  PdfFontWidths f;
  auto out = decode_text_string(std::string_view(" a"), f, state(10, 1, 2, 50));
  // ((600/1000)*10 + 1) * 0.5, plus Tw * 0.5 for the space.
  EXPECT_EQ(out.advances, (std::vector<double>{4.5, 3.5}));
}

TEST(ShownText, Type3AdvancesGoThroughTheFontMatrix) {
  PdfFontWidths f;
  f.is_type3 = true;
  f.widths.set(1, 50);
  f.font_matrix = {0.01, 0, 0, 0.01, 0, 0};
  auto out = decode_text_string(std::string_view("\x01", 1), f, state(10));
  // 50 * 0.01 * 10 = 5; dividing by 1000 as for other fonts would give 0.5.
  EXPECT_DOUBLE_EQ(out.advances[0], 5.0) << "50 glyph units at 0.01 are half an em";
}

TEST(ShownText, CompositeFontsKeepEveryCharacterOfALigature) {
  PdfFontWidths f;
  f.is_cid = true;
  f.default_width = 1000;
  insert_to_unicode(f, 0x0001, U"ffi");
  f.unicode_by_code.set(0x0041, U'A');
  // The explicit length is needed because the literal holds zero bytes. The fifth byte has no
  // partner and is shown as code 0 with a full advance.
  auto out = decode_text_string(std::string_view("\x00\x01\x00\x41\x00", 5), f, state(9));
  EXPECT_EQ(out.text, U"ffiA\uFFFD");
  EXPECT_EQ(out.codes, (std::vector<std::uint32_t>{1, kNoCode, kNoCode, 0x41, 0}));
  EXPECT_EQ(out.advances, (std::vector<double>{3, 3, 3, 9, 9}));
}

TEST(ShownText, CompositeWordSpacingOnlyForOneByteSpace) {
  PdfFontWidths f;
  f.is_cid = true;
  f.default_width = 1000;
  auto out = decode_text_string(std::string_view("\x00\x20\x20", 3), f, state(1, 0, 5));
  // The two-byte code 0x0020 gets no word spacing and advances 1. The single byte 0x20 left at the
  // end gets it: 1 + 5 = 6.
  EXPECT_EQ(out.advances, (std::vector<double>{1, 6}));
}

TEST(ShownText, VerticalWritingUsesW2OrTheDefault) {
  PdfFontWidths f;
  f.is_cid = true;
  f.glyph_map = glyphmap::build_cid(std::make_shared<const CMap>(CMap::identity(1)), {glyphmap::CidToGid::Identity{}}, 0,
                                    glyphmap::ProgramKind::None, std::nullopt);
  f.vertical_metrics.set(2, {-500, 0, 0});
  auto out = decode_text_string(std::string_view("\x00\x01\x00\x02", 4), f, state(10, 1, 0, 50));
  // Code 1 takes the default of -1000: -10 + 1 = -9. Code 2 takes its own -500: -5 + 1 = -4. The
  // horizontal scaling of 50 does not touch vertical advances.
  EXPECT_EQ(out.advances, (std::vector<double>{-9, -4}));
  EXPECT_EQ(out.glyph_ids, (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace quira::graphics
