// Image entries drawn on the canvas: placement, reduction, sampling modes,
// stencils, opacity and clips.
#include <gtest/gtest.h>

#include <memory>

#include "render/image_decoded.h"
#include "render/image_draw.h"

namespace quira::renderer {
namespace {

constexpr Rgba kWhite{1, 1, 1, 1};

SharedImage rgb_image(std::uint32_t w, std::uint32_t h, Bytes pixels, std::optional<Bytes> alpha = std::nullopt) {
  auto im = std::make_shared<DecodedImage>();
  im->width = w, im->height = h, im->pixels = std::move(pixels), im->alpha = std::move(alpha);
  return im;
}

std::array<int, 4> pixel(const Rasterizer& c, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = c.pixels().data() + (std::size_t{y} * c.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

DrawCommand::Image entry(SharedImage image, Matrix ctm, Rgba colour = {0, 0, 0, 1}, bool interpolate = false) {
  return {std::move(image), ctm, colour, interpolate};
}

TEST(DrawImage, DegenerateMatricesDrawNothing) {
  Rasterizer canvas(4, 4, kWhite);
  draw_image(canvas, entry(rgb_image(1, 1, {0, 0, 0}), Matrix{0, 0, 0, 4, 0, 0}));
  draw_image(canvas, entry(rgb_image(1, 1, {0, 0, 0}), Matrix{1e-7, 0, 0, 1e-6, 0, 0}));
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(canvas, x, y), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(DrawImage, FirstSampleRowIsTheTopEdge) {
  Rasterizer canvas(4, 4, kWhite);
  // Red, green / blue, black placed on the whole 4 x 4 canvas.
  draw_image(canvas, entry(rgb_image(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}), Matrix{4, 0, 0, 4, 0, 0}));
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(canvas, 3, 0), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(canvas, 0, 3), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(canvas, 3, 3), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(DrawImage, ReducesImagesFarLargerThanTheirArea) {
  // A one-pixel checkerboard of 4000 x 4000 samples in 100 x 100 pixels:
  // reduced by 40, every pixel is the block average, never a lone sample.
  const std::uint32_t n = 4000;
  Bytes pixels(std::uint64_t{n} * n * 3);
  for (std::uint64_t i = 0; i < std::uint64_t{n} * n; ++i)
    if (((i % n) + (i / n)) % 2) pixels[i * 3] = pixels[i * 3 + 1] = pixels[i * 3 + 2] = 255;
  Rasterizer canvas(100, 100, kWhite);
  draw_image(canvas, entry(rgb_image(n, n, std::move(pixels)), Matrix{100, 0, 0, 100, 0, 0}));
  for (std::uint32_t p : {0u, 37u, 99u}) EXPECT_EQ(pixel(canvas, p, p)[0], 127) << p;
}

TEST(DrawImage, InterpolatesOnlyEnlargedImagesThatAskForIt) {
  const Bytes four = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
  Rasterizer smooth(200, 200, kWhite), flat(200, 200, kWhite);
  draw_image(smooth, entry(rgb_image(2, 2, four), Matrix{200, 0, 0, 200, 0, 0}, {0, 0, 0, 1}, true));
  draw_image(flat, entry(rgb_image(2, 2, four), Matrix{200, 0, 0, 200, 0, 0}));
  EXPECT_EQ(pixel(flat, 60, 60)[0], 0);
  EXPECT_EQ(pixel(flat, 99, 99)[0], 0);
  const int middle = pixel(smooth, 99, 60)[0];
  EXPECT_GT(middle, 40);
  EXPECT_LT(middle, 215);
  // Left to right along the top row the grey rises steadily.
  int last = -1;
  for (std::uint32_t x = 50; x <= 150; x += 10) {
    int v = pixel(smooth, x, 50)[0];
    EXPECT_GE(v, last);
    last = v;
  }
}

TEST(DrawImage, EnlargedOnOneEdgeAndReducedOnTheOtherIsNotReduced) {
  // 400 x 2 samples on 100 x 100 pixels: reduced by 4 across, enlarged
  // 50-fold down; the smaller ratio wins, so it is drawn bilinear.
  Bytes pixels(400 * 2 * 3, 0);
  for (std::size_t x = 0; x < 400; ++x) pixels[(400 + x) * 3] = 255;  // second row red
  Rasterizer canvas(100, 100, kWhite);
  draw_image(canvas, entry(rgb_image(400, 2, pixels), Matrix{100, 0, 0, 100, 0, 0}, {0, 0, 0, 1}, true));
  const int mid = pixel(canvas, 50, 50)[0];
  EXPECT_GT(mid, 60);
  EXPECT_LT(mid, 200);
}

TEST(DrawImage, StencilsPaintTheirColourAtTheEntryAlpha) {
  auto stencil = std::make_shared<DecodedImage>();
  stencil->width = 2, stencil->height = 1, stencil->stencil = true, stencil->pixels = {1, 0};
  Rasterizer canvas(2, 1, kWhite);
  draw_image(canvas, entry(stencil, Matrix{2, 0, 0, 1, 0, 0}, {1, 0, 0, 0.5}));
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<int, 4>{255, 128, 128, 255}));
  EXPECT_EQ(pixel(canvas, 1, 0), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(DrawImage, OpacityComesFromTheEntryAndTheAlphaPlane) {
  Rasterizer canvas(2, 1, kWhite);
  draw_image(canvas, entry(rgb_image(2, 1, {0, 0, 0, 0, 0, 0}, Bytes{255, 0}), Matrix{2, 0, 0, 1, 0, 0},
                           {0, 0, 0, 0.5}));
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<int, 4>{128, 128, 128, 255}));
  EXPECT_EQ(pixel(canvas, 1, 0), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(DrawImage, ShowsOnlyInsideTheClip) {
  Rasterizer canvas(10, 10, kWhite);
  Path left;
  left.rect(0, 0, 5, 10);
  canvas.intersect_clip(canvas.path_mask(left, FillRule::NonZero, Matrix{}));
  draw_image(canvas, entry(rgb_image(1, 1, {0, 0, 0}), Matrix{10, 0, 0, 10, 0, 0}));
  EXPECT_EQ(pixel(canvas, 2, 5)[0], 0);
  EXPECT_EQ(pixel(canvas, 7, 5)[0], 255);
}

}  // namespace
}  // namespace quira::renderer
