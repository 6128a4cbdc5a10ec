#include "render/shading_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "content/shading.h"
#include "render/canvas.h"

namespace quira::renderer {
namespace {

// The pixels to paint: a rectangle and, for a path, its coverage.
struct Area {
  std::int32_t x0 = 0, y0 = 0;
  std::uint32_t w = 0, h = 0;
  const raster::Mask* mask = nullptr;  // none: coverage 255 everywhere

  bool empty() const { return w == 0 || h == 0; }
  std::uint8_t at(std::int32_t x, std::int32_t y) const { return mask ? mask->at(x, y) : 255; }

  // Calls paint(x, y, coverage) for every covered pixel, row by row.
  template <class Paint>
  void for_each(Paint&& paint) const {
    for (std::uint32_t r = 0; r < h; ++r) {
      const std::int32_t y = y0 + static_cast<std::int32_t>(r);
      if (!mask) {
        for (std::uint32_t c = 0; c < w; ++c) paint(x0 + static_cast<std::int32_t>(c), y, std::uint8_t{255});
        continue;
      }
      const raster::RowRun run = mask->row_run(r);
      const std::uint8_t* row = mask->row(r);
      for (std::uint32_t c = run.begin; c < run.end && c < w; ++c)
        if (row[c] != 0) paint(x0 + static_cast<std::int32_t>(c), y, row[c]);
    }
  }
};

Rgba with_alpha_scaled(Rgba c, double alpha) {
  c.a *= alpha;
  return c;
}

// Device pixel centre to shading space: one affine map set up per entry.
struct InverseMap {
  double ax, bx, cx, ay, by, cy;
  Point at(std::int32_t x, std::int32_t y) const {
    const double px = x + 0.5, py = y + 0.5;
    return {ax * px + bx * py + cx, ay * px + by * py + cy};
  }
};

std::optional<InverseMap> inverse_map(const Rasterizer& canvas, const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::fabs(det) >= 1e-12)) return std::nullopt;
  // Page point: X = px / s + ox, Y = (H - py) / s + oy.
  const double s = canvas.scale, ox = canvas.origin_x, oy = canvas.origin_y;
  const double height = static_cast<double>(canvas.height());
  // Shading point: sx = (d X - c Y + c f - d e) / det, sy = (-b X + a Y + b e - a f) / det.
  const double k = 1 / det;
  const double x_const = ox, y_const = height / s + oy;
  InverseMap inv;
  inv.ax = m.d * k / s;
  inv.bx = m.c * k / s;  // -c x (-1 / s)
  inv.cx = (m.d * x_const - m.c * y_const + m.c * m.f - m.d * m.e) * k;
  inv.ay = -m.b * k / s;
  inv.by = -m.a * k / s;
  inv.cy = (-m.b * x_const + m.a * y_const + m.b * m.e - m.a * m.f) * k;
  return inv;
}

// Pixel index range [lo, hi] of a device interval, inside [first, last].
bool pixel_range(double a, double b, double c, std::int32_t first, std::int32_t last, std::int32_t& lo,
                 std::int32_t& hi) {
  const double mn = std::floor(std::min({a, b, c})), mx = std::ceil(std::max({a, b, c}));
  if (!(mn <= last) || !(mx >= first)) return false;
  lo = static_cast<std::int32_t>(std::max<double>(mn, first));
  hi = static_cast<std::int32_t>(std::min<double>(mx, last));
  return lo <= hi;
}

void fill_mesh(Rasterizer& canvas, const Area& area, const Shading& sh, const Matrix& m, double alpha) {
  const raster::PageMapping mapping = canvas.mapping();
  const std::int32_t col_last = area.x0 + static_cast<std::int32_t>(area.w) - 1;
  const std::int32_t row_last = area.y0 + static_cast<std::int32_t>(area.h) - 1;
  for (const MeshTriangle& tri : sh.triangles) {
    Point p[3];
    for (int i = 0; i < 3; ++i) p[i] = mapping.map(m.transform(tri[i].x, tri[i].y));
    const double d = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (!std::isfinite(d) || std::fabs(d) < 1e-12) continue;
    std::int32_t cx0, cx1, ry0, ry1;
    if (!pixel_range(p[0].x, p[1].x, p[2].x, area.x0, col_last, cx0, cx1)) continue;
    if (!pixel_range(p[0].y, p[1].y, p[2].y, area.y0, row_last, ry0, ry1)) continue;
    const double inv_d = 1 / d;
    for (std::int32_t y = ry0; y <= ry1; ++y) {
      const double py = y + 0.5;
      for (std::int32_t x = cx0; x <= cx1; ++x) {
        const std::uint8_t k = area.at(x, y);
        if (k == 0) continue;
        const double px = x + 0.5;
        // w0 = ((P1 - p) x (P2 - p)) / D, w1 = ((P2 - p) x (P0 - p)) / D.
        const double w0 = ((p[1].x - px) * (p[2].y - py) - (p[1].y - py) * (p[2].x - px)) * inv_d;
        const double w1 = ((p[2].x - px) * (p[0].y - py) - (p[2].y - py) * (p[0].x - px)) * inv_d;
        const double w2 = 1 - w0 - w1;
        if (w0 < -0.002 || w1 < -0.002 || w2 < -0.002) continue;
        const Rgba c{w0 * tri[0].r + w1 * tri[1].r + w2 * tri[2].r, w0 * tri[0].g + w1 * tri[1].g + w2 * tri[2].g,
                     w0 * tri[0].b + w1 * tri[1].b + w2 * tri[2].b, alpha};
        canvas.composite(x, y, c, k);
      }
    }
  }
}

// The area's coverage within the shading's /BBox (mapped by the pattern
// matrix); none when nothing of the area is left.
std::optional<raster::Mask> bbox_clipped(const Rasterizer& canvas, const Area& area, const std::array<double, 4>& box,
                                         const Matrix& to_page) {
  Path rect;
  rect.move_to(box[0], box[1]);
  rect.line_to(box[2], box[1]);
  rect.line_to(box[2], box[3]);
  rect.line_to(box[0], box[3]);
  rect.close();
  const std::optional<raster::Mask> inside = canvas.path_mask(rect, FillRule::NonZero, to_page);
  if (!inside || inside->empty()) return std::nullopt;
  raster::Mask out = raster::Mask::zeros(area.x0, area.y0, area.w, area.h);
  bool any = false;
  area.for_each([&](std::int32_t x, std::int32_t y, std::uint8_t k) {
    const unsigned v = unsigned{k} * inside->at(x, y) / 255;
    out.bytes[static_cast<std::size_t>(y - area.y0) * area.w + static_cast<std::size_t>(x - area.x0)] =
        static_cast<std::uint8_t>(v);
    any = any || v != 0;
  });
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

void fill_shading(Rasterizer& canvas, const DrawCommand::Shading& entry) {
  if (!entry.shading) return;
  const Shading& sh = *entry.shading;

  Area area;
  std::optional<raster::Mask> path_mask;
  if (entry.path) {
    path_mask = canvas.path_mask(*entry.path, entry.fill_rule, entry.ctm);
    if (!path_mask || path_mask->empty()) return;
    area = {path_mask->x0, path_mask->y0, path_mask->w, path_mask->h, &*path_mask};
  } else {
    std::int64_t x0 = 0, y0 = canvas.first_row(), x1 = canvas.width(), y1 = canvas.end_row();
    if (const auto& clip = canvas.clip()) {
      x0 = std::max<std::int64_t>(x0, clip->x0);
      y0 = std::max<std::int64_t>(y0, clip->y0);
      x1 = std::min<std::int64_t>(x1, std::int64_t{clip->x0} + clip->w);
      y1 = std::min<std::int64_t>(y1, std::int64_t{clip->y0} + clip->h);
    }
    if (x1 <= x0 || y1 <= y0) return;
    area = {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
            static_cast<std::uint32_t>(y1 - y0), nullptr};
  }
  if (area.empty()) return;
  std::optional<raster::Mask> boxed;
  if (sh.bbox) {
    boxed = bbox_clipped(canvas, area, *sh.bbox, entry.pattern_matrix);
    if (!boxed) return;
    area.mask = &*boxed;
  }

  if (sh.kind == ShadingKind::Flat) {
    const Rgba c = with_alpha_scaled(sh.average_color(), entry.alpha);
    area.for_each([&](std::int32_t x, std::int32_t y, std::uint8_t k) { canvas.composite(x, y, c, k); });
    return;
  }
  if (sh.background) {
    const Rgba c = with_alpha_scaled(*sh.background, entry.alpha);
    area.for_each([&](std::int32_t x, std::int32_t y, std::uint8_t k) { canvas.composite(x, y, c, k); });
  }
  if (sh.kind == ShadingKind::Mesh) {
    fill_mesh(canvas, area, sh, entry.pattern_matrix, entry.alpha);
    return;
  }
  const std::optional<InverseMap> inv = inverse_map(canvas, entry.pattern_matrix);
  if (!inv) return;
  ShadingScratch scratch;
  if (sh.kind == ShadingKind::FunctionBased) {
    area.for_each([&](std::int32_t x, std::int32_t y, std::uint8_t k) {
      const Point s = inv->at(x, y);
      if (std::optional<Rgba> c = sh.color_at_point(s.x, s.y, scratch))
        canvas.composite(x, y, with_alpha_scaled(*c, entry.alpha), k);
    });
    return;
  }
  const double t0 = sh.t_domain[0], t1 = sh.t_domain[1];
  // The colour of an input is reused wherever the same input comes again,
  // and functions (sampled ones, calculator programs) cost far more than
  // the comparison. The last one repeats along a row across a vertical
  // axis and wherever an extended end clamps t; the one above repeats down
  // a column across a horizontal axis. The first row's NaN never matches;
  // a later row without one match (any other axis) stops the columns.
  double last_input = std::numeric_limits<double>::quiet_NaN();
  Rgba last_color;
  std::vector<double> above_input(area.w, std::numeric_limits<double>::quiet_NaN());
  std::vector<Rgba> above_color(area.w);
  bool use_columns = true;
  std::int32_t row_y = std::numeric_limits<std::int32_t>::min();
  std::size_t rows_started = 0, column_matches = 0;
  area.for_each([&](std::int32_t x, std::int32_t y, std::uint8_t k) {
    const Point s = inv->at(x, y);
    std::optional<double> t = sh.t_at(s.x, s.y);
    if (!t) return;
    if (y != row_y) {
      row_y = y;
      if (++rows_started > 2 && column_matches == 0) use_columns = false;
      column_matches = 0;
    }
    const double input = t0 + (t1 - t0) * std::clamp(*t, 0.0, 1.0);
    const std::size_t column = static_cast<std::size_t>(x - area.x0);
    if (use_columns && input == above_input[column]) {
      last_color = above_color[column];
      last_input = input;
      ++column_matches;
    } else if (!(input == last_input)) {
      last_color =
          with_alpha_scaled(sh.eval_functions(std::span<const double>(&input, 1), scratch), entry.alpha);
      last_input = input;
    }
    if (use_columns) {
      above_input[column] = input;
      above_color[column] = last_color;
    }
    canvas.composite(x, y, last_color, k);
  });
}

}  // namespace quira::renderer
