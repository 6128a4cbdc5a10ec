// The renderer's polygon rasteriser: closed polygons in device pixels go into
// an EdgeList, and EdgeList::fill turns them into an anti-aliased 8-bit
// coverage Mask (nonzero or even-odd; exact in x, sub-scanlines in y).
// Stroke outlines are built in stroke.h; compositing belongs to the canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "pdf/matrix.h"
#include "render/zeroed_buffer.h"

namespace quira {
struct Path;
}

namespace quira::raster {

// Edges one list accepts (40 bytes each); a path past this is hostile, and
// the edges beyond it are left out.
inline constexpr std::size_t kMaxEdges = 5'000'000;
// Edge crossings one fill may compute (sub-scanlines times the rows each
// edge spans); a fill past this draws nothing, so a few million tall edges
// cannot stall a render for minutes.
inline constexpr std::uint64_t kMaxFillCrossings = 2'000'000'000;
// The work of a fill counts its sorting too: each crossing costs the
// comparisons of a sort of the fill's edges (the bit width of their count).
// A fill may do kFillWorkFree of it, and kFillWorkPerSample more for each
// sample of the area counted (the fill's columns times the sub-scanlines of
// the rows the crossings are counted over). Hundreds of thousands of edges
// over a thumbnail, almost all crossing off the canvas, pass the crossing
// budget yet take a minute; a real page, even a map of a million edges at
// print resolution, stays far inside.
inline constexpr std::uint64_t kFillWorkFree = 200'000'000;
inline constexpr std::uint64_t kFillWorkPerSample = 4096;
// A mask never holds more pixels than the largest canvas.
inline constexpr std::uint64_t kMaxMaskPixels = 150'000'000;

// Columns [begin, end) of one mask row that may be non-zero.
struct RowRun {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// 8-bit coverage over a pixel rectangle; reads as 0 outside it. Immutable
// once built; the canvas shares masks between clip, soft mask and saved
// states.
struct Mask {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  ZeroedBytes bytes;
  // Per row, the columns that may be non-zero; empty when not known.
  std::vector<RowRun> runs;

  bool empty() const { return w == 0 || h == 0; }
  std::uint8_t at(std::int64_t x, std::int64_t y) const {
    std::int64_t cx = x - x0, cy = y - y0;
    if (cx < 0 || cy < 0 || cx >= std::int64_t{w} || cy >= std::int64_t{h}) return 0;
    return bytes[static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)];
  }
  const std::uint8_t* row(std::uint32_t r) const { return bytes.data() + static_cast<std::size_t>(r) * w; }
  RowRun row_run(std::uint32_t r) const { return runs.empty() ? RowRun{0, w} : runs[r]; }

  // A zero mask of the given rectangle (bytes allocated, all 0).
  static Mask zeros(std::int32_t x0, std::int32_t y0, std::uint32_t w, std::uint32_t h);
  // The rectangle with one value everywhere.
  static Mask solid(std::int32_t x0, std::int32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t value);
  // The pixel-wise product (va x vb + 127) / 255 over the common rectangle;
  // the empty mask when the rectangles do not meet.
  static Mask intersect(const Mask& a, const Mask& b);

  // Fills `runs` by scanning the bytes.
  void compute_runs();
  // The same coverage in the smallest rectangle holding every non-zero
  // byte; the empty mask when there is none.
  Mask cropped() const;
};

struct Edge {
  double x_top;
  double y_top;
  double y_bottom;
  double dx_dy;
  std::int32_t winding;
};

// Page space to device pixels: x right, y down from the canvas's top edge.
struct PageMapping {
  double scale = 1;
  double origin_x = 0;
  double origin_y = 0;
  double height = 0;

  Point map(Point p) const { return {(p.x - origin_x) * scale, height - (p.y - origin_y) * scale}; }
};

// Device pixel rectangle, right and bottom exclusive.
struct ClipRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class EdgeList {
 public:
  std::vector<Edge> edges;
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  // Device rows [work_top, work_bottom) over which the crossing limit is
  // counted. A canvas gives its whole height, so that a band or a clip
  // never lets through a fill the whole page refuses; left empty, the rows
  // of the fill's rectangle count.
  std::int32_t work_top = 0;
  std::int32_t work_bottom = 0;

  // One closed polygon in device points; non-finite and horizontal edges
  // are dropped.
  void add_polygon(std::span<const Point> points);
  // Flattens the path at `tolerance` (path units), maps it through the CTM
  // and the page mapping, and adds every polyline as a closed polygon.
  void add_path(const Path& path, const Matrix& ctm, const PageMapping& mapping, double tolerance);
  // None when there are no edges, the shape misses the clip rectangle, or
  // no sample row received coverage.
  std::optional<Mask> fill(bool even_odd, ClipRect clip, bool anti_alias) const;
  // The same coverage handed over row by row instead of kept: `sink` gets
  // each row with coverage, as the device row, the device column of the
  // first non-zero byte, and the bytes up to the last non-zero one. The
  // pointer is valid during the call only. False when `fill` gives none.
  using RowSink = std::function<void(std::int32_t y, std::int32_t x, const std::uint8_t* coverage, std::uint32_t n)>;
  bool fill_rows(bool even_odd, ClipRect clip, bool anti_alias, const RowSink& sink) const;
  // Mask::intersect(clip, fill over clip's rectangle, or the empty mask),
  // without building the fill's own mask.
  Mask intersect(const Mask& clip, bool even_odd, bool anti_alias) const;
  // The same result left in `clip`. Where the rectangle stays, bytes are
  // rewritten only where the fill is not whole, so a clip that keeps most
  // of the old one costs its edges rather than its area.
  void intersect_in_place(Mask& clip, bool even_odd, bool anti_alias) const;

  bool full() const { return edges.size() >= kMaxEdges; }

 private:
  void narrow(const Mask& clip, Mask& result, bool even_odd, bool anti_alias) const;
};

}  // namespace quira::raster
