/*
 * Builds small fonts in memory and checks what the sfnt reader makes of them, from the table
 * directory through names, advances, glyph data and character maps to post names. Helpers here and
 * in the fixtures write tables byte by byte, build_sfnt joins them, and a test then either parses
 * the result into a TrueTypeFont or hands the raw bytes to a lookup function. The parser throws
 * PdfError for a font it refuses, whereas the lookups on raw bytes answer bad input with an empty
 * result or zero. Several tests patch bytes at fixed offsets, so they rely on the order in which
 * tables are passed.
 */
#include "fonts/truetype.h"

#include <gtest/gtest.h>

#include "fonts/font_program_fixtures.h"
#include "fonts/glyph_names.h"
#include "pdf/error.h"

namespace quira::fonts {
namespace {

using testing::build_sfnt;
using testing::bytes_of;
using testing::ByteVec;
using testing::cmap_format12;
using testing::cmap_format4;
using testing::cmap_table;
using testing::concat;
using testing::head_table;
using testing::hhea_table;
using testing::maxp_table;
using testing::put16;
using testing::put32;
using testing::SfntTable;

using CodeMap = std::map<std::uint32_t, std::uint16_t>;

// Writes four bytes per metric, the advance and then a zero side bearing, so {612} gives a table
// of one long metric.
ByteVec hmtx_table(const std::vector<std::uint16_t>& advances) {
  ByteVec out;
  for (std::uint16_t a : advances) {
    put16(out, a);
    put16(out, 0);
  }
  return out;
}

// A font of `glyphs` glyphs with the given extra tables.
ByteVec minimal_font(std::uint16_t glyphs, std::vector<SfntTable> extra = {}, std::uint16_t upem = 1000,
                     std::uint32_t version = 0x00010000) {
  // head comes first, so its directory record starts right after the 12-byte header, where tests
  // patch it. The hhea announces one long metric although no hmtx is added; tests of advances
  // build their own table list.
  std::vector<SfntTable> tables{{"head", head_table(upem)}, {"hhea", hhea_table(1)}, {"maxp", maxp_table(glyphs)}};
  tables.insert(tables.end(), extra.begin(), extra.end());
  return build_sfnt(tables, version);
}

// Returns the message of the refusal, or an empty string when the font parses, so a font accepted
// by mistake shows up as a mismatch against the expected text. An exception of another type passes
// through and fails the test.
std::string parse_error(const ByteVec& bytes) {
  try {
    TrueTypeFont::parse(bytes);
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Other);
    return e.text();
  }
  return "";
}

TEST(TrueTypeParse, RefusesWhatIsNotAUsableSfnt) {
  ByteVec good = minimal_font(3);
  ByteVec collection = good;
  // Overwrites the version with "ttcf", the tag of a font collection; the rest stays a well-formed
  // font, so the tag alone causes the refusal.
  collection[0] = 't', collection[1] = 't', collection[2] = 'c', collection[3] = 'f';
  ByteVec cut_head = good;  // head's length reaches past the end of the file
  // A directory record is tag, checksum, offset and length, four bytes each, so 12 + 12 is the
  // high byte of head's length. A table that does not fit is reported as missing, not as a
  // separate error.
  cut_head[12 + 12] = 0x7F;
  struct Case {
    const char* what;
    ByteVec bytes;
    std::string error;
  };
  // Eleven bytes is one short of the sfnt header, while the PostScript text is long enough to get
  // as far as the version check. The last three fonts with a missing table lack one required table
  // each, so the message must name that one.
  const std::vector<Case> cases = {
      {"11 bytes", ByteVec(11, 0), "Font data too short"},
      {"collection", collection, "Not a TrueType/OpenType font"},
      {"PostScript font", bytes_of("%!PS-AdobeFont-1.0: X"), "Not a TrueType/OpenType font"},
      {"no head", build_sfnt({{"hhea", hhea_table(1)}, {"maxp", maxp_table(1)}}), "Missing 'head' table"},
      {"head past the end", cut_head, "Missing 'head' table"},
      {"no hhea", build_sfnt({{"head", head_table(1000)}, {"maxp", maxp_table(1)}}), "Missing 'hhea' table"},
      {"no maxp", build_sfnt({{"head", head_table(1000)}, {"hhea", hhea_table(1)}}), "Missing 'maxp' table"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.bytes), c.error) << c.what;
}

TEST(TrueTypeParse, TrueTagIsStoredAsVersionOne) {
  // 0x74727565 spells "true". The parser's own copy of the bytes must begin 00 01 00 00 instead,
  // with the table records left as they were.
  TrueTypeFont font = TrueTypeFont::parse(minimal_font(2, {}, 1000, 0x74727565));
  EXPECT_EQ(font.data[0], 0);
  EXPECT_EQ(font.data[1], 1);
  EXPECT_EQ(font.data[2], 0);
  EXPECT_EQ(font.data[3], 0);
  ASSERT_EQ(font.tables.size(), 3u);
  EXPECT_EQ(font.tables[0].tag, (std::array<std::uint8_t, 4>{'h', 'e', 'a', 'd'}));
}

TEST(TrueTypeParse, OpenTypeCffHasNoGlyfData) {
  // 0x4F54544F spells "OTTO". The font has neither loca nor glyf, so asking for a glyph gives no
  // value instead of throwing; the loop also asks for index 4, one past the last glyph.
  TrueTypeFont font = TrueTypeFont::parse(minimal_font(4, {}, 1000, 0x4F54544F));
  EXPECT_EQ(font.num_glyphs, 4);
  for (std::uint16_t g = 0; g < 5; ++g) EXPECT_FALSE(font.glyph_data(g)) << g;
}

TEST(TrueTypeParse, MetricsAndNameFallbacks) {
  ByteVec short_head = head_table(2048);
  // unitsPerEm lies in bytes 18 and 19, so 19 bytes cut it in half. The 5-byte hhea and maxp
  // likewise end inside the ascender and the glyph count. The tables are present, so parsing goes
  // on and the fields take their fallbacks: 1000 for the em, 0 for the others.
  short_head.resize(19);
  TrueTypeFont font = TrueTypeFont::parse(
      build_sfnt({{"head", short_head}, {"hhea", ByteVec(5, 0)}, {"maxp", ByteVec(5, 0)}}));
  EXPECT_EQ(font.units_per_em, 1000);
  EXPECT_EQ(font.ascender, 0);
  EXPECT_EQ(font.descender, 0);
  EXPECT_EQ(font.num_glyphs, 0);
  EXPECT_EQ(font.name, "Unknown");

  TrueTypeFont full = TrueTypeFont::parse(minimal_font(1, {}, 2048));
  EXPECT_EQ(full.units_per_em, 2048);
  EXPECT_EQ(full.ascender, 800);
  EXPECT_EQ(full.descender, -200);
}

// Builds a name table from parallel lists: spans[i] belongs to records[i], so spans must be at
// least as long as records. Offsets count from the start of strings, and nothing checks them,
// which lets a test point outside the table.
ByteVec name_table(const std::vector<std::array<std::uint16_t, 4>>& records, const ByteVec& strings,
                   const std::vector<std::pair<std::uint16_t, std::uint16_t>>& spans) {
  // records: platform, encoding, language, nameID; spans: (offset, length)
  ByteVec out;
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(records.size()));
  // The strings begin after the 6-byte header and 12 bytes per record, so at 30 for two records.
  put16(out, static_cast<std::uint32_t>(6 + 12 * records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::uint16_t v : records[i]) put16(out, v);
    // The record stores length before offset, the reverse of the pair's order.
    put16(out, spans[i].second);
    put16(out, spans[i].first);
  }
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

TEST(TrueTypeParse, NameTakesFullNameThenFamily) {
  ByteVec utf16{0, 'F', 0, 'u', 0, 'l', 0, 'l', 0xD8, 0x00};  // unpaired high surrogate at the end
  ByteVec mac = bytes_of("Fam\xE9");
  // The UTF-16 name takes bytes 0 to 9 and the single-byte name bytes 10 to 13, hence the spans
  // {0, 10} and {10, 4} below.
  ByteVec strings = concat({utf16, mac});
  struct Case {
    const char* what;
    ByteVec table;
    std::string name;
  };
  // nameID 4 is preferred and nameID 1 is the fallback when the first cannot be read. The lone
  // surrogate becomes U+FFFD, and byte 0xE9 becomes U+00E9. Three bytes of UTF-16 give "F" and
  // then U+0000, so the expected string needs an explicit length, as a plain literal would end at
  // the zero. A table holding just nameID 2 gives "Unknown".
  const std::vector<Case> cases = {
      {"full name, Windows", name_table({{3, 1, 0x409, 4}, {1, 0, 0, 1}}, strings, {{0, 10}, {10, 4}}),
       "Full\xEF\xBF\xBD"},
      {"full name past the table", name_table({{3, 1, 0x409, 4}, {1, 0, 0, 1}}, strings, {{0, 200}, {10, 4}}),
       "Fam\xC3\xA9"},
      {"odd length gives U+0000", name_table({{0, 3, 0, 4}}, strings, {{0, 3}}), std::string("F\0", 2)},
      {"record count beyond the table", name_table({{3, 1, 0x409, 2}}, strings, {{0, 4}}), "Unknown"},
  };
  for (const Case& c : cases) {
    TrueTypeFont font = TrueTypeFont::parse(minimal_font(1, {{"name", c.table}}));
    EXPECT_EQ(font.name, c.name) << c.what;
  }
}

TEST(TrueTypeParse, AdvancesRepeatTheLastLongMetric) {
  // One long metric for 300 glyphs: glyph 0 reads 612 and the other 299 repeat it, so
  // advance_widths has an entry per glyph however short hmtx is.
  std::vector<SfntTable> tables{{"head", head_table(1000)}, {"hhea", hhea_table(1)}, {"maxp", maxp_table(300)},
                                {"hmtx", hmtx_table({612})}};
  TrueTypeFont font = TrueTypeFont::parse(build_sfnt(tables));
  ASSERT_EQ(font.advance_widths.size(), 300u);
  for (std::uint16_t a : font.advance_widths) EXPECT_EQ(a, 612);

  // Two long metrics announced, hmtx holding one and a half: the second is cut.
  tables = {{"head", head_table(1000)}, {"hhea", hhea_table(2)}, {"maxp", maxp_table(3)},
            {"hmtx", ByteVec{0x01, 0x00, 0, 0, 0x02}}};
  font = TrueTypeFont::parse(build_sfnt(tables));
  // The first advance is 0x0100 = 256. Glyph 1 must not turn the single byte 0x02 into 512; it
  // takes the last complete metric, as does glyph 2.
  EXPECT_EQ(font.advance_widths, (std::vector<std::uint16_t>{256, 256, 256}));
}

TEST(TrueTypeGlyphData, LocaFormatsAndBounds) {
  ByteVec glyf(40, 0xAB);
  ByteVec short_loca, long_loca;
  // Four glyphs need five offsets; their differences give lengths 10, 0, 20 and 10. The offsets
  // are even because the short format stores half of each.
  for (std::uint32_t off : {0u, 10u, 10u, 30u, 40u}) {
    put16(short_loca, off / 2);
    put32(long_loca, off);
  }
  auto font_with = [&](ByteVec head, ByteVec loca, std::uint16_t glyphs) {
    return TrueTypeFont::parse(build_sfnt({{"head", head}, {"hhea", hhea_table(1)}, {"maxp", maxp_table(glyphs)},
                                           {"loca", loca}, {"glyf", glyf}}));
  };
  for (bool long_format : {false, true}) {
    TrueTypeFont font = font_with(head_table(1000, long_format ? 1 : 0), long_format ? long_loca : short_loca, 4);
    ASSERT_TRUE(font.glyph_data(0));
    EXPECT_EQ(font.glyph_data(0)->size(), 10u);
    // Glyph 1 starts and ends at 10. That is a glyph without an outline, so the value is present
    // but empty, unlike the missing value for an index out of range.
    EXPECT_TRUE(font.glyph_data(1)->empty());
    EXPECT_EQ(font.glyph_data(3)->size(), 10u);
    EXPECT_FALSE(font.glyph_data(4));  // not below num_glyphs
  }
  // A head of 51 bytes reads loca as short even when it says long.
  ByteVec head51 = head_table(1000, 1);
  // The loca format occupies bytes 50 and 51 of head, so 51 bytes cut it in half. Glyph 2 then
  // runs from 10 to 30 in the short table.
  head51.resize(51);
  TrueTypeFont font = font_with(head51, short_loca, 4);
  EXPECT_EQ(font.glyph_data(2)->size(), 20u);
  // Offsets going backwards or beyond glyf give none; so does too short a loca.
  ByteVec bad_loca;
  // Glyph 0 would run from 20 back to 10, glyph 1 from 10 to 50 in a glyf of 40 bytes, and glyph 2
  // has a start but no fourth offset to end it.
  for (std::uint32_t off : {20u, 10u, 50u}) put16(bad_loca, off / 2);
  font = font_with(head_table(1000), bad_loca, 3);
  EXPECT_FALSE(font.glyph_data(0));
  EXPECT_FALSE(font.glyph_data(1));
  EXPECT_FALSE(font.glyph_data(2));
}

TEST(TrueTypeCmap, ChoosesWindowsUnicodeElseTheLastUnicodePlatformRecord) {
  // The three subtables send 0x41 to glyph 1, 2 and 3, so the glyph found tells which one was
  // chosen. The delta is glyph minus code. The closing segment maps 0xFFFF to 0xFFFF + 1, which
  // wraps to glyph 0 and leaves no entry.
  ByteVec sub_a = cmap_format4({{0x41, 0x41, 1 - 0x41}, {0xFFFF, 0xFFFF, 1}});
  ByteVec sub_b = cmap_format4({{0x41, 0x41, 2 - 0x41}, {0xFFFF, 0xFFFF, 1}});
  ByteVec sub_c = cmap_format4({{0x41, 0x41, 3 - 0x41}, {0xFFFF, 0xFFFF, 1}});
  struct Case {
    const char* what;
    ByteVec cmap;
    CodeMap expected;
  };
  // (3,1) wins wherever it stands, even before a later (0,4). Without it the last platform 0
  // record counts, so sub_c beats sub_a. Three bytes cannot hold the 4-byte cmap header, and the
  // result is an empty map, not an exception.
  const std::vector<Case> cases = {
      {"(0,3) (3,1) (0,4)", cmap_table({{{0, 3}, sub_a}, {{3, 1}, sub_b}, {{0, 4}, sub_c}}), {{0x41, 2}}},
      {"(0,3) (0,4)", cmap_table({{{0, 3}, sub_a}, {{0, 4}, sub_c}}), {{0x41, 3}}},
      {"(3,10) only", cmap_table({{{3, 10}, sub_a}}), {}},
      {"(3,0) only", cmap_table({{{3, 0}, sub_a}}), {}},
      {"no records", ByteVec{0, 0, 0, 0}, {}},
      {"too short", ByteVec{0, 0, 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cmap(c.cmap, 10), c.expected) << c.what;
}

TEST(TrueTypeCmap, Format4Segments) {
  // For the first segment 0x20 + (10 - 0x20) = 10. In the second, the delta is added to the array
  // entries that are not zero: 5 + 100 = 105 and 7 + 100 = 107, while the 0 stays a missing glyph
  // and does not become 100. The fifth gives glyphs 4096 and 4097, against a count of 200.
  ByteVec sub = cmap_format4({{0x20, 0x22, 10 - 0x20},                   // delta
                              {0x30, 0x32, 100, {5, 0, 7}},              // through idRangeOffset, 0 skipped
                              {0x40, 0x3F, 0},                           // start above end: skipped
                              {0x50, 0x50, static_cast<std::int16_t>(-0x50)},  // glyph 0: not entered
                              {0x60, 0x61, 0x1000 - 0x60},               // not below num_glyphs
                              {0xFFFF, 0xFFFF, 1}});
  CodeMap map;
  parse_cmap_format4(sub, 200, map);
  EXPECT_EQ(map, (CodeMap{{0x20, 10}, {0x21, 11}, {0x22, 12}, {0x30, 105}, {0x32, 107}}));

  // A second segment starting at 0xFFFF ends the subtable.
  sub = cmap_format4({{0x41, 0x41, 1 - 0x41}, {0xFFFF, 0xFFFF, 1}, {0x42, 0x42, 2 - 0x42}});
  map.clear();
  parse_cmap_format4(sub, 10, map);
  EXPECT_EQ(map, (CodeMap{{0x41, 1}}));

  // An idRangeOffset pointing past the bytes skips the codes; a cut table gives nothing.
  sub = cmap_format4({{0x41, 0x42, 0, {3}}, {0xFFFF, 0xFFFF, 1}});
  map.clear();
  parse_cmap_format4(sub, 10, map);
  EXPECT_EQ(map, (CodeMap{{0x41, 3}}));
  // With two segments, 14 header bytes, 4 of end codes and 2 of padding make 20, so the cut falls
  // just where the start codes would begin.
  sub.resize(20);
  map.clear();
  parse_cmap_format4(sub, 10, map);
  EXPECT_TRUE(map.empty());
}

TEST(TrueTypeCmap, Format12GroupsEnterGlyphZeroAndAreClamped) {
  CodeMap map;
  // A group is first code, last code and first glyph. Unlike format 4, a mapping to glyph 0 is
  // entered. The second group is cut to 0x10000 codes and so ends at 0x1FFFF, and the third is
  // skipped because it starts above its end.
  parse_cmap_format12(cmap_format12({{0x41, 0x42, 0}, {0x10000, 0x30000, 1}, {0x50, 0x40, 3}}), 0xFFFF, map);
  EXPECT_EQ(map.at(0x41), 0);
  EXPECT_EQ(map.at(0x42), 1);
  EXPECT_EQ(map.at(0x10000), 1);
  EXPECT_FALSE(map.count(0x1FFFE));  // glyph 0xFFFF is not below num_glyphs
  EXPECT_EQ(map.at(0x1FFFF), 0);     // 1 + 0xFFFF wraps to 0
  EXPECT_FALSE(map.count(0x20000));
  EXPECT_FALSE(map.count(0x50));
  // Two codes from the first group plus 0x10000 from the second, less 0x1FFFE, whose glyph is out
  // of range.
  EXPECT_EQ(map.size(), 2u + 0xFFFFu);

  map.clear();
  parse_cmap_format12(cmap_format12({{0x41, 0x43, 8}}), 10, map);  // glyph 10 is not below num_glyphs
  EXPECT_EQ(map, (CodeMap{{0x41, 8}, {0x42, 9}}));
}

TEST(TrueTypeCmap, HostileOverlappingGroupsStopAtTheCodeLimit) {
  // 4,000 groups of 65,536 codes each would be 262 million visits.
  std::vector<std::array<std::uint32_t, 3>> groups(4000, {0, 0xFFFF, 1});
  ByteVec sub = cmap_format12(groups);
  CodeMap map;
  parse_cmap_format12(sub, 0xFFFF, map);
  // One pass through a group already fills the map. Code 0xFFFE would get glyph 0xFFFF, which is
  // out of range, and code 0xFFFF wraps to glyph 0 and is entered, which leaves 0x10000 - 1
  // entries.
  EXPECT_EQ(map.size(), 0xFFFFu);
  // Many encoding records pointing at the same subtable share one budget.
  std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, ByteVec>> many;
  ByteVec wide = cmap_format12({{0, 0xFFFF, 1}});
  for (int i = 0; i < 300; ++i) many.push_back({{0, 4}, wide});
  auto subtables = cmap_subtables(minimal_font(0xFFFF, {{"cmap", cmap_table(many)}}));
  std::size_t total = 0;
  for (const auto& s : subtables) total += s.map.size();
  EXPECT_LE(total, kMaxCmapCodes);
  // Each copy spans 0x10000 codes, so the limit divided by that span is the number of subtables
  // listed. The records after the budget is spent are left out of the list, not returned with
  // empty maps.
  EXPECT_EQ(subtables.size(), kMaxCmapCodes / 0x10000);
}

TEST(TrueTypeCmap, SubtablesListsEveryReadableFormat) {
  ByteVec format0{0, 0, 0x01, 0x06, 0, 0};
  // With 10 glyphs in the font, 0x41 is the sole code to get an entry: 200 is out of range and the
  // zeros are not entered.
  for (int c = 0; c < 256; ++c) format0.push_back(c == 0x41 ? 4 : c == 0x42 ? 200 : 0);
  ByteVec format6;
  // In order: format 6, length 16, language 0, first code 0x30, three entries, then glyphs 1, 0
  // and 2. Code 0x31 has glyph 0 and is left out.
  for (std::uint32_t v : {6u, 16u, 0u, 0x30u, 3u, 1u, 0u, 2u}) put16(format6, v);
  ByteVec format2{0, 2, 0, 6, 0, 0};
  ByteVec format4 = cmap_format4({{0x41, 0x41, 1 - 0x41}, {0xFFFF, 0xFFFF, 1}});
  ByteVec format12 = cmap_format12({{0x1F600, 0x1F600, 3}});
  // Six records give four results, because format 2 and the one-byte subtable are passed over
  // without ending the list. The order of the records is kept, and (3,10), which parse_cmap does
  // not choose, is listed here.
  ByteVec font = minimal_font(10, {{"cmap", cmap_table({{{1, 0}, format0},
                                                        {{0, 3}, format6},
                                                        {{3, 1}, format2},
                                                        {{3, 1}, format4},
                                                        {{3, 10}, format12},
                                                        {{3, 10}, ByteVec{0}}})}});
  auto subs = cmap_subtables(font);
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_EQ(subs[0].platform_id, 1);
  EXPECT_EQ(subs[0].map, (CodeMap{{0x41, 4}}));
  EXPECT_EQ(subs[1].map, (CodeMap{{0x30, 1}, {0x32, 2}}));
  EXPECT_EQ(subs[2].map, (CodeMap{{0x41, 1}}));
  EXPECT_EQ(subs[3].platform_id, 3);
  EXPECT_EQ(subs[3].encoding_id, 10);
  EXPECT_EQ(subs[3].map, (CodeMap{{0x1F600, 3}}));

  EXPECT_TRUE(cmap_subtables(ByteVec(11, 0)).empty());
  EXPECT_TRUE(cmap_subtables(minimal_font(10)).empty());
}

TEST(TrueTypeTables, NumGlyphsPassesOverAMaxpThatDoesNotFit) {
  EXPECT_EQ(sfnt_num_glyphs(minimal_font(321)), 321);
  EXPECT_EQ(sfnt_num_glyphs(ByteVec(11, 0)), 0);
  ByteVec two = build_sfnt({{"maxp", ByteVec{}}, {"maxp", maxp_table(7)}});
  // Byte 8 of a directory record is the high byte of its offset. The search must go on to the
  // second maxp and not stop at the first matching tag.
  two[12 + 8] = 0x7F;  // the first record's offset lies far outside the file
  EXPECT_EQ(sfnt_num_glyphs(two), 7);
}

// Writes a version 2 post table: a 32-byte header, the glyph count, an index per glyph, then the
// names, each with a leading length byte, so a name may have at most 255 bytes.
ByteVec post_v2(const std::vector<std::uint16_t>& indexes, const std::vector<std::string>& names) {
  ByteVec out;
  put32(out, 0x00020000);
  for (int i = 0; i < 28; ++i) out.push_back(0);
  put16(out, static_cast<std::uint32_t>(indexes.size()));
  for (std::uint16_t i : indexes) put16(out, i);
  for (const std::string& n : names) {
    out.push_back(static_cast<std::uint8_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

TEST(TrueTypePost, GlyphNameMaps) {
  using NameMap = std::map<std::string, std::uint16_t>;
  auto names_of = [](ByteVec post) { return post_glyph_name_map(minimal_font(8, {{"post", post}})); };

  // Indexes below 258 choose a standard name; from 258 on they count into the stored strings, so
  // 260 is names[2], "gamma". Glyphs 4 and 5 are both "space" and the later one wins. 999 would be
  // string 741, which does not exist, so glyph 6 gets no name.
  EXPECT_EQ(names_of(post_v2({0, 258, 260, 259, 3, 3, 999}, {"alpha", "beta", "gamma"})),
            (NameMap{{".notdef", 0}, {"alpha", 1}, {"gamma", 2}, {"beta", 3}, {"space", 5}}));

  ByteVec v1(32, 0);
  v1[1] = 1;
  NameMap standard = names_of(v1);
  // Version 1 has no list of its own, so all 258 standard names are entered even though this font
  // has 8 glyphs.
  ASSERT_EQ(standard.size(), 258u);
  EXPECT_EQ(standard.at(std::string(MAC_GLYPH_NAMES[257])), 257);
  EXPECT_EQ(standard.at("space"), 3);

  ByteVec v3 = v1;
  v3[1] = 3;
  EXPECT_TRUE(names_of(v3).empty());
  ByteVec v2_5 = v1;
  // The version is 16.16 fixed point, so the bytes 00 02 50 00 stand for 2.5.
  v2_5[1] = 2, v2_5[2] = 0x50;
  EXPECT_TRUE(names_of(v2_5).empty());
  EXPECT_TRUE(names_of(ByteVec(31, 0)).empty());

  // A string running past the table ends the list; invalid UTF-8 is replaced.
  ByteVec cut = post_v2({258, 259}, {"ok\xFF"});
  // Announces a string of 9 bytes with one byte left. Glyph 1 goes without a name, but the entry
  // already read for glyph 0 is kept.
  cut.push_back(9);
  cut.push_back('x');
  EXPECT_EQ(names_of(cut), (NameMap{{"ok\xEF\xBF\xBD", 0}}));
  // A glyph-index array that does not fit gives nothing.
  ByteVec short_array = post_v2({258, 259}, {});
  // 36 bytes hold the 32-byte header, the count and just one of the two indexes.
  short_array.resize(36);
  EXPECT_TRUE(names_of(short_array).empty());
}

TEST(TrueTypeLookups, EmbeddedAdvanceAndGlyphId) {
  std::vector<SfntTable> tables{{"head", head_table(2048)}, {"hhea", hhea_table(3)}, {"maxp", maxp_table(3)},
                                {"hmtx", hmtx_table({1000, 0, 4000})},
                                {"cmap", cmap_table({{{3, 1}, cmap_format4({{0x41, 0x42, 1 - 0x41},
                                                                            {0xFFFF, 0xFFFF, 1}})}})}};
  ByteVec font = build_sfnt(tables);
  // Advances are scaled to 1000 units per em: 1000 * 1000 / 2048 = 488.28 gives 488, and 4000
  // gives 1953. An advance of 0 is reported as no value, the same as a glyph index out of range.
  EXPECT_EQ(embedded_glyph_advance(font, 0), 488u);
  EXPECT_FALSE(embedded_glyph_advance(font, 1));
  EXPECT_EQ(embedded_glyph_advance(font, 2), 1953u);
  EXPECT_FALSE(embedded_glyph_advance(font, 3));
  EXPECT_FALSE(embedded_glyph_advance(ByteVec(20, 0), 0));

  EXPECT_EQ(embedded_glyph_id(font, 0x41), 1);
  EXPECT_EQ(embedded_glyph_id(font, 0x42), 2);
  EXPECT_FALSE(embedded_glyph_id(font, 0x43));
  EXPECT_FALSE(embedded_glyph_id(bytes_of("not a font at all"), 0x41));

  EXPECT_EQ(TrueTypeFont::parse(font).glyph_id(0x42), 2);
  // The two lookups differ for an unmapped code: the method returns glyph 0, while
  // embedded_glyph_id returns no value.
  EXPECT_EQ(TrueTypeFont::parse(font).glyph_id(0x43), 0);
}

}  // namespace
}  // namespace quira::fonts
