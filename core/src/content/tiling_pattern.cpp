// Tiling patterns: the cell is interpreted once per painting operator and
// its display list repeated over the painted area, each copy clipped to the
// cell box when the cell reaches past it. Uncoloured cells paint in the
// colour the pattern was selected with.
#include "content/tiling_pattern.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/interpreter.h"
#include "content/pdf_numbers.h"
#include "pdf/document.h"

namespace quira {

namespace {

// Tiling patterns drawn inside tiling cells: two levels, the third falls back.
constexpr std::uint32_t kMaxTilingDepth = 2;

// Saturating conversion of a tile index bound; NaN counts as 0.
std::int64_t saturate_index(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max() / 4;
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 4;
  return static_cast<std::int64_t>(v);
}

std::optional<double> step_of(const Document& doc, const PdfObject& pattern, std::string_view key) {
  const PdfObject* v = pattern.get(key);
  if (!v) return std::nullopt;
  auto n = doc.resolve(*v).number_if();
  if (!n || !(std::fabs(*n) > 1e-6)) return std::nullopt;
  return std::fabs(*n);
}

struct Box {
  double x0, y0, x1, y1;
  bool contains(const std::pair<Point, Point>& b, double grow) const {
    constexpr double kSlack = 1e-6;
    return b.first.x - grow >= x0 - kSlack && b.first.y - grow >= y0 - kSlack && b.second.x + grow <= x1 + kSlack &&
           b.second.y + grow <= y1 + kSlack;
  }
};

// How far a stroke can reach past its path: half the width, times the miter
// spike where segments join (else room for a square cap), times the largest
// stretch of the matrix.
double stroke_reach(const Path& path, const StrokeStyle& style, const Matrix& m) {
  const bool joins = path.segments.size() > 2 && style.line_join == 0;
  const double spike = joins ? std::max(style.miter_limit, 1.5) : 1.5;
  const double stretch = std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d);  // at least the largest
  const double w = std::fabs(style.line_width) / 2 * spike * stretch;
  return std::isfinite(w) ? w : std::numeric_limits<double>::infinity();
}

bool inside(const Box& box, const Path& path, const Matrix& m, double grow) {
  auto b = graphics::path_bbox(path, m);
  return !b || box.contains(*b, grow);
}

// True when nothing the cell paints can fall outside its box, so the tiles
// need no clip of their own. Text, images and unbounded shadings are not
// measured: they get the clip.
bool paints_inside(const DisplayList& cell, const Box& box) {
  for (const auto& command : cell) {
    switch (command.kind()) {
      case DrawCommand::Kind::Fill: {
        const auto& f = *command.fill_if();
        if (!inside(box, f.path, f.ctm, 0)) return false;
        break;
      }
      case DrawCommand::Kind::Stroke: {
        const auto& s = *command.stroke_if();
        if (!inside(box, s.path, s.ctm, stroke_reach(s.path, s.style, s.ctm))) return false;
        break;
      }
      case DrawCommand::Kind::FillStroke: {
        const auto& s = *command.fill_stroke_if();
        if (!inside(box, s.path, s.ctm, stroke_reach(s.path, s.style, s.ctm))) return false;
        break;
      }
      case DrawCommand::Kind::Shading: {
        const auto& s = *command.shading_if();
        if (!s.path || !inside(box, *s.path, s.ctm, 0)) return false;
        break;
      }
      case DrawCommand::Kind::Text:
      case DrawCommand::Kind::Image:
        return false;
      default:
        break;
    }
  }
  return true;
}

Rgba scaled(Rgba c, double alpha) {
  c.a *= alpha;
  return c;
}

// The rgb of `paint` with the entry's alpha times the paint's alpha.
Rgba repainted(const Rgba& own, const Rgba& paint) { return {paint.r, paint.g, paint.b, own.a * paint.a}; }

// The cell entry as painted through the pattern: an uncoloured cell takes
// the paint's colour (`paint` set), and every colour takes the constant
// alpha in force where the pattern paints.
DrawCommand adjusted(const DrawCommand& command, const std::optional<Rgba>& paint, double alpha) {
  auto colour = [&](const Rgba& own) { return paint ? repainted(own, *paint) : scaled(own, alpha); };
  switch (command.kind()) {
    case DrawCommand::Kind::Fill: {
      auto e = *command.fill_if();
      e.color = colour(e.color);
      return e;
    }
    case DrawCommand::Kind::Stroke: {
      auto e = *command.stroke_if();
      e.color = colour(e.color);
      return e;
    }
    case DrawCommand::Kind::FillStroke: {
      auto e = *command.fill_stroke_if();
      e.fill_color = colour(e.fill_color);
      e.stroke_color = colour(e.stroke_color);
      return e;
    }
    case DrawCommand::Kind::Text: {
      auto e = *command.text_if();
      e.color = colour(e.color);
      e.stroke_color = colour(e.stroke_color);
      return e;
    }
    case DrawCommand::Kind::Image: {
      auto e = *command.image_if();
      e.color = colour(e.color);
      return e;
    }
    case DrawCommand::Kind::Shading: {
      auto e = *command.shading_if();
      e.alpha *= paint ? paint->a : alpha;
      return e;
    }
    default:
      return command;
  }
}

}  // namespace

bool ContentStreamInterpreter::emit_tiling_pattern(DisplayList& out, const Path& path, const GraphicsState& gs,
                                                   FillRule rule, const PdfObject& pattern,
                                                   const Matrix& pattern_matrix) {
  if (tiling_depth_ >= kMaxTilingDepth) return false;
  const Document& doc = *doc_;
  if (!pattern.stream_if()) return false;
  const Bytes content = doc.decompress_stream(pattern);
  if (content.empty()) return false;

  const PdfObject* bbox_entry = pattern.get("BBox");
  if (!bbox_entry) return false;
  const PdfObject& bbox_array = doc.resolve(*bbox_entry);
  if (!bbox_array.array_if() || bbox_array.array_if()->size() < 4) return false;
  const auto n = graphics::numbers_from(doc, &bbox_array);
  const Box box{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
  if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1))
    return false;
  const double xs = step_of(doc, pattern, "XStep").value_or(std::max(box.x1 - box.x0, 1.0));
  const double ys = step_of(doc, pattern, "YStep").value_or(std::max(box.y1 - box.y0, 1.0));

  // The area to cover, in pattern space.
  auto area = graphics::path_bbox(path, gs.ctm);
  if (!area) return false;
  const Matrix& p = pattern_matrix;
  const double det = p.a * p.d - p.b * p.c;
  if (!(std::fabs(det) >= 1e-12)) return false;
  const Matrix inverse{p.d / det, -p.b / det, -p.c / det, p.a / det, (p.c * p.f - p.d * p.e) / det,
                       (p.b * p.e - p.a * p.f) / det};
  const auto [lo, hi] = *area;
  double px0 = std::numeric_limits<double>::infinity(), py0 = px0, px1 = -px0, py1 = -px0;
  for (Point corner : {Point{lo.x, lo.y}, Point{hi.x, lo.y}, Point{hi.x, hi.y}, Point{lo.x, hi.y}}) {
    Point q = inverse.transform(corner);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    px0 = std::min(px0, q.x), px1 = std::max(px1, q.x);
    py0 = std::min(py0, q.y), py1 = std::max(py1, q.y);
  }

  // Inclusive, padded index ranges; the skip tests below drop the padding.
  const std::int64_t i0 = saturate_index(std::floor((px0 - box.x1) / xs));
  const std::int64_t i1 = saturate_index(std::ceil((px1 - box.x0) / xs));
  const std::int64_t j0 = saturate_index(std::floor((py0 - box.y1) / ys));
  const std::int64_t j1 = saturate_index(std::ceil((py1 - box.y0) / ys));
  const double columns = std::max(static_cast<double>(i1) - static_cast<double>(i0) + 1, 1.0);
  const double rows = std::max(static_cast<double>(j1) - static_cast<double>(j0) + 1, 1.0);
  if (columns * rows > static_cast<double>(graphics::kMaxTilesPerPaint)) return false;

  std::optional<PdfObject> cell_resources;
  if (const PdfObject* res = pattern.get("Resources")) cell_resources = *res;
  ContentStreamInterpreter cell_interp = nested(std::move(cell_resources), form_depth_, tiling_depth_ + 1);
  DisplayList cell;
  try {
    cell = cell_interp.interpret(content);
  } catch (const std::exception&) {
    return false;
  }
  font_cache_.merge_from(cell_interp.font_cache());
  if (cell.empty()) return false;

  const bool clip_tiles = !paints_inside(cell, box);
  const double per_tile = static_cast<double>(cell.size()) + (clip_tiles ? 3 : 0);
  if (columns * rows * per_tile > static_cast<double>(graphics::kMaxTiledEntries)) return false;

  // Uncoloured cells paint in the selected colour; the constant alpha in
  // force applies to every tile.
  std::optional<Rgba> paint;
  if (pattern.get_i64("PaintType") == 2) paint = graphics::painted_color(gs, gs.fill_color, gs.fill_alpha);
  if (paint || gs.fill_alpha < 1) {
    for (auto& command : cell) command = adjusted(command, paint, gs.fill_alpha);
  }

  Path cell_box;
  cell_box.rect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
  append(out, DrawCommand::Save{});
  append(out, DrawCommand::Clip{graphics::close_open_subpaths(path), gs.ctm, rule});
  for (std::int64_t j = j0; j <= j1; ++j) {
    const double ty = static_cast<double>(j) * ys;
    if (py1 < box.y0 + ty || box.y1 + ty < py0) continue;
    for (std::int64_t i = i0; i <= i1; ++i) {
      const double tx = static_cast<double>(i) * xs;
      if (px0 > box.x1 + tx || box.x0 + tx > px1) continue;
      const Matrix tile{p.a, p.b, p.c, p.d, p.e + tx * p.a + ty * p.c, p.f + tx * p.b + ty * p.d};
      if (clip_tiles) {
        append(out, DrawCommand::Save{});
        append(out, DrawCommand::Clip{cell_box, tile, FillRule::NonZero});
      }
      for (const auto& command : cell) {
        if (!append(out, graphics::apply_transform_to_command(command, tile))) break;
      }
      if (clip_tiles) append(out, DrawCommand::Restore{});
    }
  }
  append(out, DrawCommand::Restore{});
  return true;
}

}  // namespace quira
