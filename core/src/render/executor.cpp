#include "render/executor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <type_traits>
#include <variant>

#include "content/soft_mask.h"
#include "images/image_deferred.h"
#include "render/image_draw.h"
#include "render/shading_fill.h"
#include "render/text_draw.h"
#include "render/type3_draw.h"

namespace quira::renderer {

raster::StrokeStyle raster_style(const StrokeStyle& style) {
  raster::StrokeStyle s;
  s.dash_array = style.dash_array;
  s.line_width = style.line_width;
  s.miter_limit = style.miter_limit;
  s.dash_phase = style.dash_phase;
  s.line_cap = style.line_cap;
  s.line_join = style.line_join;
  return s;
}

// soft_mask_source is defined in render/soft_mask_render.cpp.

namespace {

struct Dispatch {
  Rasterizer& canvas;
  const RenderContext& context;
  Type3BitmapCache& type3;

  void operator()(const DrawCommand::Fill& c) const { canvas.fill_path(c.path, c.color, c.fill_rule, c.ctm); }
  void operator()(const DrawCommand::Stroke& c) const {
    canvas.stroke_path(c.path, c.color, raster_style(c.style), c.ctm);
  }
  void operator()(const DrawCommand::FillStroke& c) const {
    canvas.fill_path(c.path, c.fill_color, c.fill_rule, c.ctm);
    canvas.stroke_path(c.path, c.stroke_color, raster_style(c.style), c.ctm);
  }
  void operator()(const std::shared_ptr<const DrawCommand::Text>& c) const {
    if (c && c->type3) draw_type3_text(canvas, *c, context, type3);
    else if (c) draw_text(canvas, *c, context.fonts, context.glyphs, context.cjk_font_dirs);
  }
  void operator()(const DrawCommand::Image& c) const {
    if (c.clips) clip_to_stencil(canvas, c, context.document);
    else if (c.deferred) draw_deferred_image(canvas, c, context);
    else draw_image(canvas, c);
  }
  void operator()(const DrawCommand::Shading& c) const { renderer::fill_shading(canvas, c); }
  void operator()(const DrawCommand::Clip& c) const {
    canvas.clip_path(c.path, c.fill_rule, c.ctm);
  }
  void operator()(const DrawCommand::StrokeClip& c) const {
    canvas.clip_stroke(c.path, raster_style(c.style), c.ctm);
  }
  void operator()(const DrawCommand::EndTextClip&) const {
    // Only text drawn in a clipping mode starts a collection; text that
    // could not be drawn at all must not blank the rest of the page.
    if (canvas.has_text_clip()) canvas.end_text_clip();
  }
  void operator()(const DrawCommand::SetSoftMask& c) const {
    const auto source = soft_mask_source(c.soft_mask, context);
    canvas.set_soft_mask(source ? &*source : nullptr, c.blend_mode, context.soft_mask_depth);
  }
  void operator()(const DrawCommand::BeginGroup& c) const {
    const auto source = soft_mask_source(c.soft_mask, context);
    canvas.begin_group(c.opacity, source ? &*source : nullptr, c.blend_mode, c.isolated, c.knockout,
                       context.soft_mask_depth);
  }
  void operator()(const DrawCommand::EndGroup&) const { canvas.end_group(); }
  void operator()(const DrawCommand::Save&) const { canvas.save_state(); }
  void operator()(const DrawCommand::Restore&) const { canvas.restore_state(); }
};

}  // namespace

void execute_commands(Rasterizer& canvas, std::span<const DrawCommand> commands, const RenderContext& context) {
  Type3BitmapCache type3;
  const Dispatch dispatch{canvas, context, type3};
  for (const DrawCommand& command : commands) std::visit(dispatch, command.value());
}

namespace {

// Page-space corners of a box, taken through the CTM and the page mapping,
// as the rows they span with two rows to spare on either side (coverage
// reaches one row past the shape; rounding the rest). Every row when a
// value is not finite or the rows pass the int32 range.
PaintRows device_rows(double x0, double y0, double x1, double y1, const Matrix& ctm,
                      const raster::PageMapping& mapping) {
  double top = INFINITY, bottom = -INFINITY;
  for (const double x : {x0, x1})
    for (const double y : {y0, y1}) {
      const double dy = mapping.map(ctm.transform(x, y)).y;
      top = std::min(top, dy);
      bottom = std::max(bottom, dy);
    }
  constexpr double kLimit = 1e9;
  if (!(top > -kLimit) || !(bottom < kLimit)) return {};
  return {static_cast<std::int32_t>(std::floor(top)) - 2, static_cast<std::int32_t>(std::ceil(bottom)) + 3};
}

// The path's points, control points included (a curve stays inside their
// hull), grown by `reach` on every side; every row for an empty path.
PaintRows path_rows(const Path& path, double reach, const Matrix& ctm, const raster::PageMapping& mapping) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto add = [&](double x, double y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  };
  for (const PathSegment& s : path.segments) {
    if (const auto* m = s.move_to_if()) add(m->x, m->y);
    else if (const auto* l = s.line_to_if()) add(l->x, l->y);
    else if (const auto* c = s.curve_to_if()) add(c->x1, c->y1), add(c->x2, c->y2), add(c->x3, c->y3);
  }
  if (!(x0 <= x1) || !(y0 <= y1) || !std::isfinite(reach)) return {};
  return device_rows(x0 - reach, y0 - reach, x1 + reach, y1 + reach, ctm, mapping);
}

// How far a stroke's outline reaches from its path in user space: half the
// width the stroker uses, times the longest miter (at least a square
// cap's corner, sqrt 2).
double stroke_reach(const StrokeStyle& style, const Matrix& ctm, const raster::PageMapping& mapping) {
  const double scale = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c)) * mapping.scale;
  if (!(scale > 1e-12)) return 0;
  double width = style.line_width;
  if (!std::isfinite(width) || width * scale < 1) width = 1 / scale;
  return width / 2 * std::max(style.miter_limit, 1.5);
}

struct RowsOf {
  const raster::PageMapping& mapping;

  PaintRows operator()(const DrawCommand::Fill& c) const { return path_rows(c.path, 0, c.ctm, mapping); }
  PaintRows operator()(const DrawCommand::Stroke& c) const {
    return path_rows(c.path, stroke_reach(c.style, c.ctm, mapping), c.ctm, mapping);
  }
  PaintRows operator()(const DrawCommand::FillStroke& c) const {
    return path_rows(c.path, stroke_reach(c.style, c.ctm, mapping), c.ctm, mapping);
  }
  // A clipping stencil, like any clip, narrows every band's clip.
  PaintRows operator()(const DrawCommand::Image& c) const {
    return c.clips ? PaintRows{} : device_rows(0, 0, 1, 1, c.ctm, mapping);
  }
  PaintRows operator()(const DrawCommand::Shading& c) const {
    return c.path ? path_rows(*c.path, 0, c.ctm, mapping) : PaintRows{};
  }
  template <class Other>
  PaintRows operator()(const Other&) const {
    return {};
  }
};

}  // namespace

std::vector<PaintRows> paint_rows(std::span<const DrawCommand> commands, const raster::PageMapping& mapping) {
  std::vector<PaintRows> rows;
  rows.reserve(commands.size());
  const RowsOf rows_of{mapping};
  for (const DrawCommand& command : commands) rows.push_back(std::visit(rows_of, command.value()));
  return rows;
}

namespace {

std::int32_t load(std::int32_t& bound) { return std::atomic_ref(bound).load(std::memory_order_relaxed); }

// A text entry's rows as its glyphs reach them, every row when unknown.
void learn(PaintRows& rows, const TextRows& text) {
  if (!text.known) return;
  // No glyph reached a row: an empty range that every band skips.
  const bool none = text.top >= text.bottom;
  const auto top =
      static_cast<std::int32_t>(none ? 0 : std::clamp<std::int64_t>(text.top, INT32_MIN, INT32_MAX));
  const auto bottom =
      static_cast<std::int32_t>(none ? 0 : std::clamp<std::int64_t>(text.bottom, INT32_MIN, INT32_MAX));
  std::atomic_ref(rows.top).store(top, std::memory_order_relaxed);
  std::atomic_ref(rows.bottom).store(bottom, std::memory_order_relaxed);
}

}  // namespace

void execute_band(Rasterizer& canvas, std::span<const DrawCommand> commands, std::span<PaintRows> rows,
                  const RenderContext& context) {
  Type3BitmapCache type3;
  const Dispatch dispatch{canvas, context, type3};
  const std::int64_t first = canvas.first_row(), end = canvas.end_row();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i < rows.size() && (load(rows[i].bottom) <= first || load(rows[i].top) >= end)) continue;
    const auto* text = std::get_if<std::shared_ptr<const DrawCommand::Text>>(&commands[i].value());
    if (i < rows.size() && text && *text && !(*text)->type3) {
      const TextRows reached = draw_text(canvas, **text, context.fonts, context.glyphs, context.cjk_font_dirs);
      if (load(rows[i].top) == INT32_MIN && load(rows[i].bottom) == INT32_MAX) learn(rows[i], reached);
      continue;
    }
    std::visit(dispatch, commands[i].value());
  }
}

}  // namespace quira::renderer
