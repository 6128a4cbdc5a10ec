/*
 * Checks CffFont::parse and the lower-level readers in cff on small fonts assembled in memory.
 * Most tests take the fixture from glyphs(n), change one part, serialise it with build_cff and
 * inspect the parsed font. The expectations fall into two groups: a damaged header, CharStrings
 * INDEX or charset makes the parse fail, while trouble in the Private DICT, local subrs, encoding
 * or FDSelect leaves a usable font with fallback values. Each test builds its own data, so their
 * order does not matter.
 */
#include "fonts/cff.h"

#include <gtest/gtest.h>

#include "fonts/encodings.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/glyph_names.h"

namespace quira::fonts {
namespace {

using testing::ByteVec;
using testing::cff_index;
using testing::CffFixture;
using testing::CffFontDict;
using testing::charset_format0;
using testing::Charstring;
using testing::concat;
using testing::dict_int;
using testing::dict_op;
using testing::dict_real;
using testing::standard_sid;

// The shortest complete charstring: operator 14 alone. It states no width, so such a glyph is
// measured by the default width of its Font DICT.
ByteVec endchar() { return Charstring().op(14); }

CffFixture glyphs(std::size_t n) {
  CffFixture fixture;
  fixture.charstrings.assign(n, endchar());
  return fixture;
}

TEST(CffParse, RefusesUnusablePrograms) {
  ByteVec good = build_cff(glyphs(2));
  // The unchanged font must parse, otherwise the refusals below would prove nothing about the
  // single change made in each case.
  ASSERT_TRUE(CffFont::parse(good));
  ByteVec major2 = good, header3 = good, offsize5 = good;
  // A CFF header is major version, minor version, header size and offset size, one byte each,
  // hence indexes 0, 2 and 3. Offsets may take 1 to 4 bytes, which makes 5 the first bad size.
  major2[0] = 2;
  header3[2] = 3;
  offsize5[3] = 5;
  CffFixture no_charstrings = glyphs(2);
  no_charstrings.with_charstrings = false;
  CffFixture empty_charstrings;
  CffFixture cid_without_fdarray = glyphs(2);
  cid_without_fdarray.cid = true;
  ByteVec no_fd_array = build_cff(cid_without_fdarray);
  // Drop the FDArray operator (12 36) by turning it into an ignored operator.
  for (std::size_t i = 0; i + 1 < no_fd_array.size(); ++i)
    if (no_fd_array[i] == 12 && no_fd_array[i + 1] == 36) no_fd_array[i + 1] = 99;
  // With one byte gone the last charstring runs past the data. The whole font is refused, not just
  // that glyph.
  ByteVec cut = good;
  cut.resize(cut.size() - 1);

  struct Case {
    const char* what;
    ByteVec bytes;
  };
  const std::vector<Case> cases = {
      {"major version 2", major2},
      {"header size 3", header3},
      {"offset size 5", offsize5},
      {"OpenType wrapper", ByteVec{'O', 'T', 'T', 'O', 0, 9, 0, 0x80, 0, 3}},
      {"four bytes", ByteVec{1, 0, 4, 4}},
      {"no CharStrings", build_cff(no_charstrings)},
      {"CharStrings count 0", build_cff(empty_charstrings)},
      {"CID without FDArray", no_fd_array},
      {"last charstring cut", cut},
  };
  for (const Case& c : cases) EXPECT_FALSE(CffFont::parse(c.bytes)) << c.what;
}

TEST(CffParse, UnitsPerEmFromFontMatrix) {
  struct Case {
    std::string first;
    double units;
  };
  // Units per em are the reciprocal of the matrix's first number without its sign: 1 / 0.0005 is
  // 2000 and 1 / 0.00025 is 4000. Zero has no reciprocal and gives the default of 1000, as does a
  // font without a FontMatrix.
  for (const Case& c : std::vector<Case>{{"0.001", 1000}, {"0.0005", 2000}, {"-0.00025", 4000}, {"0", 1000}}) {
    CffFixture fixture = glyphs(1);
    // Two-byte operators are keyed as 12 * 256 plus the second byte, so 3072 + 7 is operator 12 7,
    // FontMatrix.
    fixture.top_extra = concat({dict_real(c.first), dict_int(0), dict_int(0), dict_real(c.first), dict_int(0),
                             dict_int(0), dict_op(3072 + 7)});
    auto font = CffFont::parse(build_cff(fixture));
    ASSERT_TRUE(font) << c.first;
    EXPECT_DOUBLE_EQ(font->units_per_em, c.units) << c.first;
  }
  EXPECT_DOUBLE_EQ(CffFont::parse(build_cff(glyphs(1)))->units_per_em, 1000);
}

TEST(CffParse, Charsets) {
  auto parse_with = [](CffFixture fixture) { return CffFont::parse(build_cff(fixture)); };
  CffFixture predefined = glyphs(300);
  // Offset 0 selects the predefined ISOAdobe charset, where the SID equals the glyph index. That
  // charset ends at SID 228, and the loop below expects the same rule to carry on to glyph 299.
  predefined.charset_offset = 0;
  auto font = parse_with(predefined);
  ASSERT_TRUE(font);
  for (std::size_t g = 0; g < 300; ++g) EXPECT_EQ(font->charset[g], g);
  EXPECT_EQ(font->glyph_names.at("space"), 1);  // SID 1

  CffFixture short_format0 = glyphs(4);
  short_format0.charset = charset_format0({5, 6});  // one glyph short
  EXPECT_FALSE(parse_with(short_format0));
  CffFixture bad_offset = glyphs(4);
  bad_offset.charset_offset = 1u << 30;
  EXPECT_FALSE(parse_with(bad_offset));
  CffFixture bad_format = glyphs(4);
  bad_format.charset = {3, 0, 1};
  EXPECT_FALSE(parse_with(bad_format));

  CffFixture ranges1 = glyphs(6);
  ranges1.charset = {1, 0, 10, 1, 0, 40, 5};  // 10-11, then 40-45 cut at the glyph count
  font = parse_with(ranges1);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->charset, (std::vector<std::uint16_t>{0, 10, 11, 40, 41, 42}));
  CffFixture ranges2 = glyphs(4);
  // Format 2 has a two-byte count of further SIDs, so this range asks for ten from 65534. Glyph 3
  // would need 65536; it stays at 65535 instead of wrapping round to 0, the SID of .notdef.
  ranges2.charset = {2, 0xFF, 0xFE, 0, 9};  // 65534, 65535, then saturating
  font = parse_with(ranges2);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->charset, (std::vector<std::uint16_t>{0, 65534, 65535, 65535}));
  CffFixture ranges_short = glyphs(6);
  // The only range covers glyphs 1 and 2. Glyphs 3 to 5 are left without a SID, and that fails the
  // parse, whereas a range that is too long is merely cut.
  ranges_short.charset = {1, 0, 10, 1};
  EXPECT_FALSE(parse_with(ranges_short));
}

TEST(CffParse, NamesUnicodeAndTheLowestGlyphWins) {
  CffFixture fixture = glyphs(6);
  // CFF has 391 standard strings, numbered from 0, so the font's own strings start at SID 391:
  // "uni0041" is 391, "A" is 392 and the broken name is 393.
  fixture.strings = {"uni0041", "A", "g\xFF"};
  // .notdef, A, uni0041 (same Unicode as A), A again (custom string), B, a broken name
  fixture.charset = charset_format0({standard_sid("A"), 391, 392, standard_sid("B"), 393});
  auto font = CffFont::parse(build_cff(fixture));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->glyph_names.at("A"), 1);
  EXPECT_EQ(font->glyph_names.at("uni0041"), 2);
  EXPECT_EQ(font->glyph_names.at("B"), 4);
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(font->glyph_names.at("g\xEF\xBF\xBD"), 5);
  EXPECT_FALSE(font->glyph_names.count(".notdef"));
  EXPECT_EQ(font->unicode_to_gid.at(U'A'), 1);
  EXPECT_EQ(font->unicode_to_gid.at(U'B'), 4);
  EXPECT_FALSE(font->is_cid);
  EXPECT_FALSE(font->fd_select);
  EXPECT_TRUE(font->cid_to_gid.empty());
}

TEST(CffParse, StandardEncodingTableMatchesStandardEncodingNames) {
  const auto& sids = cff::standard_encoding_sids();
  std::size_t named = 0;
  for (std::size_t code = 0; code < 256; ++code) {
    std::string_view name = encodings::STANDARD_ENCODING[code];
    if (name.empty()) {
      // SID 0 is .notdef and marks a code without a character.
      EXPECT_EQ(sids[code], 0) << code;
      continue;
    }
    ++named;
    EXPECT_EQ(CFF_STANDARD_STRINGS[sids[code]], name) << code;
  }
  // The count keeps the loop from passing on a name table that has lost entries.
  EXPECT_EQ(named, 149u);
  EXPECT_EQ(sids[0x41], 34);  // the standard SID of "A" in CFF
  EXPECT_EQ(sids[0xFB], 149);  // germandbls
}

TEST(CffParse, Encodings) {
  CffFixture base = glyphs(4);
  base.charset = charset_format0({standard_sid("A"), standard_sid("B"), standard_sid("C")});
  using CodeMap = std::map<std::uint8_t, std::uint16_t>;

  auto standard = CffFont::parse(build_cff(base));
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->code_to_gid, (CodeMap{{'A', 1}, {'B', 2}, {'C', 3}}));
  EXPECT_FALSE(standard->has_custom_encoding);

  CffFixture expert = base;
  // Offset 1 stands for the predefined Expert encoding. The reader gives it the standard map and
  // does not call it custom.
  expert.encoding_offset = 1;
  auto font = CffFont::parse(build_cff(expert));
  EXPECT_EQ(font->code_to_gid, standard->code_to_gid);
  EXPECT_FALSE(font->has_custom_encoding);
  CffFixture beyond = base;
  beyond.encoding_offset = 1u << 20;
  EXPECT_EQ(CffFont::parse(build_cff(beyond))->code_to_gid, standard->code_to_gid);

  struct Case {
    const char* what;
    ByteVec table;
    CodeMap expected;
  };
  // Codes go to glyphs from 1 upwards. In the first case 0x61 is listed for glyphs 1 and 3 and the
  // later one wins, unlike names and CIDs, where the first does. In format 1 the range from 0xFE
  // stops after 0xFF, where codes and glyphs both run out. The high bit of the format adds
  // supplements, each a code and a two-byte SID; SID 200 belongs to no glyph here, so 0x91 stays
  // unmapped.
  const std::vector<Case> cases = {
      {"format 0", {0, 3, 0x61, 0x62, 0x61}, {{0x61, 3}, {0x62, 2}}},
      {"format 0, more codes than glyphs", {0, 5, 1, 2, 3, 4, 5}, {{1, 1}, {2, 2}, {3, 3}}},
      {"format 1", {1, 2, 0x20, 0, 0xFE, 4}, {{0x20, 1}, {0xFE, 2}, {0xFF, 3}}},
      {"format 0 with supplements",
       {0x80, 1, 0x41, 2, 0x90, 0, static_cast<std::uint8_t>(standard_sid("C")), 0x91, 0, 200},
       {{0x41, 1}, {0x90, 3}}},
      {"format 1 with supplements",
       {0x81, 1, 0x10, 0, 1, 0x92, 0, static_cast<std::uint8_t>(standard_sid("B"))},
       {{0x10, 1}, {0x92, 2}}},
      {"format 2", {2, 1, 0x41, 0}, {}},
  };
  for (const Case& c : cases) {
    CffFixture fixture = base;
    fixture.encoding = c.table;
    auto f = CffFont::parse(build_cff(fixture));
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->code_to_gid, c.expected) << c.what;
    // Even the unknown format 2 counts as custom: its map stays empty and does not fall back to
    // the standard encoding.
    EXPECT_TRUE(f->has_custom_encoding) << c.what;
  }
}

TEST(CffParse, CidKeyedFontDictSelection) {
  CffFixture fixture = glyphs(5);
  fixture.cid = true;
  fixture.font_dicts = {CffFontDict{{}, 100, 10}, CffFontDict{{}, 200, 20}};
  fixture.charset = charset_format0({7, 9, 7, 300});  // CID 7 twice: the first glyph keeps it
  auto font = CffFont::parse(build_cff(fixture));
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->is_cid);
  EXPECT_FALSE(font->fd_select);
  EXPECT_EQ(font->cid_to_gid, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {7, 1}, {9, 2}, {300, 4}}));
  // Without an FDSelect each glyph belongs to Font DICT 0, although the font has two.
  for (std::uint16_t g = 0; g < 5; ++g) EXPECT_EQ(font->fd_index(g), 0u);
  EXPECT_EQ(font->default_widths, (std::vector<double>{100, 200}));
  EXPECT_EQ(font->nominal_widths, (std::vector<double>{10, 20}));

  fixture.fd_select = {0, 0, 1, 7, 0, 1};  // format 0; 7 lowers to the last Font DICT
  font = CffFont::parse(build_cff(fixture));
  ASSERT_TRUE(font && font->fd_select);
  EXPECT_EQ(font->fd_index(1), 1u);
  EXPECT_EQ(font->fd_index(2), 1u);
  EXPECT_EQ(font->fd_index(3), 0u);
  // The endchar glyph states no width, so 200 is the default width of Font DICT 1 and shows that
  // fd_index reaches the width lookup.
  EXPECT_EQ(font->glyph_width(2), 200);

  fixture.fd_select = {3, 0, 2, 0, 0, 0, 0, 3, 1, 0, 5};  // format 3: 0-2 in FD 0, 3-4 in FD 1
  font = CffFont::parse(build_cff(fixture));
  EXPECT_EQ(*font->fd_select, (std::vector<std::uint8_t>{0, 0, 0, 1, 1}));
  fixture.fd_select = {3, 0xFF, 0xFF, 0, 0, 0};  // records and sentinel beyond the data
  font = CffFont::parse(build_cff(fixture));
  ASSERT_TRUE(font);
  EXPECT_FALSE(font->fd_select);
  fixture.fd_select = {4, 0, 0};  // unknown format
  EXPECT_FALSE(CffFont::parse(build_cff(fixture))->fd_select);
  // At the end of the data: too few bytes for format 0, a cut sentinel for format 3.
  EXPECT_FALSE(cff::parse_fd_select(ByteVec{9, 0, 1, 1}, 1, 5));
  // The 9 is filler that puts the table at offset 1. One range starts at glyph 0 with Font DICT 1,
  // and its two-byte sentinel has only one byte left; the next line adds the missing 5.
  EXPECT_FALSE(cff::parse_fd_select(ByteVec{9, 3, 0, 1, 0, 0, 1, 0}, 1, 5));
  EXPECT_TRUE(cff::parse_fd_select(ByteVec{9, 3, 0, 1, 0, 0, 1, 0, 5}, 1, 5));
  EXPECT_FALSE(cff::parse_fd_select(ByteVec{0, 0, 1, 1}, 0, 3));  // offset 0 means none

  CffFixture empty_fd_array = glyphs(2);
  empty_fd_array.cid = true;
  empty_fd_array.font_dicts = {};
  font = CffFont::parse(build_cff(empty_fd_array));
  ASSERT_TRUE(font);
  // An empty FDArray still yields one entry with default values, so index 0 stays valid for each
  // glyph.
  EXPECT_EQ(font->local_subrs.size(), 1u);
  EXPECT_EQ(font->default_widths, (std::vector<double>{0}));
}

TEST(CffParse, PrivateDictProblemsAreAbsorbed) {
  CffFixture fixture = glyphs(2);
  fixture.font_dicts[0].with_private = false;
  auto font = CffFont::parse(build_cff(fixture));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->default_widths, (std::vector<double>{0}));
  EXPECT_TRUE(font->local_subrs[0].empty());

  fixture = glyphs(2);
  fixture.font_dicts[0] = CffFontDict{{Charstring().op(11)}, 500, 50};
  ByteVec bytes = build_cff(fixture);
  font = CffFont::parse(bytes);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->local_subrs[0].size(), 1u);
  EXPECT_EQ(font->default_widths[0], 500);
  // Cutting the file inside the subrs INDEX loses the subrs only.
  bytes.resize(bytes.size() - 1);
  font = CffFont::parse(bytes);
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->local_subrs[0].empty());
  // The widths come from the Private DICT itself, which the cut does not touch.
  EXPECT_EQ(font->nominal_widths[0], 50);
}

TEST(CffBuildingBlocks, ReadIndex) {
  ByteVec data = cff_index({ByteVec{1, 2}, ByteVec{}, ByteVec{3}});
  auto index = cff::read_index(data, 0);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->items.size(), 3u);
  EXPECT_EQ(index->items[0].size(), 2u);
  EXPECT_EQ(index->items[1].size(), 0u);
  EXPECT_EQ(index->end, data.size());
  // An empty INDEX is just its two-byte count, with no offset size or offsets, so it ends at 2 and
  // the 9 is not part of it.
  EXPECT_EQ(cff::read_index(ByteVec{0, 0, 9}, 0)->end, 2u);

  struct Case {
    const char* what;
    ByteVec bytes;
  };
  // Offsets count from the byte before the object data, so the first is 1. In "object past the
  // data" the offsets 1 and 5 announce four bytes where one is present.
  const std::vector<Case> bad = {
      {"no count", {0}},
      {"offSize 0", {0, 1, 0, 1, 1}},
      {"offSize 5", {0, 1, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"offsets cut", {0, 2, 1, 1, 2}},
      {"decreasing offsets", {0, 2, 1, 1, 3, 2, 9, 9}},
      {"object past the data", {0, 1, 1, 1, 5, 9}},
      {"huge count, few bytes", {0xFF, 0xFF, 4, 0, 0, 0, 1}},
  };
  for (const Case& c : bad) EXPECT_FALSE(cff::read_index(c.bytes, 0)) << c.what;
  EXPECT_FALSE(cff::read_index(data, data.size()));
  // The largest possible offset would wrap to a small one if a length were simply added to it.
  EXPECT_FALSE(cff::read_index(data, static_cast<std::size_t>(-1)));
}

TEST(CffBuildingBlocks, ParseDict) {
  // One-byte operands are the byte minus 139, so 139 is 0, 100 is -39 and 200 is 61. The pairs 247
  // 0 and 251 0 give 108 and -108, and 28 starts a signed 16-bit number, so 80 00 is -32768.
  ByteVec data = concat({ByteVec{139, 0},                         // 0, operator 0
                         ByteVec{247, 0, 251, 0, 28, 0x80, 0, 1},  // 108 -108 -32768, operator 1
                         dict_real("-2.5E-3"), ByteVec{12, 7},     // escaped operator
                         ByteVec{22, 255, 31},                     // reserved bytes are skipped
                         dict_int(-7), ByteVec{17},                //
                         ByteVec{30, 0x1A, 0xA2, 0xFF, 18},        // "1..2" does not read: 0
                         ByteVec{100, 15, 200, 15},                // a later value replaces the earlier
                         ByteVec{29, 1}});                         // cut operand: reading stops
  cff::Dict dict = cff::parse_dict(data, {0, data.size()});
  EXPECT_EQ(dict.at(0), (std::vector<double>{0}));
  EXPECT_EQ(dict.at(1), (std::vector<double>{108, -108, -32768}));
  ASSERT_EQ(dict.at(3072 + 7).size(), 1u);
  EXPECT_DOUBLE_EQ(dict.at(3072 + 7)[0], -0.0025);
  EXPECT_EQ(dict.at(17), (std::vector<double>{-7}));
  EXPECT_EQ(dict.at(18), (std::vector<double>{0}));
  EXPECT_EQ(dict.at(15), (std::vector<double>{61}));
  EXPECT_EQ(dict.size(), 6u);
  EXPECT_EQ(cff::dict_int(dict, 17), 0u);  // negative offsets count as 0
  EXPECT_EQ(cff::dict_int(dict, 15), 61u);
  // An absent operator gives no value, which callers can tell from a stored 0.
  EXPECT_FALSE(cff::dict_int(dict, 19));
  EXPECT_TRUE(cff::parse_dict(ByteVec{12}, {0, 1}).empty());
}

TEST(CffParse, HostileOffsetsAndCountsFailQuickly) {
  CffFixture fixture = glyphs(3);
  fixture.top_extra = concat({dict_int(0x7FFFFFFF), dict_int(0x7FFFFFFF), dict_op(18)});  // Private far away
  ASSERT_TRUE(CffFont::parse(build_cff(fixture)));
  fixture = glyphs(3);
  // The value does not fit any integer offset, so it has to be rejected before it is used as a
  // position.
  fixture.top_extra = concat({dict_real("1E300"), dict_op(17)});  // CharStrings offset beyond any size
  EXPECT_FALSE(CffFont::parse(build_cff(fixture)));
  // An INDEX announcing 65535 objects in a few bytes, at every header position.
  ByteVec bytes{1, 0, 4, 1, 0xFF, 0xFF, 4, 0, 0, 0, 1};
  EXPECT_FALSE(CffFont::parse(bytes));
  // Each shorter prefix, down to no bytes at all, must be refused.
  for (std::size_t cut = 0; cut < build_cff(glyphs(3)).size(); ++cut) {
    ByteVec prefix = build_cff(glyphs(3));
    prefix.resize(cut);
    EXPECT_FALSE(CffFont::parse(prefix)) << cut;
  }
}

}  // namespace
}  // namespace quira::fonts
