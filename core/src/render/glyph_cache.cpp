/*
 * Turns font faces and outlines into coverage bitmaps and keeps them at two levels. A lookup tries
 * the cache's own map, then the shared store behind its mutex, and only then rasterises; a new
 * bitmap goes to the shared store first, and whichever one that store holds is kept locally. Face
 * glyphs are rendered unshifted and then blended sideways, while outlines are moved before they
 * are filled. Either store empties itself completely when an insert would pass the byte bound.
 */
#include "render/glyph_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "content/path.h"
#include "render/draw_font.h"
#include "render/raster.h"

namespace quira::renderer {

std::size_t GlyphCacheKeyHash::operator()(const GlyphCacheKey& k) const {
  std::uint64_t h = static_cast<std::uint64_t>(k.font_id) * 0x9E3779B97F4A7C15ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
  mix(k.ch);
  mix(k.size_tenths);
  mix(k.glyph_id);
  // The phase fills the low byte and the kind sits above it, so the two cannot overlap: kind 2
  // with phase 3 mixes in 0x203.
  mix(static_cast<std::uint64_t>(k.kind) << 8 | k.subpixel);
  return static_cast<std::size_t>(h);
}

std::uint32_t size_tenths(float px) {
  const double v = std::round(static_cast<double>(px) * 10.0);
  // Written as a negation so that NaN also gives 0 and never reaches the cast.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

const std::array<std::uint8_t, 256>& text_gamma_lut() {
  static const std::array<std::uint8_t, 256> lut = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      // The ends stay at 0 and 255 while the middle rises: 128 becomes 153.
      const double v = std::round(255.0 * std::pow(i / 255.0, 0.7407407407407407));
      t[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return t;
  }();
  return lut;
}

CachedGlyph shift_by_phase(CachedGlyph glyph, std::uint8_t subpixel) {
  const float b = static_cast<float>(subpixel & 3) * 0.25f;
  if (b == 0 || glyph.empty()) return glyph;
  const std::int32_t w = glyph.width, h = glyph.height;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w + 1) * h);
  auto put = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
  for (std::int32_t r = 0; r < h; ++r) {
    const std::uint8_t* src = glyph.coverage.data() + static_cast<std::size_t>(r) * w;
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(r) * (w + 1);
    // The end columns have only one source neighbour, so they stand outside the loop. At phase 1 a
    // lone pixel of 200 becomes 150 and 50.
    dst[0] = put(src[0] * (1 - b));
    for (std::int32_t j = 1; j < w; ++j) dst[j] = put(src[j - 1] * b + src[j] * (1 - b));
    dst[w] = put(src[w - 1] * b);
  }
  glyph.coverage = std::move(out);
  glyph.width = w + 1;
  return glyph;
}

CachedGlyph rasterize_outline(const std::vector<fonts::PathSeg>& outline, std::uint8_t subpixel, float units_per_em,
                              float px) {
  CachedGlyph glyph;
  if (outline.empty() || !(units_per_em > 0)) return glyph;
  const double s = static_cast<double>(px) / units_per_em;
  const double o = (subpixel & 3) * 0.25;
  // Device pixels, y down: the page mapping below turns (x, y) into (x, -y).
  Path path;
  // Without a single point these stay infinite, which the finiteness test below turns into the
  // empty glyph.
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  // Control points widen the box too; a Bézier curve stays within the hull of its control points,
  // so the box may be loose but cuts nothing off.
  auto at = [&](float x, float y) {
    const double dx = x * s + o, dy = y * s;
    min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
    min_y = std::min(min_y, -dy), max_y = std::max(max_y, -dy);
    return Point{dx, dy};
  };
  bool open = false;
  for (const fonts::PathSeg& seg : outline) {
    if (const auto* m = seg.move_if()) {
      // A new subpath closes the previous one for filling anyway.
      const Point p = at(m->x, m->y);
      path.move_to(p.x, p.y);
      open = true;
    } else if (const auto* l = seg.line_if()) {
      const Point p = at(l->x, l->y);
      if (!open) path.move_to(p.x, p.y), open = true;
      else path.line_to(p.x, p.y);
    } else if (const auto* c = seg.curve_if()) {
      const Point a = at(c->x1, c->y1), b = at(c->x2, c->y2), e = at(c->x, c->y);
      // A curve with no move before it starts at its own first control point, a line at its end
      // point.
      if (!open) path.move_to(a.x, a.y), open = true;
      path.curve_to(a.x, a.y, b.x, b.y, e.x, e.y);
    } else if (open) {
      path.close();
    }
  }
  if (!std::isfinite(min_x) || !std::isfinite(min_y) || !std::isfinite(max_x) || !std::isfinite(max_y) ||
      !(max_x > min_x) || !(max_y > min_y))
    return glyph;
  const double x0 = std::floor(min_x), y0 = std::floor(min_y);
  // Measured from the floored corner so that the last partial pixel is included: 1.3 to 4.2 gives
  // x0 = 1 and w = 4.
  const double w = std::max(std::ceil(max_x - x0), 1.0), h = std::max(std::ceil(max_y - y0), 1.0);
  // Must come before the casts below: with these limits every box edge fits in 32 bits.
  if (w * h > static_cast<double>(kMaxGlyphBitmapPixels) || std::fabs(x0) > 1e7 || std::fabs(y0) > 1e7) {
    glyph.oversize = true;
    return glyph;
  }
  raster::EdgeList edges;
  edges.add_path(path, Matrix::identity(), raster::PageMapping{1, 0, 0, 0}, 0.1);
  const raster::ClipRect box{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                             static_cast<std::int32_t>(x0 + w), static_cast<std::int32_t>(y0 + h)};
  auto mask = edges.fill(false, box, true);
  if (!mask || mask->empty()) return glyph;
  glyph.width = static_cast<std::int32_t>(mask->w);
  glyph.height = static_cast<std::int32_t>(mask->h);
  glyph.xmin = mask->x0;
  // The mask counts rows downwards and ymin upwards: y0 = -7 with 9 rows gives -2, two pixels
  // below the baseline.
  glyph.ymin = -(mask->y0 + glyph.height);
  glyph.coverage.assign(mask->bytes.data(), mask->bytes.data() + static_cast<std::size_t>(mask->w) * mask->h);
  return glyph;
}

namespace {
// The fixed part makes empty glyphs count as well, so a run of blanks still reaches the bound.
std::size_t cost_of(const CachedGlyph& glyph) {
  return glyph.coverage.size() + sizeof(CachedGlyph) + sizeof(GlyphCacheKey) + 32;
}
}  // namespace

SharedGlyph SharedGlyphs::find(const GlyphCacheKey& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

SharedGlyph SharedGlyphs::put(const GlyphCacheKey& key, SharedGlyph glyph) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first bitmap stored for a key wins and the later one is dropped, so bytes_ counts each
  // entry once.
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  const std::size_t cost = cost_of(*glyph);
  if (bytes_ + cost > kMaxGlyphCacheBytes) {
    // Dropping the entries frees only bitmaps that no glyph cache still holds.
    entries_.clear();
    bytes_ = 0;
  }
  bytes_ += cost;
  return entries_.emplace(key, std::move(glyph)).first->second;
}

// Called only after a miss in entries_, so adding the full cost is right. Clearing happens before
// the insert, so the returned reference is to a live entry, but earlier references may dangle.
const CachedGlyph& GlyphCache::keep(const GlyphCacheKey& key, SharedGlyph glyph) {
  const std::size_t cost = cost_of(*glyph);
  if (bytes_ + cost > kMaxGlyphCacheBytes) {
    entries_.clear();
    bytes_ = 0;
  }
  bytes_ += cost;
  return *entries_.insert_or_assign(key, std::move(glyph)).first->second;
}

const CachedGlyph* GlyphCache::find(const GlyphCacheKey& key) {
  if (auto it = entries_.find(key); it != entries_.end()) return it->second.get();
  // A shared hit is also kept here, so the next lookup of the key takes no lock; it does not count
  // as a rasterisation.
  if (shared_)
    if (SharedGlyph found = shared_->find(key)) return &keep(key, std::move(found));
  return nullptr;
}

const CachedGlyph& GlyphCache::make_and_keep(const GlyphCacheKey& key, const std::function<CachedGlyph()>& make) {
  ++rasterized_;
  // Runs with the shared store unlocked, so two bands may both make the same glyph; put then gives
  // both the same bitmap.
  SharedGlyph made = std::make_shared<const CachedGlyph>(make());
  if (shared_) made = shared_->put(key, std::move(made));
  return keep(key, std::move(made));
}

const CachedGlyph& GlyphCache::get_or_rasterize(const FtFace& face, char32_t ch, bool by_glyph_id,
                                                std::uint32_t glyph_id, std::uint8_t subpixel, float px) {
  // The face is known by address alone, so it must stay alive and in place while its entries are
  // used. Sizes that round to the same tenth share the bitmap of whichever came first.
  const GlyphCacheKey key{reinterpret_cast<std::uintptr_t>(&face), static_cast<std::uint32_t>(ch),
                          size_tenths(px), by_glyph_id ? glyph_id : 0, GlyphKind::FaceBitmap,
                          static_cast<std::uint8_t>(subpixel & 3)};
  return get_or_make(key, [&] {
    const std::uint32_t gid = by_glyph_id ? glyph_id : face.glyph_for_char(ch);
    return shift_by_phase(face.render(gid, px), subpixel);
  });
}

}  // namespace quira::renderer
