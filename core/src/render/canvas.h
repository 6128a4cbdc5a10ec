// The page canvas (`Rasterizer`): straight-alpha RGBA pixels with the painting
// state PDF attaches to them (clip, soft mask, blend mode, saved states,
// transparency groups), and `composite`, the one rule every painted pixel
// goes through. Walking display lists is the executor's; it reaches the
// group form of a soft mask through SoftMaskSource::paint.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <deque>
#include <unordered_map>
#include <vector>

#include "content/path.h"
#include "pdf/matrix.h"
#include "pdf/object.h"
#include "pdf/paint.h"
#include "render/raster.h"
#include "render/stroke.h"
#include "render/zeroed_buffer.h"

namespace quira {

class Rasterizer;

namespace raster {
// i / 255.0 for every byte, exactly the quotient: a load instead of a
// division on the compositing path.
inline constexpr std::array<double, 256> kByteUnit = [] {
  std::array<double, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = i / 255.0;
  return t;
}();

// trunc(min(max(v x 255 + 0.5, 0), 255)); NaN gives 0.
inline std::uint8_t unit_to_byte(double v) {
  double s = v * 255 + 0.5;
  if (!(s > 0)) return 0;
  if (s >= 255) return 255;
  return static_cast<std::uint8_t>(s);
}
}  // namespace raster

// Open transparency groups with their own buffers; deeper groups draw
// straight into the twelfth.
inline constexpr std::size_t kMaxGroupLayers = 12;
// Soft masks rendered inside soft masks; deeper ones count as absent.
inline constexpr std::uint32_t kMaxSoftMaskDepth = 12;
// Pixel buffers alive at once in one render (page, group layers, soft-mask
// canvases): four buffers of the largest canvas. A group that would pass it
// draws through like a too-deep one, a soft mask that would is absent.
inline constexpr std::uint64_t kMaxRenderBufferBytes = 2'400'000'000;
// Rendered soft masks kept for reuse (30 full masks of a 150 dpi page);
// the oldest go first beyond this.
inline constexpr std::uint64_t kMaxSoftMaskCacheBytes = 256'000'000;

// What rendering a soft mask needs of its record and of the executor.
struct SoftMaskSource {
  // The shared record itself: the cache key (identity, not equality), kept
  // alive by the cache so its address is never reused.
  std::shared_ptr<const void> identity;
  bool luminosity = false;
  std::array<double, 3> backdrop{0, 0, 0};
  // The first output of the transfer function; empty when there is none.
  std::function<std::optional<double>(double)> transfer;
  // Draws the group form on the mask canvas, one soft-mask level deeper.
  std::function<void(Rasterizer& canvas)> paint;
};

// Rows [first, first + count) of a canvas: the part one band of a page owns.
struct RowBand {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Columns [x0, x1) of one row that drawing touched; x0 >= x1 when none.
struct DrawnSpan {
  std::int32_t x0 = INT32_MAX;
  std::int32_t x1 = INT32_MIN;
};

struct RasterState {
  std::shared_ptr<const raster::Mask> clip;
  std::shared_ptr<const raster::Mask> soft_mask;
  BlendMode blend_mode = BlendMode::Normal;
};

class Rasterizer {
 public:
  // Largest canvas: 600,000,000 bytes of RGBA.
  static constexpr std::uint64_t kMaxPixels = 150'000'000;

  // Throws PdfError::Other for a canvas above kMaxPixels.
  Rasterizer(std::uint32_t width, std::uint32_t height, const Rgba& background);
  // Only the band's rows of a width x height canvas: the page mapping, the
  // limits and every decision stay those of the whole canvas, so each band
  // gets the bytes the whole canvas has in those rows. Pixels outside the
  // band are ignored like pixels outside the canvas.
  Rasterizer(std::uint32_t width, std::uint32_t height, RowBand band, const Rgba& background);
  // A band over transparent black drawn into `zeroed`, borrowed memory of
  // at least the band's bytes, all zero, that an earlier band may have
  // drawn on and cleared: a page drawn band after band then faults in
  // one band's memory, not the page's.
  Rasterizer(std::uint32_t width, std::uint32_t height, RowBand band, std::span<std::uint8_t> zeroed);
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // Device pixels per page unit and the page point at the bottom-left corner.
  double scale = 1;
  double origin_x = 0;
  double origin_y = 0;
  bool anti_alias = true;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The rows this canvas holds: all of them unless it is a band.
  std::uint32_t first_row() const { return row0_; }
  std::uint32_t end_row() const { return row_end_; }
  raster::PageMapping mapping() const { return {scale, origin_x, origin_y, static_cast<double>(height_)}; }
  // The clip mask's rectangle, or the whole canvas without a clip.
  raster::ClipRect clip_rect() const;
  // The buffer being drawn (the innermost open group's, else the page's),
  // rows first_row() to end_row().
  std::span<const std::uint8_t> pixels() const;
  // Per row of the page buffer, the columns drawing touched: the pixels
  // outside them are still transparent black.
  std::span<const DrawnSpan> page_drawn_rows() const { return page_rows_; }
  // Closes any groups left open and hands over the page buffer.
  Bytes take_pixels();
  // For a canvas over transparent black: closes any groups left open and
  // makes the page buffer all zero again, clearing only the columns
  // drawing touched; the canvas is spent.
  void clear_drawn();

  std::optional<raster::Mask> path_mask(const Path& path, FillRule rule, const Matrix& ctm) const;
  std::optional<raster::Mask> stroke_mask(const Path& path, const raster::StrokeStyle& style,
                                          const Matrix& ctm) const;
  void fill_path(const Path& path, const Rgba& colour, FillRule rule, const Matrix& ctm);
  void stroke_path(const Path& path, const Rgba& colour, const raster::StrokeStyle& style, const Matrix& ctm);
  // Page-space shapes with the identity CTM; strokes are solid, butt, miter.
  void fill_rect_pdf(const Rgba& colour, double x1, double y1, double x2, double y2);
  void stroke_rect_pdf(const Rgba& colour, double x1, double y1, double x2, double y2, double width);
  void draw_line_pdf(const Rgba& colour, double x1, double y1, double x2, double y2, double width);
  // Composites `colour` at every non-zero coverage byte of the mask.
  void paint_mask(const raster::Mask& mask, const Rgba& colour);

  // One pixel: clip, soft mask, blend mode, knockout and groups apply.
  inline void composite(std::int32_t x, std::int32_t y, const Rgba& colour, std::uint8_t coverage);
  // composite of n pixels of row y from column x, pixel i under coverage[i].
  void composite_row(std::int32_t y, std::int32_t x, const std::uint8_t* coverage, std::uint32_t n,
                     const Rgba& colour);
  // Image rows (defined in render/image_draw.cpp): n opaque pixels from
  // (x, y) rightwards, pixel i the RGB bytes at rgb + 3i under coverage[i]
  // (one byte past the last pixel must be readable). Stored directly where
  // composite would store them as they are; composited one by one elsewhere.
  void composite_rgb_row(std::int32_t y, std::int32_t x, std::uint32_t n, const std::uint8_t* coverage,
                         const std::uint8_t* rgb);
  // Where pixels x .. x + n - 1 of row y take opaque colours as they are
  // (Normal compositing, no soft mask, the clip open on all of them): their
  // RGBA bytes, marked drawn, for the caller to store; null elsewhere.
  std::uint8_t* opaque_image_span(std::int32_t y, std::int32_t x, std::uint32_t n);

  // A missing mask is the empty mask: it hides everything.
  void intersect_clip(std::optional<raster::Mask> mask);
  // The clip narrowed to a filled path or a stroke, as intersect_clip of
  // path_mask or stroke_mask would narrow it, without building their masks;
  // a clip no saved state shares is rewritten in place.
  void clip_path(const Path& path, FillRule rule, const Matrix& ctm);
  void clip_stroke(const Path& path, const raster::StrokeStyle& style, const Matrix& ctm);
  const std::shared_ptr<const raster::Mask>& clip() const { return clip_; }
  const std::shared_ptr<const raster::Mask>& soft_mask() const { return soft_mask_; }
  BlendMode blend_mode() const { return blend_mode_; }

  // Text in clipping render modes: start collecting (no-op when already
  // collecting), add glyph coverage (the larger value wins), then narrow
  // the clip to what was collected (to nothing when nothing was).
  void begin_text_clip();
  bool has_text_clip() const { return text_clip_active_; }
  inline void add_text_clip(std::int32_t x, std::int32_t y, std::uint8_t value);
  void end_text_clip();

  void save_state();
  // With an empty save stack: no clip, no soft mask, Normal.
  void restore_state();
  void set_state(const RasterState& state);
  std::size_t saved_state_count() const { return saved_states_.size(); }

  void set_soft_mask(const SoftMaskSource* source, BlendMode mode, std::uint32_t soft_mask_depth);
  std::shared_ptr<const raster::Mask> soft_mask_for(const SoftMaskSource& source, std::uint32_t soft_mask_depth);
  // Soft masks rendered so far (cache misses).
  std::size_t soft_masks_rendered() const { return soft_masks_rendered_; }

  void begin_group(double opacity, const SoftMaskSource* soft_mask, BlendMode mode, bool isolated, bool knockout,
                   std::uint32_t soft_mask_depth);
  void end_group();
  void close_all_groups();
  std::size_t open_group_count() const { return layers_.size(); }

 private:
  struct Budget {
    std::uint64_t used = 0;
  };
  struct Rect {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // empty when x0 >= x1
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    void add(std::int32_t x, std::int32_t y) {
      if (empty()) {
        *this = {x, y, x + 1, y + 1};
        return;
      }
      if (x < x0) x0 = x;
      if (x >= x1) x1 = x + 1;
      if (y < y0) y0 = y;
      if (y >= y1) y1 = y + 1;
    }
    void add_row(std::int32_t y, std::int32_t xa, std::int32_t xb);
  };
  // What drawing touched on a buffer: its bounding rectangle and, for the
  // page buffer only, each row's columns (`rows` indexed from `first_row`).
  struct Drawn {
    Rect box;
    DrawnSpan* rows = nullptr;
    std::int32_t first_row = 0;
    void add(std::int32_t x, std::int32_t y) {
      box.add(x, y);
      if (!rows) return;
      DrawnSpan& r = rows[y - first_row];
      r.x0 = std::min(r.x0, x);
      r.x1 = std::max(r.x1, x + 1);
    }
    void add_row(std::int32_t y, std::int32_t xa, std::int32_t xb) {
      if (xa >= xb) return;
      box.add_row(y, xa, xb);
      if (!rows) return;
      DrawnSpan& r = rows[y - first_row];
      r.x0 = std::min(r.x0, xa);
      r.x1 = std::max(r.x1, xb);
    }
  };
  struct Layer {
    bool pass_through = false;
    raster::ZeroedBytes buffer;      // the group's own pixels
    std::uint8_t* parent = nullptr;  // the enclosing buffer
    Drawn parent_drawn;
    RasterState saved;
    double opacity = 1;
    std::shared_ptr<const raster::Mask> group_soft_mask;
    bool knockout = false;
    bool isolated = true;
    BlendMode group_blend_mode = BlendMode::Normal;
  };
  // A colour made ready for compositing: components clamped, bytes made.
  struct Source {
    double r, g, b, a;
    std::uint8_t br, bg, bb;
  };
  struct CachedMask {
    std::shared_ptr<const void> identity;
    std::shared_ptr<const raster::Mask> mask;
    std::uint64_t bytes;
  };

  Rasterizer(std::uint32_t width, std::uint32_t height, RowBand band, const Rgba& background,
             std::shared_ptr<Budget> budget, std::span<std::uint8_t> zeroed = {});

  bool holds_row(std::int64_t y) const { return y >= row0_ && y < row_end_; }
  // Byte offset of pixel (x, y) in a buffer of the held rows.
  std::size_t offset(std::int64_t x, std::int64_t y) const {
    return (static_cast<std::size_t>(y - row0_) * width_ + static_cast<std::size_t>(x)) * 4;
  }
  // Bytes of one buffer of the held rows, and of one of the whole canvas:
  // the budget counts the latter, so that bands decide as the whole does.
  std::size_t buffer_bytes() const;
  std::size_t whole_bytes() const;

  static Source make_source(const Rgba& c);
  // The edges of a filled path or of a stroke outline, their work limit
  // counted over the whole canvas however few rows this one holds.
  raster::EdgeList path_edges(const Path& path, const Matrix& ctm) const;
  std::optional<raster::EdgeList> stroke_edges(const Path& path, const raster::StrokeStyle& style,
                                               const Matrix& ctm) const;
  void count_over_canvas(raster::EdgeList& edges) const;
  // Composites `s` at n coverage bytes of device row y from column x, where
  // clip and soft mask let it through.
  void paint_row(std::int32_t y, std::int32_t x, const std::uint8_t* coverage, std::uint32_t n, const Source& s);
  void paint_edges(const raster::EdgeList& edges, bool even_odd, const Rgba& colour);
  void clip_edges(const raster::EdgeList& edges, bool even_odd);
  void set_clip(raster::Mask mask);
  void update_fast_path();
  // Knockout groups and blend modes: everything past Normal compositing.
  void composite_slow(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s, double c);
  void composite_knockout(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s, double c);
  void composite_in_backdrop(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s, double c,
                             double o);
  // The colour and alpha a non-isolated group sees below it at (x, y).
  std::array<double, 4> group_backdrop(std::int32_t x, std::int32_t y) const;
  void composite_covered(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s, std::uint8_t k,
                         std::uint8_t cv, std::uint8_t sv);
  const std::uint8_t* page_data() const { return page_px_; }
  bool take_buffer(raster::ZeroedBytes& out);
  void release_pool();
  void return_buffer(raster::ZeroedBytes&& buffer, const Rect& dirty);
  std::shared_ptr<const raster::Mask> render_soft_mask(const SoftMaskSource& source);
  void cache_soft_mask(const SoftMaskSource& source, std::shared_ptr<const raster::Mask> mask);

  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t row0_ = 0;
  std::uint32_t row_end_ = 0;
  std::shared_ptr<Budget> budget_;
  std::uint64_t charged_ = 0;  // this canvas's share of the budget
  Bytes page_;                  // the page buffer for a drawn background
  raster::ZeroedBytes clear_page_;  // or, for a transparent black one, this
  std::uint8_t* page_px_ = nullptr;  // whichever holds the page, or borrowed memory
  std::uint8_t* px_;            // the buffer being drawn
  std::vector<DrawnSpan> page_rows_;  // the page buffer's drawn columns
  Drawn drawn_;       // what has been drawn on px_
  std::shared_ptr<const raster::Mask> clip_;
  // The clip as made here, writable while clip_ is its only other owner.
  std::shared_ptr<raster::Mask> own_clip_;
  std::shared_ptr<const raster::Mask> soft_mask_;
  BlendMode blend_mode_ = BlendMode::Normal;
  bool fast_normal_ = true;   // Normal mode and not inside a knockout group
  bool in_knockout_ = false;  // the innermost layer is a knockout group
  bool non_isolated_ = false; // the innermost real group is non-isolated
  std::vector<RasterState> saved_states_;
  std::vector<Layer> layers_;
  std::vector<raster::ZeroedBytes> pool_;  // all-zero group buffers
  std::unordered_map<const void*, CachedMask> soft_mask_cache_;
  std::deque<const void*> soft_mask_order_;
  std::uint64_t soft_mask_cache_bytes_ = 0;
  std::size_t soft_masks_rendered_ = 0;
  raster::ZeroedBytes text_clip_;
  bool text_clip_active_ = false;
  Rect text_clip_dirty_;
};

inline void Rasterizer::composite(std::int32_t x, std::int32_t y, const Rgba& colour, std::uint8_t coverage) {
  if (x < 0 || static_cast<std::uint32_t>(x) >= width_ || !holds_row(y)) return;
  if (coverage == 0) return;
  std::uint8_t cv = 255, sv = 255;
  if (clip_) {
    cv = clip_->at(x, y);
    if (cv == 0) return;
  }
  if (soft_mask_) {
    sv = soft_mask_->at(x, y);
    if (sv == 0) return;
  }
  drawn_.add(x, y);
  std::uint8_t* px = px_ + offset(x, y);
  composite_covered(px, x, y, make_source(colour), coverage, cv, sv);
}

inline Rasterizer::Source Rasterizer::make_source(const Rgba& c) {
  auto to_byte = [](double v) { return static_cast<std::uint8_t>(v * 255 + 0.5); };
  Source s{clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a), 0, 0, 0};
  s.br = to_byte(s.r);
  s.bg = to_byte(s.g);
  s.bb = to_byte(s.b);
  return s;
}

inline void Rasterizer::composite_covered(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s,
                                          std::uint8_t k, std::uint8_t cv, std::uint8_t sv) {
  // The opaque shortcut: full coverage everywhere, Normal, opaque colour.
  if (fast_normal_ && (k & cv & sv) == 255 && s.a >= 0.999) {
    px[0] = s.br;
    px[1] = s.bg;
    px[2] = s.bb;
    px[3] = 255;
    return;
  }
  double c = raster::kByteUnit[k];
  if (clip_) c = c * cv / 255;
  if (soft_mask_) c = c * sv / 255;
  if (!fast_normal_) {
    composite_slow(px, x, y, s, c);
    return;
  }
  const double o = c * s.a;
  if (o <= 0.0005) return;
  if (o >= 0.999) {
    px[0] = s.br;
    px[1] = s.bg;
    px[2] = s.bb;
    px[3] = 255;
    return;
  }
  const double ab = raster::kByteUnit[px[3]];
  const double ar = o + (1 - o) * ab;
  if (ar <= 0) return;
  const double kb = (1 - o) * ab;
  px[0] = raster::unit_to_byte((o * s.r + kb * raster::kByteUnit[px[0]]) / ar);
  px[1] = raster::unit_to_byte((o * s.g + kb * raster::kByteUnit[px[1]]) / ar);
  px[2] = raster::unit_to_byte((o * s.b + kb * raster::kByteUnit[px[2]]) / ar);
  px[3] = raster::unit_to_byte(ar);
}

inline void Rasterizer::add_text_clip(std::int32_t x, std::int32_t y, std::uint8_t value) {
  if (!text_clip_active_ || x < 0 || static_cast<std::uint32_t>(x) >= width_ || !holds_row(y) || value == 0)
    return;
  std::uint8_t& slot = text_clip_[offset(x, y) / 4];
  if (value > slot) slot = value;
  text_clip_dirty_.add(x, y);
}

}  // namespace quira
