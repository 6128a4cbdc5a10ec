// Encoding new text for one font, the glyph-coverage checks, the font chosen
// for a replacement, decoding codes and the last font a stream selects.
#include "text_edit/font_encoding.h"

#include <gtest/gtest.h>

#include "fonts/to_unicode.h"
#include "fonts/truetype.h"
#include "fonts/truetype_subset.h"
#include "text_edit/codecs.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using namespace std::string_literals;
using testing::record_of;
using testing::simple_font;
using testing::to_unicode_cmap;
using testing::type0_font;

std::optional<std::string> encode(const graphics::PdfFontWidths& font, std::string_view text) {
  return encode_for_font(text, font, build_char_to_code_map(font));
}

struct EncodeCase {
  std::string text;
  std::optional<std::string> codes;
};

void expect_encodes(const graphics::PdfFontWidths& font, std::initializer_list<EncodeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(encode(font, c.text), c.codes) << c.text;
}

class FontEncoding : public ::testing::Test {
 protected:
  Document doc = Document::create();
  const Bytes sans = testing::liberation_sans();
  const fonts::TrueTypeFont parsed = fonts::TrueTypeFont::parse(sans);

  // Big-endian two-byte glyph ids of the text in Liberation Sans.
  std::string glyph_codes(std::u32string_view text) const {
    std::string out;
    for (char32_t c : text) {
      const std::uint16_t gid = parsed.glyph_id(c);
      out += static_cast<char>(gid >> 8);
      out += static_cast<char>(gid & 0xFF);
    }
    return out;
  }
};

TEST_F(FontEncoding, SimpleFontsByEncoding) {
  auto win_ansi = record_of(doc, simple_font(doc, "Helvetica", "WinAnsiEncoding"));
  expect_encodes(*win_ansi, {{"caf\xC3\xA9", "caf\xE9"},
                             {"\xE2\x82\xAC\xE2\x84\xA2\xC5\xB8", "\x80\x99\x9F"},  // € ™ Ÿ
                             {"\xC3\xBF", "\xFF"},
                             {"\xC2\xA0", std::nullopt},  // code A0 reads as a plain space
                             {"\xC4\x80", std::nullopt},  // U+0100
                             {"\x7F", std::nullopt},
                             {"a\tb", std::nullopt},
                             {"", ""}});
  auto mac_roman = record_of(doc, simple_font(doc, "Helvetica", "MacRomanEncoding"));
  expect_encodes(*mac_roman, {{"\xC3\xA9\xE2\x84\xA2\xC3\x9F", "\x8E\xAA\xA7"},  // é ™ ß
                              {"A b", "A b"},
                              {"\xE2\x82\xAC", std::nullopt}});  // no euro in Mac Roman
  // No encoding name, or StandardEncoding: the codes of StandardEncoding,
  // where E9 is Oslash and no code is e acute.
  for (std::optional<std::string> encoding : {std::optional<std::string>{}, std::optional<std::string>{"StandardEncoding"}}) {
    auto standard = record_of(doc, simple_font(doc, "Times-Roman", encoding));
    expect_encodes(*standard, {{"A b", "A b"}, {"\xC3\x98", "\xE9"}, {"\xC3\xA9", std::nullopt}, {"\x01", std::nullopt}});
  }
  // /Differences without ToUnicode: the codes its glyph names take, never
  // the WinAnsi code of a letter the font puts elsewhere.
  PdfObject differences = simple_font(doc, "Helvetica", std::nullopt);
  differences.dict_if()->set(
      "Encoding", PdfObject::dict({{"BaseEncoding", PdfObject::name("WinAnsiEncoding")},
                                   {"Differences", PdfObject::array({PdfObject::integer(1), PdfObject::name("k"),
                                                                     PdfObject::integer(107), PdfObject::name("x")})}}));
  expect_encodes(*record_of(doc, differences), {{"kx", "\x01\x6B"}, {"ka", "\x01\x61"}});
}

TEST_F(FontEncoding, SimpleFontWithToUnicodeUsesOnlyItsMap) {
  // Codes 1 and 2 carry the same A: the lowest one is written.
  const std::string cmap = to_unicode_cmap({{0x41, "0042"}, {0x02, "0041"}, {0x01, "0041"}, {0x1F0, "0043"}});
  auto font = record_of(doc, simple_font(doc, "Helvetica", "WinAnsiEncoding", cmap));
  expect_encodes(*font, {{"AB", "\x01\x41"},
                         {"e", std::nullopt},  // WinAnsi has it, the map does not
                         {"C", std::nullopt}}); // its code is above 255
}

TEST_F(FontEncoding, ALigatureCodeNeverStandsForItsFirstLetter) {
  // As TeX's T1 fonts map it: code 0x1B reads "ff", below the f at 0x66;
  // writing an f with 0x1B would show "ff".
  const std::string cmap =
      to_unicode_cmap({{0x1B, "00660066"}, {0x1C, "00660069"}, {0x66, "0066"}, {0x69, "0069"}, {0x58, "0058"}});
  auto font = record_of(doc, simple_font(doc, "SFSS1728", std::nullopt, cmap));
  expect_encodes(*font, {{"Xf", "Xf"}, {"fi", "fi"}, {"ff", "ff"}});
}

TEST_F(FontEncoding, CompositeFonts) {
  // Identity-H over an embedded program, no ToUnicode: glyph ids.
  auto identity = record_of(doc, type0_font(doc, "Identity-H", sans));
  expect_encodes(*identity, {{"Ab \xD0\x96", glyph_codes(U"Ab \u0416")},
                             {"A\xE4\xB8\x80", std::nullopt},  // no glyph for U+4E00
                             {"", ""}});
  // The same without a program cannot say what a character's glyph is.
  auto no_program = record_of(doc, type0_font(doc, "Identity-H", {}));
  expect_encodes(*no_program, {{"A", std::nullopt}});
  // A CMap that is neither identity nor Unicode-keyed, without ToUnicode.
  auto other = record_of(doc, type0_font(doc, "90ms-RKSJ-H", sans));
  expect_encodes(*other, {{"A", std::nullopt}, {"", ""}});
  // A Unicode-keyed CMap: the code points, the BMP only.
  auto ucs2 = record_of(doc, type0_font(doc, "UniJIS-UCS2-H", {}));
  ASSERT_TRUE(ucs2->glyph_map.cid && ucs2->glyph_map.cid->cmap->is_unicode);
  expect_encodes(*ucs2, {{"A\xE4\xB8\x80", "\x00\x41\x4E\x00"s}, {"\xF0\x9F\x98\x80", std::nullopt}});
  // ToUnicode entries come first, the glyph ids after them.
  auto mapped = record_of(doc, type0_font(doc, "Identity-H", sans, to_unicode_cmap({{0x1234, "0041"}}, 2)));
  expect_encodes(*mapped, {{"AB", "\x12\x34"s + glyph_codes(U"B")}});
  // A CMap whose codespace is one byte: one byte a character, as it cuts them.
  PdfObject one_byte = type0_font(doc, "Identity-H", {}, to_unicode_cmap({{0x61, "0061"}, {0x62, "0062"}}, 1));
  one_byte.dict_if()->set("Encoding", testing::one_byte_cmap(doc));
  expect_encodes(*record_of(doc, one_byte), {{"ab", "ab"}, {"abc", std::nullopt}});
}

TEST_F(FontEncoding, RenderChecks) {
  // A standard font without a program shows whatever encodes.
  auto helvetica = record_of(doc, simple_font(doc, "Helvetica", "WinAnsiEncoding"));
  EXPECT_TRUE(fw_renders_text(*helvetica, "caf\xC3\xA9 \xE2\x82\xAC", {}));
  EXPECT_FALSE(fw_renders_text(*helvetica, "\xC4\x80", {}));

  // An embedded simple TrueType font has its glyphs.
  auto truetype = record_of(doc, testing::embedded_truetype_font(doc, sans));
  EXPECT_TRUE(fw_renders_text(*truetype, "Na\xC3\xAFve \xE2\x82\xAC", build_char_to_code_map(*truetype)));

  // A cut program keeping a, the space and z at their ids: the glyph of b,
  // between them, is empty. An empty space is fine, an empty letter is not.
  const std::uint16_t a = parsed.glyph_id(U'a'), b = parsed.glyph_id(U'b'), space = parsed.glyph_id(U' ');
  const std::uint16_t kept[] = {a, space, parsed.glyph_id(U'z')};
  const Bytes cut = fonts::superset_preserving_gids(parsed, kept);
  const std::string cid_cmap = to_unicode_cmap({{a, "0061"}, {b, "0062"}, {space, "0020"}}, 2);
  auto composite = record_of(doc, type0_font(doc, "Identity-H", cut, cid_cmap));
  const CharToCodeMap cut_map = build_char_to_code_map(*composite);
  EXPECT_TRUE(fw_renders_text(*composite, "a a", cut_map));
  EXPECT_FALSE(fw_renders_text(*composite, "a b", cut_map));

  // With explicit widths every code needs one.
  auto with_widths = record_of(doc, type0_font(doc, "Identity-H", sans, {},
                                               PdfObject::array({PdfObject::integer(a),
                                                                 PdfObject::array({PdfObject::integer(556)})})));
  EXPECT_TRUE(fw_renders_text(*with_widths, "aa", {}));
  EXPECT_FALSE(fw_renders_text(*with_widths, "ab", {}));

  FontTable table = {{"F1", helvetica}, {"F2", composite}};
  EXPECT_TRUE(font_can_render_text("F1", "abc", table));
  EXPECT_FALSE(font_can_render_text("F2", "a b", table));
  EXPECT_FALSE(font_can_render_text("F9", "abc", table));
}

TEST_F(FontEncoding, TryEncodeFallsBackInOrder) {
  auto helvetica = record_of(doc, simple_font(doc, "Helvetica", "WinAnsiEncoding"));
  auto cid = record_of(doc, type0_font(doc, "Identity-H", sans));
  const FontTable with_cid = {{"F1", helvetica}, {std::string(kCidFallbackFont), cid}};

  const std::string zhe = "<" + hex_upper(glyph_codes(U"\u0416")) + ">";
  struct Case {
    std::string text, requested;
    FontTable fonts;
    StringOperand expected;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 (1)", "F1", with_cid, {"F1", "(caf\\351 \\(1\\))"}},
      {"", "F1", with_cid, {"F1", "()"}},
      // Helvetica lacks the letter, or the page lacks the font: the CID fallback.
      {"\xD0\x96", "F1", with_cid, {"_Quira_CID", zhe}},
      {"\xD0\x96", "F9", with_cid, {"_Quira_CID", zhe}},
      {"", "_Quira_CID", with_cid, {"_Quira_CID", "<>"}},
      // No usable font: Helvetica, the text in WinAnsiEncoding.
      {"caf\xC3\xA9 \xE2\x82\xAC\\", "F1", {}, {"_Quira_Helv", "(caf\\351 \\200\\\\)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(try_encode_with_font(c.text, c.requested, c.fonts), c.expected) << c.text << " " << c.requested;
}

TEST_F(FontEncoding, TextNoFontCanShowIsRefused) {
  auto helvetica = record_of(doc, simple_font(doc, "Helvetica", "WinAnsiEncoding"));
  for (const FontTable& fonts : {FontTable{}, FontTable{{"F1", helvetica}}}) {
    try {
      try_encode_with_font("a\xE4\xB8\x80" "b", "F1", fonts);
      ADD_FAILURE() << "a character without a code was written";
    } catch (const PdfError& e) {
      EXPECT_NE(std::string(e.what()).find("U+4E00"), std::string::npos) << e.what();
    }
  }
}

TEST_F(FontEncoding, DecodeCodes) {
  using Codes = CodeList;
  // Without the font every byte is the character of its value.
  EXPECT_EQ(decode_codes_with_font("A\xE9", "F1", {}), (Codes{{"A", "A"}, {"\xE9", "\xC3\xA9"}}));

  const std::string simple_cmap = to_unicode_cmap({{0x01, "FB01"}, {0x02, "00660066"}});
  const std::string cid_cmap = to_unicode_cmap({{0x0102, "FB01"}, {0x0304, "004100420043"}}, 2);
  FontTable fonts = {{"S", record_of(doc, simple_font(doc, "Helvetica", "WinAnsiEncoding", simple_cmap))},
                     {"C", record_of(doc, type0_font(doc, "Identity-H", {}, cid_cmap))},
                     {"U", record_of(doc, type0_font(doc, "Identity-H", {}))}};
  // Simple: ToUnicode, then the encoding; the ligature fi becomes its letters.
  EXPECT_EQ(decode_codes_with_font("\x01\x02" "A\xE9", "S", fonts),
            (Codes{{"\x01", "fi"}, {"\x02", "ff"}, {"A", "A"}, {"\xE9", "\xC3\xA9"}}));
  // Composite: two-byte codes, the whole ToUnicode text, no ligature split,
  // U+FFFD for a code nothing maps and an odd last byte as a code of its own.
  EXPECT_EQ(decode_codes_with_font("\x01\x02\x03\x04\x05\x06\x07", "C", fonts),
            (Codes{{"\x01\x02", "\xEF\xAC\x81"}, {"\x03\x04", "ABC"}, {"\x05\x06", "\xEF\xBF\xBD"},
                   {"\x07", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(decode_codes_with_font("", "U", fonts), Codes{});
}

TEST(LastSelectedFont, Scan) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"BT /F1 12 Tf (a) Tj ET BT /F2 9.5 Tf (b) Tj ET", "F2"},
      {"/F1 Tf", std::nullopt},
      {"<< /Font /F3 >> BDC", std::nullopt},
      {"", std::nullopt},
      {"/F1 12 Tf /F2 -3 Tj", "F1"},
      {"/F1\n\t12\r Tf", "F1"},
      {"/A+B 1Tf", "A+B"},
      {"(/Fake 1 Tf)", "Fake"},  // strings are not skipped
      {"/F1 12 Tf/F2 1 Tf", "F2"},
      {"/", std::nullopt},
      {"/\xFF 1 Tf", "\xEF\xBF\xBD"},
  };
  for (const auto& [stream, expected] : cases) EXPECT_EQ(last_selected_font(stream), expected) << stream;
}

TEST(CharToCodeMap, BoundedByTheToUnicodeCap) {
  // One bfrange over every four-byte code: the reader maps the million codes
  // whose values are characters, the map keeps the lowest of them.
  Document doc = Document::create();
  const std::string cmap = "1 beginbfrange\n<00000000> <FFFFFFFF> <0041>\nendbfrange\n";
  auto font = record_of(doc, type0_font(doc, "Identity-H", {}, cmap));
  ASSERT_GT(font->to_unicode_by_code.code_count(), 1'000'000u);
  const CharToCodeMap map = build_char_to_code_map(*font);
  EXPECT_EQ(map.size(), graphics::kMaxToUnicodeEntries);
  EXPECT_EQ(map.at(U'A'), 0u);
  EXPECT_EQ(map.at(U'B'), 1u);
}

}  // namespace
}  // namespace quira::text_edit
