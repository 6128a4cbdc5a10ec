// Glyph coverage bitmaps for text drawing: the per-render cache keyed by face,
// glyph, size in tenths of a pixel and quarter-pixel phase, the phase shift,
// the outline route for our own CFF and Type 1 outlines, and the gamma table
// the blits apply. Faces are draw_font's; placing bitmaps is text_draw's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fonts/path_seg.h"

namespace quira::renderer {

class FtFace;

// Glyph em sizes above this many device pixels are not rasterised into a
// bitmap (a 1,000-point title at 150 dpi needs 2,000): the glyph is filled as
// a path on the canvas instead, which costs no bitmap memory.
inline constexpr float kMaxGlyphBitmapEm = 1024;
// Largest bitmap of one glyph (4 MB); an outline whose box passes it, such
// as a hostile glyph far outside its em, is filled as a path instead.
inline constexpr std::uint64_t kMaxGlyphBitmapPixels = 4'000'000;
// Bitmap bytes one cache keeps (64 MB); past it the cache starts again
// empty, so a page of many fonts and sizes cannot exhaust memory.
inline constexpr std::size_t kMaxGlyphCacheBytes = std::size_t{64} << 20;

// MissingBox: the frame drawn for a character no face has (font_id 0).
enum class GlyphKind : std::uint8_t { FaceBitmap = 0, FaceOutline = 1, Cff = 2, Type1 = 3, MissingBox = 4 };

struct GlyphCacheKey {
  std::uintptr_t font_id = 0;  // the face or program object's address
  std::uint32_t ch = 0;        // 0 when asked by glyph id
  std::uint32_t size_tenths = 0;
  std::uint32_t glyph_id = 0;  // 0 when asked by character
  GlyphKind kind = GlyphKind::FaceBitmap;
  std::uint8_t subpixel = 0;  // the glyph is shifted right by subpixel / 4 pixel
  friend bool operator==(const GlyphCacheKey&, const GlyphCacheKey&) = default;
};

struct GlyphCacheKeyHash {
  std::size_t operator()(const GlyphCacheKey& k) const;
};

// One coverage bitmap; xmin is the left edge from the pen, ymin the bottom
// edge above the baseline (y up), coverage rows top to bottom.
struct CachedGlyph {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t xmin = 0;
  std::int32_t ymin = 0;
  std::vector<std::uint8_t> coverage;
  // The bitmap would pass kMaxGlyphBitmapPixels: draw the outline instead.
  bool oversize = false;

  bool empty() const { return width <= 0 || height <= 0; }
};

// Pixel size x 10, halves away from zero; negative gives 0, past the range
// the largest value.
std::uint32_t size_tenths(float px);

// round(255 x (i / 255)^(1 / 1.35)): partial coverage brightened.
const std::array<std::uint8_t, 256>& text_gamma_lut();

// The bitmap moved right by subpixel / 4 pixel: one column wider, each
// pixel's coverage shared with its right neighbour. Phase 0 changes nothing.
CachedGlyph shift_by_phase(CachedGlyph glyph, std::uint8_t subpixel);

// A CFF or Type 1 outline in program units (y up) at `px` pixels per em,
// shifted by the phase; the empty glyph for an empty outline, degenerate
// bounds or units_per_em <= 0.
CachedGlyph rasterize_outline(const std::vector<fonts::PathSeg>& outline, std::uint8_t subpixel, float units_per_em,
                              float px);

using SharedGlyph = std::shared_ptr<const CachedGlyph>;

// Bitmaps the glyph caches of one render's bands make, handed between them
// so each glyph is rasterised once per render; a bitmap stays alive in
// every cache holding it. Bounded like one cache (past the bound it starts
// again empty).
class SharedGlyphs {
 public:
  SharedGlyph find(const GlyphCacheKey& key) const;
  // The bitmap kept for the key: `glyph`, or the one another band put first.
  SharedGlyph put(const GlyphCacheKey& key, SharedGlyph glyph);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<GlyphCacheKey, SharedGlyph, GlyphCacheKeyHash> entries_;
  std::size_t bytes_ = 0;
};

class GlyphCache {
 public:
  GlyphCache() = default;
  // Misses are looked up in `shared` (which must outlive the cache) before
  // anything is rasterised, and what is rasterised goes there too.
  explicit GlyphCache(SharedGlyphs* shared) : shared_(shared) {}

  // Kind 0: the face's own rasteriser at `px` pixels per em, by glyph id or
  // by the face's glyph for `ch`. The reference holds until the next insert.
  const CachedGlyph& get_or_rasterize(const FtFace& face, char32_t ch, bool by_glyph_id, std::uint32_t glyph_id,
                                      std::uint8_t subpixel, float px);
  // Kinds 1 to 3: the caller's key; `make` runs on a miss. A hit wraps
  // nothing in a std::function: every band looks up every glyph.
  template <class Make>
  const CachedGlyph& get_or_make(const GlyphCacheKey& key, Make&& make) {
    if (const CachedGlyph* hit = find(key)) return *hit;
    return make_and_keep(key, std::forward<Make>(make));
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Rasterisations so far (misses), for tests and measurements.
  std::size_t rasterized() const { return rasterized_; }

 private:
  const CachedGlyph& keep(const GlyphCacheKey& key, SharedGlyph glyph);
  // The bitmap kept here or in the shared store; null when neither has it.
  const CachedGlyph* find(const GlyphCacheKey& key);
  // A miss: the bitmap made by `make` (and counted), kept.
  const CachedGlyph& make_and_keep(const GlyphCacheKey& key, const std::function<CachedGlyph()>& make);
  SharedGlyphs* shared_ = nullptr;
  std::unordered_map<GlyphCacheKey, SharedGlyph, GlyphCacheKeyHash> entries_;
  std::size_t bytes_ = 0;
  std::size_t rasterized_ = 0;
};

}  // namespace quira::renderer
