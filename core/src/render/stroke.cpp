/*
 * Builds the outline of a stroked path as one list of device-space edges. stroke_edges settles the
 * scale, the width and the flattening tolerance and hands the polylines to stroke_outline, which
 * drops repeated points, detects closed lines, cuts dashes with apply_dashes and passes each piece
 * to stroke_polyline. Segments, joins and caps become small overlapping polygons in user space,
 * and a shared PolygonEmitter turns them all the same way round before mapping them, so that
 * overlaps add up under the nonzero fill instead of cancelling. The edge list, the dash budget and
 * the scratch polygon are shared by the whole stroke.
 */
#include "render/stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "content/path.h"

namespace quira::raster {

namespace {

bool near(Point a, Point b) { return std::fabs(a.x - b.x) <= 1e-9 && std::fabs(a.y - b.y) <= 1e-9; }

Point unit_direction(Point p, Point q) {
  double dx = q.x - p.x, dy = q.y - p.y;
  double len = std::sqrt(dx * dx + dy * dy);
  // Too short to have a direction, or NaN: the x axis stands in, so the division below never meets
  // a zero length.
  if (!(len >= 1e-12)) return {1, 0};
  return {dx / len, dy / len};
}

void emit_circle(Point c, double hw, const CircleTable& circle, std::vector<Point>& scratch,
                 PolygonEmitter& emitter, EdgeList& edges) {
  // Testing the centre alone is enough because misses() allows for the reach, and it saves
  // computing up to 96 points.
  if (emitter.misses({&c, 1})) return;
  scratch.clear();
  for (const Point& u : circle.unit) scratch.push_back({c.x + hw * u.x, c.y + hw * u.y});
  emitter.emit(scratch, edges);
}

// Entries usable as a dash pattern: some entry positive, none negative or
// not finite.
bool dash_pattern_valid(std::span<const double> dash) {
  if (dash.empty()) return false;
  bool positive = false;
  for (double d : dash) {
    if (!std::isfinite(d) || d < 0) return false;
    if (d > 0) positive = true;
  }
  // A pattern of zeros alone would never move along the line; the caller then strokes it solid.
  return positive;
}

}  // namespace

void PolygonEmitter::emit(std::span<const Point> polygon, EdgeList& edges) {
  const std::size_t n = polygon.size();
  if (n <= 2) return;
  double twice_area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = polygon[i];
    const Point& q = polygon[i + 1 == n ? 0 : i + 1];
    // Shoelace sum, whose sign tells the direction: (0,0), (1,0), (1,1), (0,1) gives 2, the
    // reverse order gives -2 and is walked backwards below. It is taken before the CTM, so a
    // mirroring matrix flips all polygons of the stroke together and they still agree.
    twice_area += p.x * q.y - q.x * p.y;
  }
  device_.clear();
  if (twice_area < 0) {
    for (std::size_t i = n; i-- > 0;) device_.push_back(mapping_.map(ctm_.transform(polygon[i])));
  } else {
    for (const Point& p : polygon) device_.push_back(mapping_.map(ctm_.transform(p)));
  }
  if (device_points_miss(0)) return;
  edges.add_polygon(device_);
}

bool PolygonEmitter::misses(std::span<const Point> points) {
  if (!cull_ || points.empty()) return false;
  device_.clear();
  for (const Point& p : points) device_.push_back(mapping_.map(ctm_.transform(p)));
  return device_points_miss(reach_);
}

// Compares the bounds of device_, which the caller must have filled with at least one point,
// against the cull rectangle. An infinite or NaN reach turns culling off.
bool PolygonEmitter::device_points_miss(double reach) const {
  if (!cull_ || !std::isfinite(reach)) return false;
  double min_x = device_[0].x, max_x = min_x, min_y = device_[0].y, max_y = min_y;
  for (const Point& d : device_) {
    // Adding drops the edges of a point that is not finite, which leaves
    // the polygon open: it is added as it was.
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) return false;
    min_x = std::min(min_x, d.x);
    max_x = std::max(max_x, d.x);
    min_y = std::min(min_y, d.y);
    max_y = std::max(max_y, d.y);
  }
  return max_x + reach < cull_->left || min_x - reach > cull_->right || max_y + reach < cull_->top ||
         min_y - reach > cull_->bottom;
}

CircleTable::CircleTable(int n) {
  unit.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    double t = 2 * std::numbers::pi * k / n;
    unit.push_back({std::cos(t), std::sin(t)});
  }
}

int circle_points(double scale, double hw) {
  // A radius of 10 pixels has a circumference of 62.8, which over 1.5 gives 41.9 and so 42 points;
  // a radius of 1 gives 5 and is raised to 8.
  double n = std::ceil(scale * hw * 2 * std::numbers::pi / 1.5);
  if (!(n >= 9)) return 8;  // NaN included
  return n > 96 ? 96 : static_cast<int>(n);
}

std::vector<std::vector<Point>> apply_dashes(std::span<const Point> points, bool closed,
                                             std::span<const double> dash_array, double dash_phase,
                                             DashBudget* budget) {
  std::vector<std::vector<Point>> result;
  auto whole = [&] {
    result.emplace_back(points.begin(), points.end());
    return result;
  };
  if (dash_array.empty()) return whole();
  std::vector<double> entries;
  entries.reserve(dash_array.size());
  double sum = 0;
  for (double d : dash_array) {
    entries.push_back(std::max(d, 0.0));
    sum += entries.back();
  }
  if (!(sum > 0) || !std::isfinite(sum)) return whole();

  const std::size_t n = entries.size();
  std::size_t idx = 0;
  double remaining = entries[0];
  bool on = true;
  if (std::isfinite(dash_phase)) {
    // With an odd number of entries, on and off swap at each pass, so the pattern repeats after
    // two: [3] means 3 on, 3 off, period 6.
    const double period = n % 2 == 0 ? sum : 2 * sum;
    double u = std::fmod(std::max(dash_phase, 0.0), period);
    // u < period, so two passes over the entries always end the walk; the
    // cap only guards against rounding.
    for (std::size_t steps = 0; u > 0 && steps <= 2 * n + 2; ++steps) {
      // For [4 2] with phase 5, the first entry takes 4 and leaves u at 1, then the gap of 2 is
      // cut to 1: the line starts with one unit of gap.
      if (u >= remaining) {
        u -= remaining;
        idx = (idx + 1) % n;
        remaining = entries[idx];
        on = !on;
      } else {
        remaining -= u;
        break;
      }
    }
  }

  std::vector<Point> piece;
  if (on && !points.empty()) piece.push_back(points[0]);
  std::size_t changes = 0;
  const std::size_t segments = points.size() < 2 ? 0 : (closed ? points.size() : points.size() - 1);
  for (std::size_t s = 0; s < segments; ++s) {
    const Point p = points[s];
    const Point q = points[s + 1 == points.size() ? 0 : s + 1];
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double w = std::sqrt(dx * dx + dy * dy);
    double c = 0;
    // On a segment of length 10, [3 2] cuts at 3, 5 and 8 and yields 0-3 and 5-8. The comparison
    // is strict, so a dash ending exactly at the segment's end is closed at the start of the next
    // one. It also keeps w above zero inside the loop, where c is divided by it.
    while (remaining < w - c) {
      if (changes >= kMaxDashChanges || (budget && budget->left == 0)) {
        // Out of budget: keep the finished pieces, drop the one in progress.
        std::erase_if(result, [](const auto& pc) { return pc.empty(); });
        return result;
      }
      ++changes;
      if (budget) --budget->left;
      c += remaining;
      const Point at{p.x + (c / w) * dx, p.y + (c / w) * dy};
      if (on) {
        piece.push_back(at);
        result.push_back(std::move(piece));
        // A moved-from vector has no specified content, so it is cleared before it is used again.
        piece.clear();
      } else {
        piece.assign(1, at);
      }
      idx = (idx + 1) % n;
      remaining = entries[idx];
      on = !on;
    }
    if (on) piece.push_back(q);
    // What is left of the entry carries over the vertex, so the pattern runs on around corners.
    remaining -= w - c;
  }
  if (on && !piece.empty()) result.push_back(std::move(piece));
  std::erase_if(result, [](const auto& pc) { return pc.empty(); });
  return result;
}

void stroke_polyline(std::span<const Point> p, bool closed, const StrokeStyle& style, const CircleTable& circle,
                     PolygonEmitter& emitter, double hw, EdgeList& edges, std::vector<Point>& poly) {
  const std::size_t n = p.size();
  const std::size_t segs = closed ? n : (n == 0 ? 0 : n - 1);
  if (segs == 0) return;
  auto seg_end = [&](std::size_t i) { return p[i + 1 == n ? 0 : i + 1]; };
  auto dir = [&](std::size_t i) { return unit_direction(p[i], seg_end(i)); };
  const bool square = style.line_cap == kSquareCap && !closed;

  for (std::size_t i = 0; i < segs; ++i) {
    if (edges.full()) return;
    const Point d = dir(i);
    // The left-hand normal at half width: for direction (1, 0) and hw 2 it is (0, 2), and the body
    // reaches 2 to either side.
    const Point nrm{-d.y * hw, d.x * hw};
    Point s = p[i], e = seg_end(i);
    if (square && i == 0) s = {s.x - d.x * hw, s.y - d.y * hw};
    if (square && i + 1 == segs) e = {e.x + d.x * hw, e.y + d.y * hw};
    poly = {{s.x + nrm.x, s.y + nrm.y}, {e.x + nrm.x, e.y + nrm.y}, {e.x - nrm.x, e.y - nrm.y},
            {s.x - nrm.x, s.y - nrm.y}};
    emitter.emit(poly, edges);
  }

  // An open line has joins at its inner points alone; a closed one also has one at point 0, where
  // the last segment meets the first.
  const std::size_t first_join = closed ? 0 : 1;
  const std::size_t end_join = closed ? n : n - 1;
  for (std::size_t k = first_join; k < end_join; ++k) {
    if (edges.full()) return;
    const Point a = dir(k == 0 ? n - 1 : k - 1);
    const Point b = dir(k);
    const double dot = a.x * b.x + a.y * b.y;
    const double cross = a.x * b.y - a.y * b.x;
    // Straight on, no gap to fill. The dot product must be tested too, since a line that turns
    // back on itself also has a cross product of zero.
    if (dot > 0 && std::fabs(cross) < 1e-9) continue;
    const Point v = p[k];
    if (emitter.misses({&v, 1})) continue;
    if (style.line_join == kRoundJoin) {
      emit_circle(v, hw, circle, poly, emitter, edges);
      continue;
    }
    // The gap opens on the outside of the turn, which is the right side when the line turns left
    // (cross above zero). A and B are the outer corners of the two bodies there.
    const double side = cross > 0 ? -1.0 : 1.0;
    const Point A{v.x + side * hw * -a.y, v.y + side * hw * a.x};
    const Point B{v.x + side * hw * -b.y, v.y + side * hw * b.x};
    if (style.line_join == kMiterJoin) {
      // The sine of half the angle between the segments; its inverse is the miter length over the
      // line width. The clamps keep rounding from making the root negative.
      const double sn = std::sqrt(std::max(0.0, (1 - std::min(1.0, std::max(-1.0, -dot))) * 0.5));
      const Point M{(A.x + B.x) / 2 - v.x, (A.y + B.y) / 2 - v.y};
      const double m = std::sqrt(M.x * M.x + M.y * M.y);
      if (sn > 1e-9 && 1 / sn <= std::max(style.miter_limit, 1.0) && m > 1e-12) {
        // The tip lies hw * hw / m from the vertex along M. For a right angle at the origin with
        // hw 1, A is (0,-1), B is (1,0), m is 0.707, and the tip comes out at (1,-1).
        const double k2 = hw * hw / m;
        poly = {v, A, {v.x + k2 * M.x / m, v.y + k2 * M.y / m}, B};
        emitter.emit(poly, edges);
        continue;
      }
    }
    // The bevel, which also serves miters that exceed the limit.
    poly = {v, A, B};
    emitter.emit(poly, edges);
  }

  if (!closed && style.line_cap == kRoundCap) {
    emit_circle(p[0], hw, circle, poly, emitter, edges);
    emit_circle(p[n - 1], hw, circle, poly, emitter, edges);
  }
}

EdgeList stroke_outline(const std::vector<std::vector<Point>>& polylines, const StrokeStyle& style,
                        const Matrix& ctm, const PageMapping& mapping, double scale,
                        std::optional<ClipRect> cull) {
  EdgeList edges;
  const double hw = style.line_width * 0.5;
  if (!(hw > 0) || !std::isfinite(hw) || polylines.empty()) return edges;
  const CircleTable circle(circle_points(scale, hw));
  // How far the outline reaches from its centre line in device pixels: half
  // the width through the CTM's largest stretch, out to a miter or a square
  // corner, and a pixel for rounding. Pieces farther off are skipped whole,
  // so the edge list holds only what can show.
  const double stretch = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b + ctm.c * ctm.c + ctm.d * ctm.d) * mapping.scale;
  // The corner of a square cap lies hw along and hw across from the end point, hence the root of
  // two.
  double corner = style.line_cap == kSquareCap ? std::numbers::sqrt2 : 1.0;
  if (style.line_join == kMiterJoin) corner = std::max(corner, style.miter_limit);
  const double reach = hw * stretch * corner + 1;
  PolygonEmitter emitter(ctm, mapping, cull, reach);
  const bool dashed = dash_pattern_valid(style.dash_array);
  DashBudget budget;
  std::vector<Point> pts, scratch;

  for (const auto& line : polylines) {
    if (edges.full()) break;
    pts.clear();
    for (const Point& q : line)
      if (pts.empty() || !near(pts.back(), q)) pts.push_back(q);
    bool closed = false;
    // The repeated end point is dropped because stroke_polyline adds the closing segment itself;
    // left in, it would make a segment of no length.
    if (pts.size() >= 3 && near(pts.back(), pts.front())) {
      closed = true;
      pts.pop_back();
    }
    if (pts.empty()) continue;
    // A line that shrank to a point has no direction: a round cap leaves a disc, a square cap a
    // square along the user axes, a butt cap nothing.
    if (pts.size() == 1) {
      const Point c = pts[0];
      if (style.line_cap == kRoundCap) {
        emit_circle(c, hw, circle, scratch, emitter, edges);
      } else if (style.line_cap == kSquareCap) {
        scratch = {{c.x - hw, c.y - hw}, {c.x + hw, c.y - hw}, {c.x + hw, c.y + hw}, {c.x - hw, c.y + hw}};
        emitter.emit(scratch, edges);
      }
      continue;
    }
    if (!dashed) {
      stroke_polyline(pts, closed, style, circle, emitter, hw, edges, scratch);
      continue;
    }
    for (auto& piece : apply_dashes(pts, closed, style.dash_array, style.dash_phase, &budget)) {
      if (edges.full()) break;
      if (emitter.misses(piece)) continue;
      if (piece.size() == 1) {
        if (style.line_cap == kRoundCap) emit_circle(piece[0], hw, circle, scratch, emitter, edges);
        continue;
      }
      // A dash that ends exactly on a vertex repeats that vertex; its zero
      // length segment would get the fallback direction and with it a
      // stray join and a misdirected cap. Pieces of one repeated point stay
      // as they are: they are the zero-length dashes.
      auto last = std::unique(piece.begin(), piece.end(), near);
      if (last - piece.begin() >= 2) piece.erase(last, piece.end());
      stroke_polyline(piece, false, style, circle, emitter, hw, edges, scratch);
    }
  }
  return edges;
}

std::optional<EdgeList> stroke_edges(const Path& path, const StrokeStyle& style, const Matrix& ctm,
                                     const PageMapping& mapping, std::optional<ClipRect> cull) {
  // The square root of the determinant is the mean stretch of the two axes. A singular or NaN
  // matrix fails the next test and draws nothing.
  const double scale = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c)) * mapping.scale;
  if (!(scale > 1e-12)) return std::nullopt;
  StrokeStyle st = style;
  // At scale 2 a width of 0.3 would cover 0.6 pixels, so it becomes 0.5 user units, which is one
  // pixel.
  if (!std::isfinite(st.line_width) || st.line_width * scale < 1) st.line_width = 1 / scale;
  const double tolerance = scale > 1e-9 ? 0.2 / scale : 0.2;
  return stroke_outline(path.flatten(tolerance), st, ctm, mapping, scale, cull);
}

std::optional<Mask> stroke_mask(const Path& path, const StrokeStyle& style, const Matrix& ctm,
                                const PageMapping& mapping, ClipRect clip, bool anti_alias) {
  const auto edges = stroke_edges(path, style, ctm, mapping);
  if (!edges) return std::nullopt;
  return edges->fill(false, clip, anti_alias);
}

}  // namespace quira::raster
