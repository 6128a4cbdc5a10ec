/*
 * Paints paths, rectangles, lines and coverage masks onto an RGBA pixel buffer, one band of rows
 * of a larger canvas, under a clip, a soft mask and a blend mode. Shapes become edge lists, are
 * scanned into coverage rows and meet in paint_row, which narrows each run, records it as drawn
 * and blends its pixels. A group redirects px_ and drawn_ to a zeroed buffer until end_group
 * composites the drawn rectangle onto the parent, so begins and ends must nest. Soft masks are
 * rendered on a second canvas sharing the same memory budget, then cached. Code that changes
 * layers_ or blend_mode_ must call update_fast_path afterwards.
 */
#include "render/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "pdf/error.h"
#include "render/blend.h"

namespace quira {

namespace {

using blend_rgb::Rgb;

std::uint8_t to_byte(double v) { return raster::unit_to_byte(v); }

using raster::kByteUnit;

Rgb read_rgb(const std::uint8_t* p) { return {kByteUnit[p[0]], kByteUnit[p[1]], kByteUnit[p[2]]}; }

void write_rgba(std::uint8_t* p, const Rgb& c, double alpha) {
  p[0] = to_byte(c.r);
  p[1] = to_byte(c.g);
  p[2] = to_byte(c.b);
  p[3] = to_byte(alpha);
}

// Weighted sum of two colours over a common divisor. With alpha weights and the resulting alpha as
// divisor it yields a straight, not premultiplied, colour; callers must rule out a zero divisor
// first.
Rgb mix(const Rgb& a, double ka, const Rgb& b, double kb, double div) {
  return {(ka * a.r + kb * b.r) / div, (ka * a.g + kb * b.g) / div, (ka * a.b + kb * b.b) / div};
}

std::array<std::uint8_t, 4> background_bytes(const Rgba& c) {
  // The comparisons are arranged so that NaN fails both and becomes 0, while values above 1 become
  // 255 before the conversion.
  auto component = [](double v) -> std::uint8_t { return v > 1 ? 255 : to_byte(v > 0 ? v : 0.0); };
  return {component(c.r), component(c.g), component(c.b), component(c.a)};
}

// Widened before multiplying: 40000 x 30000 x 4 is 4.8 billion, which 32-bit arithmetic would
// wrap.
std::size_t pixel_bytes(std::uint32_t w, std::uint32_t h) { return static_cast<std::size_t>(w) * h * 4; }

}  // namespace

void Rasterizer::Rect::add_row(std::int32_t y, std::int32_t xa, std::int32_t xb) {
  // Spans are half-open, so xa == xb covers no pixel and must not grow the rectangle.
  if (xa >= xb) return;
  // An empty rectangle is replaced rather than extended, since min and max against its coordinates
  // would pull in an area that was not drawn.
  if (empty()) {
    *this = {xa, y, xb, y + 1};
    return;
  }
  x0 = std::min(x0, xa);
  x1 = std::max(x1, xb);
  y0 = std::min(y0, y);
  y1 = std::max(y1, y + 1);
}

Rasterizer::Rasterizer(std::uint32_t width, std::uint32_t height, const Rgba& background)
    : Rasterizer(width, height, RowBand{0, height}, background, std::make_shared<Budget>()) {}

Rasterizer::Rasterizer(std::uint32_t width, std::uint32_t height, RowBand band, const Rgba& background)
    : Rasterizer(width, height, band, background, std::make_shared<Budget>()) {}

// The caller keeps ownership of the storage. It must hold zeros and outlive the drawing, because
// it is used as it stands, without being cleared.
Rasterizer::Rasterizer(std::uint32_t width, std::uint32_t height, RowBand band, std::span<std::uint8_t> zeroed)
    : Rasterizer(width, height, band, Rgba{0, 0, 0, 0}, std::make_shared<Budget>(), std::move(zeroed)) {}

Rasterizer::Rasterizer(std::uint32_t width, std::uint32_t height, RowBand band, const Rgba& background,
                       std::shared_ptr<Budget> budget, std::span<std::uint8_t> zeroed)
    : width_(width), height_(height), budget_(std::move(budget)) {
  // Checked in 64 bits and before any allocation, so an oversized canvas throws instead of
  // wrapping to a small product.
  if (std::uint64_t{width} * height > kMaxPixels)
    throw PdfError::other("Canvas of " + std::to_string(width) + "x" + std::to_string(height) +
                          " px exceeds the " + std::to_string(kMaxPixels) + " pixel limit");
  // The band is clamped to the canvas: with height 100, a band starting at 90 with 20 rows keeps
  // rows 90 to 99, and one starting beyond 100 is empty.
  row0_ = std::min(band.first, height);
  row_end_ = row0_ + std::min(band.count, height - row0_);
  const auto bg = background_bytes(background);
  const std::size_t n = buffer_bytes();
  // A transparent canvas (soft masks, groups of annotations) costs memory
  // only where something is drawn.
  if (bg == std::array<std::uint8_t, 4>{0, 0, 0, 0}) {
    // Storage that is too small is ignored in favour of an own zeroed buffer.
    if (zeroed.size() >= n) {
      px_ = zeroed.data();
    } else {
      clear_page_ = raster::ZeroedBytes(n);
      px_ = clear_page_.data();
    }
  } else {
    // A soft mask's black backdrop has bytes that differ within the pixel.
    page_ = bg[0] == bg[1] && bg[1] == bg[2] && bg[2] == bg[3] ? raster::filled_bytes(n, bg[0])
                                                                 : raster::filled_pixels(n, bg);
    px_ = page_.data();
  }
  // page_px_ keeps pointing at the page while px_ moves to group buffers and back.
  page_px_ = px_;
  page_rows_.assign(row_end_ - row0_, DrawnSpan{});
  drawn_.rows = page_rows_.data();
  drawn_.first_row = static_cast<std::int32_t>(row0_);
  // The charge is for the whole canvas even when just a band is held, so the point at which the
  // budget runs out does not shift with the band's height. The amount is kept in charged_ because
  // take_pixels resets the sizes before the destructor gives it back.
  charged_ = whole_bytes();
  budget_->used += charged_;
}

std::size_t Rasterizer::buffer_bytes() const { return pixel_bytes(width_, row_end_ - row0_); }
std::size_t Rasterizer::whole_bytes() const { return pixel_bytes(width_, height_); }

Rasterizer::~Rasterizer() { budget_->used -= charged_; }

raster::ClipRect Rasterizer::clip_rect() const {
  if (!clip_)
    return {0, static_cast<std::int32_t>(row0_), static_cast<std::int32_t>(width_), static_cast<std::int32_t>(row_end_)};
  // Origin plus size is summed in 64 bits and clamped, as a clip near the edge of the int32 range
  // could otherwise overflow.
  auto sat = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {clip_->x0, clip_->y0, sat(std::int64_t{clip_->x0} + clip_->w), sat(std::int64_t{clip_->y0} + clip_->h)};
}

// Inside a group this is the group's buffer, not the page; it is empty once the pixels have been
// taken.
std::span<const std::uint8_t> Rasterizer::pixels() const {
  return {px_, px_ ? buffer_bytes() : 0};
}

Bytes Rasterizer::take_pixels() {
  // Open groups hold drawing the page has not received yet, so they are composited before the page
  // is handed out.
  close_all_groups();
  // An own filled page is moved out. A transparent page, whether in own or caller-supplied
  // storage, has to be copied.
  Bytes out = page_.empty() ? Bytes(page_px_, page_px_ + (page_px_ ? buffer_bytes() : 0)) : std::move(page_);
  page_ = Bytes();
  clear_page_ = raster::ZeroedBytes();
  px_ = page_px_ = nullptr;
  width_ = height_ = row0_ = row_end_ = 0;  // the canvas is spent; later drawing does nothing
  page_rows_.clear();
  drawn_ = {};
  return out;
}

// Zeroes just the spans recorded as drawn, which leaves caller-supplied zeroed storage all zero
// again without touching the rest. This holds as long as every write to the page is recorded in
// drawn_ first. The canvas is spent afterwards.
void Rasterizer::clear_drawn() {
  close_all_groups();
  for (std::uint32_t y = row0_; y < row_end_; ++y) {
    const DrawnSpan& span = page_rows_[y - row0_];
    if (span.x0 < span.x1)
      std::memset(page_px_ + offset(span.x0, y), 0, static_cast<std::size_t>(span.x1 - span.x0) * 4);
  }
  page_px_ = nullptr;  // take_pixels then copies nothing
  (void)take_pixels();
}

// Derives the flags that choose the compositing route. Pass-through layers have no buffer, so the
// nearest real layer decides whether a backdrop lies beneath. A soft mask does not clear
// fast_normal_; paint_row tests for one itself.
void Rasterizer::update_fast_path() {
  in_knockout_ = !layers_.empty() && layers_.back().knockout;
  non_isolated_ = false;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (it->pass_through) continue;
    non_isolated_ = !it->isolated;
    break;
  }
  fast_normal_ = blend_mode_ == BlendMode::Normal && !in_knockout_;
}

// ---------------------------------------------------------------- painting

raster::EdgeList Rasterizer::path_edges(const Path& path, const Matrix& ctm) const {
  // The square root of the determinant is the average scale of the matrix, so e is pixels per path
  // unit and 0.2 / e is a fifth of a pixel in path units. With a determinant of 4 and a scale of
  // 1.5, e is 3 and the tolerance about 0.067. A collapsed matrix gives e near 0, where the
  // division would explode, so plain 0.2 is used.
  const double e = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c)) * scale;
  const double tolerance = e > 1e-9 ? 0.2 / e : 0.2;
  raster::EdgeList edges;
  edges.add_path(path, ctm, mapping(), tolerance);
  count_over_canvas(edges);
  return edges;
}

std::optional<raster::EdgeList> Rasterizer::stroke_edges(const Path& path, const raster::StrokeStyle& style,
                                                         const Matrix& ctm) const {
  // The limits are those of the full canvas, not of the band, so a stroke is built from the same
  // bounds whichever band is being drawn.
  const raster::ClipRect canvas{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(width_, INT32_MAX)),
                                static_cast<std::int32_t>(std::min<std::uint32_t>(height_, INT32_MAX))};
  auto edges = raster::stroke_edges(path, style, ctm, mapping(), canvas);
  if (edges) count_over_canvas(*edges);
  return edges;
}

// Sets the work range to the full canvas height, again independent of the band held here.
void Rasterizer::count_over_canvas(raster::EdgeList& edges) const {
  edges.work_top = 0;
  edges.work_bottom = static_cast<std::int32_t>(std::min<std::uint32_t>(height_, INT32_MAX));
}

std::optional<raster::Mask> Rasterizer::path_mask(const Path& path, FillRule rule, const Matrix& ctm) const {
  return path_edges(path, ctm).fill(rule == FillRule::EvenOdd, clip_rect(), anti_alias);
}

std::optional<raster::Mask> Rasterizer::stroke_mask(const Path& path, const raster::StrokeStyle& style,
                                                    const Matrix& ctm) const {
  const auto edges = stroke_edges(path, style, ctm);
  if (!edges) return std::nullopt;
  return edges->fill(false, clip_rect(), anti_alias);
}

// Painting goes row by row from the scan to the pixels: no mask of the
// shape's whole rectangle is built for a shape that is only painted.
void Rasterizer::paint_edges(const raster::EdgeList& edges, bool even_odd, const Rgba& colour) {
  // The source is prepared once per shape and shared by its rows. A null px_ means the canvas is
  // spent or has no pixels.
  const Source s = make_source(colour);
  if (s.a <= 0.0005 || !px_ || edges.edges.empty()) return;  // no pixel could pass o > 0.0005
  edges.fill_rows(even_odd, clip_rect(), anti_alias,
                  [&](std::int32_t y, std::int32_t x, const std::uint8_t* coverage, std::uint32_t n) {
                    paint_row(y, x, coverage, n, s);
                  });
}

void Rasterizer::fill_path(const Path& path, const Rgba& colour, FillRule rule, const Matrix& ctm) {
  paint_edges(path_edges(path, ctm), rule == FillRule::EvenOdd, colour);
}

void Rasterizer::stroke_path(const Path& path, const Rgba& colour, const raster::StrokeStyle& style,
                             const Matrix& ctm) {
  if (const auto edges = stroke_edges(path, style, ctm)) paint_edges(*edges, false, colour);
}

namespace {
Path page_rect(double x1, double y1, double x2, double y2) {
  // Corners may come in any order: (5, 7) and (2, 3) give a rectangle at (2, 3), 3 wide and 4
  // high.
  Path p;
  p.rect(std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1));
  return p;
}
raster::StrokeStyle plain_style(double width) {
  raster::StrokeStyle s;
  s.line_width = width;
  return s;
}
}  // namespace

void Rasterizer::fill_rect_pdf(const Rgba& colour, double x1, double y1, double x2, double y2) {
  fill_path(page_rect(x1, y1, x2, y2), colour, FillRule::NonZero, Matrix::identity());
}

void Rasterizer::stroke_rect_pdf(const Rgba& colour, double x1, double y1, double x2, double y2, double width) {
  stroke_path(page_rect(x1, y1, x2, y2), colour, plain_style(width), Matrix::identity());
}

void Rasterizer::draw_line_pdf(const Rgba& colour, double x1, double y1, double x2, double y2, double width) {
  Path p;
  p.move_to(x1, y1);
  p.line_to(x2, y2);
  stroke_path(p, colour, plain_style(width), Matrix::identity());
}

void Rasterizer::paint_mask(const raster::Mask& mask, const Rgba& colour) {
  const Source s = make_source(colour);
  if (s.a <= 0.0005 || mask.empty() || !px_) return;  // no pixel could pass o > 0.0005
  for (std::uint32_t r = 0; r < mask.h; ++r) {
    const raster::RowRun run = mask.row_run(r);
    if (run.end <= run.begin) continue;
    const std::int64_t y = std::int64_t{mask.y0} + r;
    // Tested while y is still 64 bits wide, so rows outside the band are gone before the narrowing
    // cast below.
    if (!holds_row(y)) continue;
    paint_row(static_cast<std::int32_t>(y), static_cast<std::int32_t>(std::int64_t{mask.x0} + run.begin),
              mask.row(r) + run.begin, run.end - run.begin, s);
  }
}

void Rasterizer::composite_row(std::int32_t y, std::int32_t x, const std::uint8_t* coverage, std::uint32_t n,
                               const Rgba& colour) {
  if (px_) paint_row(y, x, coverage, n, make_source(colour));
}

// Every shape, mask and row painted from here ends in this method. Coverage starts at x, so it is
// indexed by xx - x even after the run has been narrowed; clip and soft mask rows are indexed from
// their own left edges.
void Rasterizer::paint_row(std::int32_t y, std::int32_t x, const std::uint8_t* coverage, std::uint32_t n,
                           const Source& s) {
  if (!holds_row(y)) return;
  // The run's end is computed in 64 bits, since x + n may exceed int32.
  std::int64_t xa = std::max<std::int64_t>(x, 0);
  std::int64_t xb = std::min<std::int64_t>(std::int64_t{x} + n, width_);
  const raster::Mask* clip = clip_.get();
  const raster::Mask* soft = soft_mask_.get();
  const std::uint8_t* clip_row = nullptr;
  const std::uint8_t* soft_row = nullptr;
  // Narrow the run to where clip and soft mask may be non-zero.
  for (auto [m, row] : {std::pair{clip, &clip_row}, std::pair{soft, &soft_row}}) {
    if (!m) continue;
    const std::int64_t my = std::int64_t{y} - m->y0;
    // A row the clip or soft mask does not reach counts as zero coverage, so nothing is painted.
    if (my < 0 || my >= m->h) return;
    const raster::RowRun mr = m->row_run(static_cast<std::uint32_t>(my));
    xa = std::max<std::int64_t>(xa, std::int64_t{m->x0} + mr.begin);
    xb = std::min<std::int64_t>(xb, std::int64_t{m->x0} + mr.end);
    *row = m->row(static_cast<std::uint32_t>(my));
  }
  if (xa >= xb) return;
  // Recorded before any pixel is written. end_group, clear_drawn and render_soft_mask visit just
  // what is recorded, so an unrecorded pixel would be lost or left uncleared.
  drawn_.add_row(y, static_cast<std::int32_t>(xa), static_cast<std::int32_t>(xb));
  std::uint8_t* out = px_ + offset(0, y);
  if (fast_normal_ && !soft_row && s.a >= 0.999) {
    // Opaque Normal paint: pixels fully covered and inside the clip take
    // the colour's bytes.
    const std::uint8_t solid[4] = {s.br, s.bg, s.bb, 255};
    auto one = [&](std::int64_t xx) {
      const std::uint8_t k = coverage[xx - x];
      if (k == 0) return;
      const std::uint8_t cv = clip_row ? clip_row[xx - clip->x0] : 255;
      // The AND is 255 only if both bytes are 255. For any other pair, such as 255 and 128, the
      // pixel needs blending.
      if ((k & cv) == 255)
        std::memcpy(out + xx * 4, solid, 4);
      else if (cv != 0)
        composite_covered(out + xx * 4, static_cast<std::int32_t>(xx), y, s, k, cv, 255);
    };
    // Eight pixels at once where coverage and clip are all full, or either
    // is all zero: the inside of a large shape, and the outside of a clip.
    std::int64_t xx = xa;
    for (; xx + 8 <= xb; xx += 8) {
      // Without a clip c8 stays all ones, so the two tests below work unchanged. memcpy is used
      // because the rows need not be aligned to eight bytes.
      std::uint64_t k8, c8 = ~std::uint64_t{0};
      std::memcpy(&k8, coverage + (xx - x), 8);
      if (clip_row) std::memcpy(&c8, clip_row + (xx - clip->x0), 8);
      if ((k8 & c8) == ~std::uint64_t{0}) {
        for (int i = 0; i < 8; ++i) std::memcpy(out + (xx + i) * 4, solid, 4);
      } else if (k8 != 0 && c8 != 0) {
        for (int i = 0; i < 8; ++i) one(xx + i);
      }
    }
    for (; xx < xb; ++xx) one(xx);
    return;
  }
  // Under Normal paint a pixel's result depends only on its bytes and its
  // three coverages; neighbours under a smooth soft mask or an edge repeat
  // them, so the last result is copied instead of blended again. The first
  // key has bits no real key has.
  std::uint64_t last_key = ~std::uint64_t{0};
  std::uint8_t last_result[4] = {0, 0, 0, 0};
  for (std::int64_t xx = xa; xx < xb; ++xx) {
    const std::uint8_t k = coverage[xx - x];
    if (k == 0) continue;
    std::uint8_t cv = 255, sv = 255;
    if (clip_row) {
      cv = clip_row[xx - clip->x0];
      if (cv == 0) continue;
    }
    if (soft_row) {
      sv = soft_row[xx - soft->x0];
      if (sv == 0) continue;
    }
    std::uint8_t* px = out + xx * 4;
    // With a blend mode or in a knockout group the result can also depend on the backdrop at x and
    // y, so the repeated-pixel shortcut below would not hold.
    if (!fast_normal_) {
      composite_covered(px, static_cast<std::int32_t>(xx), y, s, k, cv, sv);
      continue;
    }
    std::uint32_t bytes;
    std::memcpy(&bytes, px, 4);
    const std::uint64_t key =
        bytes | std::uint64_t{k} << 32 | std::uint64_t{cv} << 40 | std::uint64_t{sv} << 48;
    if (key == last_key) {
      std::memcpy(px, last_result, 4);
      continue;
    }
    composite_covered(px, static_cast<std::int32_t>(xx), y, s, k, cv, sv);
    std::memcpy(last_result, px, 4);
    last_key = key;
  }
}

// ------------------------------------------------------------- compositing

void Rasterizer::composite_slow(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s, double c) {
  // c is the combined coverage and o the resulting opacity. The knockout test comes first because
  // knockout changes the result under Normal too; a non-isolated group matters here just for other
  // blend modes.
  const double o = c * s.a;
  if (o <= 0.0005) return;
  if (in_knockout_) {
    composite_knockout(px, x, y, s, c);
    return;
  }
  if (blend_mode_ != BlendMode::Normal && non_isolated_) {
    composite_in_backdrop(px, x, y, s, c, o);
    return;
  }
  const double ab = kByteUnit[px[3]];
  Rgb cs{s.r, s.g, s.b};
  bool blended = false;
  if (blend_mode_ != BlendMode::Normal && ab > 0) {
    const Rgb bl = blend_rgb::blend(blend_mode_, read_rgb(px), cs);
    // Where the buffer is partly transparent, the blended colour counts in proportion to its alpha
    // ab and the plain source colour for the rest. At ab = 0 there is nothing to blend with, so
    // the step is skipped.
    cs = mix(cs, 1 - ab, bl, ab, 1);
    blended = true;
  }
  if (o >= 0.999) {
    if (blended) {
      write_rgba(px, cs, 1);
    } else {
      // The source's ready-made bytes are copied, which avoids rounding the colour again.
      px[0] = s.br;
      px[1] = s.bg;
      px[2] = s.bb;
    }
    px[3] = 255;
    return;
  }
  // Usual source-over on straight colours. Black at o = 0.5 over opaque white gives ar = 1 and a
  // colour of 0.5.
  const double ar = o + (1 - o) * ab;
  if (ar <= 0) return;
  write_rgba(px, mix(cs, o, read_rgb(px), (1 - o) * ab, ar), ar);
}

// The object replaces, in proportion to its shape c, what the group drew
// before; it blends and composites with the group's initial backdrop only
// (transparent when isolated). As in composite_in_backdrop, the buffer keeps
// the group's own contribution with that backdrop taken out again.
void Rasterizer::composite_knockout(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s, double c) {
  // An isolated group starts from nothing, so its initial backdrop is transparent and abk is 0,
  // which also makes the correction factor k below 0.
  const std::array<double, 4> bk = layers_.back().isolated ? std::array<double, 4>{0, 0, 0, 0} : group_backdrop(x, y);
  const Rgb cbk{bk[0], bk[1], bk[2]};
  const double abk = bk[3];
  Rgb cs{s.r, s.g, s.b};
  if (blend_mode_ != BlendMode::Normal && abk > 0)
    cs = mix(cs, 1 - abk, blend_rgb::blend(blend_mode_, cbk, cs), abk, 1);
  const double as = s.a;
  const double ar = as + abk * (1 - as);
  const Rgb object = ar > 1e-8 ? mix(cs, as, cbk, abk * (1 - as), ar) : Rgb{0, 0, 0};

  const Rgb cg = read_rgb(px);
  const double ag = kByteUnit[px[3]];
  const double ab = ag + abk * (1 - ag);
  const Rgb before = ab > 1e-8 ? mix(cg, ag, cbk, (1 - ag) * abk, ab) : Rgb{0, 0, 0};
  const double an = (1 - c) * ab + c * ar;
  // Alpha is interpolated by shape, not accumulated: an object of alpha 0.4 fully covering an
  // opaque earlier one leaves 0.4, where source-over would leave 1.
  const double ag2 = (1 - c) * ag + c * as;
  // Guards the divisions by an and ag2 below; a vanished pixel is stored as four zero bytes.
  if (ag2 <= 1e-8 || an <= 1e-8) {
    std::memset(px, 0, 4);
    return;
  }
  const Rgb cn = mix(object, c * ar, before, (1 - c) * ab, an);
  const double k = abk / ag2 - abk;
  write_rgba(px, {clamp01(cn.r + (cn.r - cbk.r) * k), clamp01(cn.g + (cn.g - cbk.g) * k),
                  clamp01(cn.b + (cn.b - cbk.b) * k)},
             ag2);
}

// Composites, from the page upwards, what lies beneath the innermost real group. For page, A and B
// with B innermost, it takes the page pixel and lays A's buffer over it; B itself is left out by j
// + 1 < inner. At least one real layer must be open, or layers_[first] reads past the end.
std::array<double, 4> Rasterizer::group_backdrop(std::int32_t x, std::int32_t y) const {
  const std::size_t at = offset(x, y);
  // The innermost real layer; the backdrop is everything beneath it.
  std::size_t inner = layers_.size();
  while (inner > 0 && layers_[inner - 1].pass_through) --inner;
  std::size_t first = 0;
  while (first < inner && layers_[first].pass_through) ++first;
  // No real layer lies below the first one, so its parent is the page buffer.
  const std::uint8_t* base = layers_[first].parent + at;
  Rgb c = read_rgb(base);
  double a = kByteUnit[base[3]];
  for (std::size_t j = first; j + 1 < inner; ++j) {
    const Layer& l = layers_[j];
    if (l.pass_through) continue;
    const std::uint8_t* g = l.buffer.data() + at;
    const Rgb cg = read_rgb(g);
    const double ag = kByteUnit[g[3]];
    // An isolated layer hides what lies under it from its children, so the accumulated colour
    // restarts with its own pixel.
    if (l.isolated) {
      c = cg;
      a = ag;
      continue;
    }
    const double ar = ag + a * (1 - ag);
    c = ar > 0 ? mix(cg, ag, c, (1 - ag) * a, ar) : Rgb{0, 0, 0};
    a = ar;
  }
  return {c.r, c.g, c.b, a};
}

// A blend mode inside a non-isolated group blends with what lies beneath
// the group, not with the group's own transparent start. The group buffer
// keeps the group's contribution alone, with that backdrop taken out again,
// so that compositing the group at its end gives the PDF result.
void Rasterizer::composite_in_backdrop(std::uint8_t* px, std::int32_t x, std::int32_t y, const Source& s,
                                       double, double o) {
  const auto bk = group_backdrop(x, y);
  const Rgb cbk{bk[0], bk[1], bk[2]};
  const double abk = bk[3];
  const Rgb cg = read_rgb(px);
  const double ag = kByteUnit[px[3]];
  const double ab = ag + abk * (1 - ag);
  // cb is what the viewer sees at this point so far: the group's pixel over the backdrop. The
  // blend function works against that.
  const Rgb cb = ab > 0 ? mix(cg, ag, cbk, (1 - ag) * abk, ab) : Rgb{0, 0, 0};
  Rgb cs{s.r, s.g, s.b};
  if (ab > 0) cs = mix(cs, 1 - ab, blend_rgb::blend(blend_mode_, cb, cs), ab, 1);
  if (o >= 0.999) {
    write_rgba(px, cs, 1);
    return;
  }
  const double an = o + (1 - o) * ab;
  const Rgb cn = mix(cs, o, cb, (1 - o) * ab, an);
  const double ag2 = o + (1 - o) * ag;
  // Takes the backdrop out again. With abk = 0.5, ag2 = 0.5, cbk = 0.4 and cn = 0.6, k is 0.5 and
  // the stored value 0.7; compositing 0.7 at alpha 0.5 over that backdrop gives 0.6 once more.
  // Without this step the backdrop would count twice when the group ends.
  const double k = abk / ag2 - abk;
  const Rgb out{clamp01(cn.r + (cn.r - cbk.r) * k), clamp01(cn.g + (cn.g - cbk.g) * k),
                clamp01(cn.b + (cn.b - cbk.b) * k)};
  write_rgba(px, out, ag2);
}

// ------------------------------------------------------------------- clips

void Rasterizer::intersect_clip(std::optional<raster::Mask> mask) {
  // No mask is treated as an empty one, which clips everything away; that differs from a null
  // clip_, which clips nothing.
  raster::Mask m = mask ? std::move(*mask) : raster::Mask{};
  if (clip_) m = raster::Mask::intersect(*clip_, m);
  set_clip(std::move(m));
}

void Rasterizer::set_clip(raster::Mask mask) {
  own_clip_ = std::make_shared<raster::Mask>(std::move(mask));
  clip_ = own_clip_;
}

void Rasterizer::clip_edges(const raster::EdgeList& edges, bool even_odd) {
  if (!clip_) {
    auto m = edges.fill(even_odd, clip_rect(), anti_alias);
    set_clip(m ? std::move(*m) : raster::Mask{});
    return;
  }
  // Saved states and groups hold their own references: theirs stays as it is.
  if (own_clip_ && own_clip_ == clip_ && clip_.use_count() == 2) {
    edges.intersect_in_place(*own_clip_, even_odd, anti_alias);
    return;
  }
  set_clip(edges.intersect(*clip_, even_odd, anti_alias));
}

void Rasterizer::clip_path(const Path& path, FillRule rule, const Matrix& ctm) {
  clip_edges(path_edges(path, ctm), rule == FillRule::EvenOdd);
}

void Rasterizer::clip_stroke(const Path& path, const raster::StrokeStyle& style, const Matrix& ctm) {
  const auto edges = stroke_edges(path, style, ctm);
  // A stroke that yields no edge list clips everything away.
  if (!edges) {
    set_clip(raster::Mask{});
    return;
  }
  clip_edges(*edges, false);
}

void Rasterizer::begin_text_clip() {
  if (text_clip_active_) return;
  // One byte per pixel. The buffer is kept between text clips and must be all zero here, which
  // end_text_clip ensures by clearing what it copies.
  if (text_clip_.empty()) text_clip_ = raster::ZeroedBytes(buffer_bytes() / 4);
  text_clip_active_ = true;
  text_clip_dirty_ = {};
}

void Rasterizer::end_text_clip() {
  if (!text_clip_active_) {
    intersect_clip(std::nullopt);
    return;
  }
  text_clip_active_ = false;
  const Rect d = text_clip_dirty_;
  if (d.empty()) {
    intersect_clip(raster::Mask{});
    return;
  }
  // Only the rectangle glyphs touched: the rest of the canvas reads as 0.
  raster::Mask m = raster::Mask::zeros(d.x0, d.y0, static_cast<std::uint32_t>(d.x1 - d.x0),
                                       static_cast<std::uint32_t>(d.y1 - d.y0));
  for (std::uint32_t r = 0; r < m.h; ++r) {
    // offset counts bytes of four-byte pixels, so a quarter of it is the index in this one-byte
    // plane.
    std::uint8_t* src = text_clip_.data() + offset(d.x0, d.y0 + r) / 4;
    std::memcpy(m.bytes.data() + static_cast<std::size_t>(r) * m.w, src, m.w);
    std::memset(src, 0, m.w);
  }
  m.compute_runs();
  intersect_clip(std::move(m));
}

// ------------------------------------------------------------------- state

void Rasterizer::save_state() { saved_states_.push_back({clip_, soft_mask_, blend_mode_}); }

// A restore without a matching save falls back to the default state instead of failing.
void Rasterizer::restore_state() {
  if (saved_states_.empty()) {
    set_state({});
    return;
  }
  RasterState s = std::move(saved_states_.back());
  saved_states_.pop_back();
  set_state(s);
}

void Rasterizer::set_state(const RasterState& state) {
  clip_ = state.clip;
  soft_mask_ = state.soft_mask;
  blend_mode_ = state.blend_mode;
  update_fast_path();
}

// Rendering the mask can yield null, when nested too deeply or out of budget; painting then goes
// on without a soft mask.
void Rasterizer::set_soft_mask(const SoftMaskSource* source, BlendMode mode, std::uint32_t soft_mask_depth) {
  blend_mode_ = mode;
  soft_mask_ = source ? soft_mask_for(*source, soft_mask_depth) : nullptr;
  update_fast_path();
}

// -------------------------------------------------------------- soft masks

std::shared_ptr<const raster::Mask> Rasterizer::soft_mask_for(const SoftMaskSource& source,
                                                              std::uint32_t soft_mask_depth) {
  if (source.identity) {
    auto it = soft_mask_cache_.find(source.identity.get());
    if (it != soft_mask_cache_.end()) return it->second.mask;
  }
  std::shared_ptr<const raster::Mask> result;
  if (soft_mask_depth < kMaxSoftMaskDepth) result = render_soft_mask(source);
  cache_soft_mask(source, result);
  return result;
}

std::shared_ptr<const raster::Mask> Rasterizer::render_soft_mask(const SoftMaskSource& source) {
  // Idle pooled buffers still count against the budget, so they are released before giving up. The
  // new canvas charges itself to the same budget when constructed.
  if (budget_->used + whole_bytes() > kMaxRenderBufferBytes) release_pool();
  if (budget_->used + whole_bytes() > kMaxRenderBufferBytes) return nullptr;
  ++soft_masks_rendered_;
  const auto& bd = source.backdrop;
  const Rgba background = source.luminosity ? Rgba{bd[0], bd[1], bd[2], 1} : Rgba{0, 0, 0, 0};
  const double lum_bc = source.luminosity ? 0.3 * bd[0] + 0.59 * bd[1] + 0.11 * bd[2] : 0;

  // Same size, band, scale and origin as this canvas, so mask pixels line up with page pixels one
  // to one.
  Rasterizer canvas(width_, height_, RowBand{row0_, row_end_ - row0_}, background, budget_);
  canvas.scale = scale;
  canvas.origin_x = origin_x;
  canvas.origin_y = origin_y;
  canvas.anti_alias = anti_alias;
  if (source.paint) source.paint(canvas);
  canvas.close_all_groups();

  // Neighbouring pixels are often equal, so the last value is reused, which saves calls to the
  // transfer function. have_last is needed because last_px starts as zeros, which a transparent
  // pixel would match before any value was computed.
  std::uint8_t last_px[4] = {0, 0, 0, 0};
  std::uint8_t last_value = 0;
  bool have_last = false;
  auto value_of = [&](const std::uint8_t* p) {
    if (have_last && std::memcmp(p, last_px, 4) == 0) return last_value;
    const double a = kByteUnit[p[3]];
    // For luminosity the colour is weighed against the backdrop's: opaque pure red gives 0.3.
    // Otherwise the value is the group's alpha.
    double v = source.luminosity ? (1 - a) * lum_bc + a * (0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]) / 255 : a;
    if (source.transfer)
      if (auto t = source.transfer(v)) v = *t;
    std::memcpy(last_px, p, 4);
    last_value = to_byte(clamp01(v));
    have_last = true;
    return last_value;
  };

  // Pixels the group never drew all hold the backdrop, hence one value.
  const std::uint8_t outside = value_of(background_bytes(background).data());
  const Rect d = canvas.drawn_.box;
  raster::Mask mask;
  // Outside its rectangle a mask reads as 0, so a zero outside value needs just the drawn box. A
  // transfer function that maps 0 to 1 makes the outside 255, and then the mask must fill the
  // whole band.
  if (outside == 0) {
    if (d.empty()) return std::make_shared<const raster::Mask>();
    mask = raster::Mask::zeros(d.x0, d.y0, static_cast<std::uint32_t>(d.x1 - d.x0),
                               static_cast<std::uint32_t>(d.y1 - d.y0));
  } else {
    mask = raster::Mask::solid(0, static_cast<std::int32_t>(row0_), width_, row_end_ - row0_, outside);
  }
  for (std::int32_t y = d.y0; y < d.y1; ++y) {
    const std::uint8_t* src = canvas.page_data() + offset(d.x0, y);
    std::uint8_t* out = mask.bytes.data() + static_cast<std::size_t>(y - mask.y0) * mask.w + (d.x0 - mask.x0);
    for (std::int32_t x = d.x0; x < d.x1; ++x, src += 4) *out++ = value_of(src);
  }
  if (outside == 0) mask = mask.cropped();
  return std::make_shared<const raster::Mask>(std::move(mask));
}

void Rasterizer::cache_soft_mask(const SoftMaskSource& source, std::shared_ptr<const raster::Mask> mask) {
  if (!source.identity) return;
  const std::uint64_t bytes = mask ? mask->bytes.size() + 64 : 64;
  // A mask larger than the whole cache is not stored; otherwise the loop below would evict
  // everything and still not make room.
  if (bytes > kMaxSoftMaskCacheBytes) return;
  // The oldest entries go first, in order of insertion; a cache hit does not move an entry back.
  while (soft_mask_cache_bytes_ + bytes > kMaxSoftMaskCacheBytes && !soft_mask_order_.empty()) {
    auto it = soft_mask_cache_.find(soft_mask_order_.front());
    soft_mask_order_.pop_front();
    if (it == soft_mask_cache_.end()) continue;
    soft_mask_cache_bytes_ -= it->second.bytes;
    soft_mask_cache_.erase(it);
  }
  // The entry holds a reference to the identity object whose address is the key, so that address
  // cannot be reused by another mask source while the entry exists.
  soft_mask_cache_[source.identity.get()] = {source.identity, std::move(mask), bytes};
  soft_mask_order_.push_back(source.identity.get());
  soft_mask_cache_bytes_ += bytes;
}

// ------------------------------------------------------------------ groups

bool Rasterizer::take_buffer(raster::ZeroedBytes& out) {
  // Pooled buffers are already zero and already charged, so reuse leaves the budget alone.
  if (!pool_.empty()) {
    out = std::move(pool_.back());
    pool_.pop_back();
    return true;
  }
  const std::size_t n = whole_bytes();
  if (budget_->used + n > kMaxRenderBufferBytes) return false;
  out = raster::ZeroedBytes(buffer_bytes());
  budget_->used += n;
  charged_ += n;
  return true;
}

void Rasterizer::release_pool() {
  // Both totals drop together; if charged_ kept the amount, the destructor would subtract it a
  // second time.
  budget_->used -= pool_.size() * whole_bytes();
  charged_ -= pool_.size() * whole_bytes();
  pool_.clear();
}

// Pooled buffers are all zero: clearing what was drawn restores that.
void Rasterizer::return_buffer(raster::ZeroedBytes&& buffer, const Rect& dirty) {
  for (std::int32_t y = dirty.y0; y < dirty.y1; ++y)
    std::memset(buffer.data() + offset(dirty.x0, y), 0, static_cast<std::size_t>(dirty.x1 - dirty.x0) * 4);
  pool_.push_back(std::move(buffer));
}

void Rasterizer::begin_group(double opacity, const SoftMaskSource* soft_mask, BlendMode mode, bool isolated,
                             bool knockout, std::uint32_t soft_mask_depth) {
  Layer layer;
  layer.saved = {clip_, soft_mask_, blend_mode_};
  // A layer is pushed even when no buffer can be used, so the matching end_group still finds its
  // own entry. Its content then paints straight into the current target, and the group's opacity,
  // mask and blend mode have no effect.
  if (layers_.size() >= kMaxGroupLayers || !px_) {
    layer.pass_through = true;
    layers_.push_back(std::move(layer));
    update_fast_path();
    return;
  }
  // Rendered before the group's buffer is taken, so the mask's temporary canvas has returned its
  // share of the budget by then.
  auto group_mask = soft_mask ? soft_mask_for(*soft_mask, soft_mask_depth) : nullptr;
  if (!take_buffer(layer.buffer)) {
    layer.pass_through = true;
    layers_.push_back(std::move(layer));
    update_fast_path();
    return;
  }
  layer.parent = px_;
  layer.parent_drawn = drawn_;
  layer.opacity = opacity;
  layer.group_soft_mask = std::move(group_mask);
  layer.knockout = knockout;
  layer.isolated = isolated;
  layer.group_blend_mode = mode;
  // px_ must stay valid when layer is moved into layers_ and when that vector grows, so it relies
  // on a moved buffer keeping its address.
  px_ = layer.buffer.data();
  drawn_ = {};
  layers_.push_back(std::move(layer));
  // Blend mode and soft mask belong to the group as a whole and are applied in end_group; left
  // active, they would also affect each object inside. The clip stays in force.
  blend_mode_ = BlendMode::Normal;
  soft_mask_ = nullptr;
  update_fast_path();
}

void Rasterizer::end_group() {
  if (layers_.empty()) return;
  Layer layer = std::move(layers_.back());
  // Popped before update_fast_path and the compositing below, so the flags and group_backdrop
  // describe the parent, into which the group is now painted.
  layers_.pop_back();
  if (layer.pass_through) {
    set_state(layer.saved);
    return;
  }
  // Copied before drawn_ goes back to the parent's record, as both the compositing and the
  // clearing need the group's own extent.
  const Rect drawn = drawn_.box;
  px_ = layer.parent;
  drawn_ = layer.parent_drawn;
  // The clip in force at begin_group already limited the group's drawing. Compositing therefore
  // passes full clip coverage, as a second pass would thin the soft edges: 0.5 would become 0.25.
  clip_ = nullptr;
  blend_mode_ = layer.group_blend_mode;
  soft_mask_ = layer.group_soft_mask;
  update_fast_path();
  const raster::Mask* soft = soft_mask_.get();
  for (std::int32_t y = drawn.y0; y < drawn.y1; ++y) {
    const std::uint8_t* g = layer.buffer.data() + offset(drawn.x0, y);
    std::uint8_t* out = px_ + offset(drawn.x0, y);
    drawn_.add_row(y, drawn.x0, drawn.x1);
    for (std::int32_t x = drawn.x0; x < drawn.x1; ++x, g += 4, out += 4) {
      if (g[3] == 0) continue;
      std::uint8_t sv = 255;
      if (soft) {
        sv = soft->at(x, y);
        if (sv == 0) continue;
      }
      // make_source of these components: they are in 0..1 already and
      // their bytes are the group's own.
      const Source src{kByteUnit[g[0]], kByteUnit[g[1]], kByteUnit[g[2]], clamp01(kByteUnit[g[3]] * layer.opacity),
                       g[0],           g[1],           g[2]};
      composite_covered(out, x, y, src, 255, 255, sv);
    }
  }
  // Returned after compositing, since this zeroes the drawn pixels. The state from before
  // begin_group is restored last, replacing the group's blend mode and mask set above.
  return_buffer(std::move(layer.buffer), drawn);
  set_state(layer.saved);
}

// Each end_group removes one layer, innermost first, so px_ points at the page again when the loop
// ends.
void Rasterizer::close_all_groups() {
  while (!layers_.empty()) end_group();
}

}  // namespace quira
