// Path painting: the commands f, F, f*, B, B*, b, b*, S and s produce, the
// pending clip they take first, and the fallbacks of pattern paints.
#include "content/interpreter.h"

#include <algorithm>
#include <cmath>

#include "content/pdf_numbers.h"
#include "pdf/document.h"

namespace quira {

namespace {

// The initialisers are positional, so their order must follow the field order of StrokeStyle;
// fills with a stroke, plain strokes and stroke clips all get their pen from here.
StrokeStyle style_of(const GraphicsState& gs) {
  return {gs.dash_array, gs.line_width, gs.miter_limit, gs.dash_phase, gs.line_cap, gs.line_join};
}

// Emits the waiting clip ahead of the paint and empties the optional. Its path is moved out, so
// the reset also keeps a second call for the same operator from emitting a hollow clip: paint_fill
// relies on that when it goes on to emit_stroke.
void take_clip(ContentStreamInterpreter& interp, DisplayList& out, const GraphicsState& gs,
               std::optional<PendingClip>& clip) {
  if (!clip) return;
  interp.append(out, DrawCommand::Clip{std::move(clip->path), gs.ctm, clip->fill_rule});
  clip.reset();
}

// The pattern a paint names, in the painting interpreter's resources.
const PdfObject* find_pattern(const ContentStreamInterpreter& interp, const PatternPaint& paint) {
  const PdfObject* pattern = interp.resource_entry("Pattern", paint.name);
  return pattern && pattern->dict_if() ? pattern : nullptr;
}

Matrix pattern_matrix(const ContentStreamInterpreter& interp, const PdfObject& pattern) {
  return graphics::matrix_from_pdf(interp.document(), pattern.get("Matrix"));
}

// Callers treat whatever is not type 2 as a tiling pattern and hand it to emit_tiling_pattern.
bool is_shading_pattern(const PdfObject& pattern) { return pattern.get_i64("PatternType") == 2; }

// The tiling expansion paints with the fill paint; a stroke hands it its own.
GraphicsState stroke_as_fill(const GraphicsState& gs) {
  // Works on a copy, so the caller's own fill paint stays as it was for later operators.
  GraphicsState copy = gs;
  copy.fill_pattern = gs.stroke_pattern;
  copy.fill_color = gs.stroke_color;
  copy.fill_color_space = gs.stroke_color_space;
  copy.fill_alpha = gs.stroke_alpha;
  return copy;
}

// The rectangle that covers a stroke, in user space: the device box grown by
// the unscaled line width and mapped back. None when the path has no points
// or the CTM cannot be inverted.
std::optional<Path> stroke_cover(const Path& path, const GraphicsState& gs) {
  auto box = graphics::path_bbox(path, gs.ctm);
  if (!box) return std::nullopt;
  const Matrix& m = gs.ctm;
  double det = m.a * m.d - m.b * m.c;
  // A CTM that flattens the plane to a line or a point has no inverse, and the divisions below
  // would blow up.
  if (std::abs(det) < 1e-12) return std::nullopt;
  // The inverse by cofactors. With a CTM of {2, 0, 0, 2, 10, 20}, det is 4 and the inverse is
  // {0.5, 0, 0, 0.5, -5, -10}, which takes device point (10, 20) back to the origin.
  const Matrix inverse{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                       (m.b * m.e - m.a * m.f) / det};
  double w = std::max(gs.line_width, 1.0);
  auto [lo, hi] = *box;
  // Each corner is mapped back on its own because under a rotated or skewed CTM the device box
  // becomes a parallelogram in user space, which two opposite corners could not describe.
  const Point corners[4] = {{lo.x - w, lo.y - w}, {hi.x + w, lo.y - w}, {hi.x + w, hi.y + w}, {lo.x - w, hi.y + w}};
  Path cover;
  for (int i = 0; i < 4; ++i) {
    Point p = inverse.transform(corners[i]);
    if (i == 0) {
      cover.move_to(p.x, p.y);
    } else {
      cover.line_to(p.x, p.y);
    }
  }
  cover.close();
  return cover;
}

}  // namespace

namespace graphics {

// Ends each drawn but unclosed subpath with an explicit Close, as filling treats it. The flag
// drawn is set by a line or curve and cleared by a Close or MoveTo, so a lone MoveTo gets no Close
// and a closed subpath no second one. For example, move, line, line, move, line comes out with a
// Close before the second move and another at the end.
Path close_open_subpaths(const Path& path) {
  Path out;
  out.segments.reserve(path.segments.size() + 1);
  bool drawn = false;
  for (const auto& segment : path.segments) {
    switch (segment.kind()) {
      case PathSegment::Kind::LineTo:
      case PathSegment::Kind::CurveTo:
        drawn = true;
        break;
      case PathSegment::Kind::Close:
        drawn = false;
        break;
      case PathSegment::Kind::MoveTo:
        if (drawn) out.close();
        drawn = false;
        break;
    }
    out.segments.push_back(segment);
  }
  if (drawn) out.close();
  return out;
}

// The clip is taken before the test for an empty path, so it reaches the list even when nothing is
// filled.
void emit_fill(ContentStreamInterpreter& interp, DisplayList& out, const Path& path, const GraphicsState& gs,
               FillRule rule, std::optional<PendingClip>& clip) {
  take_clip(interp, out, gs, clip);
  if (path.empty()) return;
  interp.append(out, DrawCommand::Fill{close_open_subpaths(path), painted_color(gs, gs.fill_color, gs.fill_alpha),
                                       gs.ctm, rule});
}

// The path goes out with its subpaths left open: closing them would stroke an extra edge and turn
// end caps into joins.
void emit_stroke(ContentStreamInterpreter& interp, DisplayList& out, const Path& path, const GraphicsState& gs,
                 std::optional<PendingClip>& clip) {
  take_clip(interp, out, gs, clip);
  if (path.empty()) return;
  interp.append(out, DrawCommand::Stroke{path, style_of(gs), painted_color(gs, gs.stroke_color, gs.stroke_alpha),
                                         gs.ctm});
}

}  // namespace graphics

// Without a pattern, a fill is one Fill, or one FillStroke when the operator also strokes. With a
// pattern, the fill is emitted first as a shading, a tiling or a flat colour, and the stroke
// follows as its own command on top.
void ContentStreamInterpreter::paint_fill(DisplayList& out, const Path& path, const GraphicsState& gs, FillRule rule,
                                          std::optional<PendingClip>& clip, bool also_stroke) {
  if (!gs.fill_pattern) {
    if (!also_stroke) {
      graphics::emit_fill(*this, out, path, gs, rule, clip);
      return;
    }
    take_clip(*this, out, gs, clip);
    if (path.empty()) return;
    // Unlike the plain fill, this keeps the path as given, since the same path is stroked.
    append(out, DrawCommand::FillStroke{path, style_of(gs), graphics::painted_color(gs, gs.fill_color, gs.fill_alpha),
                                        graphics::painted_color(gs, gs.stroke_color, gs.stroke_alpha), gs.ctm, rule});
    return;
  }

  take_clip(*this, out, gs, clip);
  if (!path.empty()) {
    const PatternPaint& paint = *gs.fill_pattern;
    // The real clip is already out, so the fallback hands emit_fill an empty one.
    std::optional<PendingClip> none;
    // Used when the pattern is not found, its shading does not parse or the tiling expansion
    // declines; a paint that carries no colour then leaves the area untouched.
    auto flat = [&] {
      if (paint.color) graphics::emit_fill(*this, out, path, gs, rule, none);
    };
    const PdfObject* pattern = find_pattern(*this, paint);
    if (!pattern) {
      flat();
    } else if (Matrix matrix = pattern_matrix(*this, *pattern); is_shading_pattern(*pattern)) {
      const PdfObject* entry = pattern->get("Shading");
      SharedShading shading = entry ? parse_shading(*entry) : nullptr;
      if (shading) {
        append(out, DrawCommand::Shading{graphics::close_open_subpaths(path), std::move(shading), gs.ctm, matrix,
                                         gs.fill_alpha, rule});
      } else {
        flat();
      }
    } else if (!emit_tiling_pattern(out, path, gs, rule, *pattern, matrix)) {
      flat();
    }
  }
  // The clip was taken above, so for a pattern fill this adds only the stroke.
  if (also_stroke) graphics::emit_stroke(*this, out, path, gs, clip);
}

// A pattern stroke is painted by clipping to the stroke's outline and filling a covering rectangle
// with the pattern, between a Save and a Restore so that the clip ends with it.
void ContentStreamInterpreter::paint_stroke(DisplayList& out, const Path& path, const GraphicsState& gs,
                                            std::optional<PendingClip>& clip) {
  if (!gs.stroke_pattern) {
    graphics::emit_stroke(*this, out, path, gs, clip);
    return;
  }
  take_clip(*this, out, gs, clip);
  if (path.empty()) return;
  const PatternPaint& paint = *gs.stroke_pattern;
  const PdfObject* pattern = find_pattern(*this, paint);
  if (!pattern) return;
  Matrix matrix = pattern_matrix(*this, *pattern);
  auto cover = stroke_cover(path, gs);
  // The early returns come before the Save, so that no Save is left without its Restore.
  if (!cover) return;

  append(out, DrawCommand::Save{});
  append(out, DrawCommand::StrokeClip{path, style_of(gs), gs.ctm});
  auto flat = [&] {
    if (!paint.color) return;
    Rgba color = *paint.color;
    color.a *= gs.stroke_alpha;
    append(out, DrawCommand::Fill{*cover, color, gs.ctm, FillRule::NonZero});
  };
  if (is_shading_pattern(*pattern)) {
    const PdfObject* entry = pattern->get("Shading");
    SharedShading shading = entry ? parse_shading(*entry) : nullptr;
    if (shading) {
      // No path is given: the StrokeClip above is what bounds the shading.
      append(out, DrawCommand::Shading{std::nullopt, std::move(shading), gs.ctm, matrix, gs.stroke_alpha,
                                       FillRule::NonZero});
    } else {
      flat();
    }
  } else if (!emit_tiling_pattern(out, *cover, stroke_as_fill(gs), FillRule::NonZero, *pattern, matrix)) {
    flat();
  }
  append(out, DrawCommand::Restore{});
}

}  // namespace quira
