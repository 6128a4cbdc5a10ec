// Our TrueType reading of real fonts against FreeType's reading of the same
// bytes: glyph count, every advance, every cmap entry, every post name.
#include <gtest/gtest.h>

#include "fonts/font_program_fixtures.h"
#include "fonts/truetype.h"

namespace quira::fonts {
namespace {

using testing::build_sfnt;
using testing::ByteVec;
using testing::cmap_format12;
using testing::cmap_table;
using testing::FreeTypeFace;
using testing::head_table;
using testing::hhea_table;
using testing::maxp_table;
using testing::package_file;
using testing::read_bytes;

class TrueTypeAgainstFreeType : public ::testing::TestWithParam<const char*> {};

TEST_P(TrueTypeAgainstFreeType, GlyphIdsAdvancesNamesAndCmapsAgree) {
  auto path = package_file("fonts-liberation2", GetParam());
  ASSERT_FALSE(path.empty()) << GetParam() << " not found; scripts/install-deps.sh installs fonts-liberation2";
  ByteVec bytes = read_bytes(path);
  TrueTypeFont font = TrueTypeFont::parse(bytes);
  FreeTypeFace ft(bytes);
  ASSERT_TRUE(ft.ok());

  ASSERT_EQ(font.num_glyphs, ft.num_glyphs());
  EXPECT_EQ(font.units_per_em, ft.units_per_em());
  EXPECT_EQ(sfnt_num_glyphs(bytes), font.num_glyphs);
  EXPECT_NE(font.name, "Unknown");

  std::map<std::string, std::uint16_t> ft_names;
  std::size_t advance_mismatches = 0, outline_mismatches = 0;
  for (unsigned g = 0; g < font.num_glyphs; ++g) {
    auto advance = ft.advance(g);
    ASSERT_TRUE(advance) << g;
    if (font.advance_widths[g] != *advance) ++advance_mismatches;
    auto data = font.glyph_data(static_cast<std::uint16_t>(g));
    auto outline = ft.outline(g);
    // Composites of empty glyphs have data but no outline; the reverse never holds.
    if (!data || !outline || (data->empty() && !outline->empty())) ++outline_mismatches;
    std::string name = ft.glyph_name(g);
    if (!name.empty()) ft_names[name] = static_cast<std::uint16_t>(g);
  }
  EXPECT_EQ(advance_mismatches, 0u);
  EXPECT_EQ(outline_mismatches, 0u);
  EXPECT_EQ(post_glyph_name_map(bytes), ft_names);

  ASSERT_TRUE(ft.select_charmap(3, 1));
  auto unicode = ft.charmap_entries();
  ASSERT_FALSE(unicode.empty());
  std::size_t id_mismatches = 0;
  for (std::size_t i = 0; i < unicode.size(); ++i) {
    auto [code, gid] = unicode[i];
    if (font.glyph_id(static_cast<std::uint32_t>(code)) != gid) ++id_mismatches;
    // The free function parses the whole font per call: a sample suffices.
    if (i % 97 == 0 && embedded_glyph_id(bytes, static_cast<std::uint32_t>(code)) != gid) ++id_mismatches;
  }
  EXPECT_EQ(id_mismatches, 0u);
  EXPECT_EQ(font.cmap.size(), unicode.size());

  // Every subtable, in FreeType's order, with the same entries.
  auto subtables = cmap_subtables(bytes);
  auto charmaps = ft.charmaps();
  ASSERT_EQ(subtables.size(), charmaps.size());
  for (std::size_t i = 0; i < charmaps.size(); ++i) {
    EXPECT_EQ(subtables[i].platform_id, charmaps[i].first);
    EXPECT_EQ(subtables[i].encoding_id, charmaps[i].second);
    ASSERT_TRUE(ft.select_charmap(charmaps[i].first, charmaps[i].second));
    std::map<std::uint32_t, std::uint16_t> theirs;
    for (auto [code, gid] : ft.charmap_entries()) theirs[static_cast<std::uint32_t>(code)] = static_cast<std::uint16_t>(gid);
    EXPECT_EQ(subtables[i].map, theirs) << "subtable " << i;
  }

  // Advances in thousandths of an em, as FreeType's unscaled advance says.
  for (unsigned g : {0u, 1u, 3u, font.num_glyphs / 2u, font.num_glyphs - 1u}) {
    long a = *ft.advance(g);
    auto ours = embedded_glyph_advance(bytes, static_cast<std::uint16_t>(g));
    if (a == 0) {
      EXPECT_FALSE(ours) << g;
    } else {
      ASSERT_TRUE(ours) << g;
      EXPECT_NEAR(static_cast<double>(*ours), a * 1000.0 / ft.units_per_em(), 0.5) << g;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Liberation, TrueTypeAgainstFreeType,
                         ::testing::Values("LiberationSans-Regular.ttf", "LiberationSerif-BoldItalic.ttf",
                                           "LiberationMono-Regular.ttf", "LiberationSans-Bold.ttf"));

TEST(TrueTypeAgainstFreeType, PlatformLookupAnswersWhatOurCmapChoiceSkips) {
  // A font whose only Unicode subtable is (3,10): our cmap choice ignores it,
  // the platform reader finds the glyph.
  ByteVec hmtx{0x01, 0xF4, 0, 0}, loca(12, 0);
  ByteVec font = build_sfnt({{"head", head_table(1000)},
                             {"hhea", hhea_table(1)},
                             {"maxp", maxp_table(5)},
                             {"hmtx", hmtx},
                             {"loca", loca},
                             {"glyf", ByteVec{}},
                             {"cmap", cmap_table({{{3, 10}, cmap_format12({{0x41, 0x41, 4}, {0x1F600, 0x1F600, 3}})}})}});
  EXPECT_TRUE(TrueTypeFont::parse(font).cmap.empty());
  EXPECT_EQ(embedded_glyph_id(font, 0x41), 4);
  EXPECT_EQ(embedded_glyph_id(font, 0x1F600), 3);
  EXPECT_FALSE(embedded_glyph_id(font, 0x42));
}

}  // namespace
}  // namespace quira::fonts
