#include "render/image_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "content/path.h"
#include "render/image_decoded.h"
#include "render/image_resample.h"

namespace quira::renderer {
namespace {

// The alpha output of image_decode::downsample_rgb for a plane alone, so a
// stencil needs no colour samples to be reduced.
Bytes reduce_plane(const Bytes& plane, std::uint32_t w, std::uint32_t h, std::uint32_t f, std::uint32_t& ow,
                   std::uint32_t& oh) {
  ow = (w + f - 1) / f;
  oh = (h + f - 1) / f;
  Bytes out(std::uint64_t{ow} * oh, 0);
  for (std::uint64_t oy = 0; oy < oh; ++oy) {
    const std::uint64_t y1 = std::min<std::uint64_t>((oy + 1) * f, h);
    for (std::uint64_t ox = 0; ox < ow; ++ox) {
      const std::uint64_t x1 = std::min<std::uint64_t>((ox + 1) * f, w);
      std::uint64_t sum = 0, max = 0;
      for (std::uint64_t y = oy * f; y < y1; ++y)
        for (std::uint64_t x = ox * f; x < x1; ++x) {
          std::uint8_t v = plane[y * w + x];
          sum += v;
          max = std::max<std::uint64_t>(max, v);
        }
      const std::uint64_t count = std::max<std::uint64_t>(1, (y1 - oy * f) * (x1 - ox * f));
      const std::uint64_t avg = sum / count;
      out[oy * ow + ox] = static_cast<std::uint8_t>(max >= 200 && 4 * avg < max ? max : std::min<std::uint64_t>(avg, 255));
    }
  }
  return out;
}

std::uint8_t round_byte(double v) {
  double s = v + 0.5;
  if (!(s > 0)) return 0;
  return s >= 255 ? 255 : static_cast<std::uint8_t>(s);
}

}  // namespace
}  // namespace quira::renderer

namespace quira {

void Rasterizer::composite_image_row(std::int32_t y, std::int32_t x, std::uint32_t n, const std::uint8_t* coverage,
                                     const std::uint8_t* rgb, const std::uint32_t* offsets) {
  if (y < 0 || static_cast<std::uint32_t>(y) >= height_) return;
  const std::int64_t begin = std::max<std::int64_t>(0, -std::int64_t{x});
  const std::int64_t end = std::min<std::int64_t>(n, std::int64_t{width_} - x);
  // composite's opaque shortcut, taken for a whole row at once.
  const bool direct = fast_normal_ && !soft_mask_;
  const raster::Mask* clip = clip_.get();
  std::uint8_t* row = px_ + static_cast<std::size_t>(y) * width_ * 4;
  std::int64_t stored_begin = end, stored_end = begin;
  for (std::int64_t i = begin; i < end; ++i) {
    const std::uint8_t k = coverage[i];
    if (k == 0) continue;
    const std::uint8_t* p = rgb + offsets[i];
    const std::int32_t xi = x + static_cast<std::int32_t>(i);
    if (direct && k == 255 && (!clip || clip->at(xi, y) == 255)) {
      std::uint8_t* px = row + static_cast<std::size_t>(xi) * 4;
      px[0] = p[0], px[1] = p[1], px[2] = p[2], px[3] = 255;
      stored_begin = std::min(stored_begin, i);
      stored_end = i + 1;
    } else {
      composite(xi, y, Rgba{raster::kByteUnit[p[0]], raster::kByteUnit[p[1]], raster::kByteUnit[p[2]], 1}, k);
    }
  }
  if (stored_begin < stored_end)
    dirty_.add_row(y, x + static_cast<std::int32_t>(stored_begin), x + static_cast<std::int32_t>(stored_end));
}

}  // namespace quira

namespace quira::renderer {

void draw_image(Rasterizer& canvas, const DrawCommand::Image& entry) {
  if (!entry.image) return;
  const DecodedImage& image = *entry.image;
  std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || image.pixels.empty()) return;
  const Matrix& m = entry.ctm;
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::abs(det) >= 1e-12)) return;

  // The samples and alpha plane drawn; they stay borrowed unless reduced.
  const Bytes* rgb = image.stencil ? nullptr : &image.pixels;
  const Bytes* alpha = image.alpha ? &*image.alpha : nullptr;
  Bytes coverage_plane, reduced_rgb, reduced_alpha;
  if (image.stencil) {
    coverage_plane.resize(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) coverage_plane[i] = image.pixels[i] ? 255 : 0;
    alpha = &coverage_plane;
  }

  const double ex = canvas.scale * std::sqrt(m.a * m.a + m.b * m.b);
  const double ey = canvas.scale * std::sqrt(m.c * m.c + m.d * m.d);
  const double qx = std::floor(w / std::max(ex, 1e-9)), qy = std::floor(h / std::max(ey, 1e-9));
  double q = std::isnan(qy) ? qx : std::min(qx, qy);
  if (!(q >= 1)) q = 1;
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<double>(q, kMaxImageReduction));
  if (n >= 2) {
    if (image.stencil) {
      std::uint32_t rw = 0, rh = 0;
      if (coverage_plane.size() >= std::uint64_t{w} * h) {
        reduced_alpha = reduce_plane(coverage_plane, w, h, n, rw, rh);
        alpha = &reduced_alpha;
        w = rw, h = rh;
      }
    } else if (rgb->size() >= std::uint64_t{w} * h * 3 && (!alpha || alpha->size() >= std::uint64_t{w} * h)) {
      std::optional<ByteView> a;
      if (alpha) a = ByteView(*alpha);
      image_decode::Downsampled d = image_decode::downsample_rgb(*rgb, a, w, h, n);
      reduced_rgb = std::move(d.rgb);
      rgb = &reduced_rgb;
      if (d.alpha) {
        reduced_alpha = std::move(*d.alpha);
        alpha = &reduced_alpha;
      }
      w = d.width, h = d.height;
    }
  }
  const bool bilinear = n == 1 && entry.interpolate && (ex > w || ey > h);

  Path square;
  square.rect(0, 0, 1, 1);
  std::optional<raster::Mask> area = canvas.path_mask(square, FillRule::NonZero, m);
  if (!area) return;

  const double scale = canvas.scale, ox = canvas.origin_x, oy = canvas.origin_y;
  const double height = static_cast<double>(canvas.height());
  const double wmax = w - 0.000001, hmax = h - 0.000001;
  const std::size_t rgb_size = rgb ? rgb->size() : 0;
  const std::size_t alpha_size = alpha ? alpha->size() : 0;
  const double entry_alpha = entry.color.a;

  auto sample_rgb = [&](std::uint64_t index, int c) -> double {
    return 3 * index + c < rgb_size ? (*rgb)[3 * index + c] : 0.0;
  };
  auto sample_alpha = [&](std::uint64_t index) -> double {
    if (!alpha) return 255;
    return index < alpha_size ? (*alpha)[index] : 0.0;
  };

  // Upright images (no rotation or skew): the sample column depends on the
  // device column alone and the sample row on the device row alone, so
  // both are looked up once instead of per pixel (same arithmetic).
  if (!bilinear && m.b == 0 && m.c == 0) {
    std::vector<std::uint32_t> columns(area->w);
    for (std::uint32_t col = 0; col < area->w; ++col) {
      const double X = (area->x0 + static_cast<std::int32_t>(col) + 0.5) / scale + ox;
      const double u = (m.d * X - m.c * 0.0 + m.c * m.f - m.d * m.e) / det;
      columns[col] = static_cast<std::uint32_t>(std::clamp(u * w, 0.0, wmax));
    }
    // Opaque colour samples, all present: whole rows go to the canvas at
    // once, byte offsets into the sample row looked up per column.
    const bool opaque_rows = !image.stencil && !alpha && entry_alpha >= 1 && rgb_size >= std::uint64_t{w} * h * 3;
    std::vector<std::uint32_t> offsets;
    if (opaque_rows) {
      offsets.resize(area->w);
      for (std::uint32_t col = 0; col < area->w; ++col) offsets[col] = columns[col] * 3;
    }
    for (std::uint32_t r = 0; r < area->h; ++r) {
      const raster::RowRun run = area->row_run(r);
      const std::uint8_t* cov = area->row(r);
      const std::int32_t y = area->y0 + static_cast<std::int32_t>(r);
      const double Y = (height - (y + 0.5)) / scale + oy;
      const double v = (-m.b * 0.0 + m.a * Y + m.b * m.e - m.a * m.f) / det;
      const std::uint64_t row_base = std::uint64_t(std::clamp((1 - v) * h, 0.0, hmax)) * w;
      if (opaque_rows) {
        if (run.begin < run.end)
          canvas.composite_image_row(y, area->x0 + static_cast<std::int32_t>(run.begin), run.end - run.begin,
                                     cov + run.begin, rgb->data() + row_base * 3, offsets.data() + run.begin);
        continue;
      }
      for (std::uint32_t col = run.begin; col < run.end; ++col) {
        const std::uint8_t k = cov[col];
        if (k == 0) continue;
        const std::uint64_t index = row_base + columns[col];
        std::uint8_t ca = 255;
        if (alpha) {
          if (index >= alpha_size) continue;
          ca = (*alpha)[index];
          if (ca == 0) continue;
        }
        Rgba colour;
        if (image.stencil) {
          colour = {entry.color.r, entry.color.g, entry.color.b, raster::kByteUnit[ca] * entry_alpha};
        } else {
          if (3 * index + 2 >= rgb_size) continue;
          const std::uint8_t* p = rgb->data() + 3 * index;
          colour = {raster::kByteUnit[p[0]], raster::kByteUnit[p[1]], raster::kByteUnit[p[2]],
                    raster::kByteUnit[ca] * entry_alpha};
        }
        canvas.composite(area->x0 + static_cast<std::int32_t>(col), y, colour, k);
      }
    }
    return;
  }

  for (std::uint32_t r = 0; r < area->h; ++r) {
    const raster::RowRun run = area->row_run(r);
    const std::uint8_t* cov = area->row(r);
    const std::int32_t y = area->y0 + static_cast<std::int32_t>(r);
    const double Y = (height - (y + 0.5)) / scale + oy;
    for (std::uint32_t col = run.begin; col < run.end; ++col) {
      const std::uint8_t k = cov[col];
      if (k == 0) continue;
      const std::int32_t x = area->x0 + static_cast<std::int32_t>(col);
      const double X = (x + 0.5) / scale + ox;
      const double u = (m.d * X - m.c * Y + m.c * m.f - m.d * m.e) / det;
      const double v = (-m.b * X + m.a * Y + m.b * m.e - m.a * m.f) / det;
      const double su = std::clamp(u * w, 0.0, wmax), sv = std::clamp((1 - v) * h, 0.0, hmax);
      std::uint8_t cr = 0, cg = 0, cb = 0, ca = 255;
      if (!bilinear) {
        const std::uint64_t index = std::uint64_t(sv) * w + std::uint64_t(su);
        if (rgb) {
          if (3 * index + 2 >= rgb_size) continue;
          cr = (*rgb)[3 * index], cg = (*rgb)[3 * index + 1], cb = (*rgb)[3 * index + 2];
        }
        if (alpha) {
          if (index >= alpha_size) continue;
          ca = (*alpha)[index];
        }
      } else {
        const std::int64_t x0 = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(su - 0.5)), 0, w - 1);
        const std::int64_t y0 = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(sv - 0.5)), 0, h - 1);
        const std::int64_t x1 = std::min<std::int64_t>(x0 + 1, w - 1), y1 = std::min<std::int64_t>(y0 + 1, h - 1);
        const double fx = std::clamp(su - 0.5 - x0, 0.0, 1.0), fy = std::clamp(sv - 0.5 - y0, 0.0, 1.0);
        const std::uint64_t i00 = y0 * w + x0, i10 = y0 * w + x1, i01 = y1 * w + x0, i11 = y1 * w + x1;
        auto lerp = [&](auto&& p) {
          const double top = p(i00) + (p(i10) - p(i00)) * fx;
          const double bottom = p(i01) + (p(i11) - p(i01)) * fx;
          return round_byte(top + (bottom - top) * fy);
        };
        if (rgb) {
          cr = lerp([&](std::uint64_t i) { return sample_rgb(i, 0); });
          cg = lerp([&](std::uint64_t i) { return sample_rgb(i, 1); });
          cb = lerp([&](std::uint64_t i) { return sample_rgb(i, 2); });
        }
        ca = lerp(sample_alpha);
      }
      if (ca == 0) continue;
      Rgba colour;
      if (image.stencil) {
        colour = {entry.color.r, entry.color.g, entry.color.b, raster::kByteUnit[ca] * entry_alpha};
      } else {
        colour = {raster::kByteUnit[cr], raster::kByteUnit[cg], raster::kByteUnit[cb],
                  raster::kByteUnit[ca] * entry_alpha};
      }
      canvas.composite(x, y, colour, k);
    }
  }
}

}  // namespace quira::renderer
