// Stroke outlines: a path flattened in user space, cut into dashes, and
// turned into many small closed polygons (segment bodies, joins, caps) in
// one EdgeList that the nonzero fill unites. Geometry is computed before the
// CTM applies, so skewed matrices give the matching elliptical pen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pdf/matrix.h"
#include "render/raster.h"

namespace quira {
struct Path;
}

namespace quira::raster {

// Dash entry changes one polyline may make.
inline constexpr std::size_t kMaxDashChanges = 200'000;
// Dash entry changes one whole stroke may make, over all its polylines, so
// a path of many subpaths cannot multiply the per-polyline budget.
inline constexpr std::size_t kMaxDashChangesPerStroke = 4'000'000;

enum LineCap : std::uint8_t { kButtCap = 0, kRoundCap = 1, kSquareCap = 2 };
enum LineJoin : std::uint8_t { kMiterJoin = 0, kRoundJoin = 1, kBevelJoin = 2 };

struct StrokeStyle {
  std::vector<double> dash_array;  // user units; empty = solid
  double line_width = 1;
  double miter_limit = 10;
  double dash_phase = 0;
  std::uint8_t line_cap = kButtCap;
  std::uint8_t line_join = kMiterJoin;
};

// Fixes the orientation of every stroke polygon and maps it through the CTM
// and the page mapping into the edge list.
class PolygonEmitter {
 public:
  // Polygons wholly outside `cull` (device pixels) are left out: a closed
  // polygon winds zero around every point outside its bounds, so it cannot
  // change a fill inside the rectangle. `reach` is how far, in device
  // pixels, the outline drawn around a point may lie from it.
  PolygonEmitter(const Matrix& ctm, const PageMapping& mapping, std::optional<ClipRect> cull = std::nullopt,
                 double reach = 0)
      : ctm_(ctm), mapping_(mapping), cull_(cull), reach_(reach) {}
  void emit(std::span<const Point> polygon, EdgeList& edges);
  // Whether nothing drawn within reach of these user-space points can meet
  // the cull rectangle.
  bool misses(std::span<const Point> points);

 private:
  bool device_points_miss(double reach) const;

  Matrix ctm_;
  PageMapping mapping_;
  std::optional<ClipRect> cull_;
  double reach_;
  std::vector<Point> device_;
};

// Circle points of radius 1 used for every round piece of one stroke.
struct CircleTable {
  std::vector<Point> unit;
  explicit CircleTable(int n);
};

// Counts dash entry changes across the polylines of one stroke.
struct DashBudget {
  std::size_t left = kMaxDashChangesPerStroke;
};

// The "on" pieces of one polyline, in order.
std::vector<std::vector<Point>> apply_dashes(std::span<const Point> points, bool closed,
                                             std::span<const double> dash_array, double dash_phase,
                                             DashBudget* budget = nullptr);

// Segment, join and round-cap polygons of one polyline, at half width hw.
// `poly` is the caller's scratch polygon: a dashed stroke makes millions of
// calls, which must not allocate each.
void stroke_polyline(std::span<const Point> points, bool closed, const StrokeStyle& style,
                     const CircleTable& circle, PolygonEmitter& emitter, double hw, EdgeList& edges,
                     std::vector<Point>& poly);

// Outline polygons of all polylines; `scale` is user-to-device. Pieces
// wholly outside `cull` are left out.
EdgeList stroke_outline(const std::vector<std::vector<Point>>& polylines, const StrokeStyle& style,
                        const Matrix& ctm, const PageMapping& mapping, double scale,
                        std::optional<ClipRect> cull = std::nullopt);

// Round-piece point count for a device radius: about 1.5 pixels per chord,
// 8 to 96 points.
int circle_points(double scale, double hw);

// The outline of a stroke as drawn: the width widened to one device pixel
// and the path flattened at 0.2 device pixels; none when the CTM is
// degenerate. Pieces wholly outside `cull` are left out.
std::optional<EdgeList> stroke_edges(const Path& path, const StrokeStyle& style, const Matrix& ctm,
                                     const PageMapping& mapping, std::optional<ClipRect> cull = std::nullopt);

// The stroke's coverage limited to the clip rectangle; none when nothing is
// covered or the CTM is degenerate.
std::optional<Mask> stroke_mask(const Path& path, const StrokeStyle& style, const Matrix& ctm,
                                const PageMapping& mapping, ClipRect clip, bool anti_alias);

}  // namespace quira::raster
