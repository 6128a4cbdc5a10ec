/*
 * Builds rectangles, flattens paths into polylines and measures bounding boxes. Flattening walks
 * the segments with a current point and a subpath start, and splits each cubic in half until its
 * control points lie close enough to the chord. One point budget is passed by reference through
 * all curves of a flatten call, which limits the output whatever the path holds.
 */
#include "content/path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quira {

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point mid(Point a, Point b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// The larger distance of p1 and p2 from the chord p0-p3, or from p0 when the
// chord is degenerate. A NaN measure (overflow) yields to the other.
double flatness(Point p0, Point p1, Point p2, Point p3) {
  double dx = p3.x - p0.x, dy = p3.y - p0.y;
  double l2 = dx * dx + dy * dy;
  double m1, m2;
  if (l2 < 1e-12) {
    m1 = std::hypot(p1.x - p0.x, p1.y - p0.y);
    m2 = std::hypot(p2.x - p0.x, p2.y - p0.y);
  } else {
    double l = std::sqrt(l2);
    // The cross product divided by the chord length is the perpendicular distance: with a chord
    // from (0,0) to (10,0), the point (3,4) gives 40 / 10 = 4.
    m1 = std::fabs(dy * (p1.x - p0.x) - dx * (p1.y - p0.y)) / l;
    m2 = std::fabs(dy * (p2.x - p0.x) - dx * (p2.y - p0.y)) / l;
  }
  return std::fmax(m1, m2);
}

void subdivide(Polyline& out, Point p0, Point p1, Point p2, Point p3, double tolerance, int depth,
               std::size_t& budget) {
  for (;; ++depth) {
    // The comparison is false for a NaN, so such a curve goes on splitting until the depth or
    // budget ends it. A spent budget still emits p3, which keeps the outline connected.
    if (budget == 0 || depth >= graphics::kMaxCubicDepth || tolerance >= flatness(p0, p1, p2, p3)) {
      out.push_back(p3);
      if (budget) --budget;
      return;
    }
    Point p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    Point p012 = mid(p01, p12), p123 = mid(p12, p23);
    Point m = mid(p012, p123);
    // The midpoints cut the curve into p0, p01, p012, m and m, p123, p23, p3. Recursing on the
    // first half and looping on the second emits points in curve order and keeps the stack within
    // the depth limit.
    subdivide(out, p0, p01, p012, m, tolerance, depth + 1, budget);
    p0 = m;
    p1 = p123;
    p2 = p23;
  }
}

void flatten_cubic_budgeted(Polyline& out, Point p0, Point p1, Point p2, Point p3, double tolerance,
                            std::size_t& budget) {
  if (!finite(p0) || !finite(p1) || !finite(p2) || !finite(p3)) {
    if (finite(p3)) out.push_back(p3);
    return;
  }
  subdivide(out, p0, p1, p2, p3, tolerance, 0, budget);
}

}  // namespace

void Path::rect(double x, double y, double w, double h) {
  move_to(x, y);
  line_to(x + w, y);
  line_to(x + w, y + h);
  line_to(x, y + h);
  close();
}

std::vector<Polyline> Path::flatten(double tolerance) const {
  std::vector<Polyline> result;
  Polyline current;
  // The current point is tracked even when it is not finite, so that a following curve sees its
  // true starting point.
  Point point{0, 0}, start{0, 0};
  std::size_t budget = graphics::kMaxFlattenedCurvePoints;
  auto add = [&](Point p) {
    if (finite(p)) current.push_back(p);
  };
  auto finish = [&] {
    if (!current.empty()) result.push_back(std::move(current));
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before reuse.
    current.clear();
  };
  for (const auto& segment : segments) {
    switch (segment.kind()) {
      case PathSegment::Kind::MoveTo: {
        const auto& s = *segment.move_to_if();
        finish();
        point = start = {s.x, s.y};
        add(point);
        break;
      }
      case PathSegment::Kind::LineTo: {
        const auto& s = *segment.line_to_if();
        point = {s.x, s.y};
        add(point);
        break;
      }
      case PathSegment::Kind::CurveTo: {
        const auto& s = *segment.curve_to_if();
        Point end{s.x3, s.y3};
        flatten_cubic_budgeted(current, point, {s.x1, s.y1}, {s.x2, s.y2}, end, tolerance, budget);
        point = end;
        break;
      }
      case PathSegment::Kind::Close:
        if (!current.empty()) {
          // The start is repeated as the last point, so a rectangle gives five points.
          add(start);
          finish();
        }
        point = start;
        break;
    }
  }
  finish();
  return result;
}

namespace graphics {

void flatten_cubic(Polyline& out, Point p0, Point p1, Point p2, Point p3, double tolerance) {
  std::size_t budget = kMaxFlattenedCurvePoints;
  flatten_cubic_budgeted(out, p0, p1, p2, p3, tolerance, budget);
}

std::optional<std::pair<Point, Point>> path_bbox(const Path& path, const Matrix& m) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Inverted infinities mark an empty box: if no coordinate is taken, lo stays above hi and the
  // result is none.
  Point lo{inf, inf}, hi{-inf, -inf};
  auto take = [&](double x, double y) {
    Point p = m.transform(x, y);
    // Each axis is checked by itself, so a point with a NaN y still widens the box in x.
    if (!std::isnan(p.x)) lo.x = std::min(lo.x, p.x), hi.x = std::max(hi.x, p.x);
    if (!std::isnan(p.y)) lo.y = std::min(lo.y, p.y), hi.y = std::max(hi.y, p.y);
  };
  for (const auto& segment : path.segments) {
    if (const auto* s = segment.move_to_if()) take(s->x, s->y);
    else if (const auto* l = segment.line_to_if()) take(l->x, l->y);
    else if (const auto* c = segment.curve_to_if()) {
      take(c->x1, c->y1);
      take(c->x2, c->y2);
      take(c->x3, c->y3);
    }
  }
  if (lo.x > hi.x || lo.y > hi.y) return std::nullopt;
  return std::pair{lo, hi};
}

}  // namespace graphics
}  // namespace quira
