// Plane geometry of path redaction: flattening curves into 16 segments,
// cutting polygons and polylines by rectangles, and writing point lists
// back into content through a matrix. Pure functions on points; which
// paths are cut is redact_paths.h's business.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "markup/redaction_records.h"
#include "pdf/matrix.h"

namespace quira::redaction {

using Polygon = std::vector<Point>;

// Segments one cubic curve becomes.
inline constexpr int kCurveSegments = 16;

// a·x + b·y + c ≥ 0 is inside.
struct HalfPlane {
  double a = 0, b = 0, c = 0;
};

// The points at t = 1/16 .. 16/16 of the cubic p0..p3, mapped through m.
void flatten_cubic(Point p0, Point p1, Point p2, Point p3, const Matrix& m, std::vector<Point>& out);
// Sutherland–Hodgman against each half-plane in turn.
Polygon clip_convex(const Polygon& polygon, const std::vector<HalfPlane>& planes);
// The parts of the polygon outside the rectangle, as up to four pieces
// (left, right, bottom middle, top middle) of positive area.
std::vector<Polygon> polygon_minus_rect(const Polygon& polygon, const Rect& r);
// The runs of the polyline left after removing what lies inside r.
std::vector<Polygon> cut_polyline(const Polygon& line, const Rect& r);
// The bounding box of the points, NaN coordinates ignored; none when empty.
std::optional<Rect> bounds_of(const std::vector<Point>& points);
// Strict overlap of two boxes (min x, min y, max x, max y).
bool overlaps(const Rect& box, const Rect& r);
// The inverse, or none when |det| < 1e-12.
std::optional<Matrix> invert(const Matrix& m);
// "x y m" then "x y l" lines (and "h" when closed), each point through m.
void emit_polyline(const Polygon& points, const Matrix& m, bool closed, std::string& out);

}  // namespace quira::redaction
