// The glyph cache and its rasterising routes: size keys, phases, the gamma
// table, outline bitmaps, the size caps, and which face a font name gets.
#include <gtest/gtest.h>

#include <limits>

#include "render/draw_font.h"
#include "render/glyph_cache.h"
#include "render/text_draw.h"

namespace quira::renderer {
namespace {

using fonts::PathSeg;

TEST(GlyphCache, SizeKeysRoundTenthsHalfAwayFromZero) {
  struct Case {
    float px;
    std::uint32_t tenths;
  };
  for (const Case& c : {Case{12.04f, 120}, Case{12.05f, 121}, Case{0.0f, 0}, Case{-3.0f, 0},
                        Case{1e30f, std::numeric_limits<std::uint32_t>::max()}})
    EXPECT_EQ(size_tenths(c.px), c.tenths) << c.px;
}

TEST(GlyphCache, GammaTableBrightensPartialCoverage) {
  const auto& lut = text_gamma_lut();
  const std::pair<int, int> expected[] = {{0, 0}, {1, 4}, {64, 92}, {128, 153}, {192, 207}, {255, 255}};
  for (auto [in, out] : expected) EXPECT_EQ(lut[in], out) << in;
}

CachedGlyph row_glyph(std::vector<std::uint8_t> row) {
  CachedGlyph g;
  g.width = static_cast<std::int32_t>(row.size());
  g.height = 1;
  g.xmin = 3;
  g.ymin = -1;
  g.coverage = std::move(row);
  return g;
}

TEST(GlyphCache, PhaseShiftSpreadsCoverageIntoOneMoreColumn) {
  const CachedGlyph g = row_glyph({200, 100});
  const CachedGlyph same = shift_by_phase(g, 0);
  EXPECT_EQ(same.coverage, g.coverage);
  EXPECT_EQ(same.width, 2);

  const CachedGlyph half = shift_by_phase(g, 2);
  EXPECT_EQ(half.width, 3);
  EXPECT_EQ(half.xmin, 3);
  EXPECT_EQ(half.ymin, -1);
  EXPECT_EQ(half.coverage, (std::vector<std::uint8_t>{100, 150, 50}));

  const CachedGlyph quarter = shift_by_phase(g, 1);
  EXPECT_EQ(quarter.coverage, (std::vector<std::uint8_t>{150, 125, 25}));
}

std::vector<PathSeg> box(float x0, float y0, float x1, float y1, bool clockwise = false) {
  if (clockwise)
    return {PathSeg::move_to(x0, y0), PathSeg::line_to(x0, y1), PathSeg::line_to(x1, y1), PathSeg::line_to(x1, y0),
            PathSeg::close()};
  return {PathSeg::move_to(x0, y0), PathSeg::line_to(x1, y0), PathSeg::line_to(x1, y1), PathSeg::line_to(x0, y1),
          PathSeg::close()};
}

TEST(GlyphCache, OutlinesScaleByUnitsPerEm) {
  // 1000 units per em at 10 px: (500, 700) lands at (5, -7).
  const CachedGlyph g = rasterize_outline(box(0, 0, 500, 700), 0, 1000, 10);
  EXPECT_EQ(g.width, 5);
  EXPECT_EQ(g.height, 7);
  EXPECT_EQ(g.xmin, 0);
  EXPECT_EQ(g.ymin, 0);
  for (std::uint8_t v : g.coverage) EXPECT_GE(v, 250);
  // A program of 2048 units per em draws the same box at half the size.
  const CachedGlyph big = rasterize_outline(box(0, 0, 1024, 1433), 0, 2048, 20);
  EXPECT_EQ(big.width, 10);
  EXPECT_EQ(big.height, 14);
}

TEST(GlyphCache, OutlineWindingDoesNotMatterAndLinesAreEmpty) {
  const CachedGlyph ccw = rasterize_outline(box(100, -200, 600, 700), 1, 1000, 12);
  const CachedGlyph cw = rasterize_outline(box(100, -200, 600, 700, true), 1, 1000, 12);
  EXPECT_FALSE(ccw.empty());
  EXPECT_EQ(ccw.coverage, cw.coverage);
  EXPECT_EQ(ccw.ymin, -3);  // 200 units below the baseline at 12 px

  EXPECT_TRUE(rasterize_outline({PathSeg::move_to(0, 100), PathSeg::line_to(500, 100)}, 0, 1000, 10).empty());
  EXPECT_TRUE(rasterize_outline({}, 0, 1000, 10).empty());
  EXPECT_TRUE(rasterize_outline(box(0, 0, 500, 500), 0, 0, 10).empty());
}

TEST(GlyphCache, BitmapsPastTheCapsAreLeftToThePathRoute) {
  // An outline whose box passes kMaxGlyphBitmapPixels.
  const CachedGlyph huge = rasterize_outline(box(0, 0, 1e6f, 1e6f), 0, 1000, 100);
  EXPECT_TRUE(huge.empty());
  EXPECT_TRUE(huge.oversize);

  auto face = FtFace::open_static(bundled_fonts::sans_regular());
  ASSERT_TRUE(face);
  const std::uint32_t gid = face->glyph_for_char(U'H');
  EXPECT_TRUE(face->render(gid, kMaxGlyphBitmapEm * 2).oversize);
  const CachedGlyph ok = face->render(gid, 40);
  EXPECT_FALSE(ok.oversize);
  EXPECT_FALSE(ok.empty());
  EXPECT_GT(ok.height, 20);
  EXPECT_EQ(ok.ymin, 0);  // H sits on the baseline
}

TEST(GlyphCache, KeysSeparateCharacterGlyphIdAndPhase) {
  auto face = FtFace::open_static(bundled_fonts::sans_regular());
  ASSERT_TRUE(face);
  GlyphCache cache;
  const std::uint32_t gid = face->glyph_for_char(U'a');
  const CachedGlyph& by_char = cache.get_or_rasterize(*face, U'a', false, 0, 0, 24);
  const CachedGlyph by_char_copy = by_char;
  const CachedGlyph& by_gid = cache.get_or_rasterize(*face, U'a', true, gid, 0, 24);
  EXPECT_EQ(cache.size(), 2u);  // the same glyph, asked two ways
  EXPECT_EQ(by_char_copy.coverage, by_gid.coverage);

  cache.get_or_rasterize(*face, U'a', true, gid, 0, 24.04f);  // the same tenth: a hit
  EXPECT_EQ(cache.rasterized(), 2u);
  const CachedGlyph& shifted = cache.get_or_rasterize(*face, U'a', true, gid, 2, 24);
  EXPECT_EQ(cache.rasterized(), 3u);
  EXPECT_EQ(shifted.width, by_char_copy.width + 1);

  // Kinds 1 to 3 go through the caller's key.
  int made = 0;
  const GlyphCacheKey key{1, 0, 240, 7, GlyphKind::Cff, 3};
  for (int i = 0; i < 3; ++i)
    cache.get_or_make(key, [&] {
      ++made;
      return CachedGlyph{};
    });
  EXPECT_EQ(made, 1);
}

// The bands of one render share what they rasterise: a glyph made by one
// cache is found by the others, and a bitmap outlives the store's reset in
// the caches holding it.
TEST(GlyphCache, CachesOfOneRenderRasteriseEachGlyphOnce) {
  auto face = FtFace::open_static(bundled_fonts::sans_regular());
  ASSERT_TRUE(face);
  SharedGlyphs shared;
  GlyphCache first(&shared), second(&shared), alone;
  const CachedGlyph a = first.get_or_rasterize(*face, U'g', false, 0, 1, 30);
  const CachedGlyph& b = second.get_or_rasterize(*face, U'g', false, 0, 1, 30);
  EXPECT_EQ(first.rasterized(), 1u);
  EXPECT_EQ(second.rasterized(), 0u);
  EXPECT_EQ(a.coverage, b.coverage);
  EXPECT_EQ(alone.get_or_rasterize(*face, U'g', false, 0, 1, 30).coverage, a.coverage);
  EXPECT_EQ(alone.rasterized(), 1u);

  // 100 bitmaps of 1 MB pass the store's bound: it starts again, while the
  // first cache still holds its oldest bitmap.
  const CachedGlyph& kept = first.get_or_make({0, 0, 0, 1, GlyphKind::Type1, 0}, [] {
    CachedGlyph g;
    g.width = g.height = 1;
    g.coverage = {77};
    return g;
  });
  for (std::uint32_t id = 2; id < 100; ++id)
    second.get_or_make({0, 0, 0, id, GlyphKind::Type1, 0}, [] {
      CachedGlyph g;
      g.width = g.height = 1000;
      g.coverage.assign(1'000'000, 255);
      return g;
    });
  EXPECT_EQ(kept.coverage, std::vector<std::uint8_t>{77});
  EXPECT_LE(second.bytes(), kMaxGlyphCacheBytes);
}

TEST(GlyphCache, MemoryStaysBounded) {
  GlyphCache cache;
  std::uint32_t id = 0;
  // 200 glyphs of 1 MB each: far past the cap, which the cache never passes.
  for (int i = 0; i < 200; ++i)
    cache.get_or_make({0, 0, 0, ++id, GlyphKind::Type1, 0}, [] {
      CachedGlyph g;
      g.width = 1000;
      g.height = 1000;
      g.coverage.assign(1'000'000, 255);
      return g;
    });
  EXPECT_LE(cache.bytes(), kMaxGlyphCacheBytes);
  EXPECT_GT(cache.size(), 0u);
  EXPECT_LT(cache.size(), 200u);
}

TEST(TextModes, RenderModeTable) {
  using R = TextModeRule::Ring;
  struct Case {
    int mode, blit;
    R ring;
  };
  for (const Case& c : {Case{0, 0, R::None}, Case{1, -1, R::EntryColour}, Case{2, 2, R::StrokeColour},
                        Case{3, -1, R::None}, Case{4, 4, R::None}, Case{5, 7, R::EntryColour},
                        Case{6, 6, R::StrokeColour}, Case{7, 7, R::None}, Case{9, -1, R::None},
                        Case{-1, -1, R::None}}) {
    const TextModeRule rule = text_mode_rule(c.mode);
    EXPECT_EQ(rule.blit_mode, c.blit) << c.mode;
    EXPECT_EQ(rule.ring, c.ring) << c.mode;
  }
}

TEST(TextModes, RingRadiusIsClampedAndHollow) {
  EXPECT_EQ(ring_radius(0, Matrix::identity(), 2), 1);
  EXPECT_EQ(ring_radius(1, Matrix::identity(), 2), 1);
  EXPECT_EQ(ring_radius(3, Matrix::identity(), 2), 3);
  EXPECT_EQ(ring_radius(100, Matrix::identity(), 2), 8);

  CachedGlyph solid;
  solid.width = solid.height = 5;
  solid.coverage.assign(25, 255);
  const CachedGlyph ring = outline_ring(solid, 1);
  EXPECT_EQ(ring.width, 7);
  EXPECT_EQ(ring.height, 7);
  EXPECT_EQ(ring.xmin, -1);
  EXPECT_EQ(ring.ymin, -1);
  auto at = [&](int x, int y) { return ring.coverage[static_cast<std::size_t>(y) * 7 + x]; };
  EXPECT_EQ(at(3, 3), 0);    // the covered interior
  EXPECT_EQ(at(1, 3), 255);  // the glyph's own edge
  EXPECT_EQ(at(0, 3), 255);  // one pixel outside
  EXPECT_EQ(at(0, 0), 0);    // the corner is outside the disc
}

// The ring is, at each pixel, the largest glyph value within the disc of
// its radius, less the smallest of the four neighbours inside a covered
// pixel: the direct reading of that rule, for every radius, on a glyph of
// varied values with holes, edges and a one-pixel limb.
TEST(TextModes, RingIsTheDiscMaximumOfTheGlyph) {
  CachedGlyph g;
  g.width = 13, g.height = 9, g.xmin = -2, g.ymin = 3;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      g.coverage.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) % 5 == 0 ? 0 : (x + y) % 3 == 0 ? 255 : x * 19 + y));
  auto at = [&](int x, int y) -> int {
    return x < 0 || y < 0 || x >= g.width || y >= g.height ? 0 : g.coverage[static_cast<std::size_t>(y) * g.width + x];
  };
  for (int r = 1; r <= 8; ++r) {
    SCOPED_TRACE("radius " + std::to_string(r));
    const CachedGlyph ring = outline_ring(g, r);
    ASSERT_EQ(ring.width, g.width + 2 * r);
    ASSERT_EQ(ring.height, g.height + 2 * r);
    EXPECT_EQ(ring.xmin, g.xmin - r);
    EXPECT_EQ(ring.ymin, g.ymin - r);
    for (int ry = 0; ry < ring.height; ++ry)
      for (int rx = 0; rx < ring.width; ++rx) {
        const int gx = rx - r, gy = ry - r;
        int m = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r) m = std::max(m, at(gx + dx, gy + dy));
        if (m > 0 && at(gx, gy) == 255)
          m = std::max(m - std::min({at(gx - 1, gy), at(gx + 1, gy), at(gx, gy - 1), at(gx, gy + 1)}), 0);
        ASSERT_EQ(ring.coverage[static_cast<std::size_t>(ry) * ring.width + rx], m) << rx << "," << ry;
      }
  }
}

TEST(TextModes, FallbackBoxRowsFollowTheCharacterShape) {
  EXPECT_EQ(fallback_box_rows(U'H'), (std::array<double, 2>{0.05, 0.95}));
  EXPECT_EQ(fallback_box_rows(U'7'), (std::array<double, 2>{0.05, 0.95}));
  EXPECT_EQ(fallback_box_rows(U'x'), (std::array<double, 2>{0.30, 0.95}));
  EXPECT_EQ(fallback_box_rows(U'\''), (std::array<double, 2>{0.05, 0.25}));
  EXPECT_EQ(fallback_box_rows(U','), (std::array<double, 2>{0.75, 0.95}));
  EXPECT_EQ(fallback_box_rows(U'-'), (std::array<double, 2>{0.45, 0.55}));
  EXPECT_EQ(fallback_box_rows(U'@'), (std::array<double, 2>{0.10, 0.90}));
}

TEST(FallbackFaces, StandardNamesGetTheBundledFaces) {
  EXPECT_EQ(strip_subset_prefix("ABCDEF+Foo"), "Foo");
  for (const char* kept : {"abcdef+X", "ABCDE+X", "ABCDEFG+X", "AB+CDEF+X"}) EXPECT_EQ(strip_subset_prefix(kept), kept);
  EXPECT_EQ(font_cache_key("ABCDEF+Foo-Bold", fonts::FontStyleHint{false, false, true, false}),
            std::string("Foo-Bold\x01" "0010"));
  EXPECT_EQ(font_cache_key("Foo", std::nullopt), "Foo");

  auto sans = FtFace::open_static(bundled_fonts::sans_regular());
  auto serif = FtFace::open_static(bundled_fonts::serif_regular());
  ASSERT_TRUE(sans && serif);
  // Twice-tagged names are stripped twice; the style hints give separate
  // entries but the same standard face.
  for (const char* name : {"Times-Roman", "ABCDEF+GHIJKL+Times-Roman"}) {
    SharedFace face = resolve_fallback_face(name, std::nullopt);
    ASSERT_TRUE(face) << name;
    EXPECT_EQ(face->glyph_count(), serif->glyph_count()) << name;
  }
  SharedFace plain = resolve_fallback_face("Helvetica", std::nullopt);
  SharedFace hinted = resolve_fallback_face("Helvetica", fonts::FontStyleHint{});
  ASSERT_TRUE(plain && hinted);
  EXPECT_EQ(plain->glyph_count(), sans->glyph_count());
  EXPECT_EQ(resolve_fallback_face("Helvetica", std::nullopt), plain);  // cached
}

TEST(FallbackFaces, SymbolicStandardFontsGetFacesWithTheirGlyphs) {
  // ZapfDingbats "4" is the check mark a20 (U+2714); Symbol "a" is alpha.
  SharedFace dingbats = resolve_fallback_face("ZapfDingbats", std::nullopt);
  ASSERT_TRUE(dingbats);
  EXPECT_TRUE(dingbats->glyph_in_char_map(0x2714) != 0 || dingbats->glyph_for_name("a20") != 0);
  SharedFace symbol = resolve_fallback_face("Symbol", std::nullopt);
  ASSERT_TRUE(symbol);
  EXPECT_TRUE(symbol->glyph_in_char_map(0x3B1) != 0 || symbol->glyph_for_name("alpha") != 0);
  auto sans = FtFace::open_static(bundled_fonts::sans_regular());
  EXPECT_EQ(sans->glyph_in_char_map(0x2714), 0u);  // why Liberation will not do
}

}  // namespace
}  // namespace quira::renderer
