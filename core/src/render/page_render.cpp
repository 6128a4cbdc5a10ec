#include "render/page_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "content/draw_command.h"
#include "content/interpreter.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/page_info.h"
#include "render/annotation_draw.h"
#include "render/canvas.h"
#include "render/executor.h"
#include "render/parallel.h"
#include "render/png.h"
#include "render/soft_mask_render.h"
#include "render/text_draw.h"
#include "render/zeroed_buffer.h"

namespace quira {

static_assert(renderer::kMaxRenderPixels == Rasterizer::kMaxPixels);

Bytes RenderResult::to_png() const { return renderer::encode_page_png(width, height, pixels); }

namespace renderer {

namespace {

constexpr double kU32Max = 4294967295.0;

// Negative and NaN give 0, values past the range its top.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= kU32Max) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint32_t ceil_u32(double v) { return saturate_u32(std::ceil(v)); }
// Halves away from zero.
std::uint32_t round_u32(double v) { return saturate_u32(std::round(v)); }

struct Corners {
  double x0, y0, x1, y1;
};

Corners normalised(const page::Box& b) {
  return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

std::size_t pixel_offset(std::uint32_t x, std::uint32_t y, std::uint32_t width) {
  return (static_cast<std::size_t>(y) * width + x) * 4;
}

const PdfObject& page_object(const Document& doc, std::size_t page_index) {
  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  const PdfObject* stored = doc.get_object(pages[page_index]);
  return stored ? *stored : Document::shared_null();
}

void draw_annotations(Rasterizer& canvas, const Document& doc, const PdfObject& page,
                      const std::vector<std::string>& cjk_font_dirs) {
  const PdfObject* annots = page.get("Annots");
  if (!annots) return;
  const auto* list = doc.resolve(*annots).array_if();
  if (!list) return;
  // Unbalanced page content must not clip, mask or group the annotations.
  canvas.close_all_groups();
  canvas.set_state({});
  for (const PdfObject& element : *list) render_annotation(canvas, doc.resolve(element), doc, cjk_font_dirs);
}

// The page's content and annotations drawn on a canvas (a band of the page
// or all of it), every group closed; `rows` (one per command, or none)
// lets a band skip what paints only other rows. Soft masks are the
// canvas's own; glyph bitmaps come from the band's cache.
void draw_content(Rasterizer& canvas, const Document& doc, const PdfObject& page, const PageContent& content,
                  std::span<PaintRows> rows, const EmbeddedFontMap& fonts, GlyphCache& glyphs,
                  const RenderOptions& options) {
  SoftMaskCache soft_masks;
  const RenderContext context{doc,          0, &fonts, &glyphs, &soft_masks, options.supersample ? 2u : 1u,
                              &options.cjk_font_dirs};
  execute_band(canvas, content.commands, rows, context);
  draw_annotations(canvas, doc, page, options.cjk_font_dirs);
  canvas.close_all_groups();
}

// Canvases from this many pixels on are drawn in bands on several threads:
// below it, starting threads and walking the whole list once per band cost
// more than the bands save.
constexpr std::uint64_t kMinBandedPixels = 2'000'000;
// Rows a band holds at least.
constexpr std::uint32_t kMinBandRows = 128;

// As many bands as threads may draw them; a count the caller asks for is
// kept whatever the size (though no band is left without rows).
unsigned band_count(std::uint32_t width, std::uint32_t height, const RenderOptions& options) {
  if (options.threads != 0) return std::clamp(options.threads, 1u, std::max(1u, (height + 1) / 2));
  if (std::uint64_t{width} * height < kMinBandedPixels) return 1;
  return std::clamp(height / kMinBandRows, 1u, render_threads());
}

// Bands of rows and the threads that draw them: as many as band_count
// gives, more when a band would pass the rows the options allow.
struct Banding {
  unsigned bands = 1;
  unsigned threads = 1;
};

// Bytes of canvas the bands drawn at once hold together unless the
// options bound their rows: the memory a page touches is this much,
// reused band after band, rather than the whole supersampled page (33 MB
// at 150 dpi), and each fresh page of memory costs a fault.
constexpr std::uint64_t kBandBufferBytes = std::uint64_t{8} << 20;

std::uint32_t max_band_rows(std::uint32_t width, unsigned threads, const RenderOptions& options) {
  if (options.max_band_rows != 0) return options.max_band_rows;
  const std::uint64_t rows = kBandBufferBytes / (std::uint64_t{std::max(width, 1u)} * 4 * threads);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows, kMinBandRows, UINT32_MAX));
}

Banding banding(std::uint32_t width, std::uint32_t height, const RenderOptions& options) {
  const unsigned threads = band_count(width, height, options);
  const std::uint32_t most_rows = max_band_rows(width, threads, options);
  const std::uint32_t needed = height / most_rows + (height % most_rows != 0);
  return {std::clamp(std::max(threads, needed), 1u, std::max(1u, (height + 1) / 2)), threads};
}

// Band i of n: whole pairs of rows, so no 2 x 2 block is split.
RowBand band_rows(unsigned i, unsigned n, std::uint32_t height) {
  const std::uint64_t pairs = (std::uint64_t{height} + 1) / 2;
  const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(pairs * i / n * 2, height));
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(pairs * (i + 1) / n * 2, height));
  return {first, end - first};
}

// One all-zero allocation cut into a slot per band drawn at once: one
// allocation faults in fewer and larger pages than one per thread would.
// A band takes a slot and gives it back cleared for the next band.
class BandSlots {
 public:
  BandSlots(unsigned slots, std::size_t slot_bytes) : slot_bytes_(slot_bytes), memory_(slots * slot_bytes) {
    for (unsigned i = 0; i < slots; ++i) free_.push_back(i);
  }
  std::span<std::uint8_t> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};  // the band then allocates its own
    const std::size_t slot = free_.back();
    free_.pop_back();
    return {memory_.data() + slot * slot_bytes_, slot_bytes_};
  }
  void give(std::span<std::uint8_t> slot) {
    if (slot.empty()) return;
    std::lock_guard lock(mutex_);
    free_.push_back(static_cast<std::size_t>(slot.data() - memory_.data()) / slot_bytes_);
  }

 private:
  std::size_t slot_bytes_;
  raster::ZeroedBytes memory_;
  std::mutex mutex_;
  std::vector<std::size_t> free_;
};

// Sizes divide by 72 last, so that 792 points at 150 dpi are exactly 1650
// pixels, not one more from the rounding of 150 / 72.
std::pair<std::uint32_t, std::uint32_t> canvas_size(const Corners& media, const RenderOptions& options) {
  const double m = options.supersample ? 2 : 1;
  const std::uint32_t cw = ceil_u32((media.x1 - media.x0) * options.dpi * m / 72);
  const std::uint32_t ch = ceil_u32((media.y1 - media.y0) * options.dpi * m / 72);
  if (cw == 0 || ch == 0) throw PdfError::other("Page has zero dimensions");
  if (std::uint64_t{cw} * ch > kMaxRenderPixels)
    throw PdfError::other("Page render of " + std::to_string(cw) + "x" + std::to_string(ch) + " px exceeds the " +
                          std::to_string(kMaxRenderPixels) + " pixel limit; lower the DPI");
  return {cw, ch};
}

}  // namespace

std::optional<PdfObject> page_resources(const Document& doc, const PdfObject& page) {
  if (const PdfObject* own = page.get("Resources")) return *own;
  std::set<const PdfObject*> seen{&page};
  const PdfObject* node = &page;
  for (int hops = 0; hops < kMaxResourceParentHops; ++hops) {
    const PdfObject* parent_ref = node->get("Parent");
    if (!parent_ref) return std::nullopt;
    const PdfObject& parent = doc.resolve(*parent_ref);
    if (!parent.dict_if() || !seen.insert(&parent).second) return std::nullopt;
    if (const PdfObject* res = parent.get("Resources")) return *res;
    node = &parent;
  }
  return std::nullopt;
}

namespace {

std::array<std::uint8_t, 4> paper_bytes(const Rgba& c) {
  return {raster::unit_to_byte(c.r), raster::unit_to_byte(c.g), raster::unit_to_byte(c.b), raster::unit_to_byte(c.a)};
}

// One pixel over opaque paper: x / 255 rounded to nearest is (x + 127) / 255
// for integers, the byte rule exactly.
inline void over_opaque(const std::uint8_t* p, const std::uint8_t* paper, std::uint8_t* out) {
  const unsigned a = p[3];
  if (a == 255) {
    std::memcpy(out, p, 4);
    return;
  }
  if (a == 0) {
    std::memcpy(out, paper, 4);
    return;
  }
  const unsigned na = 255 - a;
  out[0] = static_cast<std::uint8_t>((p[0] * a + paper[0] * na + 127) / 255);
  out[1] = static_cast<std::uint8_t>((p[1] * a + paper[1] * na + 127) / 255);
  out[2] = static_cast<std::uint8_t>((p[2] * a + paper[2] * na + 127) / 255);
  out[3] = 255;
}

// Straight-alpha source-over onto paper that is itself partly transparent.
inline void over_any(const std::uint8_t* p, const std::uint8_t* paper, std::uint8_t* out) {
  if (p[3] == 255 || p[3] == 0) {
    std::memcpy(out, p[3] ? p : paper, 4);
    return;
  }
  const double a = raster::kByteUnit[p[3]];
  const double kb = raster::kByteUnit[paper[3]] * (1 - a);
  const double ar = a + kb;
  for (int k = 0; k < 3; ++k)
    out[k] = raster::unit_to_byte((a * raster::kByteUnit[p[k]] + kb * raster::kByteUnit[paper[k]]) / ar);
  out[3] = raster::unit_to_byte(ar);
}

}  // namespace

namespace {

// composite_over of the whole pixels written to `out`, as many bytes.
void composite_over_into(ByteView pixels, const Rgba& background, std::uint8_t* out) {
  const auto paper = paper_bytes(background);
  const std::size_t n = pixels.size() / 4 * 4;
  const std::uint8_t* p = pixels.data();
  if (paper == std::array<std::uint8_t, 4>{0, 0, 0, 0})
    std::memcpy(out, p, n);
  else if (paper[3] == 255)
    for (std::size_t i = 0; i < n; i += 4) over_opaque(p + i, paper.data(), out + i);
  else
    for (std::size_t i = 0; i < n; i += 4) over_any(p + i, paper.data(), out + i);
}

}  // namespace

Bytes composite_over(ByteView pixels, const Rgba& background) {
  Bytes out(pixels.size() / 4 * 4);
  composite_over_into(pixels, background, out.data());
  return out;
}

namespace {

enum class Paper { Clear, Opaque, Any };

template <Paper kind>
inline void put(const std::uint8_t* p, const std::uint8_t* paper, std::uint8_t* out) {
  if constexpr (kind == Paper::Clear)
    std::memcpy(out, p, 4);
  else if constexpr (kind == Paper::Opaque)
    over_opaque(p, paper, out);
  else
    over_any(p, paper, out);
}

inline bool both_clear(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t u, v;
  std::memcpy(&u, a, 8);
  std::memcpy(&v, b, 8);
  return (u | v) == 0;
}

// The byte-wise average (floored) of the 2 x 2 pixels a[0..7] and b[0..7]
// into o[0..3]: the four sums of one byte lane each, in 16-bit lanes of
// one word; the lanes hold the same bytes whatever the byte order.
inline void average_block(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o) {
  constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFull;
  std::uint64_t u, v;
  std::memcpy(&u, a, 8);
  std::memcpy(&v, b, 8);
  const std::uint64_t even = (u & kLanes) + (v & kLanes), odd = ((u >> 8) & kLanes) + ((v >> 8) & kLanes);
  const auto pixel = static_cast<std::uint32_t>((((even + (even >> 32)) >> 2) & 0x00FF00FF) |
                                                ((((odd + (odd >> 32)) >> 2) & 0x00FF00FF) << 8));
  std::memcpy(o, &pixel, 4);
}

// Output blocks [begin, end) of one output row that may hold drawing; the
// others average four transparent pixels, i.e. show the paper.
struct BlockRange {
  std::uint64_t begin, end;
};

// One output row from source rows r0 (n0 pixels) and r1 (n1 <= n0 pixels,
// none when the row is missing). Blocks with all four pixels run without
// checks, those outside `drawn` without reading the source; the few at the
// right edge (or the whole row when r1 is missing) count the pixels they have.
template <Paper kind>
void average_row(const std::uint8_t* r0, std::uint64_t n0, const std::uint8_t* r1, std::uint64_t n1,
                 const std::uint8_t* paper, const std::uint8_t* paper_row, std::uint8_t* out, std::uint64_t new_width,
                 BlockRange drawn) {
  const std::uint64_t full = std::min(new_width, n1 / 2);
  const std::uint64_t begin = std::min(drawn.begin, full), end = std::clamp(drawn.end, begin, full);
  // Written for clear paper too: the output may be a reused buffer.
  std::memcpy(out, paper_row, begin * 4);
  std::memcpy(out + end * 4, paper_row, (full - end) * 4);
  std::uint8_t q[16];
  for (std::uint64_t x = begin; x < end; ++x) {
    const std::uint8_t* a = r0 + x * 8;
    const std::uint8_t* b = r1 + x * 8;
    std::uint8_t* o = out + x * 4;
    if constexpr (kind == Paper::Opaque) {
      // Unpainted paper: the commonest block of a page.
      if (both_clear(a, b)) {
        std::memcpy(o, paper, 4);
        continue;
      }
      // Opaque pixels hide the paper: they are averaged as they are.
      if ((a[3] & a[7] & b[3] & b[7]) == 255) {
        average_block(a, b, o);
        continue;
      }
    }
    put<kind>(a, paper, q);
    put<kind>(a + 4, paper, q + 4);
    put<kind>(b, paper, q + 8);
    put<kind>(b + 4, paper, q + 12);
    for (int k = 0; k < 4; ++k)
      o[k] = static_cast<std::uint8_t>((unsigned{q[k]} + q[4 + k] + q[8 + k] + q[12 + k]) >> 2);
  }
  r0 += full * 8;
  if (r1) r1 += full * 8;
  out += full * 4;
  for (std::uint64_t x = full; x < new_width; ++x, out += 4) {
    unsigned sum[4] = {0, 0, 0, 0};
    unsigned n = 0;
    for (std::uint64_t sx = (x - full) * 2; sx < (x - full) * 2 + 2; ++sx) {
      for (auto [row, count] : {std::pair{r0, n0 - full * 2}, std::pair{r1, r1 ? n1 - full * 2 : 0}}) {
        if (sx >= count) continue;
        put<kind>(row + sx * 4, paper, q);
        for (int k = 0; k < 4; ++k) sum[k] += q[k];
        ++n;
      }
    }
    for (int k = 0; k < 4; ++k) out[k] = n ? static_cast<std::uint8_t>(sum[k] / n) : 0;
  }
}

// The output blocks covering the drawn columns of source rows sy and sy + 1
// (all of them when the rows' columns are not known).
BlockRange drawn_blocks(std::span<const DrawnSpan> drawn, std::uint64_t sy, std::uint64_t new_width) {
  if (drawn.empty()) return {0, new_width};
  std::int64_t x0 = INT64_MAX, x1 = INT64_MIN;
  for (std::uint64_t r = sy; r < std::min<std::uint64_t>(sy + 2, drawn.size()); ++r) {
    if (drawn[r].x0 >= drawn[r].x1) continue;
    x0 = std::min<std::int64_t>(x0, drawn[r].x0);
    x1 = std::max<std::int64_t>(x1, drawn[r].x1);
  }
  if (x0 >= x1) return {0, 0};
  return {static_cast<std::uint64_t>(std::max<std::int64_t>(x0, 0) / 2),
          static_cast<std::uint64_t>(std::max<std::int64_t>(x1 + 1, 0) / 2)};
}

// Whether source rows sy and sy + 1 (of a canvas whose rows' columns are
// known) have no drawing: their output row is then the paper alone.
bool pair_unpainted(std::span<const DrawnSpan> drawn, std::uint64_t sy) {
  for (std::uint64_t r = sy; r < std::min<std::uint64_t>(sy + 2, drawn.size()); ++r)
    if (drawn[r].x0 < drawn[r].x1) return false;
  return !drawn.empty();
}

// The source rows from `first` (even) on, and their drawn spans, averaged
// into the output rows they make; `out` is output row first / 2. With
// `skip_unpainted`, output rows that are the paper alone are not written.
template <Paper kind>
void average_rows(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                  std::uint32_t new_width, std::uint32_t new_height, const std::uint8_t* paper,
                  std::span<const DrawnSpan> drawn, std::uint8_t* out, bool skip_unpainted) {
  const std::uint64_t present = pixels.size() / 4;
  // Pixels of source row sy inside both the image and the buffer.
  auto row_pixels = [&](std::uint64_t sy) -> std::uint64_t {
    const std::uint64_t at = (sy - first) * width;
    if (sy >= height || at >= present) return 0;
    return std::min<std::uint64_t>(width, present - at);
  };
  Bytes paper_row(static_cast<std::size_t>(new_width) * 4);
  for (std::size_t i = 0; i < paper_row.size(); i += 4) std::memcpy(paper_row.data() + i, paper, 4);
  for (std::uint64_t y = first / 2; y < new_height; ++y) {
    const std::uint64_t n0 = row_pixels(2 * y), n1 = row_pixels(2 * y + 1);
    if (n0 == 0) break;  // every later output row has no source pixel either
    if (skip_unpainted && pair_unpainted(drawn, 2 * y - first)) continue;
    const std::uint8_t* r0 = pixels.data() + (2 * y - first) * width * 4;
    const std::uint8_t* r1 = n1 ? r0 + std::uint64_t{width} * 4 : nullptr;
    average_row<kind>(r0, n0, r1, n1, paper, paper_row.data(), out + (y - first / 2) * new_width * 4,
                      new_width, drawn_blocks(drawn, 2 * y - first, new_width));
  }
}

// average_rows for the kind of paper the background is.
void average_rows_over(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                       std::uint32_t new_width, std::uint32_t new_height, const Rgba& background,
                       std::span<const DrawnSpan> drawn, std::uint8_t* out, bool skip_unpainted = false) {
  const auto paper = paper_bytes(background);
  if (paper == std::array<std::uint8_t, 4>{0, 0, 0, 0})
    average_rows<Paper::Clear>(pixels, width, height, first, new_width, new_height, paper.data(), drawn, out,
                               skip_unpainted);
  else if (paper[3] == 255)
    average_rows<Paper::Opaque>(pixels, width, height, first, new_width, new_height, paper.data(), drawn, out,
                                skip_unpainted);
  else
    average_rows<Paper::Any>(pixels, width, height, first, new_width, new_height, paper.data(), drawn, out,
                             skip_unpainted);
}

}  // namespace

Bytes downsample_2x_over(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                         std::uint32_t new_height, const Rgba& background, std::span<const DrawnSpan> drawn) {
  Bytes out(static_cast<std::size_t>(new_width) * new_height * 4, 0);
  average_rows_over(pixels, width, height, 0, new_width, new_height, background, drawn, out.data());
  return out;
}

Bytes downsample_2x(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                    std::uint32_t new_height) {
  return downsample_2x_over(pixels, width, height, new_width, new_height, Rgba{0, 0, 0, 0});
}

std::optional<RenderResult> crop_pixel_buffer(ByteView pixels, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t x, std::uint32_t y, std::uint32_t crop_width,
                                              std::uint32_t crop_height) {
  if (crop_width == 0 || crop_height == 0 || x >= width || y >= height) return std::nullopt;
  RenderResult r;
  r.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, std::uint64_t{x} + crop_width) - x);
  r.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, std::uint64_t{y} + crop_height) - y);
  if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return std::nullopt;
  r.pixels.resize(static_cast<std::size_t>(r.width) * r.height * 4);
  for (std::uint32_t row = 0; row < r.height; ++row)
    std::memcpy(r.pixels.data() + pixel_offset(0, row, r.width), pixels.data() + pixel_offset(x, y + row, width),
                static_cast<std::size_t>(r.width) * 4);
  return r;
}

namespace {

// Output (x', y') of size out_w x out_h takes the input pixel source(x', y').
template <class Source>
RenderResult turn(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                  std::uint32_t out_h, Source source) {
  RenderResult r{out_w, out_h, Bytes(static_cast<std::size_t>(out_w) * out_h * 4, 0)};
  if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return r;
  for (std::uint32_t yo = 0; yo < out_h; ++yo) {
    std::uint8_t* o = r.pixels.data() + pixel_offset(0, yo, out_w);
    for (std::uint32_t xo = 0; xo < out_w; ++xo, o += 4) {
      const auto [xs, ys] = source(xo, yo);
      std::memcpy(o, pixels.data() + pixel_offset(xs, ys, width), 4);
    }
  }
  return r;
}

}  // namespace

RenderResult rotate_pixels_90(ByteView pixels, std::uint32_t w, std::uint32_t h) {
  return turn(pixels, w, h, h, w, [h](std::uint32_t xo, std::uint32_t yo) { return std::pair{yo, h - 1 - xo}; });
}

RenderResult rotate_pixels_180(ByteView pixels, std::uint32_t w, std::uint32_t h) {
  return turn(pixels, w, h, w, h,
              [w, h](std::uint32_t xo, std::uint32_t yo) { return std::pair{w - 1 - xo, h - 1 - yo}; });
}

RenderResult rotate_pixels_270(ByteView pixels, std::uint32_t w, std::uint32_t h) {
  return turn(pixels, w, h, h, w, [w](std::uint32_t xo, std::uint32_t yo) { return std::pair{w - 1 - yo, xo}; });
}

PageContent interpret_page(const Document& doc, std::size_t page_index) {
  const PdfObject& page = page_object(doc, page_index);
  const PdfObject* contents = page.dict_if() ? page.get("Contents") : nullptr;
  const Bytes bytes = contents ? doc.collect_stream_data(*contents) : Bytes{};
  ContentStreamInterpreter interpreter(doc, page_resources(doc, page));
  return {interpreter.interpret(bytes)};
}

RenderResult render_page_inner(const Document& doc, std::size_t page_index, const RenderOptions& options) {
  // Geometry and size errors come before the content is read.
  (void)canvas_size(normalised(doc.page_info(page_index).media_box), options);
  return draw_page(doc, page_index, options, interpret_page(doc, page_index));
}

namespace {

// The part of the result the crop box keeps, in result pixels.
struct Crop {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

// None when the page has no crop box or it is not smaller than the media
// box by more than half a point.
std::optional<Crop> crop_of(const page::PageInfo& info, const Corners& media, double dpi) {
  if (!info.crop_box) return std::nullopt;
  // The visible region is the crop box within the media box: a crop box
  // reaching past the media box must not widen the image.
  Corners crop = normalised(*info.crop_box);
  crop = {std::max(crop.x0, media.x0), std::max(crop.y0, media.y0), std::min(crop.x1, media.x1),
          std::min(crop.y1, media.y1)};
  const double media_w = media.x1 - media.x0, media_h = media.y1 - media.y0;
  const double crop_w = crop.x1 - crop.x0;
  const double crop_h = crop.y1 - crop.y0;
  const bool degenerate = !(crop_w > 0) || !(crop_h > 0);
  const bool smaller =
      std::fabs(media_w) - 0.5 > std::fabs(crop_w) || std::fabs(media_h) - 0.5 > std::fabs(crop_h);
  if (degenerate || !smaller) return std::nullopt;
  const Crop c{round_u32((crop.x0 - media.x0) * dpi / 72), round_u32((media.y1 - crop.y1) * dpi / 72),
               round_u32(std::fabs(crop_w) * dpi / 72), round_u32(std::fabs(crop_h) * dpi / 72)};
  if (c.width == 0 || c.height == 0) return std::nullopt;
  return c;
}

// crop_pixel_buffer over rows that hold whole rows or one colour; the
// image is uncropped when that gives nothing. The cropped rows keep
// pointing into the rows' bytes.
std::vector<PngRow> cropped_rows(const std::vector<PngRow>& rows, std::uint32_t width, const Crop& c) {
  const auto height = static_cast<std::uint32_t>(rows.size());
  if (c.left >= width || c.top >= height) return rows;
  const std::uint32_t w =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(width, std::uint64_t{c.left} + c.width) - c.left);
  const std::uint32_t h =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(height, std::uint64_t{c.top} + c.height) - c.top);
  std::vector<PngRow> out(rows.begin() + c.top, rows.begin() + c.top + h);
  for (PngRow& row : out)
    if (!row.flat) row = png_row(row.bytes + std::size_t{c.left} * 4, std::size_t{w} * 4, std::size_t{w} * 4);
  return out;
}

// The page's size on the canvas and in the result, and the part the crop
// box keeps.
struct PageFrame {
  page::PageInfo info;
  Corners media;
  std::uint32_t canvas_w = 0, canvas_h = 0;
  std::uint32_t width = 0, height = 0;  // of the result before cropping
  std::optional<Crop> crop;
};

PageFrame page_frame(const Document& doc, std::size_t page_index, const RenderOptions& options) {
  PageFrame f{doc.page_info(page_index), {}, 0, 0, 0, 0, std::nullopt};
  f.media = normalised(f.info.media_box);
  std::tie(f.canvas_w, f.canvas_h) = canvas_size(f.media, options);
  if (options.supersample) {
    f.width = ceil_u32((f.media.x1 - f.media.x0) * options.dpi / 72);
    f.height = ceil_u32((f.media.y1 - f.media.y0) * options.dpi / 72);
  } else {
    f.width = f.canvas_w;
    f.height = f.canvas_h;
  }
  f.crop = crop_of(f.info, f.media, options.dpi);
  return f;
}

// The result's width once cropped, as crop_pixel_buffer cuts it.
std::uint32_t cropped_width(const PageFrame& f) {
  if (!f.crop || f.crop->left >= f.width || f.crop->top >= f.height) return f.width;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(f.width, std::uint64_t{f.crop->left} + f.crop->width) - f.crop->left);
}

// Draws the page band by band; `finish` gets each drawn band (its rows and
// its canvas, before the canvas is cleared) on the thread that drew it.
using FinishBand = std::function<void(RowBand band, const Rasterizer& canvas)>;

void draw_bands(const Document& doc, const PdfObject& page, const RenderOptions& options,
                const PageContent& content, const PageFrame& frame, const Banding& cut,
                const FinishBand& finish) {
  const std::uint32_t cw = frame.canvas_w, ch = frame.canvas_h;
  // Embedded programs parsed once per render; each band reads them.
  const EmbeddedFontMap fonts = build_embedded_font_cache(font_records_of(content.commands));
  SharedGlyphs shared_glyphs;
  const unsigned bands = cut.bands;
  const raster::PageMapping mapping{(options.dpi / 72) * (options.supersample ? 2 : 1), frame.media.x0,
                                    frame.media.y0, static_cast<double>(ch)};
  std::vector<PaintRows> rows = bands > 1 ? paint_rows(content.commands, mapping) : std::vector<PaintRows>{};
  BandSlots slots(std::min(bands, cut.threads),
                  static_cast<std::size_t>(band_rows(0, bands, ch).count + 2) * cw * 4);
  for_each_index(bands, render_threads(cut.threads), [&](std::size_t i) {
    const RowBand band = band_rows(static_cast<unsigned>(i), bands, ch);
    // The page is an isolated group over a transparent backdrop: blend
    // modes over unpainted paper show the source colour, as viewers do.
    const std::span<std::uint8_t> slot = slots.take();
    Rasterizer canvas(cw, ch, band, slot);
    canvas.scale = mapping.scale;
    canvas.origin_x = mapping.origin_x;
    canvas.origin_y = mapping.origin_y;
    GlyphCache glyphs(&shared_glyphs);
    draw_content(canvas, doc, page, content, rows, fonts, glyphs, options);
    finish(band, canvas);
    canvas.clear_drawn();
    slots.give(slot);
  });
}

// The result rows a band of canvas rows makes.
RowBand output_rows(RowBand band, const PageFrame& frame, bool supersample) {
  if (!supersample) return band;
  const std::uint32_t first = band.first / 2;
  const std::uint32_t end = std::min(frame.height, (band.first + band.count + 1) / 2);
  return {first, end > first ? end - first : 0};
}

// A drawn band's result rows, composited over the paper (and averaged when
// supersampled), written from `out` on; with `skip_unpainted`, rows of
// paper alone are left unwritten.
void finish_rows(const Rasterizer& canvas, RowBand band, const PageFrame& frame, const RenderOptions& options,
                 std::uint8_t* out, bool skip_unpainted) {
  if (options.supersample) {
    average_rows_over(canvas.pixels(), frame.canvas_w, frame.canvas_h, band.first, frame.width, frame.height,
                      options.background, canvas.page_drawn_rows(), out, skip_unpainted);
    return;
  }
  const std::span<const DrawnSpan> drawn = canvas.page_drawn_rows();
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  for (std::uint32_t r = 0; r < band.count; ++r) {
    if (skip_unpainted && r < drawn.size() && drawn[r].x0 >= drawn[r].x1) continue;
    composite_over_into(canvas.pixels().subspan(r * row_bytes, row_bytes), options.background,
                        out + r * row_bytes);
  }
}

// Whether result row `r` of the band (local index) has no drawing.
bool row_unpainted(const Rasterizer& canvas, std::uint32_t r, bool supersample) {
  const std::span<const DrawnSpan> drawn = canvas.page_drawn_rows();
  if (supersample) return pair_unpainted(drawn, std::uint64_t{r} * 2);
  return r < drawn.size() && drawn[r].x0 >= drawn[r].x1;
}

RenderResult turned(RenderResult result, std::int64_t rotation) {
  switch (rotation) {
    case 90:
      return rotate_pixels_90(result.pixels, result.width, result.height);
    case 180:
      return rotate_pixels_180(result.pixels, result.width, result.height);
    case 270:
      return rotate_pixels_270(result.pixels, result.width, result.height);
    default:
      return result;
  }
}

}  // namespace

RenderResult draw_page(const Document& doc, std::size_t page_index, const RenderOptions& options,
                       const PageContent& content) {
  const PdfObject& page = page_object(doc, page_index);
  const PageFrame frame = page_frame(doc, page_index, options);
  RenderResult result{frame.width, frame.height,
                      raster::filled_bytes(static_cast<std::size_t>(frame.width) * frame.height * 4, 0)};
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  draw_bands(doc, page, options, content, frame, banding(frame.canvas_w, frame.canvas_h, options),
             [&](RowBand band, const Rasterizer& canvas) {
               const RowBand out = output_rows(band, frame, options.supersample);
               finish_rows(canvas, band, frame, options, result.pixels.data() + out.first * row_bytes, false);
             });
  if (frame.crop)
    if (auto cropped = crop_pixel_buffer(result.pixels, result.width, result.height, frame.crop->left,
                                         frame.crop->top, frame.crop->width, frame.crop->height))
      result = std::move(*cropped);
  return turned(std::move(result), frame.info.normalized_rotation());
}

Bytes draw_page_png(const Document& doc, std::size_t page_index, const RenderOptions& options,
                    const PageContent& content) {
  const PdfObject& page = page_object(doc, page_index);
  const PageFrame frame = page_frame(doc, page_index, options);
  const std::uint32_t kept_width = cropped_width(frame);
  // Turned pages need the whole image; a row of one pixel is never flat.
  if (frame.info.normalized_rotation() != 0 || kept_width < 2)
    return draw_page(doc, page_index, options, content).to_png();

  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  const std::array<std::uint8_t, 4> paper = paper_bytes(options.background);
  // Memory of the whole result, of which only the rows drawing reached are
  // ever written: the others stay untouched, and never resident.
  raster::ZeroedBytes pixels(row_bytes * frame.height);
  std::vector<PngRow> rows(frame.height);
  draw_bands(doc, page, options, content, frame, banding(frame.canvas_w, frame.canvas_h, options),
             [&](RowBand band, const Rasterizer& canvas) {
               const RowBand out = output_rows(band, frame, options.supersample);
               std::uint8_t* first = pixels.data() + out.first * row_bytes;
               finish_rows(canvas, band, frame, options, first, true);
               for (std::uint32_t r = 0; r < out.count; ++r) {
                 PngRow& row = rows[out.first + r];
                 row = row_unpainted(canvas, r, options.supersample)
                           ? png_flat_row(paper)
                           : png_row(first + r * row_bytes, row_bytes, row_bytes);
               }
             });
  if (!frame.crop) return encode_png_rows(frame.width, rows);
  return encode_png_rows(kept_width, cropped_rows(rows, frame.width, *frame.crop));
}

RenderResult render_page(const Document& doc, std::size_t page_index, const RenderOptions& options) {
  return error::catch_pdf("render", [&] { return render_page_inner(doc, page_index, options); });
}

Bytes render_page_to_png(const Document& doc, std::size_t page_index, const RenderOptions& options) {
  return error::catch_pdf("render", [&] {
    // Geometry and size errors come before the content is read.
    (void)canvas_size(normalised(doc.page_info(page_index).media_box), options);
    return draw_page_png(doc, page_index, options, interpret_page(doc, page_index));
  });
}

RenderResult render_first_page_fast(ByteView file_bytes, const RenderOptions& options) {
  if (Document::is_linearized_quick(file_bytes)) {
    std::optional<Document> first;
    try {
      first.emplace(Document::from_bytes_first_page(file_bytes));
    } catch (...) {
      // The partial read is only a shortcut; the full open decides.
    }
    if (first && first->try_empty_password()) return render_page(*first, 0, options);
  }
  Document doc = Document::from_bytes(file_bytes);
  if (!doc.try_empty_password()) throw PdfError::password_required();
  return render_page(doc, 0, options);
}

}  // namespace renderer
}  // namespace quira
