// TrueType cuts: the sfnt container, glyph choice and renumbering with
// composite components, metrics, gid-preserving supersets, and real DejaVu
// and Liberation subsets whose outlines FreeType reads equal to the source's.
#include <gtest/gtest.h>

#include <set>

#include "fonts/font_program_fixtures.h"
#include "fonts/truetype.h"
#include "fonts/truetype_bytes.h"
#include "fonts/truetype_subset.h"
#include "pdf/error.h"

namespace quira::fonts {
namespace {

using testing::build_sfnt;
using testing::bytes_of;
using testing::ByteVec;
using testing::cmap_format12;
using testing::cmap_table;
using testing::compare_contours;
using testing::FreeTypeFace;
using testing::head_table;
using testing::hhea_table;
using testing::maxp_table;
using testing::package_file;
using testing::put16;
using testing::put32;
using testing::read_bytes;
using testing::sfnt_table;

// ---- a small synthetic font ----

ByteVec simple_glyph(std::uint16_t marker) {
  // Twelve bytes that differ per marker, so a glyph that lands in the wrong slot shows up in a
  // byte comparison. The nonzero tail keeps unpadded() from stripping real data.
  ByteVec g;
  put16(g, 1);  // one contour
  for (int i = 0; i < 4; ++i) put16(g, marker);
  put16(g, 0xABCD);
  return g;
}
// A composite of the components, each with word arguments.
ByteVec composite_glyph(const std::vector<std::uint16_t>& components) {
  ByteVec g;
  // As a signed number this is -1; a negative contour count marks a composite.
  put16(g, 0xFFFF);
  for (int i = 0; i < 4; ++i) put16(g, 7);
  for (std::size_t i = 0; i < components.size(); ++i) {
    // 0x0001 says that the arguments are words, 0x0020 that another component follows. The last
    // component must lack 0x0020, or a reader would run past the glyph.
    put16(g, 0x0001 | (i + 1 < components.size() ? 0x0020 : 0));
    put16(g, components[i]);
    put16(g, 10), put16(g, 20);
  }
  return g;
}

// Describes a font for build_font. Each entry of cmap_groups is first code, last code and the
// glyph of the first code; later codes count up from there.
struct FontFixture {
  std::vector<ByteVec> glyphs;  // empty entries: no outline
  std::uint16_t long_metrics = 0;  // 0: all glyphs
  std::vector<std::array<std::uint32_t, 3>> cmap_groups;
  bool long_loca = false;
  std::uint16_t units_per_em = 2048;
};

// Advance and bearing both depend on the glyph id, so a test can tell from a metric which source
// glyph it came from.
std::uint16_t advance_of(std::size_t g) { return static_cast<std::uint16_t>(500 + g); }
std::uint16_t lsb_of(std::size_t g) { return static_cast<std::uint16_t>(g * 3); }

ByteVec build_font(const FontFixture& fixture) {
  const std::size_t n = fixture.glyphs.size();
  const std::size_t long_metrics = fixture.long_metrics ? fixture.long_metrics : n;
  ByteVec hmtx, loca, glyf;
  for (std::size_t g = 0; g < n; ++g) {
    // Glyphs from long_metrics on store only a bearing and share the last advance written.
    if (g < long_metrics) put16(hmtx, advance_of(g));
    put16(hmtx, lsb_of(g));
    // Short offsets are stored halved, which works only because the glyph builders here produce
    // even sizes.
    fixture.long_loca ? put32(loca, static_cast<std::uint32_t>(glyf.size()))
                   : put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
    glyf.insert(glyf.end(), fixture.glyphs[g].begin(), fixture.glyphs[g].end());
  }
  // One entry more than there are glyphs: the end of the last one.
  fixture.long_loca ? put32(loca, static_cast<std::uint32_t>(glyf.size()))
                 : put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
  // Tables such as OS/2 and name hold plain text instead of real structures, so a copied table can
  // be compared byte for byte.
  return build_sfnt({{"OS/2", bytes_of("os2-bytes")},
                     {"cmap", cmap_table({{{0, 4}, cmap_format12(fixture.cmap_groups)}})},
                     {"cvt ", bytes_of("cvt")},
                     {"glyf", glyf},
                     {"head", head_table(fixture.units_per_em, fixture.long_loca ? 1 : 0)},
                     {"hhea", hhea_table(static_cast<std::uint16_t>(long_metrics))},
                     {"hmtx", hmtx},
                     {"loca", loca},
                     {"maxp", maxp_table(static_cast<std::uint16_t>(n))},
                     {"name", bytes_of("name-bytes")},
                     {"post", bytes_of("post-bytes")},
                     {"prep", bytes_of("prep")}});
}

// 41 glyphs: A -> 36, B -> 37, C -> 38 (empty), 'Á' -> 40 = composite of 36 and 39.
FontFixture letters_spec() {
  FontFixture fixture;
  for (std::uint16_t g = 0; g < 41; ++g) fixture.glyphs.push_back(simple_glyph(g));
  fixture.glyphs[38].clear();
  // Glyph 39 is in no cmap group, so it can enter a subset only as a component of glyph 40.
  fixture.glyphs[40] = composite_glyph({36, 39});
  fixture.cmap_groups = {{0x41, 0x43, 36}, {0xC1, 0xC1, 40}};
  return fixture;
}

// Glyph data without the zero bytes that align each glyph to 4 bytes.
ByteVec unpadded(std::span<const std::uint8_t> data) {
  // Works in steps of two bytes because glyph sizes here are even: a composite with two components
  // has 26 bytes, is stored as 28 and loses two again.
  ByteVec out(data.begin(), data.end());
  while (!out.empty() && out.back() == 0 && out.size() % 2 == 0 && out.size() > 2 && out[out.size() - 2] == 0)
    out.resize(out.size() - 2);
  return out;
}

// Returns the tags in stored order, unsorted, so callers can check the order itself. Records of 16
// bytes start at offset 12, each with its tag first.
std::vector<std::string> directory_tags(const ByteVec& font) {
  std::vector<std::string> tags;
  for (std::size_t r = 0; r < sfnt::u16(font, 4); ++r)
    tags.emplace_back(font.begin() + 12 + 16 * r, font.begin() + 16 + 16 * r);
  return tags;
}

TEST(AssembleTtf, WritesHeaderSortedDirectoryAndPaddedData) {
  std::vector<TtfTable> tables;
  for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "OS/2", "name", "post", "cvt ", "fpgm"}) {
    TtfTable t;
    std::copy_n(tag, 4, t.tag.begin());
    t.data = bytes_of(tag);
    tables.push_back(t);
  }
  // A length that is no multiple of four forces padding, and lets the test tell the recorded
  // length of 5 from the 8 bytes occupied.
  tables[0].data = bytes_of("HEAD!");  // 5 bytes
  ByteVec font = assemble_ttf(tables);
  EXPECT_EQ(sfnt::u32(font, 0), 0x00010000u);
  EXPECT_EQ(sfnt::u16(font, 4), 11);
  // The search fields follow from 11 tables: the largest power of two not above 11 is 8, so 8 * 16
  // = 128, log2(8) = 3, and 11 * 16 - 128 = 48.
  EXPECT_EQ(sfnt::u16(font, 6), 128);
  EXPECT_EQ(sfnt::u16(font, 8), 3);
  EXPECT_EQ(sfnt::u16(font, 10), 48);
  auto tags = directory_tags(font);
  // Tags sort by byte value, which puts capitals before small letters.
  EXPECT_EQ(tags.front(), "OS/2");
  EXPECT_EQ(tags[1], "cvt ");
  EXPECT_EQ(tags.back(), "post");
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  // The data begin right after the directory with head, padded to 8 bytes.
  const std::size_t data = 12 + 16 * 11;
  EXPECT_EQ(std::string(font.begin() + data, font.begin() + data + 8), std::string("HEAD!\0\0\0", 8));
  // The data do not follow the directory's order, in which OS/2 would come first; a reader has to
  // go by the recorded offsets.
  EXPECT_EQ(std::string(font.begin() + data + 8, font.begin() + data + 12), "hhea");
  std::size_t head_record = 12 + 16 * static_cast<std::size_t>(std::find(tags.begin(), tags.end(), "head") - tags.begin());
  EXPECT_EQ(sfnt::u32(font, head_record + 8), data);
  EXPECT_EQ(sfnt::u32(font, head_record + 12), 5u);
  // The checksum adds up big-endian words and counts the padding zeros as data.
  EXPECT_EQ(sfnt::u32(font, head_record + 4), 0x48454144u + 0x21000000u);  // "HEAD" + "!\0\0\0"
  EXPECT_EQ(font.size() % 4, 0u);
  // With no tables there is no power of two to find, and the search range must come out as 0.
  EXPECT_EQ(sfnt::u16(assemble_ttf({}), 6), 0);
}

TEST(Subset, RenumbersTheTextsGlyphsInSourceOrder) {
  ByteVec bytes = build_font(letters_spec());
  TrueTypeFont source = TrueTypeFont::parse(bytes);
  SubsetResult cut = subset(source, "BAB");
  // New ids follow ascending source ids, not the text, so A gets 1 although B comes first. The
  // repeated B counts once, and glyph 0 is kept without being asked for.
  EXPECT_EQ(cut.glyph_map, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {36, 1}, {37, 2}}));
  TrueTypeFont out = TrueTypeFont::parse(cut.program);
  ASSERT_EQ(out.num_glyphs, 3);
  // The cut has no cmap, so glyph_map is what links old ids to new ones.
  EXPECT_TRUE(out.cmap.empty());
  auto tags = directory_tags(cut.program);
  // The source also has cmap and prep; neither is carried over.
  EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cvt ", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name",
                                            "post"}));
  for (auto [from, to] : cut.glyph_map) {
    auto a = source.glyph_data(from);
    auto b = out.glyph_data(to);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(unpadded(*a), unpadded(*b)) << from;
    EXPECT_EQ(out.advance_widths[to], advance_of(from));
  }
  // Short source offsets become long ones.
  auto head = sfnt_table(cut.program, "head");
  ASSERT_TRUE(head);
  // Offset 50 of head is the loca format: 1 for long offsets, 0 for short. It has to agree with
  // the loca table written, or every glyph would be looked up in the wrong place.
  EXPECT_EQ(sfnt::u16(*head, 50), 1);
  EXPECT_EQ(sfnt::u16(*sfnt_table(bytes, "head"), 50), 0);
  EXPECT_EQ(*sfnt_table(cut.program, "OS/2"), bytes_of("os2-bytes"));
}

TEST(Subset, UnmappedTextKeepsOnlyGlyphZero) {
  TrueTypeFont source = TrueTypeFont::parse(build_font(letters_spec()));
  // Nothing to show, characters outside the cmap, and bytes that are not UTF-8 all end the same
  // way, with a font of one glyph and no error.
  for (const char* text : {"", "xyz\xE2\x82\xAC", "\xFF\xFE"}) {
    SubsetResult cut = subset(source, text);
    EXPECT_EQ(cut.glyph_map, (std::map<std::uint16_t, std::uint16_t>{{0, 0}})) << text;
    EXPECT_EQ(TrueTypeFont::parse(cut.program).num_glyphs, 1);
  }
}

TEST(Subset, FollowsAndRenumbersCompositeComponents) {
  TrueTypeFont source = TrueTypeFont::parse(build_font(letters_spec()));
  SubsetResult cut = subset(source, "\xC3\x81");  // Á
  // The text maps only to glyph 40; its components 36 and 39 come along and are numbered in the
  // same ascending run.
  EXPECT_EQ(cut.glyph_map, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {36, 1}, {39, 2}, {40, 3}}));
  TrueTypeFont out = TrueTypeFont::parse(cut.program);
  auto composite = out.glyph_data(3);
  ASSERT_TRUE(composite);
  // Only the component ids inside the glyph change, 36 to 1 and 39 to 2; flags and offsets stay as
  // they were.
  EXPECT_EQ(unpadded(*composite), composite_glyph({1, 2}));
}

TEST(Subset, OneLongMetricGivesItsAdvanceWithEachOwnBearing) {
  FontFixture fixture = letters_spec();
  fixture.long_metrics = 1;
  SubsetResult cut = subset(TrueTypeFont::parse(build_font(fixture)), "AB");
  auto hmtx = sfnt_table(cut.program, "hmtx");
  ASSERT_TRUE(hmtx);
  // Three glyphs with four bytes each: the cut writes a full advance and bearing for every glyph,
  // even where the source stored a bearing alone.
  ASSERT_EQ(hmtx->size(), 12u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sfnt::u16(*hmtx, 4 * i), advance_of(0)) << i;
  EXPECT_EQ(sfnt::u16(*hmtx, 2), lsb_of(0));
  EXPECT_EQ(sfnt::u16(*hmtx, 6), lsb_of(36));
  EXPECT_EQ(sfnt::u16(*hmtx, 10), lsb_of(37));
  // The count of long metrics in hhea must match that layout, or readers would take advances for
  // bearings.
  EXPECT_EQ(sfnt::u16(*sfnt_table(cut.program, "hhea"), 34), 3);
  EXPECT_EQ(sfnt::u16(*sfnt_table(cut.program, "maxp"), 4), 3);
}

TEST(Subset, DamagedGlyphTablesGiveEmptyGlyphs) {
  FontFixture fixture = letters_spec();
  fixture.long_loca = true;
  ByteVec bytes = build_font(fixture);
  // The damage is done to the parsed font's own bytes, after a successful parse, so it is the cut
  // and not the parser that meets it.
  TrueTypeFont font = TrueTypeFont::parse(bytes);
  // Cut loca short so that glyph 37's end entry lies outside it.
  for (std::size_t r = 0; r < sfnt::u16(bytes, 4); ++r) {
    if (std::string(bytes.begin() + 12 + 16 * r, bytes.begin() + 16 + 16 * r) != "loca") continue;
    std::size_t rec = 12 + 16 * r + 12;
    // 152 bytes hold entries 0 to 37. Glyph 36 lies between entries 36 and 37 and survives; glyph
    // 37 needs entry 38 and becomes empty.
    std::uint32_t len = 4 * 37 + 4;
    // Overwrites the length field of the loca record, big-endian.
    for (int k = 0; k < 4; ++k) font.data[rec + k] = static_cast<std::uint8_t>(len >> (24 - 8 * k));
  }
  SubsetResult cut = subset(font, "AB");
  TrueTypeFont out = TrueTypeFont::parse(cut.program);
  EXPECT_FALSE(out.glyph_data(1)->empty());
  EXPECT_TRUE(out.glyph_data(2)->empty());
}

TEST(Subset, MissingTablesAndCffOutlinesFail) {
  ByteVec base = build_font(letters_spec());
  for (const char* tag : {"head", "hhea", "maxp"}) {
    TrueTypeFont font = TrueTypeFont::parse(base);
    // Rename the table in the directory: the record stays, the tag is gone.
    for (std::size_t r = 0; r < font.tables.size(); ++r)
      if (std::string(font.data.begin() + 12 + 16 * r, font.data.begin() + 16 + 16 * r) == tag)
        font.data[12 + 16 * r] = 'x';
    try {
      subset(font, "A");
      // Reached only if subset did not throw.
      ADD_FAILURE() << tag;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), std::string("Missing ") + tag);
    }
    std::uint16_t g = 5;
    EXPECT_THROW(superset_preserving_gids(font, {&g, 1}), PdfError) << tag;
  }
  // Outlines sit in a CFF table here, with no glyf or loca to cut from.
  ByteVec cff = build_sfnt({{"CFF ", bytes_of("cff")}, {"head", head_table(1000)}, {"hhea", hhea_table(1)},
                            {"maxp", maxp_table(1)}},
                           0x4F54544F);
  EXPECT_THROW(subset(TrueTypeFont::parse(cff), "A"), PdfError);
}

TEST(SupersetPreservingGids, KeepsIdsAndEmptiesTheRest) {
  FontFixture fixture;
  for (std::uint16_t g = 0; g < 700; ++g) fixture.glyphs.push_back(simple_glyph(g));
  // Glyph 12 is not in the list of ids to keep and must come in through this composite.
  fixture.glyphs[650] = composite_glyph({12});
  fixture.cmap_groups = {{0x4E00, 0x4E00 + 499, 1}};  // glyphs 1 to 500
  TrueTypeFont font = TrueTypeFont::parse(build_font(fixture));
  const std::vector<std::uint16_t> keep{5, 640, 650};
  TrueTypeFont out = TrueTypeFont::parse(superset_preserving_gids(font, keep));
  // The count is the highest kept id plus one, so the source's glyphs 651 to 699 fall away
  // entirely.
  ASSERT_EQ(out.num_glyphs, 651);
  // Kept: 0, the given ids and the composite's component; not the whole cmap.
  std::set<std::uint16_t> expected{0, 5, 12, 640, 650};
  auto hmtx = *sfnt_table(superset_preserving_gids(font, keep), "hmtx");
  for (std::uint16_t g = 0; g < out.num_glyphs; ++g) {
    auto data = out.glyph_data(g);
    ASSERT_TRUE(data) << g;
    if (expected.count(g)) {
      EXPECT_EQ(unpadded(*data), fixture.glyphs[g]) << g;
      EXPECT_EQ(out.advance_widths[g], advance_of(g)) << g;
    } else {
      EXPECT_TRUE(data->empty()) << g;
      // A dropped glyph keeps its four-byte place in hmtx, with advance and bearing zero, so that
      // later glyphs are still found by their own id.
      EXPECT_EQ(sfnt::u32(hmtx, 4u * g), 0u) << g;
    }
  }
}

TEST(SupersetPreservingGids, GlyphCountNeverWraps) {
  FontFixture fixture = letters_spec();
  TrueTypeFont font = TrueTypeFont::parse(build_font(fixture));
  // 65534 is far beyond the source's 41 glyphs, yet it still sets the count: 65535, the largest
  // that 16 bits hold.
  std::vector<std::uint16_t> top{36, 65534};
  ByteVec out = superset_preserving_gids(font, top);
  EXPECT_EQ(sfnt::u16(*sfnt_table(out, "maxp"), 4), 65535);
  EXPECT_EQ(sfnt::u16(*sfnt_table(out, "hhea"), 34), 65535);
  // One offset per glyph and one for the end, at four bytes each.
  EXPECT_EQ(sfnt_table(out, "loca")->size(), 4u * 65536);
  EXPECT_EQ(TrueTypeFont::parse(out).glyph_data(36)->size(), fixture.glyphs[36].size());
  // 65535 cannot be a glyph id of any font: it is dropped.
  std::vector<std::uint16_t> beyond{36, 65535};
  // Keeping 65535 would need a count of 65536, which is 0 in 16 bits. With it dropped, 36 is the
  // highest id and the count is 37.
  EXPECT_EQ(sfnt::u16(*sfnt_table(superset_preserving_gids(font, beyond), "maxp"), 4), 37);
}

TEST(UsedGlyphIds, AreGlyphZeroAndTheCmapsGlyphsAscending) {
  TrueTypeFont font = TrueTypeFont::parse(build_font(letters_spec()));
  // Glyph 38 is listed although it is empty, but 39 is not: components of composites are not
  // followed here.
  EXPECT_EQ(used_glyph_ids(font), (std::vector<std::uint16_t>{0, 36, 37, 38, 40}));
}

TEST(GidCompatibleSuperset, ComparesOutlinesAdvancesAndUnits) {
  FontFixture fixture = letters_spec();
  TrueTypeFont system = TrueTypeFont::parse(build_font(fixture));
  std::uint16_t a = 36;
  TrueTypeFont embedded = TrueTypeFont::parse(superset_preserving_gids(system, {&a, 1}));
  using List = std::vector<std::uint16_t>;
  EXPECT_TRUE(is_gid_compatible_superset_of(system, embedded, List{0, 36}));
  // Glyph 0 is equal in both fonts but is not enough evidence by itself; some other glyph with an
  // outline has to match.
  EXPECT_FALSE(is_gid_compatible_superset_of(system, embedded, List{0}));
  EXPECT_FALSE(is_gid_compatible_superset_of(system, embedded, List{0, 37}));  // emptied in the cut
  // A glyph without outline in both (a space) proves nothing.
  std::uint16_t c = 38;
  TrueTypeFont with_space = TrueTypeFont::parse(superset_preserving_gids(system, {&c, 1}));
  EXPECT_FALSE(is_gid_compatible_superset_of(system, with_space, List{0, 38}));
  // Other outline, other advance, other units, fewer glyphs.
  FontFixture moved = fixture;
  moved.glyphs[36] = simple_glyph(999);
  EXPECT_FALSE(is_gid_compatible_superset_of(TrueTypeFont::parse(build_font(moved)), embedded, List{36}));
  TrueTypeFont wider = system;
  // Changes the parsed advance only, not the bytes, so the comparison must go by advance_widths.
  wider.advance_widths[36] += 1;
  EXPECT_FALSE(is_gid_compatible_superset_of(wider, embedded, List{36}));
  FontFixture units = fixture;
  units.units_per_em = 1000;
  // The glyph bytes and advances are identical, but at 1000 units per em they describe a larger
  // shape than at 2048.
  EXPECT_FALSE(is_gid_compatible_superset_of(TrueTypeFont::parse(build_font(units)), embedded, List{36}));
  // With the roles swapped the candidate has 37 glyphs against 41, which rules it out although
  // glyph 36 matches.
  EXPECT_FALSE(is_gid_compatible_superset_of(embedded, system, List{36}));
}

// ---- real fonts against FreeType ----

struct RealFont {
  const char* package;
  const char* file;
};

class RealSubset : public ::testing::TestWithParam<RealFont> {};

TEST_P(RealSubset, OutlinesAndAdvancesEqualTheSource) {
  auto path = package_file(GetParam().package, GetParam().file);
  // A font that is not installed fails the test instead of skipping it.
  ASSERT_FALSE(path.empty()) << GetParam().file << " missing; scripts/install-deps.sh installs " << GetParam().package;
  ByteVec bytes = read_bytes(path);
  TrueTypeFont source = TrueTypeFont::parse(bytes);
  FreeTypeFace original(bytes);
  ASSERT_TRUE(original.ok());
  // The second text is split before "ade" because a hex escape takes in all hex digits that
  // follow, and a, d and e are hex digits.
  const char* texts[] = {
      "Hello, World! 0123456789",
      ("\xC3\x85ngstr\xC3\xB6m fa\xC3\xA7" "ade na\xC3\xAFve \xC3\xA9l\xC3\xA8ve \xC5\x92uvre"),  // Ångström façade ...
      "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",  // Αθήνα Москва
      "\xF0\x9F\x98\x80 \xF0\x9D\x94\xB8 \xE2\x82\xAC\xE2\x80\x94\xEF\xAC\x81",  // 😀 𝔸 €—ﬁ
  };
  const auto cmap = unicode_cmap(source);
  // Unmapped characters give glyph 0, which each cut contains, so the membership check below also
  // holds for characters the font lacks.
  auto glyph_of = [&](char32_t c) {
    auto it = cmap.find(static_cast<std::uint32_t>(c));
    return it == cmap.end() ? std::uint16_t{0} : it->second;
  };
  // DejaVu reaches beyond the BMP only through its (3,10) subtable.
  if (std::string(GetParam().file) == "DejaVuSans.ttf") {
    // glyph_id does not see these characters while unicode_cmap does, so a cut built on glyph_id
    // alone would lose them.
    EXPECT_EQ(source.glyph_id(0x1F600), 0);
    EXPECT_NE(glyph_of(0x1F600), 0);
    EXPECT_NE(glyph_of(0x1D538), 0);
  }
  std::size_t compared = 0;
  for (const char* text : texts) {
    SubsetResult cut = subset(source, text);
    FreeTypeFace ft(cut.program);
    ASSERT_TRUE(ft.ok()) << text;
    EXPECT_EQ(ft.num_glyphs(), static_cast<long>(cut.glyph_map.size()));
    for (auto [from, to] : cut.glyph_map) {
      auto theirs = original.outline(from);
      auto ours = ft.outline(to);
      ASSERT_TRUE(theirs && ours) << from;
      // The tolerance is zero: outlines are carried over, not recomputed, so there is no rounding
      // to allow for.
      EXPECT_EQ(compare_contours(*ours, *theirs, 0.0), "") << GetParam().file << " glyph " << from;
      EXPECT_EQ(ft.advance(to), original.advance(from)) << from;
      ++compared;
    }
    for (char32_t c : utf8_code_points(text)) {
      EXPECT_EQ(cut.glyph_map.count(glyph_of(c)), 1u) << static_cast<std::uint32_t>(c);
    }
  }
  // Guards against passing with next to nothing compared, for instance if the texts no longer
  // mapped to glyphs.
  EXPECT_GT(compared, 40u);

  // The gid-preserving cut draws the same glyphs at the same ids.
  std::vector<std::uint16_t> keep;
  // The list is unsorted and has repeats, such as the letter a and the space; the superset has to
  // cope with both.
  for (char32_t c : utf8_code_points(texts[1])) keep.push_back(glyph_of(c));
  ByteVec wide = superset_preserving_gids(source, keep);
  FreeTypeFace ft(wide);
  ASSERT_TRUE(ft.ok());
  for (std::uint16_t g : keep) {
    auto ours = ft.outline(g);
    ASSERT_TRUE(ours) << g;
    EXPECT_EQ(compare_contours(*ours, *original.outline(g), 0.0), "") << g;
  }
  // Keeping the ids costs little, since an emptied glyph takes up only its loca and hmtx entries.
  EXPECT_LT(wide.size(), bytes.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(DebianFonts, RealSubset,
                         ::testing::Values(RealFont{"fonts-dejavu-core", "DejaVuSans.ttf"},
                                           RealFont{"fonts-dejavu-core", "DejaVuSerif-Bold.ttf"},
                                           RealFont{"fonts-liberation2", "LiberationSans-Regular.ttf"},
                                           RealFont{"fonts-liberation2", "LiberationSerif-Italic.ttf"}));

}  // namespace
}  // namespace quira::fonts
