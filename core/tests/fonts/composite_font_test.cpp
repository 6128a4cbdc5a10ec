/*
 * Checks the record extracted from a Type0 font: widths, vertical metrics, encoding CMap and glyph
 * map. The tests build small font dictionaries in memory, some with a generated TrueType or CFF
 * program, and query the result. The distinction that runs through them is between codes, CIDs and
 * glyph ids: the CMap turns a code into a CID, widths are keyed by CID, and the font program or a
 * /CIDToGIDMap leads from CID to glyph. The last test reads the same fonts through one shared
 * cache from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "content/graphics_state.h"
#include "fonts/cff.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/font_record_fixtures.h"
#include "fonts/font_widths.h"
#include "fonts/shown_text.h"
#include "fonts/font_cache.h"
#include "fonts/to_unicode.h"

namespace quira::graphics {
namespace {

using testing::arr;
using testing::dict;
using testing::integer;
using testing::name;
using testing::ref;
using testing::str;
using testing::stream;
using testing::stream_of;

namespace ft = quira::fonts::testing;

// The pairs go into the single descendant font, not the outer dictionary. Passing no encoding
// leaves the key out entirely, which differs from naming an unknown one.
PdfObject type0(std::initializer_list<std::pair<std::string_view, PdfObject>> descendant,
                std::optional<PdfObject> encoding = name("Identity-H")) {
  PdfObject font = dict({{"Subtype", name("Type0")}, {"DescendantFonts", arr({dict(descendant)})}});
  if (encoding) font.as_dict().set("Encoding", *encoding);
  return font;
}

PdfFontWidths read_widths(const PdfObject& font) {
  // One empty document is shared by these calls, so only fonts made wholly of direct objects can
  // be read this way; references need a document of their own.
  static Document doc = Document::create();
  return extract_font_widths(doc, font);
}

TEST(CompositeFont, DefaultWidthFromDw) {
  EXPECT_EQ(read_widths(type0({})).char_width(5), 1000);
  EXPECT_EQ(read_widths(type0({{"DW", integer(500)}})).char_width(5), 500);
  // A negative default is raised to 0 and does not fall back to 1000.
  EXPECT_EQ(read_widths(type0({{"DW", integer(-3)}})).char_width(5), 0);
  EXPECT_EQ(read_widths(dict({{"Subtype", name("Type0")}})).default_width, 1000) << "no descendant";
}

TEST(CompositeFont, WArraysAndRanges) {
  // The name in the middle is not a width but still takes up its position. CID 2 falls back to the
  // default, and 700 stays with CID 3 instead of sliding down.
  auto lists = read_widths(type0({{"W", arr({integer(1), arr({integer(500), name("x"), integer(700)})})}}));
  EXPECT_EQ(lists.char_width(1), 500);
  EXPECT_EQ(lists.char_width(2), 1000);
  EXPECT_EQ(lists.char_width(3), 700);
  auto range = read_widths(type0({{"W", arr({integer(10), integer(12), integer(400)})}}));
  EXPECT_EQ(range.char_width(10), 400);
  EXPECT_EQ(range.char_width(12), 400);
  EXPECT_EQ(range.char_width(13), 1000);
  // A range whose end lies before its start adds nothing.
  EXPECT_TRUE(read_widths(type0({{"W", arr({integer(12), integer(10), integer(400)})}})).widths.empty());
  auto later = read_widths(
      type0({{"W", arr({integer(0), integer(100), integer(300), integer(50), arr({integer(9)})})}}));
  EXPECT_EQ(later.char_width(49), 300);
  EXPECT_EQ(later.char_width(50), 9) << "a later entry replaces an earlier one";
  EXPECT_EQ(later.char_width(51), 300);
}

TEST(CompositeFont, HugeWRangeIsBoundedAndKeptAsARange) {
  // The declared end is about four billion. The range is cut at code 65535 and kept as one entry,
  // so a tiny file cannot force a huge table.
  auto f = read_widths(type0({{"W", arr({integer(0), integer(4294967295LL), integer(500)})}}));
  EXPECT_EQ(f.widths.code_count(), 65536u);
  EXPECT_EQ(f.widths.range_count(), 1u);
  EXPECT_EQ(f.char_width(65535), 500);
  EXPECT_EQ(f.char_width(65536), 1000);
}

TEST(CompositeFont, VerticalMetrics) {
  // The list for CID 5 holds five numbers, and metrics come in threes. The first three belong to
  // CID 5, and the two left over are dropped, so CID 6 gets nothing. The second entry is a range
  // giving CIDs 7 to 9 the same triple. /DW2 needs both of its numbers: with just one, the pair
  // 880 and -1000 stays whole, and 900 is not mixed in.
  auto f = read_widths(type0(
      {{"W2", arr({integer(5), arr({integer(-1000), integer(500), integer(880), integer(-900), integer(500)}),
                   integer(7), integer(9), integer(-800), integer(400), integer(800)})},
       {"DW2", arr({integer(900)})}}));
  EXPECT_EQ(f.vertical_metrics.find(5), (VerticalMetric{-1000, 500, 880}));
  EXPECT_FALSE(f.vertical_metrics.contains(6));
  EXPECT_EQ(f.vertical_metrics.find(9), (VerticalMetric{-800, 400, 800}));
  EXPECT_EQ(f.default_vertical, (std::array<double, 2>{880, -1000}));
  EXPECT_EQ(read_widths(type0({{"DW2", arr({integer(900), integer(-950)})}})).default_vertical,
            (std::array<double, 2>{900, -950}));
}

TEST(CompositeFont, EncodingCMaps) {
  auto unknown = read_widths(type0({}, name("NoSuchCMap-H")));
  EXPECT_EQ(unknown.cmap_name, "NoSuchCMap-H");
  auto missing = read_widths(type0({}, std::nullopt));
  EXPECT_FALSE(missing.cmap_name);
  auto embedded = read_widths(type0(
      {{"CIDSystemInfo", dict({{"Ordering", str("Japan1")}})}},
      stream("1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <41> <43> 100 endcidrange")));
  ASSERT_TRUE(embedded.glyph_map.cid);
  // The range begins at code 0x41 with CID 100, so 0x42 is 101.
  EXPECT_EQ(embedded.glyph_map.cid->cmap->cid_for_code(0x42), 101u);
  const Bytes ab{'A', 'B'};
  EXPECT_EQ(embedded.decode_cid_codes(ab).size(), 2u) << "one-byte codespace";
  auto vertical =
      read_widths(type0({{"CIDSystemInfo", dict({{"Ordering", str("Japan1")}})}}, name("Identity-V")));
  EXPECT_EQ(vertical.glyph_map.cid->cmap->wmode, 1);
  // Identity CMap, no program, no known ordering: no glyph map at all,
  // unless the CMap writes vertically, which its CID mapping carries.
  EXPECT_FALSE(read_widths(type0({})).glyph_map.cid);
  auto unknown_vertical = read_widths(type0({}, name("Identity-V")));
  ASSERT_TRUE(unknown_vertical.glyph_map.cid);
  EXPECT_EQ(unknown_vertical.glyph_map.cid->cmap->wmode, 1);
  EXPECT_FALSE(unknown_vertical.glyph_map.gid_for_code(0x41)) << "no program, no glyph";
}

TEST(CompositeFont, CidToGidMapNeedsTwoBytes) {
  Document doc = Document::create();
  // Neither value gives a usable table: the name Identity means CIDs already are glyph ids, and a
  // single byte is less than one two-byte entry.
  for (const PdfObject& map : {name("Identity"), stream("x")}) {
    auto f = extract_font_widths(doc, type0({{"CIDToGIDMap", map}}));
    EXPECT_FALSE(f.cid_to_gid_map);
  }
  // The explicit length is needed because the data begins with a zero byte, where a plain C string
  // would end.
  auto f = extract_font_widths(doc, type0({{"CIDToGIDMap", stream(std::string_view("\0\5\0\6", 4))}}));
  ASSERT_TRUE(f.cid_to_gid_map);
  EXPECT_EQ(f.cid_to_gid_map->size(), 4u);
}

// Stores the program as an object of the document and refers to it from the descriptor, so the
// font must be read with this same document. The key selects the kind of font file. Subtype and
// FontDescriptor are set after the extra entries and override them.
PdfObject with_program(Document& doc, const Bytes& program, std::string_view key, std::string subtype,
                       std::initializer_list<std::pair<std::string_view, PdfObject>> extra) {
  auto file = doc.add_object(stream_of(program));
  PdfObject d = dict(extra);
  d.as_dict().set("Subtype", name(std::move(subtype)));
  d.as_dict().set("FontDescriptor", dict({{key, ref(file)}}));
  return dict({{"Subtype", name("Type0")}, {"Encoding", name("Identity-H")}, {"DescendantFonts", arr({d})}});
}

TEST(CompositeFont, TrueTypeProgramFillsWidthsThatWLeavesOut) {
  Document doc = Document::create();
  // Four advances in a 2048-unit em. Glyph 3 gives 333 * 1000 / 2048 = 162.6, which rounds to 163.
  // CID 0 has advance 0 in the program, yet /W names it, and so 500 wins.
  const Bytes program = ft::truetype_program({0, 1000, 2048, 333}, 2048);
  auto f = extract_font_widths(doc, with_program(doc, program, "FontFile2", "CIDFontType2", {{"W", arr({integer(0), arr({integer(500)})})}}));
  EXPECT_EQ(f.char_width(0), 500);
  EXPECT_EQ(f.char_width(1), 488) << "1000 * 1000 / 2048, rounded";
  EXPECT_EQ(f.char_width(2), 1000);
  EXPECT_EQ(f.char_width(3), 163);
  EXPECT_EQ(f.char_width(4), 1000) << "beyond the glyph count: /DW";
  EXPECT_EQ(f.glyph_map.gid_for_code(3), 3);
  EXPECT_EQ(f.glyph_map.gid_for_code(4), std::nullopt);
  // With a /CIDToGIDMap the CIDs are not glyph ids: advances go through the map.
  auto mapped = extract_font_widths(
      doc, with_program(doc, program, "FontFile2", "CIDFontType2", {{"CIDToGIDMap", stream(std::string_view("\0\0\0\3\0\2", 6))}}));
  EXPECT_EQ(mapped.char_width(1), 163) << "CID 1 draws glyph 3";
  EXPECT_EQ(mapped.char_width(2), 1000);
  EXPECT_EQ(mapped.char_width(3), 1000) << "CID 3 is outside the map";
  // The key is a CID: it goes through the /CIDToGIDMap, never the CMap again.
  PdfObject remapped = with_program(doc, program, "FontFile2", "CIDFontType2",
                                    {{"CIDToGIDMap", stream(std::string_view("\0\0\0\3\0\2", 6))}});
  remapped.as_dict().set("Encoding", stream("1 begincodespacerange <00> <FF> endcodespacerange "
                                            "1 begincidrange <01> <02> 2 endcidrange"));
  auto through_cmap = extract_font_widths(doc, remapped);
  // Widths take a CID, whereas the glyph map in the next check takes a code. The same number 1
  // therefore leads to glyph 3 here and to glyph 2 there.
  EXPECT_EQ(through_cmap.char_width(1), 163);
  EXPECT_EQ(through_cmap.glyph_map.gid_for_code(1), 2) << "code 1 is CID 2";
  TextState s;
  s.font_size = 1;
  // Code 1 becomes CID 2, whose glyph 2 is a full em wide: 1000 / 1000 at font size 1. Using the
  // code as the CID would give 0.163.
  EXPECT_EQ(decode_text_string(std::string_view("\x01", 1), through_cmap, s).advances[0], 1.0) << "CID 2, glyph 2";
}

TEST(CompositeFont, CidKeyedCffWidthsBelongToTheCharsetsCids) {
  Document doc = Document::create();
  ft::CffFixture fixture;
  fixture.cid = true;
  // The two numbers are the default and nominal widths. A charstring's own width is added to the
  // nominal one, giving 400 + 100 = 500 and 600 + 100 = 700. Glyph 0 states no width and gets 250.
  fixture.font_dicts = {ft::CffFontDict{{}, 250, 100}};
  fixture.charstrings = {ft::Charstring().op(14), ft::Charstring().n(400).op(14), ft::Charstring().n(600).op(14)};
  fixture.charset = ft::charset_format0({300, 7});  // glyph 1 is CID 300, glyph 2 is CID 7
  const Bytes program = ft::build_cff(fixture);
  // Confirms that the fixture parses, so that failures below point at the mapping and not at a
  // rejected program.
  ASSERT_TRUE(fonts::CffFont::parse(program));
  auto f = extract_font_widths(doc, with_program(doc, program, "FontFile3", "CIDFontType0", {}));
  EXPECT_EQ(f.char_width(300), 500);
  EXPECT_EQ(f.char_width(7), 700);
  EXPECT_EQ(f.char_width(1), 1000) << "glyph 1's width is not CID 1's";
  EXPECT_EQ(f.char_width(0), 250);
  EXPECT_EQ(f.glyph_map.gid_for_code(300), 1);
  EXPECT_EQ(f.glyph_map.gid_for_code(7), 2);
  EXPECT_EQ(f.glyph_map.gid_for_code(1), std::nullopt);
  EXPECT_EQ(f.glyph_map.program_kind, glyphmap::ProgramKind::Cff);
}

TEST(CompositeFont, CidFontType0WithoutUsableProgramHasNone) {
  Document doc = Document::create();
  auto f = extract_font_widths(doc, with_program(doc, Bytes{'j', 'u', 'n', 'k', '!', '!'}, "FontFile3", "CIDFontType0",
                                                  {{"CIDSystemInfo", dict({{"Ordering", str("GB1")}})}}));
  // The known ordering still yields a CID mapping, so text can be read even though the unusable
  // program supplies neither glyphs nor widths.
  ASSERT_TRUE(f.glyph_map.cid);
  EXPECT_EQ(f.glyph_map.program_kind, glyphmap::ProgramKind::None);
  EXPECT_EQ(f.glyph_map.gid_for_code(5), std::nullopt);
  EXPECT_EQ(f.char_width(5), 1000);
}

TEST(CompositeFont, ToUnicodeLigaturesKeepEveryLetterWhenShown) {
  Document doc = Document::create();
  PdfObject font = type0({{"W", arr({integer(1), arr({integer(600)})})}});
  font.as_dict().set("ToUnicode", stream("beginbfchar <0001> <00660069> <0002> <0041> endbfchar"));
  auto f = extract_font_widths(doc, font);
  TextState s;
  s.font_size = 10;
  auto out = decode_text_string(std::string_view("\0\1\0\2", 4), f, s);
  EXPECT_EQ(out.utf8(), "fiA");
  // The first code shows two letters but has one width: 600 at size 10 is 6, shared as 3 and 3 so
  // that there is one advance per letter. The A is not in /W and takes the default 1000, hence 10.
  EXPECT_EQ(out.advances, (std::vector<double>{3, 3, 10}));
}

TEST(CompositeFont, RecordsBuiltOnSeveralThreadsAgree) {
  // Each thread reads composite fonts whose glyph maps load the built-in
  // CMaps and CID-to-Unicode tables, and asks one shared document cache.
  Document doc = Document::create();
  const char* orderings[] = {"Japan1", "GB1", "CNS1", "Korea1"};
  const char* cmaps[] = {"UniJIS-UCS2-H", "UniGB-UCS2-H", "UniCNS-UCS2-H", "UniKS-UCS2-H"};
  std::vector<ObjectId> ids;
  for (int k = 0; k < 4; ++k)
    ids.push_back(doc.add_object(type0({{"CIDSystemInfo", dict({{"Ordering", str(orderings[k])}})}}, name(cmaps[k]))));
  std::vector<std::u32string> reference;
  for (auto id : ids) {
    // The reference text is built on one thread without the document cache. Unmapped codes become
    // a question mark, so every code keeps its position and a lost mapping shows up as a
    // difference.
    auto f = extract_font_widths(doc, doc.resolve_id(id));
    std::u32string text;
    for (std::uint32_t code = 0x4E00; code < 0x4F00; ++code) text += f.glyph_map.unicode_for_code(code).value_or(U'?');
    reference.push_back(text);
  }
  DocumentFontCache shared;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Neighbouring threads begin with different fonts and each keeps rotating through the
        // four, so the cache sees requests for the same font and for different ones overlap.
        const int k = (t + round) % 4;
        auto f = shared.get(doc, ids[k]);
        std::u32string text;
        for (std::uint32_t code = 0x4E00; code < 0x4F00; ++code) text += f->glyph_map.unicode_for_code(code).value_or(U'?');
        // Mismatches are counted atomically and checked once after the join.
        if (text != reference[k]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 160 requests for four fonts must leave four entries, one for each object id.
  EXPECT_EQ(shared.size(), 4u);
}

}  // namespace
}  // namespace quira::graphics
