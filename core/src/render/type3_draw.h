// Drawing Text entries in Type 3 fonts: each glyph's display list under the
// glyph matrix (font matrix, font size and horizontal scaling, pen position,
// text matrix, CTM). Uncoloured (d1) glyphs become coverage bitmaps painted
// in the text colour, kept per execution by glyph, device size and
// quarter-pixel phase; coloured (d0) glyphs paint their own colours
// straight onto the canvas. The glyph lists come from content/type3.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "content/draw_command.h"
#include "content/type3.h"
#include "render/canvas.h"
#include "render/executor.h"

namespace quira::renderer {

// Bitmaps one cache keeps: a page of one Type 3 font uses a few hundred
// (glyphs x sizes x phases); past it new bitmaps are drawn, not kept.
inline constexpr std::size_t kMaxType3CachedBitmaps = 8192;
// Coverage bytes one cache keeps (about twenty thousand 60-pixel glyphs).
inline constexpr std::uint64_t kMaxType3CacheBytes = 64ull << 20;
// Device pixels of one glyph bitmap (2000 x 2000), and never more than the
// canvas has: a larger glyph is drawn from its display list at every use
// instead of through a bitmap.
inline constexpr std::uint64_t kMaxType3BitmapPixels = 4'000'000;

// One coverage bitmap at its offset from the glyph origin's snapped pixel.
struct Type3Bitmap {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> coverage;  // rows top to bottom
};

class Type3BitmapCache {
 public:
  struct Key {
    const Type3Glyph* glyph = nullptr;  // the glyph lists outlive the execution
    float a = 0, b = 0, c = 0, d = 0;   // glyph space to device pixels
    std::uint8_t phase_x = 0;           // quarter pixels, 0 to 3
    std::uint8_t phase_y = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // Null on a miss.
  std::shared_ptr<const Type3Bitmap> find(const Key& key);
  // False when the cache is full; the bitmap is then not kept.
  bool insert(const Key& key, std::shared_ptr<const Type3Bitmap> bitmap);

  std::size_t hits() const { return hits_; }
  std::size_t misses() const { return misses_; }
  std::size_t size() const { return entries_.size(); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, std::shared_ptr<const Type3Bitmap>, KeyHash> entries_;
  std::uint64_t bytes_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

// Draws the glyphs of a Type 3 Text entry (render mode 3 draws nothing,
// 7 only adds to a text clip being collected). Never fails.
void draw_type3_text(Rasterizer& canvas, const DrawCommand::Text& text, const RenderContext& context,
                     Type3BitmapCache& cache);

}  // namespace quira::renderer
