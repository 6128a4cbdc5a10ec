// The rasteriser and canvas driven by arbitrary bytes: fills, strokes with
// any style, dashes and matrices (NaN, infinite and huge numbers included),
// clips, groups, blend modes, soft masks and the text clip on a small
// canvas, then the PNG of the result. Nothing may crash or hang, and the
// canvas keeps its size.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "render/canvas.h"
#include "render/png.h"

namespace {

using quira::Path;
using quira::Rasterizer;

constexpr std::uint32_t kW = 64, kH = 48;
constexpr int kMaxOps = 64;
constexpr int kMaxSegments = 48;
// Curves with huge coordinates flatten to many points; a few per path keep
// one input well inside the fuzzer's time limit.
constexpr int kMaxCurves = 4;

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  bool done() const { return n == 0; }
  // Mostly page-sized numbers, sometimes the awkward ones.
  double number() {
    std::uint8_t tag = byte();
    // Reads in a fixed order (not as arguments of one call or operands of
    // one expression, whose order is the compiler's): a g++ replay must read
    // the input as the clang fuzzer did.
    const std::uint8_t low = byte();
    const std::uint8_t high = byte();
    int raw = static_cast<std::int16_t>(low | (high << 8));
    switch (tag % 16) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return raw * 1e9;
      case 4: return raw * 1e-9;
      case 5: return 0;
      default: return raw / 256.0;
    }
  }
};

Path read_path(Reader& r) {
  Path p;
  int segments = 1 + r.byte() % kMaxSegments, curves = 0;
  for (int i = 0; i < segments && !r.done(); ++i) {
    switch (r.byte() % 5) {
      case 0: {
        const std::array<double, 2> at{r.number(), r.number()};
        p.move_to(at[0], at[1]);
        break;
      }
      case 1:
      case 2: {
        const std::array<double, 2> at{r.number(), r.number()};
        p.line_to(at[0], at[1]);
        break;
      }
      case 3:
        if (curves++ < kMaxCurves) {
          const std::array<double, 6> c{r.number(), r.number(), r.number(), r.number(), r.number(), r.number()};
          p.curve_to(c[0], c[1], c[2], c[3], c[4], c[5]);
        }
        break;
      default: p.close(); break;
    }
  }
  return p;
}

quira::Matrix read_matrix(Reader& r) {
  if (r.byte() % 2 == 0) return quira::Matrix::identity();
  return {r.number(), r.number(), r.number(), r.number(), r.number(), r.number()};
}

quira::raster::StrokeStyle read_style(Reader& r) {
  quira::raster::StrokeStyle s;
  s.line_width = r.number();
  s.miter_limit = r.number();
  s.dash_phase = r.number();
  s.line_cap = r.byte() % 4;
  s.line_join = r.byte() % 4;
  int dashes = r.byte() % 7;
  for (int i = 0; i < dashes; ++i) s.dash_array.push_back(r.number());
  return s;
}

quira::Rgba read_colour(Reader& r) {
  return {r.byte() / 200.0, r.byte() / 200.0, r.byte() / 200.0, r.byte() / 200.0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  Rasterizer canvas(kW, kH, quira::Rgba{1, 1, 1, 1});
  canvas.scale = 1 + r.byte() % 4;
  for (int op = 0; op < kMaxOps && !r.done(); ++op) {
    switch (r.byte() % 12) {
      case 0: {
        Path p = read_path(r);
        auto rule = r.byte() % 2 ? quira::FillRule::EvenOdd : quira::FillRule::NonZero;
        const quira::Rgba colour = read_colour(r);
        canvas.fill_path(p, colour, rule, read_matrix(r));
        break;
      }
      case 1: {
        Path p = read_path(r);
        auto style = read_style(r);
        const quira::Rgba colour = read_colour(r);
        canvas.stroke_path(p, colour, style, read_matrix(r));
        break;
      }
      case 2: {
        Path p = read_path(r);
        canvas.intersect_clip(canvas.path_mask(p, quira::FillRule::NonZero, read_matrix(r)));
        break;
      }
      case 3: {
        Path p = read_path(r);
        auto style = read_style(r);
        canvas.intersect_clip(canvas.stroke_mask(p, style, read_matrix(r)));
        break;
      }
      case 4: {
        double opacity = r.number();
        std::uint8_t flags = r.byte();
        canvas.begin_group(opacity, nullptr, static_cast<quira::BlendMode>(flags % 17), flags & 32, flags & 64, 0);
        break;
      }
      case 5: canvas.end_group(); break;
      case 6: canvas.save_state(); break;
      case 7: canvas.restore_state(); break;
      case 8: canvas.set_soft_mask(nullptr, static_cast<quira::BlendMode>(r.byte() % 17), 0); break;
      case 9: {
        quira::SoftMaskSource source;
        source.luminosity = r.byte() % 2;
        source.backdrop = {r.byte() / 255.0, r.byte() / 255.0, r.byte() / 255.0};
        Path p = read_path(r);
        quira::Rgba colour = read_colour(r);
        source.paint = [&](Rasterizer& m) { m.fill_path(p, colour, quira::FillRule::NonZero, quira::Matrix{}); };
        std::uint32_t depth = r.byte() % 14;
        if (r.byte() % 2)
          canvas.set_soft_mask(&source, quira::BlendMode::Normal, depth);
        else
          canvas.begin_group(1, &source, quira::BlendMode::Normal, true, false, depth);
        break;
      }
      case 10: {
        canvas.begin_text_clip();
        int n = r.byte() % 16;
        for (int i = 0; i < n; ++i) {
          const std::array<int, 3> glyph{r.byte() - 64, r.byte() - 64, r.byte()};
          canvas.add_text_clip(glyph[0], glyph[1], static_cast<std::uint8_t>(glyph[2]));
        }
        if (r.byte() % 2) canvas.end_text_clip();
        break;
      }
      default: {
        const auto dx = static_cast<std::int8_t>(r.byte());
        const auto dy = static_cast<std::int8_t>(r.byte());
        const quira::Rgba colour = read_colour(r);
        canvas.composite(dx, dy, colour, r.byte());
        break;
      }
    }
    if (canvas.pixels().size() != std::size_t{kW} * kH * 4) std::abort();
  }
  auto pixels = canvas.take_pixels();
  if (pixels.size() != std::size_t{kW} * kH * 4) std::abort();
  auto png = quira::renderer::encode_png(kW, kH, pixels);
  if (png.size() < 57) std::abort();
  return 0;
}
