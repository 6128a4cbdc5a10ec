/*
 * Checks the path from a character code to a glyph name and on to Unicode. The base encoding tests
 * look at the tables, at how a table is picked by encoding or font name, and at code_to_unicode,
 * which joins both steps. The glyph name tests then take the second step apart: the list lookup,
 * names built from hex digits or parts, and names that carry a glyph number. The tests share no
 * state, so they can run in any order.
 */
#include "fonts/encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fonts/glyph_names.h"
#include "pdf/pdf_doc_encoding.h"

namespace quira::encodings {
namespace {

std::size_t named_codes(const BaseEncoding& table) {
  return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](auto n) { return !n.empty(); }));
}

TEST(BaseEncodings, NamedCodeCountsAndTellingEntries) {
  EXPECT_EQ(named_codes(STANDARD_ENCODING), 149u);
  EXPECT_EQ(named_codes(WIN_ANSI_ENCODING), 218u);
  EXPECT_EQ(named_codes(MAC_ROMAN_ENCODING), 223u);
  EXPECT_EQ(named_codes(MAC_EXPERT_ENCODING), 165u);
  EXPECT_EQ(named_codes(SYMBOL_ENCODING), 188u);
  EXPECT_EQ(named_codes(ZAPF_DINGBATS_ENCODING), 188u);

  // Counts alone can't tell the Symbol table from the Dingbats one, since both name 188 codes, so
  // single entries are checked as well. Codes 0x27 and 0x60 separate the standard table, with its
  // curly quotes, from WinAnsi.
  EXPECT_EQ(STANDARD_ENCODING[0x27], "quoteright");
  EXPECT_EQ(STANDARD_ENCODING[0x60], "quoteleft");
  EXPECT_EQ(WIN_ANSI_ENCODING[0x27], "quotesingle");
  EXPECT_EQ(WIN_ANSI_ENCODING[0x60], "grave");
  EXPECT_EQ(WIN_ANSI_ENCODING[0x80], "Euro");
  EXPECT_EQ(WIN_ANSI_ENCODING[0xA0], "space");
  EXPECT_EQ(WIN_ANSI_ENCODING[0xAD], "hyphen");
  for (int code : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(WIN_ANSI_ENCODING[code], "") << code;
  // A single bullet means that this table leaves its unused codes empty instead of filling them
  // with that name.
  EXPECT_EQ(std::count(WIN_ANSI_ENCODING.begin(), WIN_ANSI_ENCODING.end(), "bullet"), 1);
  EXPECT_EQ(MAC_ROMAN_ENCODING[0xCA], "space");
  EXPECT_EQ(MAC_ROMAN_ENCODING[0xDB], "currency");
  EXPECT_EQ(MAC_ROMAN_ENCODING[0xF0], "apple");
  EXPECT_EQ(MAC_ROMAN_ENCODING[0xAD], "notequal");
  EXPECT_EQ(SYMBOL_ENCODING[0x20], "space");
  EXPECT_EQ(SYMBOL_ENCODING[0x22], "universal");
  EXPECT_EQ(SYMBOL_ENCODING[0xA0], "");
  EXPECT_EQ(SYMBOL_ENCODING[0xF0], "");
  EXPECT_EQ(ZAPF_DINGBATS_ENCODING[0x21], "a1");
  EXPECT_EQ(ZAPF_DINGBATS_ENCODING[0x80], "");
  EXPECT_EQ(MAC_EXPERT_ENCODING[0x21], "exclamsmall");
}

TEST(BaseEncodings, ChosenByEncodingName) {
  // Addresses are compared, so the lookup has to hand out the shared tables themselves and not
  // copies. Names match by exact case, and an unknown name gives a null pointer.
  EXPECT_EQ(base_encoding_by_name("StandardEncoding"), &STANDARD_ENCODING);
  EXPECT_EQ(base_encoding_by_name("PDFDocEncoding"), &STANDARD_ENCODING);
  EXPECT_EQ(base_encoding_by_name("WinAnsiEncoding"), &WIN_ANSI_ENCODING);
  EXPECT_EQ(base_encoding_by_name("MacRomanEncoding"), &MAC_ROMAN_ENCODING);
  EXPECT_EQ(base_encoding_by_name("MacExpertEncoding"), &MAC_EXPERT_ENCODING);
  for (auto name : {"Identity-H", "Symbol", "", "winansiencoding", "ZapfDingbats"})
    EXPECT_EQ(base_encoding_by_name(name), nullptr) << name;
}

TEST(BaseEncodings, BuiltinForBaseFont) {
  struct Case {
    const char* name;
    const BaseEncoding* expected;
  };
  // A subset tag is skipped up to the last plus sign, case is ignored, and the rest has to begin
  // with a known name: SymbolMT matches while MySymbol does not.
  const Case cases[] = {
      {"ABCDEF+SymbolMT", &SYMBOL_ENCODING}, {"Symbol", &SYMBOL_ENCODING},
      {"SYMBOL", &SYMBOL_ENCODING},          {"Dingbats", &ZAPF_DINGBATS_ENCODING},
      {"ZapfDingbatsITC", &ZAPF_DINGBATS_ENCODING}, {"A+B+ZapfDingbats", &ZAPF_DINGBATS_ENCODING},
      {"Wingdings", nullptr},                {"MySymbol", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_encoding_for_base_font(c.name), c.expected) << c.name;
}

TEST(BaseEncodings, CodeToUnicode) {
  // The code is cut to its low byte, so 0x141 reads as 0x41.
  EXPECT_EQ(code_to_unicode(WIN_ANSI_ENCODING, 0x141), U'A');
  EXPECT_EQ(code_to_unicode(WIN_ANSI_ENCODING, 0x81), std::nullopt);
  EXPECT_EQ(code_to_unicode(WIN_ANSI_ENCODING, 0x80), U'\u20AC');
  EXPECT_EQ(code_to_unicode(WIN_ANSI_ENCODING, 0x93), U'\u201C');
  EXPECT_EQ(code_to_unicode(MAC_ROMAN_ENCODING, 0xF0), U'\uF8FF');
  EXPECT_EQ(code_to_unicode(MAC_ROMAN_ENCODING, 0xDB), U'\u00A4');
  EXPECT_EQ(code_to_unicode(SYMBOL_ENCODING, 0x61), U'\u03B1');
  // This code does have a name, a1, but the name has no Unicode value; 0x81 above fails a step
  // earlier because its name is empty.
  EXPECT_EQ(code_to_unicode(ZAPF_DINGBATS_ENCODING, 0x21), std::nullopt);
  EXPECT_EQ(code_to_unicode(MAC_EXPERT_ENCODING, 0x61), std::nullopt);  // Asmall
}

TEST(BaseEncodings, PdfDocEncodingDepartsFromLatin1) {
  // This table holds UTF-16 units directly, so no glyph name lookup is involved.
  EXPECT_EQ(PDF_DOC_ENCODING[0x41], u'A');
  EXPECT_EQ(PDF_DOC_ENCODING[0x18], u'\u02D8');
  EXPECT_EQ(PDF_DOC_ENCODING[0x80], u'\u2022');
  EXPECT_EQ(PDF_DOC_ENCODING[0x84], u'\u2014');
  EXPECT_EQ(PDF_DOC_ENCODING[0x8D], u'\u201C');
  EXPECT_EQ(PDF_DOC_ENCODING[0x93], u'\uFB01');
  EXPECT_EQ(PDF_DOC_ENCODING[0xA0], u'\u20AC');
  EXPECT_EQ(PDF_DOC_ENCODING[0xE9], u'\u00E9');
}

// Every glyph name of the Latin text encodings longer than one character
// has a Unicode value; none of the small capitals or dingbats has one.
TEST(GlyphNames, CoverageOfTheBaseEncodings) {
  for (const BaseEncoding* table : {&STANDARD_ENCODING, &WIN_ANSI_ENCODING, &MAC_ROMAN_ENCODING})
    for (auto name : *table) {
      if (name.size() > 1) {
        EXPECT_TRUE(agl_lookup(name)) << name;
      }
    }
  for (auto name : ZAPF_DINGBATS_ENCODING) {
    if (!name.empty() && name != "space") {
      EXPECT_FALSE(glyph_name_to_string(name)) << name;
    }
  }
  for (auto name : {"Asmall", "zerooldstyle", "dollarsuperior", "zeroinferior"})
    EXPECT_FALSE(glyph_name_to_string(name)) << name;
}

TEST(GlyphNames, ToString) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  // After uni come groups of four digits, so uni00410042 is 0041 and 0042, while uni004 is too
  // short. Surrogates are refused even as a pair. What follows a dot is dropped, which leaves
  // nothing of .alt, and the parts between underscores are joined; one empty part, as in f__i,
  // makes the whole name fail.
  const Case cases[] = {
      {"A", "A"},
      {"7", "7"},
      {"uni00410042", "AB"},
      {"uniD835DC00", std::nullopt},
      {"uni004", std::nullopt},
      {"uni00e9", "\u00E9"},
      {"u1F600", "\U0001F600"},
      {"u110000", std::nullopt},
      {"uD800", std::nullopt},
      {"u0041", "A"},
      {"f_f_i", "ffi"},
      {"f__i", std::nullopt},
      {"f_", std::nullopt},
      {"f_i.liga", "fi"},
      {"T_h", "Th"},
      {"A.sc", "A"},
      {"g12", std::nullopt},
      {"cid300", std::nullopt},
      {"a1", std::nullopt},
      {"nbspace", " "},
      {"sfthyphen", "-"},
      {"Delta", "\u0394"},
      {"Omega", "\u03A9"},
      {"Mu", "\u039C"},
      {"MU", std::nullopt},
      {"registerserif", "\u00AE"},
      {"ffi", "\uFB03"},
      {"uni0041_B", "AB"},
      {".notdef", std::nullopt},
      {".null", std::nullopt},
      {".alt", std::nullopt},
      {"", std::nullopt},
      {"é", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_to_string(c.name), c.expected) << c.name;
}

TEST(GlyphNames, TextSpellsLigaturesOut) {
  // The text form gives plain letters where glyph_name_to_string keeps the ligature character
  // U+FB03. The single-character form further down returns the first character of a longer result,
  // so uni00410042 gives A.
  EXPECT_EQ(glyph_name_to_text("ffi"), "ffi");
  EXPECT_EQ(glyph_name_to_text("fl"), "fl");
  EXPECT_EQ(glyph_name_to_text("f_f_l"), "ffl");
  EXPECT_EQ(glyph_name_to_text("quotedblleft"), "\u201C");
  EXPECT_EQ(glyph_name_to_text(".notdef"), std::nullopt);
  EXPECT_EQ(glyph_name_to_unicode("ffi"), U'\uFB03');
  EXPECT_EQ(glyph_name_to_unicode("uni00410042"), U'A');
  EXPECT_EQ(glyph_name_to_unicode(""), std::nullopt);
}

TEST(GlyphNames, GlyphIdNames) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> expected;
  };
  // After a known prefix come digits alone. The value has to fit 16 bits, so 65535 is the last one
  // accepted; leading zeros don't count against it, and a long number has to fail instead of
  // wrapping to a small id.
  const Case cases[] = {
      {"g12", 12},         {"GID12", 12},      {"gid65535", 65535}, {"gid65536", std::nullopt},
      {"cid300", 300},     {"glyph7", 7},      {"Index3", 3},       {"g", std::nullopt},
      {"gid", std::nullopt}, {"g1a", std::nullopt}, {"a12", std::nullopt},
      {"g0000000000000000000012", 12}, {"g99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_to_gid(c.name), c.expected) << c.name;
}

TEST(GlyphNames, GlyphListTable) {
  EXPECT_EQ(agl_lookup("Aacute"), U'\u00C1');
  EXPECT_EQ(agl_lookup("zeta"), U'\u03B6');
  EXPECT_EQ(agl_lookup("hyphenminus"), U'-');
  EXPECT_EQ(agl_lookup("micro"), U'\u00B5');
  EXPECT_EQ(agl_lookup("prime"), U'\u2032');
  EXPECT_EQ(agl_lookup("dotmath"), U'\u00B7');
  EXPECT_EQ(agl_lookup("divisionslash"), U'\u2044');
  EXPECT_EQ(agl_lookup("trademarksans"), U'\u2122');
  // A trailing space or a change of case makes a different name: nothing is trimmed or folded.
  EXPECT_EQ(agl_lookup("aacute "), std::nullopt);
  EXPECT_EQ(agl_lookup("AACUTE"), std::nullopt);
  EXPECT_EQ(agl_lookup("Zzzz"), std::nullopt);
  EXPECT_EQ(agl_lookup(""), std::nullopt);
}

TEST(GlyphNameTables, MacintoshOrderAndCffStrings) {
  EXPECT_EQ(fonts::MAC_GLYPH_NAMES[0], ".notdef");
  EXPECT_EQ(fonts::MAC_GLYPH_NAMES[1], ".null");
  EXPECT_EQ(fonts::MAC_GLYPH_NAMES[2], "nonmarkingreturn");
  EXPECT_EQ(fonts::MAC_GLYPH_NAMES[3], "space");
  EXPECT_EQ(fonts::MAC_GLYPH_NAMES[257], "dcroat");
  // A set drops repeats, so a size of 258 means that many different names.
  EXPECT_EQ(std::set<std::string_view>(fonts::MAC_GLYPH_NAMES.begin(), fonts::MAC_GLYPH_NAMES.end()).size(), 258u);
  EXPECT_EQ(fonts::CFF_STANDARD_STRINGS[0], ".notdef");
  EXPECT_EQ(fonts::CFF_STANDARD_STRINGS[1], "space");
  // Ids from 391 on belong to a font's own strings, so 390 is the last standard one.
  EXPECT_EQ(fonts::CFF_STANDARD_STRINGS[390], "Semibold");
}

}  // namespace
}  // namespace quira::encodings
