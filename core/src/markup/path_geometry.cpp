/*
 * Cuts shapes by rectangles and supplies the box tests and matrix inverse that go with it.
 * polygon_minus_rect clips the shape once for each of four strips around the rectangle, while
 * cut_polyline finds the stretch of each segment inside it with narrow, one axis at a time.
 * Rectangles are expected with their minimum corner first; nothing here reorders them.
 */
#include "markup/path_geometry.h"

#include <cmath>

namespace quira::redaction {

namespace {

// Taking the absolute value makes the winding direction irrelevant, and the modulo supplies the
// closing edge, so the first point need not be repeated.
double shoelace_area(const Polygon& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::abs(sum) / 2;
}

Point lerp(Point p, Point q, double t) { return {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)}; }

// Narrows [enter, exit] to where p + t·d lies inside [lo, hi] on one axis;
// false when the segment misses that slab.
bool narrow(double p, double d, double lo, double hi, double& enter, double& exit) {
  // A segment parallel to the slab has no crossing to divide for: it lies wholly within or wholly
  // outside, and the range stays as it was.
  if (std::abs(d) < 1e-12) return lo <= p && p <= hi;
  double t0 = (lo - p) / d, t1 = (hi - p) / d;
  if (t0 > t1) std::swap(t0, t1);
  enter = std::max(enter, t0);
  exit = std::min(exit, t1);
  // From p = 0 with d = 10, the slab 2 to 4 gives t from 0.2 to 0.4. A range left empty also
  // returns true; the caller has to compare enter with exit.
  return true;
}

}  // namespace

void flatten_cubic(Point p0, Point p1, Point p2, Point p3, const Matrix& m, std::vector<Point>& out) {
  // Starts at 1 because the curve's first point is expected to be the last one already in out.
  for (int k = 1; k <= kCurveSegments; ++k) {
    const double t = static_cast<double>(k) / kCurveSegments, u = 1 - t;
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    out.push_back(m.transform(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                              w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y));
  }
}

Polygon clip_convex(const Polygon& polygon, const std::vector<HalfPlane>& planes) {
  Polygon current = polygon;
  for (const HalfPlane& h : planes) {
    if (current.empty()) break;
    Polygon next;
    next.reserve(current.size() + 2);
    const auto value = [&](Point p) { return h.a * p.x + h.b * p.y + h.c; };
    // Starting from the last point makes the closing edge the first one tested.
    Point p = current.back();
    double fp = value(p);
    for (const Point& q : current) {
      const double fq = value(q);
      if (fq >= 0) {
        // The value is linear along the edge, so values -1 and 3 put the crossing at t = 0.25. The
        // signs differ here, so the divisor is never zero.
        if (fp < 0) next.push_back(lerp(p, q, fp / (fp - fq)));
        next.push_back(q);
      } else if (fp >= 0) {
        next.push_back(lerp(p, q, fp / (fp - fq)));
      }
      p = q;
      fp = fq;
    }
    current = std::move(next);
  }
  return current;
}

std::vector<Polygon> polygon_minus_rect(const Polygon& polygon, const Rect& r) {
  const double x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
  // The two middle strips are bounded to x0..x1, so pieces share edges but no area.
  const std::vector<HalfPlane> strips[4] = {
      {{-1, 0, x0}},
      {{1, 0, -x1}},
      {{1, 0, -x0}, {-1, 0, x1}, {0, -1, y0}},
      {{1, 0, -x0}, {-1, 0, x1}, {0, 1, -y1}},
  };
  std::vector<Polygon> pieces;
  for (const auto& planes : strips) {
    Polygon piece = clip_convex(polygon, planes);
    // Drops the slivers that clipping leaves where the polygon merely touches a strip.
    if (piece.size() > 2 && shoelace_area(piece) > 1e-6) pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<Polygon> cut_polyline(const Polygon& line, const Rect& r) {
  std::vector<Polygon> runs;
  Polygon run;
  const auto finish = [&] {
    if (run.size() > 1) runs.push_back(std::move(run));
    run.clear();
  };
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const Point p = line[i], q = line[i + 1];
    const double dx = q.x - p.x, dy = q.y - p.y;
    double enter = 0, exit = 1;
    const bool hits = narrow(p.x, dx, r[0], r[2], enter, exit) && narrow(p.y, dy, r[1], r[3], enter, exit);
    // A segment that only touches the rectangle at a point is kept whole. From (0,0) to (10,0)
    // with x 2 to 4 cut out, the runs are (0,0)-(2,0) and (4,0)-(10,0).
    if (hits && enter < exit - 1e-9) {
      if (enter > 1e-9) {
        if (run.empty()) run.push_back(p);
        run.push_back(lerp(p, q, enter));
      }
      finish();
      // If the segment ends inside, run stays empty and a later segment starts it afresh.
      if (exit < 0.999999999) run = {lerp(p, q, exit), q};
    } else {
      if (run.empty()) run.push_back(p);
      run.push_back(q);
    }
  }
  finish();
  return runs;
}

std::optional<Rect> bounds_of(const std::vector<Point>& points) {
  std::optional<Rect> box;
  for (const Point& p : points) {
    if (std::isnan(p.x) || std::isnan(p.y)) continue;
    if (!box) {
      box = Rect{p.x, p.y, p.x, p.y};
      continue;
    }
    (*box)[0] = std::min((*box)[0], p.x);
    (*box)[1] = std::min((*box)[1], p.y);
    (*box)[2] = std::max((*box)[2], p.x);
    (*box)[3] = std::max((*box)[3], p.y);
  }
  return box;
}

bool overlaps(const Rect& box, const Rect& r) {
  return box[2] > r[0] && r[2] > box[0] && box[3] > r[1] && r[3] > box[1];
}

std::optional<Matrix> invert(const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  // Written as a negation so that a NaN determinant is refused as well.
  if (!(std::abs(det) >= 1e-12)) return std::nullopt;
  return Matrix{m.d / det,  -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                (m.b * m.e - m.a * m.f) / det};
}

void emit_polyline(const Polygon& points, const Matrix& m, bool closed, std::string& out) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point p = m.transform(points[i]);
    out += fmt_num(p.x);
    out += ' ';
    out += fmt_num(p.y);
    out += i == 0 ? " m\n" : " l\n";
  }
  if (closed && !points.empty()) out += "h\n";
}

}  // namespace quira::redaction
