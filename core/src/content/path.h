// Paths as content streams build them (user space, never pre-transformed),
// their flattening into polylines and their bounding box. Stroking, filling
// and clipping are the rasteriser's; nothing here applies a matrix except
// path_bbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/matrix.h"

namespace quira {

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

class PathSegment {
 public:
  struct MoveTo {
    double x = 0, y = 0;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
  };
  struct LineTo {
    double x = 0, y = 0;
    friend bool operator==(const LineTo&, const LineTo&) = default;
  };
  struct CurveTo {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    friend bool operator==(const CurveTo&, const CurveTo&) = default;
  };
  struct Close {
    friend bool operator==(Close, Close) { return true; }
  };
  enum class Kind { MoveTo, LineTo, CurveTo, Close };
  using Value = std::variant<MoveTo, LineTo, CurveTo, Close>;

  PathSegment(Value v) : value_(v) {}
  PathSegment(MoveTo s) : value_(s) {}
  PathSegment(LineTo s) : value_(s) {}
  PathSegment(CurveTo s) : value_(s) {}
  PathSegment(Close s) : value_(s) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  const MoveTo* move_to_if() const { return std::get_if<MoveTo>(&value_); }
  const LineTo* line_to_if() const { return std::get_if<LineTo>(&value_); }
  const CurveTo* curve_to_if() const { return std::get_if<CurveTo>(&value_); }
  bool is_close() const { return kind() == Kind::Close; }

  friend bool operator==(const PathSegment&, const PathSegment&) = default;

 private:
  Value value_;
};

using Polyline = std::vector<Point>;

struct Path {
  std::vector<PathSegment> segments;

  void move_to(double x, double y) { segments.push_back(PathSegment::MoveTo{x, y}); }
  void line_to(double x, double y) { segments.push_back(PathSegment::LineTo{x, y}); }
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
    segments.push_back(PathSegment::CurveTo{x1, y1, x2, y2, x3, y3});
  }
  void close() { segments.push_back(PathSegment::Close{}); }
  // Five segments; a negative w or h extends left of or below (x, y).
  void rect(double x, double y, double w, double h);

  bool empty() const { return segments.empty(); }
  std::size_t size() const { return segments.size(); }

  // Polylines in the path's own coordinates; tolerance in the same units.
  // Non-finite points are left out, and curves are bounded in depth and in
  // total points, so any input yields a bounded result.
  std::vector<Polyline> flatten(double tolerance) const;

  friend bool operator==(const Path&, const Path&) = default;
};

namespace graphics {

// Halvings of one cubic: 2^16 pieces reach a 0.2 tolerance on curves about a
// billion units wide, far beyond any page.
inline constexpr int kMaxCubicDepth = 16;
// Points one flatten call may spend on curves; past it a curve becomes its
// chord, so hostile paths cannot exhaust memory.
inline constexpr std::size_t kMaxFlattenedCurvePoints = 8'000'000;

// Appends the points of the cubic p0..p3, p0 excluded, p3 included. A curve
// with a non-finite point contributes only p3 (when finite).
void flatten_cubic(Polyline& out, Point p0, Point p1, Point p2, Point p3, double tolerance);

// Min and max of every point (control points included) through m; NaN
// coordinates take no part. None for a path without points.
std::optional<std::pair<Point, Point>> path_bbox(const Path& path, const Matrix& m);

}  // namespace graphics
}  // namespace quira
