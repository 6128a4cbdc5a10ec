#include "render/executor.h"

#include <type_traits>
#include <variant>

#include "content/soft_mask.h"
#include "render/image_deferred.h"
#include "render/image_draw.h"
#include "render/text_draw.h"
#include "render/type3_draw.h"
#include "render/shading_fill.h"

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
    else if (c) draw_text(canvas, *c, context.fonts, context.glyphs);
  }
  void operator()(const DrawCommand::Image& c) const {
    if (c.deferred) draw_deferred_image(canvas, c, context);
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

}  // namespace quira::renderer
