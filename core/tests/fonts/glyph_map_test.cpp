/*
 * Checks how character codes are mapped to glyph ids and Unicode characters, for simple fonts
 * through build_simple and for CID fonts through build_cid. Small helpers make a font description
 * and a hand-written glyph program, and each test reads the resulting map with gid_for_code and
 * unicode_for_code. The tables give a different glyph id to each competing route, so the id that
 * comes back shows which lookup won. Glyphs and characters are resolved separately: a map can have
 * text without any glyph program.
 */
#include "fonts/glyph_map.h"

#include <gtest/gtest.h>

#include "fonts/cff.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/type1.h"

namespace quira::glyphmap {
namespace {

using fonts::CmapSubtable;

// The platform and encoding ids decide how a subtable is used: (3,1) is keyed by Unicode value and
// (3,0) by the symbol codes of the font, often shifted to 0xF000.
CmapSubtable subtable(std::uint16_t platform, std::uint16_t encoding, std::map<std::uint32_t, std::uint16_t> map) {
  CmapSubtable s;
  s.platform_id = platform;
  s.encoding_id = encoding;
  s.map = std::move(map);
  return s;
}

// A glyph count of 0 means the count is unknown and lifts the upper bound on glyph ids. The post
// map gives glyph ids by name.
GlyphProgram truetype(std::uint16_t num_glyphs, std::vector<CmapSubtable> subtables,
                      std::map<std::string, std::uint16_t> post = {}) {
  return GlyphProgram{GlyphProgram::TrueType{num_glyphs, std::move(post), std::move(subtables)}};
}

// Sets is_truetype for each spec, including those the CFF and Type 1 tests use; the program_kind
// of the map still follows the program passed in.
SimpleFontSpec font_spec(std::string base_font, std::int64_t flags, std::optional<std::string> encoding = std::nullopt,
                    std::unordered_map<std::uint32_t, std::string> differences = {}) {
  SimpleFontSpec s;
  s.base_font = std::move(base_font);
  s.flags = flags;
  s.encoding = std::move(encoding);
  s.differences = std::move(differences);
  s.is_truetype = true;
  return s;
}

// The checks compare addresses, so base_encoding must return the shared tables themselves and not
// copies.
TEST(SimpleFontSpec, BaseEncodingFollowsNameThenBaseFontThenSymbolicFlag) {
  EXPECT_EQ(font_spec("X", 0, "WinAnsiEncoding").base_encoding(), &encodings::WIN_ANSI_ENCODING);
  // PDFDocEncoding is not taken as a font's base encoding, so the spec falls through to
  // StandardEncoding. In the next check an unknown name falls through to the base font, whose
  // subset prefix is ignored.
  EXPECT_EQ(font_spec("X", 0, "PDFDocEncoding").base_encoding(), &encodings::STANDARD_ENCODING);
  EXPECT_EQ(font_spec("ABCDEF+Symbol", 0, "Custom").base_encoding(), &encodings::SYMBOL_ENCODING);
  EXPECT_EQ(font_spec("X", 0).base_encoding(), &encodings::STANDARD_ENCODING);
  // Null means that no base encoding is known. The symbolic flag leads to it only when nothing
  // contradicts it: the nonsymbolic flag or a single difference brings StandardEncoding back.
  EXPECT_EQ(font_spec("X", kFlagSymbolic).base_encoding(), nullptr);
  EXPECT_EQ(font_spec("X", kFlagSymbolic | kFlagNonsymbolic).base_encoding(), &encodings::STANDARD_ENCODING);
  EXPECT_EQ(font_spec("X", kFlagSymbolic, std::nullopt, {{1, "a"}}).base_encoding(), &encodings::STANDARD_ENCODING);
  auto s = font_spec("X", 0, "WinAnsiEncoding", {{0x41, "B"}});
  EXPECT_EQ(s.glyph_name(0x41), "B");
  // 0x142 & 0xFF is 0x42, which is B in WinAnsiEncoding.
  EXPECT_EQ(s.glyph_name(0x142), "B") << "low 8 bits of the base encoding only for non-differences";
  EXPECT_EQ(s.glyph_name(0xE9), "eacute");
  EXPECT_EQ(font_spec("X", kFlagSymbolic).glyph_name(0x41), std::nullopt);
}

TEST(BuildSimpleTrueType, SymbolicFontsReadThe30SubtableAtF000PlusCode) {
  // Both subtables cover code 0x41 with different glyphs: 5 at 0xF000 + 0x41 and 7 at the Unicode
  // value of A.
  auto program = truetype(10, {subtable(3, 0, {{0xF041, 5}}), subtable(3, 1, {{0x41, 7}})});
  EXPECT_EQ(build_simple(font_spec("X", kFlagSymbolic), program).gid_for_code(0x41), 5);
  // Nonsymbolic too: the name "A" of StandardEncoding goes through (3,1) first.
  EXPECT_EQ(build_simple(font_spec("X", kFlagSymbolic | kFlagNonsymbolic), program).gid_for_code(0x41), 7);
}

TEST(BuildSimpleTrueType, GlyphNamesGoThroughUnicodeTablesPostAndGidNames) {
  auto program = truetype(50, {subtable(3, 1, {{0x20AC, 9}, {0x66, 3}})}, {{"f_i", 11}, {"post_only", 12}});
  // Each code takes another route. Euro and uni20AC both lead to U+20AC and glyph 9, one by the
  // glyph list and one by its hex digits. g42 states its glyph id directly. f_i yields 3 from the
  // Unicode subtable although post offers 11, so Unicode comes before post, and post_only, which
  // spells no character, is left to post.
  auto map = build_simple(font_spec("X", 0, "WinAnsiEncoding",
                               {{0x80, "Euro"}, {0x81, "uni20AC"}, {0x82, "g42"}, {0x83, "f_i"}, {0x84, "post_only"},
                                {0x85, "g60"}}),
                          program);
  EXPECT_EQ(map.gid_for_code(0x80), 9);
  EXPECT_EQ(map.gid_for_code(0x81), 9);
  EXPECT_EQ(map.gid_for_code(0x82), 42);
  EXPECT_EQ(map.gid_for_code(0x83), 3) << "a ligature name is looked up by its first character";
  EXPECT_EQ(map.gid_for_code(0x84), 12);
  EXPECT_EQ(map.gid_for_code(0x85), std::nullopt) << "g60 is beyond the 50 glyphs";
  EXPECT_EQ(map.unicode_for_code(0x83), U'f');
  EXPECT_EQ(map.unicode_for_code(0x80), U'\u20AC');
  EXPECT_EQ(map.program_kind, ProgramKind::TrueType);
}

TEST(BuildSimpleTrueType, GlyphZeroAndIdsBeyondMaxpFallThrough) {
  // (3,1) gives glyph 0 for A and 20 (beyond maxp) for B; (3,0) answers next.
  auto program = truetype(10, {subtable(3, 1, {{0x41, 0}, {0x42, 20}}), subtable(3, 0, {{0xF041, 4}, {0x42, 6}})});
  auto map = build_simple(font_spec("X", 0), program);
  EXPECT_EQ(map.gid_for_code(0x41), 4);
  EXPECT_EQ(map.gid_for_code(0x42), 6);
  // Without maxp every id from 1 counts.
  EXPECT_EQ(build_simple(font_spec("X", 0), truetype(0, {subtable(3, 1, {{0x42, 20}})})).gid_for_code(0x42), 20);
}

TEST(BuildSimpleTrueType, SymbolicFontWithOnlyAUnicodeSubtableGetsNoGlyphs) {
  // The subtable does hold 0x41, but a symbolic font without /Encoding has no glyph names to turn
  // into Unicode, so its code is not looked up there as if it were a character.
  auto map = build_simple(font_spec("Wingish", kFlagSymbolic), truetype(10, {subtable(3, 1, {{0x41, 3}})}));
  for (std::uint32_t code = 0; code < 256; ++code) EXPECT_EQ(map.gid_for_code(code), std::nullopt) << code;
}

TEST(BuildSimpleTrueType, ReadsTheProgramsOwnTables) {
  using namespace fonts::testing;
  // The single segment maps 0x41 to 0x43 by adding 3 - 0x41, so A is glyph 3 and C is glyph 5. D
  // lies one past the segment's end. The 8 glyphs of maxp leave these ids in range.
  auto font = build_sfnt({{"head", head_table(1000)},
                          {"hhea", hhea_table(1)},
                          {"maxp", maxp_table(8)},
                          {"cmap", cmap_table({{{3, 1}, cmap_format4({{0x41, 0x43, 3 - 0x41}})}})}});
  auto program = GlyphProgram::from_truetype_bytes(font);
  ASSERT_EQ(program.kind(), ProgramKind::TrueType);
  auto map = build_simple(font_spec("X", 0, "WinAnsiEncoding"), program);
  EXPECT_EQ(map.gid_for_code('A'), 3);
  EXPECT_EQ(map.gid_for_code('C'), 5);
  EXPECT_EQ(map.gid_for_code('D'), std::nullopt);
  // Three bytes are too short for a font header, yet the result is still a TrueType program and
  // not the kind None.
  EXPECT_EQ(GlyphProgram::from_truetype_bytes(ByteVec(3, 0)).kind(), ProgramKind::TrueType);
}

TEST(BuildSimpleCff, NamesThenGidNamesThenUnicodeThenTheProgramsEncoding) {
  // The program below holds a pointer to this font, so the font must live as long as the program
  // is used.
  fonts::CffFont cff;
  cff.charstrings.resize(6);
  cff.glyph_names = {{"A", 1}};
  cff.unicode_to_gid = {{U'B', 2}};
  cff.code_to_gid = {{0x90, 3}};
  // Each code can succeed at one step only: A by its glyph name, B by its Unicode value because
  // the program has no glyph named B, 0x30 by the id in g5, and 0x90 by the program's own
  // encoding. Six charstrings make 5 the highest valid id.
  auto map = build_simple(font_spec("X", 0, "WinAnsiEncoding", {{0x30, "g5"}, {0x31, "g6"}}),
                          GlyphProgram{GlyphProgram::Cff{&cff}});
  EXPECT_EQ(map.gid_for_code('A'), 1);
  EXPECT_EQ(map.gid_for_code('B'), 2);
  EXPECT_EQ(map.gid_for_code(0x30), 5);
  EXPECT_EQ(map.gid_for_code(0x31), std::nullopt) << "g6 is not below the 6 charstrings";
  EXPECT_EQ(map.gid_for_code(0x90), 3);
  EXPECT_EQ(map.program_kind, ProgramKind::Cff);
}

// The built-in encoding deliberately disagrees with WinAnsiEncoding at 0xE9: Oslash here, eacute
// there. Glyph 4 has only a uni name, so a search for Adieresis must go by Unicode value.
fonts::Type1Font type1_font() {
  fonts::Type1Font t1;
  t1.name_to_gid = {{".notdef", 0}, {"eacute", 1}, {"Oslash", 2}, {"A", 3}, {"uni00C4", 4}};
  t1.encoding = {{0xE9, "Oslash"}, {0x41, "A"}};
  return t1;
}

TEST(BuildSimpleType1, ANamedEncodingOfANonsymbolicFontReplacesTheBuiltInOne) {
  auto t1 = type1_font();
  // At 0xE9 the glyph id names the winner: 1 is the named encoding's eacute, 2 the built-in Oslash
  // and 3 the A from /Differences.
  GlyphProgram program{GlyphProgram::Type1{&t1}};
  // WinAnsi 0xE9 is eacute: PDF readers draw eacute, not the program's Oslash.
  EXPECT_EQ(build_simple(font_spec("X", 0, "WinAnsiEncoding"), program).gid_for_code(0xE9), 1);
  // Symbolic fonts keep their own encoding first.
  EXPECT_EQ(build_simple(font_spec("X", kFlagSymbolic, "WinAnsiEncoding"), program).gid_for_code(0xE9), 2);
  // Without /Encoding the built-in encoding governs.
  EXPECT_EQ(build_simple(font_spec("X", 0), program).gid_for_code(0xE9), 2);
  // /Differences come first in every case.
  EXPECT_EQ(build_simple(font_spec("X", 0, "WinAnsiEncoding", {{0xE9, "A"}}), program).gid_for_code(0xE9), 3);
  // A named glyph the program lacks falls back to the built-in encoding,
  // then to any glyph with the same Unicode value.
  fonts::Type1Font no_eacute = t1;
  // The erase is done on a copy, because the last check still needs the full font.
  no_eacute.name_to_gid.erase("eacute");
  EXPECT_EQ(build_simple(font_spec("X", 0, "WinAnsiEncoding"), GlyphProgram{GlyphProgram::Type1{&no_eacute}}).gid_for_code(0xE9), 2);
  EXPECT_EQ(build_simple(font_spec("X", 0, "WinAnsiEncoding"), program).gid_for_code(0xC4), 4) << "Adieresis as uni00C4";
}

// TeX fonts are symbolic, embedded without /Encoding: the text of a code is
// the name of the glyph the program's own encoding draws there.
TEST(BuildSimple, CodesWithoutACharacterReadTheGlyphsName) {
  fonts::Type1Font t1;
  t1.glyph_names = {".notdef", "period", "fi", "comma", "g7"};
  // Keeps the two directions in step: the name at index gid maps back to that gid.
  for (std::size_t gid = 0; gid < t1.glyph_names.size(); ++gid)
    t1.name_to_gid[t1.glyph_names[gid]] = static_cast<std::uint16_t>(gid);
  t1.encoding = {{0x3A, "period"}, {0x0C, "fi"}, {0x3B, "comma"}, {0x41, "g7"}, {0x42, ".notdef"}};
  fonts::CffFont cff;
  cff.charstrings.resize(4);
  cff.glyph_names = {{"period", 2}, {"fi", 3}};
  // Code 0x3B draws glyph 1, which glyph_names leaves out, so the CFF font has a glyph but no text
  // for that code.
  cff.code_to_gid = {{0x3A, 2}, {0x0C, 3}, {0x3B, 1}};
  // The same expectations hold for both formats; the trace prints the program kind, so a failure
  // shows which one broke.
  for (const GlyphProgram& program : {GlyphProgram{GlyphProgram::Type1{&t1}}, GlyphProgram{GlyphProgram::Cff{&cff}}}) {
    SCOPED_TRACE(static_cast<int>(program.kind()));
    const auto map = build_simple(font_spec("CMMI10", kFlagSymbolic), program);
    EXPECT_EQ(map.unicode_for_code(0x3A), U'.');
    // The name fi gives the single ligature character U+FB01, unlike f_i in the TrueType test,
    // which gives just f.
    EXPECT_EQ(map.unicode_for_code(0x0C), U'\uFB01');
    EXPECT_EQ(map.unicode_for_code(0x42), std::nullopt) << "no name that spells a character";
    // A character the dictionary gives keeps its place.
    const auto named = build_simple(font_spec("CMMI10", kFlagSymbolic, std::nullopt, {{0x3A, "colon"}}), program);
    EXPECT_EQ(named.unicode_for_code(0x3A), U':');
  }
  EXPECT_EQ(build_simple(font_spec("CMMI10", kFlagSymbolic), GlyphProgram{GlyphProgram::Type1{&t1}}).unicode_for_code(0x3B), U',');
  EXPECT_EQ(build_simple(font_spec("CMMI10", kFlagSymbolic), GlyphProgram{GlyphProgram::Cff{&cff}}).unicode_for_code(0x3B),
            std::nullopt)
      << "the CFF glyph 1 has no name";
}

TEST(BuildSimple, NoProgramGivesUnicodeButNoGlyphs) {
  auto map = build_simple(font_spec("X", 0, "WinAnsiEncoding"), GlyphProgram{});
  EXPECT_EQ(map.gid_for_code('A'), std::nullopt);
  EXPECT_EQ(map.unicode_for_code(0x80), U'\u20AC');
  // A simple font's codes are one byte, so 0x100 has no character.
  EXPECT_EQ(map.unicode_for_code(0x100), std::nullopt);
  EXPECT_EQ(map.program_kind, ProgramKind::None);
}

std::shared_ptr<const CMap> predefined(std::string_view name) {
  return std::make_shared<const CMap>(CMap::predefined_at_depth(name, 0));
}

TEST(BuildCid, IdentityMappingIsBoundedByTheGlyphCount) {
  // The CID equals the code and is used as the glyph id. With 100 glyphs, 0x63 = 99 is the last
  // valid id and 0x64 = 100 is refused.
  auto map = build_cid(predefined("Identity-H"), {CidToGid::Identity{}}, 100, ProgramKind::TrueType, std::nullopt);
  EXPECT_EQ(map.gid_for_code(0x0063), 99);
  EXPECT_EQ(map.gid_for_code(0x0064), std::nullopt);
  auto unbounded = build_cid(predefined("Identity-H"), {CidToGid::Identity{}}, 0, ProgramKind::TrueType, std::nullopt);
  EXPECT_EQ(unbounded.gid_for_code(0x0064), 0x0064);
  // Even without a glyph count, 0x10000 gives nothing; it is past the two-byte codes and would not
  // fit a 16-bit glyph id.
  EXPECT_EQ(unbounded.gid_for_code(0x10000), std::nullopt);
}

TEST(BuildCid, TablesMapsAndAbsentMappings) {
  // The table holds one big-endian pair per CID: CID 3 reads bytes 1, 0 and gives 256, CID 4 reads
  // 0, 1 and gives 1. Five pairs end at CID 4, so CID 5 gets no glyph.
  auto bytes = std::make_shared<const Bytes>(Bytes{0, 7, 0, 8, 0, 9, 1, 0, 0, 1});
  auto table = build_cid(predefined("Identity-H"), {CidToGid::Table{bytes}}, 0, ProgramKind::TrueType, std::nullopt);
  EXPECT_EQ(table.gid_for_code(0), 7);
  EXPECT_EQ(table.gid_for_code(3), 256);
  EXPECT_EQ(table.gid_for_code(4), 1);
  EXPECT_EQ(table.gid_for_code(5), std::nullopt);
  auto cmap = predefined("Identity-H");
  auto cff_map = std::make_shared<const std::map<std::uint16_t, std::uint16_t>>(std::map<std::uint16_t, std::uint16_t>{{300, 2}});
  // A CID that a filled map does not list gets no glyph, even where the number itself would be a
  // valid id: CID 2 is below the count of 3.
  auto mapped = build_cid(cmap, {CidToGid::Map{cff_map}}, 3, ProgramKind::Cff, std::nullopt);
  EXPECT_EQ(mapped.gid_for_code(300), 2);
  EXPECT_EQ(mapped.gid_for_code(2), std::nullopt);
  auto empty_map = std::make_shared<const std::map<std::uint16_t, std::uint16_t>>();
  // An empty map behaves like the identity, so CID 2 is glyph 2, whereas an absent mapping gives
  // no glyph.
  EXPECT_EQ(build_cid(cmap, {CidToGid::Map{empty_map}}, 0, ProgramKind::Cff, std::nullopt).gid_for_code(2), 2);
  EXPECT_EQ(build_cid(cmap, {CidToGid::Absent{}}, 0, ProgramKind::None, std::nullopt).gid_for_code(2), std::nullopt);
}

TEST(BuildCid, UnicodeFromUnicodeCMapsOrTheOrderingsTable) {
  // Codes of a UCS2 CMap are Unicode values themselves, so 0x4E2D needs no ordering table. The
  // control characters 0x1F and 0x85 and the lone surrogate 0xD800 are refused as text.
  auto ucs2 = build_cid(predefined("UniGB-UCS2-H"), {CidToGid::Absent{}}, 0, ProgramKind::None, "GB1");
  EXPECT_EQ(ucs2.unicode_for_code(0x4E2D), U'\u4E2D');
  EXPECT_EQ(ucs2.unicode_for_code(0x1F), std::nullopt);
  EXPECT_EQ(ucs2.unicode_for_code(0x85), std::nullopt);
  EXPECT_EQ(ucs2.unicode_for_code(0xD800), std::nullopt);
  auto japan = build_cid(predefined("Identity-H"), {CidToGid::Absent{}}, 0, ProgramKind::None, "Japan1");
  EXPECT_EQ(japan.unicode_for_code(843), CidToUnicode::for_ordering("Japan1")->unicode_for_cid(843));
  // Needed beside the comparison above, which would also pass if both sides were empty.
  EXPECT_TRUE(japan.unicode_for_code(843).has_value());
  // The Identity ordering names no character collection, so a CID alone gives no text.
  auto identity = build_cid(predefined("Identity-H"), {CidToGid::Absent{}}, 0, ProgramKind::None, "Identity");
  EXPECT_EQ(identity.unicode_for_code(843), std::nullopt);
}

}  // namespace
}  // namespace quira::glyphmap
