/*
 * Holds a path back while it is built and decides its fate at the painting operator.
 * construct_path records each operator twice, as a source range and as points mapped to page
 * space, and paint_path then either copies the ranges unchanged or has write_cut emit new
 * geometry. The points use the matrix in force when they were added, and write_cut takes them back
 * through the inverse of the one at painting. The builder is cleared after each painting operator,
 * whichever way it went.
 */
#include "markup/redact_paths.h"

#include "markup/redactor.h"

namespace quira::redaction {

namespace {

// Counts from the end, so surplus leading operands are ignored: 9 1 2 m moves to (1, 2). The list
// must hold at least from_end operands, which construct_path checks beforehand.
Point last_point(const Instr& in, std::size_t from_end) {
  const auto& o = in.operands;
  return {num(o[o.size() - from_end]), num(o[o.size() - from_end + 1])};
}

bool fills(std::string_view op) {
  return op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" || op == "b*";
}
bool strokes(std::string_view op) {
  return op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
}
bool closes(std::string_view op) { return op == "s" || op == "b" || op == "b*"; }
bool even_odd(std::string_view op) { return op == "f*" || op == "B*" || op == "b*"; }

// Each polygon whose box overlaps a rectangle is replaced by what `cut`
// leaves of it, rectangle by rectangle in order.
template <class Cut>
std::vector<Polygon> cut_all(std::vector<Polygon> shapes, const std::vector<Rect>& rects, Cut cut) {
  for (const Rect& r : rects) {
    std::vector<Polygon> next;
    for (Polygon& shape : shapes) {
      auto box = bounds_of(shape);
      // A shape without a single usable point has no box and is passed on as it is.
      if (!box || !overlaps(*box, r)) {
        next.push_back(std::move(shape));
        continue;
      }
      // Pieces left by one rectangle are the input for the next, so what remains at the end has
      // been cut by all of them.
      for (Polygon& piece : cut(shape, r)) next.push_back(std::move(piece));
    }
    shapes = std::move(next);
  }
  return shapes;
}

std::size_t point_count(const std::vector<Polygon>& shapes) {
  std::size_t n = 0;
  for (const Polygon& s : shapes) n += s.size();
  return n;
}

std::vector<Polygon> fill_polygons(const PathBuilder& path, const std::vector<Rect>& rects) {
  std::vector<Polygon> polygons;
  for (const SubPath& sp : path.subpaths)
    if (sp.points.size() >= 3) polygons.push_back(sp.points);
  return cut_all(std::move(polygons), rects, polygon_minus_rect);
}

std::vector<Polygon> stroke_polylines(const PathBuilder& path, const std::vector<Rect>& rects, bool closing) {
  std::vector<Polygon> lines;
  for (const SubPath& sp : path.subpaths) {
    if (sp.points.size() < 2) continue;
    Polygon line = sp.points;
    // cut_polyline sees only the segments between listed points, so the closing edge has to be
    // spelled out, unless the path already returned to its start.
    if ((sp.closed || closing) && !(line.back() == line.front())) line.push_back(line.front());
    lines.push_back(std::move(line));
  }
  return cut_all(std::move(lines), rects, cut_polyline);
}

void write_unchanged(Run& run, const Instr& in) {
  for (const Range& r : run.path.ranges) run.copy_range(r);
  run.copy(in);
}

// The cut fill and stroke of a path that touches an area.
void write_cut(Run& run, const Instr& in) {
  const PathBuilder& path = run.path;
  Redactor& red = run.redactor;
  // A clip also governs what is drawn later, so it is written from the original path and ended
  // with n, before the steps below that can drop the painting.
  if (path.pending_clip) {
    for (const Range& r : path.ranges) run.copy_range(r);
    run.write("n\n");
  }
  const auto inverse = invert(run.gs.ctm);
  // Page-space points cannot be expressed under a singular matrix, so nothing is painted.
  if (!inverse) return;
  std::vector<Polygon> polygons, lines;
  if (fills(in.op)) polygons = fill_polygons(path, red.rects);
  if (strokes(in.op)) lines = stroke_polylines(path, red.rects, closes(in.op));
  const std::size_t points = point_count(polygons) + point_count(lines);
  // Past either limit the painting is left out rather than written uncut. The running total lives
  // in the Redactor and grows only by points that are written.
  if (points > kMaxPathPoints || red.rewritten_points + points > kMaxRewrittenPoints) return;
  red.rewritten_points += points;
  std::string text;
  // Fill comes before stroke, the order in which the combined operators paint. Pieces are closed
  // for filling but runs stay open, as closing one would stroke a line across the gap.
  if (!polygons.empty()) {
    for (const Polygon& p : polygons) emit_polyline(p, *inverse, true, text);
    text += even_odd(in.op) ? "f*\n" : "f\n";
  }
  if (!lines.empty()) {
    for (const Polygon& l : lines) emit_polyline(l, *inverse, false, text);
    text += "S\n";
  }
  run.write(text);
}

}  // namespace

void PathBuilder::move_to(Point p, const Matrix& ctm) {
  // current and start stay in user space, where later operands such as those of v are read; only
  // the stored points are mapped.
  current = start = p;
  if (!take(1)) return;
  subpaths.push_back({{ctm.transform(p)}, false});
}

void PathBuilder::line_to(Point p, const Matrix& ctm) {
  if (subpaths.empty()) return move_to(p, ctm);
  current = p;
  if (take(1)) subpaths.back().points.push_back(ctm.transform(p));
}

void PathBuilder::curve_to(Point p1, Point p2, Point p3, const Matrix& ctm) {
  // Without a current point, the curve starts at its first control point.
  if (subpaths.empty()) move_to(p1, ctm);
  const Point p0 = current;
  current = p3;
  if (take(kCurveSegments) && !subpaths.empty())
    flatten_cubic(p0, p1, p2, p3, ctm, subpaths.back().points);
}

void PathBuilder::close() {
  if (subpaths.empty()) return;
  subpaths.back().closed = true;
  current = start;
}

std::optional<Rect> PathBuilder::bbox() const {
  std::optional<Rect> box;
  for (const SubPath& sp : subpaths) {
    auto b = bounds_of(sp.points);
    if (!b) continue;
    if (!box) {
      box = b;
      continue;
    }
    (*box)[0] = std::min((*box)[0], (*b)[0]);
    (*box)[1] = std::min((*box)[1], (*b)[1]);
    (*box)[2] = std::max((*box)[2], (*b)[2]);
    (*box)[3] = std::max((*box)[3], (*b)[3]);
  }
  return box;
}

// Counts before storing. The overflow is sticky: everything gathered is released, and later calls
// keep failing until the builder is cleared.
bool PathBuilder::take(std::size_t n) {
  if (overflow || elements + n > kMaxPathPoints) {
    overflow = true;
    subpaths.clear();
    ranges.clear();
    return false;
  }
  elements += n;
  return true;
}

// W and W* belong here because they only mark the path; the clip takes effect with the painting
// operator that follows.
bool is_path_construction(std::string_view op) {
  return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re" || op == "W" ||
         op == "W*";
}

// n paints nothing but ends the path, so it has to release what was held back.
bool is_path_painting(std::string_view op) { return op == "n" || fills(op) || strokes(op); }

void construct_path(Run& run, const Instr& in) {
  const std::string& op = in.op;
  const std::size_t n = in.operands.size();
  const std::size_t needed = op == "m" || op == "l" ? 2 : op == "c" ? 6 : op == "v" || op == "y" || op == "re" ? 4 : 0;
  // Too few operands: the instruction is passed through at once and adds nothing to the path.
  if (n < needed) return run.copy(in);
  PathBuilder& path = run.path;
  const Matrix& ctm = run.gs.ctm;
  // One unit for the operator itself on top of its points: m and l cost 2, re costs 5, a curve 17.
  if (!path.take(1)) return;
  path.ranges.push_back(in.range);
  if (op == "m") {
    path.move_to(last_point(in, 2), ctm);
  } else if (op == "l") {
    path.line_to(last_point(in, 2), ctm);
  } else if (op == "c") {
    path.curve_to(last_point(in, 6), last_point(in, 4), last_point(in, 2), ctm);
  } else if (op == "v") {
    // v takes the current point as its first control point, whereas y below uses its end point as
    // the second.
    path.curve_to(path.current, last_point(in, 4), last_point(in, 2), ctm);
  } else if (op == "y") {
    const Point p3 = last_point(in, 2);
    path.curve_to(last_point(in, 4), p3, p3, ctm);
  } else if (op == "h") {
    path.close();
  } else if (op == "re") {
    const Point o = last_point(in, 4), size = last_point(in, 2);
    if (!path.take(4)) return;
    // The corners are mapped one by one, since a rotated matrix turns the rectangle into a tilted
    // quadrilateral.
    path.subpaths.push_back({{ctm.transform(o), ctm.transform(o.x + size.x, o.y),
                              ctm.transform(o.x + size.x, o.y + size.y), ctm.transform(o.x, o.y + size.y)},
                             true});
    path.current = path.start = o;
  } else {
    path.pending_clip = true;
  }
}

void paint_path(Run& run, const Instr& in) {
  Redactor& red = run.redactor;
  PathBuilder& path = run.path;
  if (path.overflow) {
    // Too long to keep: neither copied nor cut.
    ++red.counts.paths_modified;
    run.changed = true;
  } else {
    const auto box = path.bbox();
    bool touches = false;
    // The box test is coarse: a path whose box overlaps an area is counted and rewritten with
    // flattened curves even if its outline stays clear of it.
    if (box && in.op != "n" && !red.images_only)
      for (const Rect& r : red.rects) touches = touches || overlaps(*box, r);
    if (!touches) {
      write_unchanged(run, in);
    } else {
      ++red.counts.paths_modified;
      run.changed = true;
      write_cut(run, in);
    }
  }
  // Without this, the next path would inherit these points, ranges and any pending clip.
  path.clear();
}

}  // namespace quira::redaction
