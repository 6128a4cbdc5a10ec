#include "render/image_draw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "content/path.h"
#include "images/image_decoded.h"
#include "images/image_deferred.h"
#include "images/image_resample.h"
#include "render/executor.h"

namespace quira::renderer {
namespace {

// Whole-factor box average of a plane (a stencil's coverage), the plain
// average of each block: its true coverage.
Bytes reduce_plane(const Bytes& plane, std::uint32_t w, std::uint32_t h, std::uint32_t f, std::uint32_t& ow,
                   std::uint32_t& oh) {
  ow = static_cast<std::uint32_t>((std::uint64_t{w} + f - 1) / f);
  oh = static_cast<std::uint32_t>((std::uint64_t{h} + f - 1) / f);
  Bytes out(std::uint64_t{ow} * oh, 0);
  for (std::uint64_t oy = 0; oy < oh; ++oy) {
    const std::uint64_t y1 = std::min<std::uint64_t>((oy + 1) * f, h);
    for (std::uint64_t ox = 0; ox < ow; ++ox) {
      const std::uint64_t x1 = std::min<std::uint64_t>((ox + 1) * f, w);
      std::uint64_t sum = 0;
      for (std::uint64_t y = oy * f; y < y1; ++y)
        for (std::uint64_t x = ox * f; x < x1; ++x) sum += plane[y * w + x];
      const std::uint64_t count = std::max<std::uint64_t>(1, (y1 - oy * f) * (x1 - ox * f));
      out[oy * ow + ox] = static_cast<std::uint8_t>(std::min<std::uint64_t>(sum / count, 255));
    }
  }
  return out;
}

std::uint8_t round_byte(double v) {
  double s = v + 0.5;
  if (!(s > 0)) return 0;
  return s >= 255 ? 255 : static_cast<std::uint8_t>(s);
}

// The samples under device pixels along one axis: pixel t reads samples
// first[t] .. first[t] + taps - 1 with the weights at t x taps (zero past
// its own samples), in proportion to the part of each sample it covers.
struct Spans {
  std::uint32_t taps = 1;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // summing to 1 per pixel
};

// Edge t of the device pixels lies at sample coordinate origin + t x step.
// `begin` is the first pixel's coordinate, `n` the number of pixels.
Spans make_spans(double begin, std::uint32_t n, double origin, double step, std::uint32_t samples) {
  Spans out;
  out.first.resize(n);
  const double size = samples;
  std::vector<std::pair<double, double>> ranges(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double t = begin + i;
    double s0 = std::clamp(origin + t * step, 0.0, size), s1 = std::clamp(origin + (t + 1) * step, 0.0, size);
    if (s1 < s0) std::swap(s0, s1);
    // A pixel that only grazes the image (an anti-aliased edge) takes the
    // sample nearest to its centre.
    if (!(s1 - s0 > 1e-9)) {
      s0 = std::floor(std::clamp(origin + (t + 0.5) * step, 0.0, size - 0.000001));
      s1 = s0 + 1;
    }
    ranges[i] = {s0, s1};
    const auto first = static_cast<std::uint32_t>(std::min(s0, size - 1));
    const auto last = static_cast<std::uint32_t>(std::clamp(std::ceil(s1) - 1, static_cast<double>(first), size - 1));
    out.first[i] = first;
    out.taps = std::max(out.taps, last - first + 1);
  }
  out.weights.assign(std::size_t{n} * out.taps, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto [s0, s1] = ranges[i];
    float* w = out.weights.data() + std::size_t{i} * out.taps;
    for (std::uint32_t k = 0; k < out.taps; ++k) {
      const double lo = static_cast<double>(out.first[i]) + k;
      w[k] = static_cast<float>(std::max(0.0, std::min(s1, lo + 1) - std::max(s0, lo)) / (s1 - s0));
    }
  }
  return out;
}

// What the area average reads: a stencil's coverage (1 channel), opaque
// RGB (3), or RGB with alpha, colour premultiplied (4). Sizes are complete.
struct AreaSource {
  const std::uint8_t* rgb = nullptr;
  const std::uint8_t* alpha = nullptr;  // the alpha plane, or a stencil's coverage
  std::uint32_t w = 0, h = 0;
  bool flags = false;  // coverage given as paint flags (non-zero = 255)
};

// Floats per sample in the row sums: RGB padded to four, so a pixel's
// channels are summed as one short vector.
template <int C>
constexpr int kStride = C == 3 ? 4 : C;

// Adds row j, columns c0 .. c0 + n - 1, with weight wt.
template <int C>
void add_row(const AreaSource& s, std::uint64_t j, std::uint32_t c0, std::uint32_t n, float wt, float* acc) {
  if constexpr (C == 1) {
    const std::uint8_t* p = s.alpha + j * s.w + c0;
    if (s.flags) {
      const float v = wt * 255;
      for (std::uint32_t i = 0; i < n; ++i) acc[i] += p[i] ? v : 0.0f;
    } else {
      for (std::uint32_t i = 0; i < n; ++i) acc[i] += wt * p[i];
    }
  } else if constexpr (C == 3) {
    const std::uint8_t* p = s.rgb + (j * s.w + c0) * 3;
    for (std::uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) acc[4 * i + c] += wt * p[3 * i + c];
  } else {
    const std::uint8_t* p = s.rgb + (j * s.w + c0) * 3;
    const std::uint8_t* a = s.alpha + j * s.w + c0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float wa = wt * a[i];
      acc[4 * i] += wa * p[3 * i];
      acc[4 * i + 1] += wa * p[3 * i + 1];
      acc[4 * i + 2] += wa * p[3 * i + 2];
      acc[4 * i + 3] += wa;
    }
  }
}

// An average of bytes (never negative), rounded; without branches on the
// value, which in photographs and scans is too irregular to predict.
std::uint8_t unit_byte(float v) {
  const int i = static_cast<int>(v + 0.5f);
  return static_cast<std::uint8_t>(i > 255 ? 255 : i);
}

// The averages of pixels run.begin .. run.end - 1 from the row sums (which
// start at sample column c0). T is the tap count, 0 for any. Out is float
// (the averages) or bytes (rounded, opaque RGB rows: 3 bytes a pixel, or
// 4 with an opaque alpha byte, as on the canvas).
template <int C, int T, int Stride, class Out>
void sum_columns(const Spans& xs, raster::RowRun run, std::uint32_t c0, const float* acc, Out* out) {
  const std::uint32_t taps = T ? T : xs.taps;
  for (std::uint32_t col = run.begin; col < run.end; ++col) {
    constexpr int S = kStride<C>;
    const float* a = acc + std::size_t{xs.first[col] - c0} * S;
    const float* w = xs.weights.data() + std::size_t{col} * taps;
    Out* o = out + std::size_t{col - run.begin} * Stride;
    if constexpr (Stride == 4 && C == 3) o[3] = 255;
    float sum[S] = {};
    for (std::uint32_t k = 0; k < taps; ++k)
      for (int c = 0; c < S; ++c) sum[c] += w[k] * a[k * S + c];
    for (int c = 0; c < C; ++c) {
      if constexpr (std::is_same_v<Out, float>)
        o[c] = sum[c];
      else
        o[c] = unit_byte(sum[c]);
    }
  }
}

#if defined(__SSE2__)
// Opaque RGB rows, the bulk of scans: a pixel's three channels summed and
// rounded as one vector. Four bytes are stored: with stride 3 the fourth is
// overwritten by the next pixel or lands in the row's spare byte, with
// stride 4 it is the opaque alpha.
template <int T, int Stride>
void sum_rgb_columns(const Spans& xs, raster::RowRun run, std::uint32_t c0, const float* acc, std::uint8_t* out) {
  const std::uint32_t taps = T ? T : xs.taps;
  const __m128 half = _mm_set1_ps(0.5f);
  const std::uint32_t opaque =
      Stride == 3 ? 0 : std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
  for (std::uint32_t col = run.begin; col < run.end; ++col) {
    const float* a = acc + std::size_t{xs.first[col] - c0} * 4;
    const float* w = xs.weights.data() + std::size_t{col} * taps;
    __m128 sum = half;
    for (std::uint32_t k = 0; k < taps; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(a + 4 * k)));
    const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(sum), _mm_setzero_si128());
    const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))) | opaque;
    std::memcpy(out + std::size_t{col - run.begin} * Stride, &bytes, 4);
  }
}
#endif

template <int C, int Stride = C, class Out>
void sum_columns(const Spans& xs, raster::RowRun run, std::uint32_t c0, const float* acc, Out* out) {
#if defined(__SSE2__)
  if constexpr (C == 3 && std::is_same_v<Out, std::uint8_t>) {
    switch (xs.taps) {
      case 2: return sum_rgb_columns<2, Stride>(xs, run, c0, acc, out);
      case 3: return sum_rgb_columns<3, Stride>(xs, run, c0, acc, out);
      default: return sum_rgb_columns<0, Stride>(xs, run, c0, acc, out);
    }
  }
#endif
  switch (xs.taps) {
    case 1: return sum_columns<C, 1, Stride>(xs, run, c0, acc, out);
    case 2: return sum_columns<C, 2, Stride>(xs, run, c0, acc, out);
    case 3: return sum_columns<C, 3, Stride>(xs, run, c0, acc, out);
    default: return sum_columns<C, 0, Stride>(xs, run, c0, acc, out);
  }
}

// Whether n coverage bytes are all 255, eight at a time.
bool all_full(const std::uint8_t* cov, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, cov + i, 8);
    if (v != ~std::uint64_t{0}) return false;
  }
  for (; i < n; ++i)
    if (cov[i] != 255) return false;
  return true;
}

// Upright images: every covered pixel gets the coverage-weighted average of
// the samples under it, rows summed first, then columns; the columns'
// weights are set up once, a row's once per row.
template <int C>
void draw_area(Rasterizer& canvas, const DrawCommand::Image& entry, const raster::Mask& area, const AreaSource& s) {
  const Matrix& m = entry.ctm;
  const double scale = canvas.scale;
  // Device column edge x lies at sample column (x / scale + origin_x - e) / a x w,
  // device row edge y at h - ((height - y) / scale + origin_y - f) / d x h.
  const Spans xs = make_spans(area.x0, area.w, (canvas.origin_x - m.e) / m.a * s.w, s.w / (m.a * scale), s.w);
  const double y_origin = s.h - (canvas.height() / scale + canvas.origin_y - m.f) / m.d * s.h;
  const double y_step = s.h / (m.d * scale);

  const double entry_alpha = entry.color.a;
  const bool direct_rows = C == 3 && entry_alpha >= 1;
  std::vector<float> acc;
  std::vector<float> sums(std::size_t{area.w} * C);
  Bytes line(direct_rows ? std::size_t{area.w} * 3 + 1 : 0);
  Spans last_rows;
  raster::RowRun last_run, last_full;
  const std::uint8_t* last_store = nullptr;

  for (std::uint32_t r = 0; r < area.h; ++r) {
    const raster::RowRun run = area.row_run(r);
    if (run.begin >= run.end) continue;
    const std::uint8_t* cov = area.row(r);
    const std::int32_t y = area.y0 + static_cast<std::int32_t>(r);
    Spans rows = make_spans(y, 1, y_origin, y_step, s.h);
    // Enlarged images repeat rows: the same samples under the same run give
    // the same row sums and the same stored pixels.
    const bool repeated = r > 0 && rows.first == last_rows.first && rows.weights == last_rows.weights &&
                          run.begin == last_run.begin && run.end == last_run.end;
    // Sample columns the run reads (the spans run either way); the taps
    // past a pixel's own samples weigh 0 and may pass the image's edge.
    const std::uint32_t c0 = std::min(xs.first[run.begin], xs.first[run.end - 1]);
    const std::uint32_t c1 = std::max(xs.first[run.begin], xs.first[run.end - 1]) + xs.taps - 1;
    const std::uint32_t readable = std::min(c1, s.w - 1) - c0 + 1;
    if (!repeated && C == 3 && rows.taps <= 3) {
      // Up to three rows, the common case of drawing near the image's own
      // size: blended in one pass.
      acc.resize((std::size_t{c1} - c0 + 1) * kStride<C>);
      const std::uint8_t* p[3];
      float wt[3];
      for (std::uint32_t k = 0; k < 3; ++k) {
        const bool used = k < rows.taps && rows.first[0] + k < s.h;
        p[k] = s.rgb + ((std::uint64_t{rows.first[0]} + (used ? k : 0)) * s.w + c0) * 3;
        wt[k] = used ? rows.weights[k] : 0.0f;
      }
      for (std::size_t i = 0; i < readable; ++i) {
        for (int c = 0; c < 3; ++c)
          acc[4 * i + c] = wt[0] * p[0][3 * i + c] + wt[1] * p[1][3 * i + c] + wt[2] * p[2][3 * i + c];
        acc[4 * i + 3] = 0;
      }
      std::fill(acc.begin() + static_cast<std::ptrdiff_t>(readable * 4), acc.end(), 0.0f);
    } else if (!repeated) {
      acc.assign((std::size_t{c1} - c0 + 1) * kStride<C>, 0);
      for (std::uint32_t k = 0; k < rows.taps; ++k)
        if (rows.weights[k] != 0 && rows.first[0] + k < s.h)
          add_row<C>(s, rows.first[0] + k, c0, readable, rows.weights[k], acc.data());
    }
    if (direct_rows) {
      // Fully covered pixels straight into the canvas where it takes them
      // as they are; the anti-aliased ends (or the whole run) through it.
      raster::RowRun full = run;
      while (full.begin < full.end && cov[full.begin] != 255) ++full.begin;
      while (full.end > full.begin && cov[full.end - 1] != 255) --full.end;
      std::uint8_t* store = nullptr;
      if (full.begin < full.end && all_full(cov + full.begin, full.end - full.begin))
        store = canvas.opaque_image_span(y, area.x0 + static_cast<std::int32_t>(full.begin), full.end - full.begin);
      if (store && repeated && last_store && full.begin == last_full.begin && full.end == last_full.end)
        std::memcpy(store, last_store, std::size_t{full.end - full.begin} * 4);
      else if (store)
        sum_columns<C, 4>(xs, full, c0, acc.data(), store);
      last_store = store, last_full = full, last_rows = std::move(rows), last_run = run;
      for (const raster::RowRun part : store ? std::array<raster::RowRun, 2>{raster::RowRun{run.begin, full.begin},
                                                                             raster::RowRun{full.end, run.end}}
                                             : std::array<raster::RowRun, 2>{run, raster::RowRun{}}) {
        if (part.begin >= part.end) continue;
        sum_columns<C>(xs, part, c0, acc.data(), line.data() + std::size_t{part.begin} * 3);
        canvas.composite_rgb_row(y, area.x0 + static_cast<std::int32_t>(part.begin), part.end - part.begin,
                                 cov + part.begin, line.data() + std::size_t{part.begin} * 3);
      }
      continue;
    }
    last_store = nullptr, last_rows = std::move(rows), last_run = run;
    sum_columns<C>(xs, run, c0, acc.data(), sums.data());

    for (std::uint32_t col = run.begin; col < run.end; ++col) {
      const std::uint8_t k = cov[col];
      if (k == 0) continue;
      const float* sum = sums.data() + std::size_t{col - run.begin} * C;
      const std::int32_t x = area.x0 + static_cast<std::int32_t>(col);
      if constexpr (C == 1) {
        const std::uint8_t alpha = unit_byte(sum[0]);
        if (alpha == 0) continue;
        canvas.composite(x, y, Rgba{entry.color.r, entry.color.g, entry.color.b, raster::kByteUnit[alpha] * entry_alpha},
                         k);
      } else if constexpr (C == 3) {
        const std::uint8_t p[3] = {unit_byte(sum[0]), unit_byte(sum[1]), unit_byte(sum[2])};
        canvas.composite(x, y,
                         Rgba{raster::kByteUnit[p[0]], raster::kByteUnit[p[1]], raster::kByteUnit[p[2]], entry_alpha}, k);
      } else {
        const std::uint8_t alpha = unit_byte(sum[3]);
        if (alpha == 0) continue;
        const float to_colour = 1 / sum[3];
        const std::uint8_t p[3] = {unit_byte(sum[0] * to_colour), unit_byte(sum[1] * to_colour),
                                   unit_byte(sum[2] * to_colour)};
        canvas.composite(x, y,
                         Rgba{raster::kByteUnit[p[0]], raster::kByteUnit[p[1]], raster::kByteUnit[p[2]],
                              raster::kByteUnit[alpha] * entry_alpha},
                         k);
      }
    }
  }
}

}  // namespace
}  // namespace quira::renderer

namespace quira {

void Rasterizer::composite_rgb_row(std::int32_t y, std::int32_t x, std::uint32_t n, const std::uint8_t* coverage,
                                   const std::uint8_t* rgb) {
  if (!holds_row(y)) return;
  const std::int64_t begin = std::max<std::int64_t>(0, -std::int64_t{x});
  const std::int64_t end = std::min<std::int64_t>(n, std::int64_t{width_} - x);
  const bool direct = fast_normal_ && !soft_mask_;
  const raster::Mask* clip = clip_.get();
  std::uint8_t* row = px_ + offset(0, y);
  // Four bytes at a time with the alpha byte forced to 255.
  const std::uint32_t opaque = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
  std::int64_t stored_begin = end, stored_end = begin;
  for (std::int64_t i = begin; i < end; ++i) {
    const std::uint8_t k = coverage[i];
    if (k == 0) continue;
    const std::uint8_t* p = rgb + 3 * i;
    const std::int32_t xi = x + static_cast<std::int32_t>(i);
    if (direct && k == 255 && (!clip || clip->at(xi, y) == 255)) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      v |= opaque;
      std::memcpy(row + static_cast<std::size_t>(xi) * 4, &v, 4);
      if (stored_begin == end) stored_begin = i;
      stored_end = i + 1;
    } else {
      composite(xi, y, Rgba{raster::kByteUnit[p[0]], raster::kByteUnit[p[1]], raster::kByteUnit[p[2]], 1}, k);
    }
  }
  if (stored_begin < stored_end)
    drawn_.add_row(y, x + static_cast<std::int32_t>(stored_begin), x + static_cast<std::int32_t>(stored_end));
}

std::uint8_t* Rasterizer::opaque_image_span(std::int32_t y, std::int32_t x, std::uint32_t n) {
  if (!holds_row(y) || x < 0 || std::uint64_t(x) + n > width_ || n == 0) return nullptr;
  if (!fast_normal_ || soft_mask_) return nullptr;
  if (clip_)
    for (std::uint32_t i = 0; i < n; ++i)
      if (clip_->at(x + static_cast<std::int64_t>(i), y) != 255) return nullptr;
  drawn_.add_row(y, x, x + static_cast<std::int32_t>(n));
  return px_ + offset(x, y);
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

  const std::uint64_t count = std::uint64_t{w} * h;
  const bool complete = image.stencil ? image.pixels.size() >= count
                                      : image.pixels.size() >= count * 3 && (!image.alpha || image.alpha->size() >= count);
  const double ex = canvas.scale * std::sqrt(m.a * m.a + m.b * m.b);
  const double ey = canvas.scale * std::sqrt(m.c * m.c + m.d * m.d);
  const double qx = std::floor(w / std::max(ex, 1e-9)), qy = std::floor(h / std::max(ey, 1e-9));
  double q = std::isnan(qy) ? qx : std::min(qx, qy);
  if (!(q >= 1)) q = 1;
  std::uint32_t n = static_cast<std::uint32_t>(std::min<double>(q, kMaxImageReduction));
  const bool bilinear = n == 1 && entry.interpolate && (ex > w || ey > h);
  const bool area_average = m.b == 0 && m.c == 0 && complete && !bilinear;
  if (area_average) {
    // Only far more samples than pixels are reduced first (by a whole factor).
    const double ratio = std::max(w / std::max(ex, 1e-9), h / std::max(ey, 1e-9));
    n = ratio > kMaxAreaRatio ? static_cast<std::uint32_t>(std::min<double>(std::ceil(ratio / kMaxAreaRatio), std::max(w, h)))
                              : 1;
  }

  // The samples and alpha plane drawn; they stay borrowed unless reduced.
  const Bytes* rgb = image.stencil ? nullptr : &image.pixels;
  const Bytes* alpha = image.alpha ? &*image.alpha : nullptr;
  Bytes coverage_plane, reduced_rgb, reduced_alpha;
  if (image.stencil && (!area_average || n >= 2)) {
    coverage_plane.resize(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) coverage_plane[i] = image.pixels[i] ? 255 : 0;
  }
  if (image.stencil) alpha = area_average && n < 2 ? &image.pixels : &coverage_plane;
  if (n >= 2 && complete) {
    if (image.stencil) {
      std::uint32_t rw = 0, rh = 0;
      reduced_alpha = reduce_plane(coverage_plane, w, h, n, rw, rh);
      alpha = &reduced_alpha;
      w = rw, h = rh;
    } else {
      std::optional<ByteView> a;
      if (alpha) a = ByteView(*alpha);
      image_decode::Downsampled d =
          image_decode::downsample_rgb(*rgb, a, w, h, n, image_decode::AlphaReduction::Average);
      reduced_rgb = std::move(d.rgb);
      rgb = &reduced_rgb;
      if (d.alpha) {
        reduced_alpha = std::move(*d.alpha);
        alpha = &reduced_alpha;
      }
      w = d.width, h = d.height;
    }
  }

  Path square;
  square.rect(0, 0, 1, 1);
  std::optional<raster::Mask> area = canvas.path_mask(square, FillRule::NonZero, m);
  if (!area) return;

  if (area_average) {
    // A reduced stencil is a coverage plane of 0..255, no longer flags.
    const AreaSource source{rgb ? rgb->data() : nullptr, alpha ? alpha->data() : nullptr, w, h,
                            image.stencil && n < 2};
    if (image.stencil)
      draw_area<1>(canvas, entry, *area, source);
    else if (alpha)
      draw_area<4>(canvas, entry, *area, source);
    else
      draw_area<3>(canvas, entry, *area, source);
    return;
  }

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

void draw_deferred_image(Rasterizer& canvas, const DrawCommand::Image& entry, const RenderContext& context) {
  if (!entry.deferred) return;
  const Matrix& m = entry.ctm;
  if (!(std::abs(m.a * m.d - m.b * m.c) >= 1e-12)) return;
  // The unit square's device box: nothing to decode when it misses the canvas.
  const double s = canvas.scale;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point p : {m.transform(0, 0), m.transform(1, 0), m.transform(0, 1), m.transform(1, 1)}) {
    const double x = (p.x - canvas.origin_x) * s, y = canvas.height() - (p.y - canvas.origin_y) * s;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  if (!(x1 > 0 && y1 > 0 && x0 < canvas.width() && y0 < canvas.height())) return;
  // Output pixels: the supersampled canvas is averaged down afterwards, so
  // finer samples than the output would be averaged away.
  const double output = s / std::max<std::uint32_t>(context.supersample, 1);
  const double ex = output * std::hypot(m.a, m.b), ey = output * std::hypot(m.c, m.d);
  SharedImage pixels = entry.deferred->decode(context.document, entry.deferred->reduction_for(ex, ey));
  if (!pixels) return;
  DrawCommand::Image placed = entry;
  placed.image = std::move(pixels);
  placed.deferred = nullptr;
  draw_image(canvas, placed);
}

SharedImage full_image(const Document& doc, const DrawCommand::Image& entry) {
  if (entry.image || !entry.deferred) return entry.image;
  return entry.deferred->decode(doc, 1);
}

void clip_to_stencil(Rasterizer& canvas, const DrawCommand::Image& entry, const Document& doc) {
  SharedImage image = full_image(doc, entry);
  if (!image || !image->stencil) {
    canvas.intersect_clip(std::nullopt);
    return;
  }
  // The stencil drawn opaque on a canvas of its own: its alpha is the clip.
  const RowBand band{canvas.first_row(), canvas.end_row() - canvas.first_row()};
  Rasterizer scratch(canvas.width(), canvas.height(), band, Rgba{0, 0, 0, 0});
  scratch.scale = canvas.scale;
  scratch.origin_x = canvas.origin_x;
  scratch.origin_y = canvas.origin_y;
  scratch.anti_alias = canvas.anti_alias;
  DrawCommand::Image painted = entry;
  painted.image = std::move(image);
  painted.deferred = nullptr;
  painted.clips = false;
  painted.color = Rgba{0, 0, 0, 1};
  draw_image(scratch, painted);
  raster::Mask mask = raster::Mask::zeros(0, static_cast<std::int32_t>(band.first), canvas.width(), band.count);
  const std::span<const std::uint8_t> pixels = scratch.pixels();
  for (std::size_t i = 0; i < mask.bytes.size() && 4 * i + 3 < pixels.size(); ++i) mask.bytes[i] = pixels[4 * i + 3];
  canvas.intersect_clip(std::move(mask));
}

}  // namespace quira::renderer
