#include "render/type3_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/path.h"

namespace quira::renderer {

namespace {

// The colours a glyph's entries paint with.
struct Paint {
  bool uncoloured = false;  // d1: every shape in `fill`
  Rgba fill;                // the text's colours
  Rgba stroke;

  Rgba pick(const Rgba& own, const Rgba& text) const {
    if (uncoloured) return fill;
    if (graphics::is_inherited_colour(own)) return {text.r, text.g, text.b, text.a * own.a};
    // The text's constant alpha still applies to colours the glyph sets.
    return {own.r, own.g, own.b, own.a * text.a};
  }
  Rgba fill_for(const Rgba& own) const { return pick(own, fill); }
  Rgba stroke_for(const Rgba& own) const { return pick(own, stroke); }
};

// An entry of a glyph's list in its colours, under the further matrix m.
// Shadings in uncoloured glyphs paint their shape only; one without a path
// (the whole clip) is left out, as it has no shape.
std::optional<DrawCommand> placed(const DrawCommand& command, const Matrix& m, const Paint& paint) {
  auto moved = [&m](DrawCommand c) { return graphics::apply_transform_to_command(c, m); };
  switch (command.kind()) {
    case DrawCommand::Kind::Fill: {
      auto e = *command.fill_if();
      e.color = paint.fill_for(e.color);
      return moved(std::move(e));
    }
    case DrawCommand::Kind::Stroke: {
      auto e = *command.stroke_if();
      e.color = paint.stroke_for(e.color);
      return moved(std::move(e));
    }
    case DrawCommand::Kind::FillStroke: {
      auto e = *command.fill_stroke_if();
      e.fill_color = paint.fill_for(e.fill_color);
      e.stroke_color = paint.stroke_for(e.stroke_color);
      return moved(std::move(e));
    }
    case DrawCommand::Kind::Image: {
      auto e = *command.image_if();
      e.color = paint.fill_for(e.color);  // the paint of stencil masks
      return moved(std::move(e));
    }
    case DrawCommand::Kind::Text: {
      auto e = *command.text_if();
      e.color = paint.fill_for(e.color);
      e.stroke_color = paint.stroke_for(e.stroke_color);
      return moved(std::move(e));
    }
    case DrawCommand::Kind::Shading: {
      const auto& s = *command.shading_if();
      if (!paint.uncoloured) {
        auto e = s;
        e.alpha *= paint.fill.a;
        return moved(std::move(e));
      }
      if (!s.path) return std::nullopt;
      return moved(DrawCommand::Fill{*s.path, paint.fill, s.ctm, s.fill_rule});
    }
    default:
      return moved(command);
  }
}

DisplayList placed_list(const DisplayList& commands, const Matrix& m, const Paint& paint) {
  DisplayList out;
  out.reserve(commands.size());
  for (const DrawCommand& c : commands)
    if (auto p = placed(c, m, paint)) out.push_back(std::move(*p));
  return out;
}

struct Box {
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();

  bool empty() const { return !(x1 >= x0) || !(y1 >= y0); }
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void add_rect(const Matrix& m, double ax, double ay, double bx, double by) {
    for (const Point p : {m.transform(ax, ay), m.transform(bx, ay), m.transform(ax, by), m.transform(bx, by)})
      add(p.x, p.y);
  }
  void add_path(const Path& path, const Matrix& m, double pad) {
    if (auto bb = graphics::path_bbox(path, m)) {
      add(bb->first.x - pad, bb->first.y - pad);
      add(bb->second.x + pad, bb->second.y + pad);
    }
  }
};

double matrix_norm(const Matrix& m) { return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d)); }

// How far a stroke reaches past its path, in device pixels: miter joins up
// to the (capped) miter limit, square caps sqrt(2) half-widths, and a zero
// width still paints a pixel.
double device_stroke_reach(const StrokeStyle& s, const Matrix& m) {
  const double half = std::abs(s.line_width) / 2 * matrix_norm(m);
  const double join = s.line_join == 0 ? std::clamp(s.miter_limit, 1.5, 10.0) : 1.5;
  return half * join + 2;
}

// Everything a glyph's list may paint, through to_device.
Box glyph_bounds(const DisplayList& commands, const Matrix& to_device) {
  Box box;
  for (const DrawCommand& command : commands) {
    if (const auto* f = command.fill_if()) {
      box.add_path(f->path, Matrix::concat(f->ctm, to_device), 1);
    } else if (const auto* s = command.stroke_if()) {
      const Matrix m = Matrix::concat(s->ctm, to_device);
      box.add_path(s->path, m, device_stroke_reach(s->style, m));
    } else if (const auto* fs = command.fill_stroke_if()) {
      const Matrix m = Matrix::concat(fs->ctm, to_device);
      box.add_path(fs->path, m, device_stroke_reach(fs->style, m));
    } else if (const auto* im = command.image_if()) {
      box.add_rect(Matrix::concat(im->ctm, to_device), 0, 0, 1, 1);
    } else if (const auto* sh = command.shading_if()) {
      if (sh->path) box.add_path(*sh->path, Matrix::concat(sh->ctm, to_device), 1);
    } else if (const auto* t = command.text_if()) {
      // Nested text: two ems around the string's advance.
      double total = 0;
      for (double a : t->advances) total += a;
      const double em = 2 * std::abs(t->font_size);
      const Matrix m = Matrix::concat(Matrix::concat(t->text_matrix, t->ctm), to_device);
      box.add_rect(m, std::min(0.0, total) - em, -em, std::max(0.0, total) + em, em);
    }
  }
  return box;
}

// The glyph's coverage through to_device (glyph space to device pixels
// relative to the snapped origin pixel); null when it would pass
// max_pixels.
std::shared_ptr<const Type3Bitmap> rasterise(const Type3Glyph& glyph, const Matrix& to_device,
                                             const RenderContext& context, bool anti_alias,
                                             std::uint64_t max_pixels) {
  auto bitmap = std::make_shared<Type3Bitmap>();
  const Box box = glyph_bounds(glyph.commands, to_device);
  if (box.empty()) return bitmap;
  const double x0 = std::floor(box.x0) - 1, y0 = std::floor(box.y0) - 1;
  const double w = std::ceil(box.x1) + 1 - x0, h = std::ceil(box.y1) + 1 - y0;
  if (!(w * h <= static_cast<double>(max_pixels)) || std::abs(x0) > 1e9 || std::abs(y0) > 1e9)
    return nullptr;
  const auto width = static_cast<std::uint32_t>(w), height = static_cast<std::uint32_t>(h);
  Rasterizer canvas(width, height, Rgba{0, 0, 0, 0});
  canvas.anti_alias = anti_alias;
  // Device pixel (x, y) of the glyph box is canvas pixel (x - x0, y - y0):
  // the canvas maps page y up, so the box is flipped into its page space.
  const Matrix to_canvas = Matrix::concat(to_device, Matrix{1, 0, 0, -1, -x0, h + y0});
  const Paint ink{true, Rgba{0, 0, 0, 1}, Rgba{0, 0, 0, 1}};
  execute_commands(canvas, placed_list(glyph.commands, to_canvas, ink), context);
  const Bytes pixels = canvas.take_pixels();
  bitmap->x0 = static_cast<std::int32_t>(x0);
  bitmap->y0 = static_cast<std::int32_t>(y0);
  bitmap->width = width;
  bitmap->height = height;
  bitmap->coverage.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < bitmap->coverage.size(); ++i) bitmap->coverage[i] = pixels[i * 4 + 3];
  return bitmap;
}

// The glyph's list on the canvas itself, its saves and groups closed after.
void draw_direct(Rasterizer& canvas, const Type3Glyph& glyph, const Matrix& to_page, const Paint& paint,
                 const RenderContext& context) {
  const std::size_t saves = canvas.saved_state_count();
  const std::size_t groups = canvas.open_group_count();
  canvas.save_state();
  execute_commands(canvas, placed_list(glyph.commands, to_page, paint), context);
  while (canvas.open_group_count() > groups) canvas.end_group();
  while (canvas.saved_state_count() > saves) canvas.restore_state();
}

void blit(Rasterizer& canvas, const Type3Bitmap& bitmap, std::int64_t ix, std::int64_t iy, const Rgba& colour,
          bool paint, bool collect) {
  const std::int64_t left = ix + bitmap.x0, top = iy + bitmap.y0;
  const std::int64_t cw = canvas.width();
  // Only the rows the canvas holds: a band skips the glyphs of the others.
  const std::int64_t first = canvas.first_row(), end = canvas.end_row();
  if (left >= cw || top >= end || left + bitmap.width <= 0 || top + bitmap.height <= first) return;
  for (std::uint32_t r = 0; r < bitmap.height; ++r) {
    const std::int64_t y = top + r;
    if (y < first || y >= end) continue;
    const std::uint8_t* row = bitmap.coverage.data() + static_cast<std::size_t>(r) * bitmap.width;
    for (std::uint32_t c = 0; c < bitmap.width; ++c) {
      if (row[c] == 0) continue;
      const std::int64_t x = left + c;
      if (x < 0 || x >= cw) continue;
      if (paint) canvas.composite(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour, row[c]);
      if (collect) canvas.add_text_clip(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), row[c]);
    }
  }
}

}  // namespace

std::size_t Type3BitmapCache::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<const void*>()(k.glyph);
  for (float v : {k.a, k.b, k.c, k.d}) h = h * 1000003u ^ std::hash<float>()(v);
  return h * 31u + k.phase_x * 4u + k.phase_y;
}

std::shared_ptr<const Type3Bitmap> Type3BitmapCache::find(const Key& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  return it->second;
}

bool Type3BitmapCache::insert(const Key& key, std::shared_ptr<const Type3Bitmap> bitmap) {
  const std::uint64_t bytes = bitmap->coverage.size() + sizeof(Type3Bitmap);
  if (entries_.size() >= kMaxType3CachedBitmaps || bytes_ + bytes > kMaxType3CacheBytes) return false;
  if (!entries_.emplace(key, std::move(bitmap)).second) return false;
  bytes_ += bytes;
  return true;
}

void draw_type3_text(Rasterizer& canvas, const DrawCommand::Text& text, const RenderContext& context,
                     Type3BitmapCache& cache) {
  const std::int32_t mode = text.render_mode;
  if (mode < 0 || mode > 7 || mode == 3 || !text.type3_run) return;
  // Glyph procedures paint as they are written whatever the mode; the
  // clipping modes also add the coverage of uncoloured glyphs to a text
  // clip that is being collected.
  const bool paint = mode != 7;
  const bool collect = mode >= 4 && canvas.has_text_clip();
  const Type3Run& run = *text.type3_run;

  const double th = text.horizontal_scaling / 100;
  const Matrix glyph_to_text =
      Matrix::concat(run.font_matrix, Matrix{text.font_size * th, 0, 0, text.font_size, 0, 0});
  const Matrix text_to_page = Matrix::concat(text.text_matrix, text.ctm);
  const double s = canvas.scale;
  const Matrix page_to_device{s, 0, 0, -s, -canvas.origin_x * s, canvas.height() + canvas.origin_y * s};
  const Paint colours{false, text.color, text.stroke_color};
  const Paint uncoloured{true, text.color, text.color};

  double pen = 0;
  for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
    const double advance = i < text.advances.size() ? text.advances[i] : 0;
    const Type3Glyph* glyph = run.glyphs[i].get();
    const double at = pen;
    pen += advance;
    if (!glyph || glyph->commands.empty()) continue;
    const Matrix to_page = Matrix::concat(Matrix::concat(glyph_to_text, Matrix{1, 0, 0, 1, at, 0}), text_to_page);
    if (glyph->colored) {
      if (paint) draw_direct(canvas, *glyph, to_page, colours, context);
      continue;
    }
    const Matrix to_device = Matrix::concat(to_page, page_to_device);
    if (!std::isfinite(to_device.a) || !std::isfinite(to_device.b) || !std::isfinite(to_device.c) ||
        !std::isfinite(to_device.d) || !(std::abs(to_device.e) < 1e9) || !(std::abs(to_device.f) < 1e9))
      continue;
    // The origin snaps to quarter pixels, the bitmap to the pixel below.
    const double qx = std::round(4 * to_device.e), qy = std::round(4 * to_device.f);
    const auto ix = static_cast<std::int64_t>(std::floor(qx / 4)), iy = static_cast<std::int64_t>(std::floor(qy / 4));
    const auto px = static_cast<std::uint8_t>(qx - 4.0 * static_cast<double>(ix));
    const auto py = static_cast<std::uint8_t>(qy - 4.0 * static_cast<double>(iy));
    const Type3BitmapCache::Key key{glyph,
                                    static_cast<float>(to_device.a),
                                    static_cast<float>(to_device.b),
                                    static_cast<float>(to_device.c),
                                    static_cast<float>(to_device.d),
                                    px,
                                    py};
    auto bitmap = cache.find(key);
    if (!bitmap) {
      const Matrix relative{to_device.a, to_device.b, to_device.c, to_device.d, px / 4.0, py / 4.0};
      // A bitmap larger than the canvas is never seen whole, and a long,
      // thin one costs far more to fill than drawing the list on the canvas.
      const std::uint64_t max_pixels =
          std::min(kMaxType3BitmapPixels, std::uint64_t{canvas.width()} * canvas.height());
      bitmap = rasterise(*glyph, relative, context, canvas.anti_alias, max_pixels);
      if (!bitmap) {
        if (paint) draw_direct(canvas, *glyph, to_page, uncoloured, context);
        continue;
      }
      cache.insert(key, bitmap);
    }
    blit(canvas, *bitmap, ix, iy, text.color, paint, collect);
  }
}

}  // namespace quira::renderer
