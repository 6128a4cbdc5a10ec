// Glyph bitmaps from arbitrary font bytes: the first byte picks the pixel
// size and phase, the rest is tried as an sfnt program for FreeType and as
// bare CFF and Type 1 for our readers; the first glyphs are rasterised,
// shifted, ringed and blitted upright and turned onto a small canvas.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fonts/cff.h"
#include "fonts/type1.h"
#include "render/canvas.h"
#include "render/draw_font.h"
#include "render/glyph_cache.h"
#include "render/text_draw.h"

namespace {

void draw(quira::Rasterizer& canvas, const quira::renderer::CachedGlyph& g, std::uint8_t pick) {
  using namespace quira::renderer;
  if (g.empty()) return;
  blit_glyph_upright(canvas, g, {0, 0, 0, 1}, pick % 8, 3.0, 40.0, 1 + (pick & 3) * 0.5);
  blit_glyph_transformed(canvas, g, {0, 0, 0, 1}, 0, 30.0, 30.0, quira::Matrix{0.7, 0.7, -0.7, 0.7, 0, 0}, 1);
  const CachedGlyph ring = outline_ring(g, 1 + pick % 3);
  blit_glyph_upright(canvas, ring, {1, 0, 0, 1}, 0, 5.0, 50.0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira::renderer;
  if (size < 2) return 0;
  const std::uint8_t pick = data[0];
  const float px = 1.0f + static_cast<float>(pick % 64);
  const auto sub = static_cast<std::uint8_t>(pick >> 6);
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  quira::Rasterizer canvas(64, 64, {1, 1, 1, 1});
  GlyphCache cache;

  auto owned = std::make_shared<const quira::Bytes>(bytes.begin(), bytes.end());
  if (auto face = FtFace::open(owned)) {
    const std::uint32_t n = std::min<std::uint32_t>(face->glyph_count() + 1, 24);
    for (std::uint32_t g = 0; g < n; ++g) draw(canvas, cache.get_or_rasterize(*face, 0, true, g, sub, px), pick);
    draw(canvas, cache.get_or_rasterize(*face, U'A', false, 0, sub, px), pick);
    (void)face->outline(1);
  }
  if (auto cff = quira::fonts::CffFont::parse(bytes)) {
    for (std::size_t g = 0; g < std::min<std::size_t>(cff->num_glyphs(), 24); ++g) {
      std::vector<quira::fonts::PathSeg> segs;
      if (cff->append_outline(static_cast<std::uint16_t>(g), segs, 0, 0, 0))
        draw(canvas, rasterize_outline(segs, sub, static_cast<float>(cff->units_per_em), px), pick);
    }
  }
  if (auto t1 = quira::fonts::Type1Font::parse(bytes)) {
    for (std::size_t g = 0; g < std::min<std::size_t>(t1->num_glyphs(), 24); ++g)
      if (auto segs = t1->outline_at_depth(static_cast<std::uint16_t>(g), 0))
        draw(canvas, rasterize_outline(*segs, sub, static_cast<float>(t1->units_per_em), px), pick);
  }
  return 0;
}
