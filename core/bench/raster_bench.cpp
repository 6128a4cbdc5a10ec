// Rasteriser speed on a US Letter page at 150 dpi with supersampling
// (2550 x 3300 pixels): large vector fills and strokes, nested
// transparency groups, and the PNG of the page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "render/canvas.h"
#include "render/png.h"

namespace quira {
namespace {

// Times drawing calls and the PNG encoder on a page-sized canvas. Each benchmark sets up its own
// canvas and paths before the timing loop, so building them is not measured. The canvas is not
// cleared between iterations, so later passes paint over earlier ones. Fixed seeds repeat the same
// shapes from run to run with the same standard library.
constexpr std::uint32_t kW = 2550, kH = 3300;
// Pixels per point: 150 / 72 * 2 is about 4.1667, which takes 612 x 792 points to 2550 x 3300
// pixels, so it has to change together with kW and kH.
constexpr double kScale = 150.0 / 72 * 2;

std::unique_ptr<Rasterizer> page_canvas() {
  auto c = std::make_unique<Rasterizer>(kW, kH, Rgba{1, 1, 1, 1});
  c->scale = kScale;
  return c;
}

// 10,000 small ten-sided polygons spread over the page: 100,000 segments.
Path map_like_path() {
  std::mt19937 rng(1);
  // These ranges keep each shape on the page: at most 590 + 9 = 599 across and 770 + 9 = 779 up.
  std::uniform_real_distribution<double> px(20, 590), py(20, 770), r(2, 9);
  Path p;
  for (int shape = 0; shape < 10'000; ++shape) {
    double cx = px(rng), cy = py(rng), rad = r(rng);
    for (int k = 0; k < 10; ++k) {
      double t = k * 2 * 3.141592653589793 / 10;
      // Odd corners sit at 0.6 of the radius, which makes a five-pointed star: a radius of 5
      // alternates 5 and 3.
      double rr = rad * (k % 2 ? 0.6 : 1.0);
      if (k == 0)
        p.move_to(cx + rr * std::cos(t), cy + rr * std::sin(t));
      else
        p.line_to(cx + rr * std::cos(t), cy + rr * std::sin(t));
    }
    // One move and nine lines give nine edges; closing adds the tenth.
    p.close();
  }
  return p;
}

// One open polyline of 100,000 segments wandering over the page.
Path long_polyline() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> step(-6, 6);
  Path p;
  double x = 300, y = 400;
  p.move_to(x, y);
  for (int i = 0; i < 100'000; ++i) {
    // Clamping pins the walk at the border: 598 + 5 becomes 600.
    x = std::clamp(x + step(rng), 10.0, 600.0);
    y = std::clamp(y + step(rng), 10.0, 780.0);
    p.line_to(x, y);
  }
  return p;
}

void BM_FillMapLikePath(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  Path p = map_like_path();
  for (auto _ : state) c.fill_path(p, Rgba{0.2, 0.5, 0.3, 1}, FillRule::NonZero, Matrix::identity());
}
BENCHMARK(BM_FillMapLikePath)->Unit(benchmark::kMillisecond);

void BM_StrokeRoundJoins(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  Path p = long_polyline();
  raster::StrokeStyle s;
  s.line_width = 1.5;
  s.line_join = raster::kRoundJoin;
  s.line_cap = raster::kRoundCap;
  for (auto _ : state) c.stroke_path(p, Rgba{0, 0, 0, 1}, s, Matrix::identity());
}
BENCHMARK(BM_StrokeRoundJoins)->Unit(benchmark::kMillisecond);

void BM_StrokeDashedRoundJoins(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  Path p = long_polyline();
  raster::StrokeStyle s;
  s.line_width = 1.5;
  s.line_join = raster::kRoundJoin;
  s.line_cap = raster::kRoundCap;
  // A segment is at most about 8.5 points long, less than the 9-point dash period, so a dash can
  // run round a corner and need a join.
  s.dash_array = {6, 3};
  for (auto _ : state) c.stroke_path(p, Rgba{0, 0, 0, 0.8}, s, Matrix::identity());
}
BENCHMARK(BM_StrokeDashedRoundJoins)->Unit(benchmark::kMillisecond);

void BM_FillPageRect(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  for (auto _ : state) c.fill_rect_pdf(Rgba{0.9, 0.9, 0.8, 1}, 10, 10, 602, 782);
}
BENCHMARK(BM_FillPageRect)->Unit(benchmark::kMillisecond);

// 200 nested groups, each with opacity and a small square: the groups past
// the twelfth draw through, the others composite only what they drew.
void BM_NestedGroups200(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      c.begin_group(0.95, nullptr, BlendMode::Normal, i % 2 == 0, false, 0);
      // Twenty squares to a row, by integer division: i = 45 lands in column 5, row 2, at (175,
      // 170). Neighbours in a row overlap by 15 points.
      double x = 50 + (i % 20) * 25, y = 50 + (i / 20) * 60;
      c.fill_rect_pdf(Rgba{0.1, 0.2, 0.8, 0.7}, x, y, x + 40, y + 40);
    }
    // Closing after the whole loop is what nests the groups; an end_group beside each begin_group
    // would make them siblings.
    for (int i = 0; i < 200; ++i) c.end_group();
  }
}
BENCHMARK(BM_NestedGroups200)->Unit(benchmark::kMillisecond);

void BM_MultiplyInNonIsolatedGroup(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  for (auto _ : state) {
    c.begin_group(1, nullptr, BlendMode::Normal, false, false, 0);
    c.set_soft_mask(nullptr, BlendMode::Multiply, 0);
    c.fill_rect_pdf(Rgba{0.9, 0.5, 0.2, 0.8}, 100, 100, 500, 700);
    c.end_group();
  }
}
BENCHMARK(BM_MultiplyInNonIsolatedGroup)->Unit(benchmark::kMillisecond);

void BM_EncodePagePng(benchmark::State& state) {
  auto canvas = page_canvas();
  Rasterizer& c = *canvas;
  c.fill_path(map_like_path(), Rgba{0.2, 0.5, 0.3, 1}, FillRule::NonZero, Matrix::identity());
  // Copied before the loop so that the copy is not timed.
  std::vector<std::uint8_t> px(c.pixels().begin(), c.pixels().end());
  for (auto _ : state) benchmark::DoNotOptimize(renderer::encode_png(kW, kH, px));
}
BENCHMARK(BM_EncodePagePng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quira
