// Image entries drawn on the canvas: placement, area averaging against a
// double-precision reference, reduction, sampling modes, stencils, opacity
// and clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/image_decoded.h"
#include "render/image_draw.h"

namespace quira::renderer {
namespace {

// The expected values below assume this opaque white ground: opacity a over it leaves a * colour +
// (1 - a) * 255 in each channel, and pixels an image must not touch read 255 throughout.
constexpr Rgba kWhite{1, 1, 1, 1};

// Pixels hold three bytes per sample, row by row, and the alpha plane one. Nothing here checks the
// lengths, so a caller must pass w * h * 3 bytes of colour and, if there is a plane, w * h bytes
// of alpha.
SharedImage rgb_image(std::uint32_t w, std::uint32_t h, Bytes pixels, std::optional<Bytes> alpha = std::nullopt) {
  auto im = std::make_shared<DecodedImage>();
  im->width = w, im->height = h, im->pixels = std::move(pixels), im->alpha = std::move(alpha);
  return im;
}

// Row 0 is the top of the canvas, while the matrices in these tests place images with y running up
// from the bottom edge. The position is not checked, so x and y must lie on the canvas.
std::array<int, 4> pixel(const Rasterizer& c, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = c.pixels().data() + (std::size_t{y} * c.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The braces fill the entry by position, so the order must follow the members of
// DrawCommand::Image. The colour paints stencils, but its alpha also scales the opacity of
// ordinary images.
DrawCommand::Image entry(SharedImage image, Matrix ctm, Rgba colour = {0, 0, 0, 1}, bool interpolate = false) {
  return {std::move(image), ctm, colour, interpolate};
}

TEST(DrawImage, DegenerateMatricesDrawNothing) {
  Rasterizer canvas(4, 4, kWhite);
  draw_image(canvas, entry(rgb_image(1, 1, {0, 0, 0}), Matrix{0, 0, 0, 4, 0, 0}));
  // Neither edge is zero here, but the determinant is only 1e-13; the matrix above has a
  // determinant of exactly zero.
  draw_image(canvas, entry(rgb_image(1, 1, {0, 0, 0}), Matrix{1e-7, 0, 0, 1e-6, 0, 0}));
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(canvas, x, y), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(DrawImage, FirstSampleRowIsTheTopEdge) {
  Rasterizer canvas(4, 4, kWhite);
  // Red, green / blue, black placed on the whole 4 x 4 canvas.
  draw_image(canvas, entry(rgb_image(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}), Matrix{4, 0, 0, 4, 0, 0}));
  // Sample row j spans the unit square from 1 - j/2 down to 1 - (j + 1)/2, so row 0 lands in the
  // upper two pixel rows and each sample fills a 2 x 2 block. An image drawn upside down would
  // show blue here.
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(canvas, 3, 0), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(canvas, 0, 3), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(canvas, 3, 3), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(DrawImage, ReducesImagesFarLargerThanTheirArea) {
  // A one-pixel checkerboard of 4000 x 4000 samples in 100 x 100 pixels:
  // every pixel is the average of its 40 x 40 samples, never a lone sample;
  // turned by a hair it takes the whole-factor reduction, to the same grey.
  const std::uint32_t n = 4000;
  Bytes pixels(std::uint64_t{n} * n * 3);
  // A sample is white where column plus row is odd, so a 40 x 40 block holds 800 white samples out
  // of 1600 and averages 127.5. Picking single samples would give 0 or 255 instead.
  for (std::uint64_t i = 0; i < std::uint64_t{n} * n; ++i)
    if (((i % n) + (i / n)) % 2) pixels[i * 3] = pixels[i * 3 + 1] = pixels[i * 3 + 2] = 255;
  const SharedImage image = rgb_image(n, n, std::move(pixels));
  for (const Matrix& m : {Matrix{100, 0, 0, 100, 0, 0}, Matrix{100, 0, 1e-9, 100, 0, 0}}) {
    Rasterizer canvas(100, 100, kWhite);
    draw_image(canvas, entry(image, m));
    // With a tolerance of 0.5 both 127 and 128 pass, whichever way the half is rounded.
    for (std::uint32_t p : {0u, 37u, 99u}) EXPECT_NEAR(pixel(canvas, p, p)[0], 127.5, 0.5) << p << " c " << m.c;
  }
}

TEST(DrawImage, ImagesFarDenserThanTheLimitAreBoxReducedFirst) {
  // 1024 samples across 2 pixels (512 per pixel, beyond kMaxAreaRatio):
  // reduced by a whole factor first, the halves still average exactly.
  static_assert(512 > kMaxAreaRatio);
  // All four rows are alike, so the reduction down the image cannot change the result and only the
  // one across is measured. The left 512 columns have every fourth one white, 128 in all, which
  // averages 63.75; the right 512 are white.
  Bytes pixels(1024 * 4 * 3, 0);
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 1024; ++x)
      if (x >= 512 || x % 4 == 0) std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>((y * 1024 + x) * 3), 3, 255);
  Rasterizer canvas(2, 1, kWhite);
  draw_image(canvas, entry(rgb_image(1024, 4, pixels), Matrix{2, 0, 0, 1, 0, 0}));
  EXPECT_NEAR(pixel(canvas, 0, 0)[0], 255 / 4.0, 1);  // a quarter white
  // An average of white samples alone has to stay exactly 255; any less would mean that the left
  // half leaked in or that the weights do not add up to one.
  EXPECT_EQ(pixel(canvas, 1, 0)[0], 255);
}

// Deterministic sample content for the reference comparisons.
Bytes noise(std::size_t n, std::uint32_t seed, bool flags = false) {
  Bytes out(n);
  for (auto& b : out) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values, so a seed
    // gives the same bytes on every platform.
    seed = seed * 1664525u + 1013904223u;
    // The high bits are taken because the low ones of such a generator repeat quickly: with an odd
    // factor and an odd addend the lowest bit merely alternates. With flags set the result is 0 or
    // 1, as a stencil sample needs.
    b = flags ? (seed >> 31) : static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// The reference: over device pixel (x, y) of a canvas `ch` pixels high at
// scale 1, the exact area each sample of an upright image covers
// (integrated in double precision), with the samples' opacity and colour.
struct AreaSums {
  // The colour sums are weighted by area and opacity together, so r / a is the mean colour of what
  // is visible, while a / area is the opacity of the pixel. Dividing the colours by area instead
  // would count the opacity twice when blending.
  double r = 0, g = 0, b = 0, a = 0, area = 0;
};
AreaSums area_sums(const DecodedImage& im, const Matrix& m, double ch, int x, int y) {
  // Length of the part of [a, b] inside the pixel [lo, lo + 1]. For example, 2.6 to 3.4 against
  // pixel 3 gives 0.4. The ends are swapped first because a mirrored matrix delivers them in
  // reverse, and intervals that do not meet give 0 rather than a negative length.
  auto overlap = [](double a, double b, double lo) {
    if (a > b) std::swap(a, b);
    return std::max(0.0, std::min(b, lo + 1) - std::max(a, lo));
  };
  AreaSums s;
  for (std::uint32_t j = 0; j < im.height; ++j) {
    // Subtracting from ch turns heights measured from the bottom into canvas rows counted from the
    // top. With 19 rows, d = 7, f = 0.6 and ch = 9, sample row 0 runs from 1.4 to about 1.77, so
    // it falls wholly in pixel row 1.
    const double oy = overlap(ch - (m.f + m.d * (1 - double(j) / im.height)),
                              ch - (m.f + m.d * (1 - double(j + 1) / im.height)), y);
    if (oy <= 0) continue;
    for (std::uint32_t i = 0; i < im.width; ++i) {
      // Width times height is the covered area only for an upright image; m.b and m.c are not
      // read, so a turned matrix would give wrong sums without any warning.
      const double w = oy * overlap(m.e + m.a * i / im.width, m.e + m.a * (i + 1) / im.width, x);
      if (w <= 0) continue;
      const std::size_t k = std::size_t{j} * im.width + i;
      const double a = im.stencil ? (im.pixels[k] ? 1.0 : 0.0) : im.alpha ? (*im.alpha)[k] / 255.0 : 1.0;
      // A stencil has one byte per sample, so reading at 3 * k would run past its end; its colour
      // comes from the entry and is put in by the caller.
      if (!im.stencil) {
        s.r += w * a * im.pixels[3 * k];
        s.g += w * a * im.pixels[3 * k + 1];
        s.b += w * a * im.pixels[3 * k + 2];
      }
      s.a += w * a;
      s.area += w;
    }
  }
  return s;
}

// One row of the table below: w x h samples of noise placed by ctm. The matrix must be upright,
// though it may mirror, because area_sums reads only its scale and offset.
struct AreaCase {
  std::string what;
  std::uint32_t w, h;
  enum Kind { Rgb, Alpha, Stencil } kind;
  Matrix ctm;
  std::uint32_t canvas_w, canvas_h;
  std::optional<std::array<double, 4>> clip{};  // x0, y0, x1, y1 on the canvas, whole pixels
};

// Each pixel falls into one of three groups: those wholly outside the image or clip must still be
// white, those wholly inside are compared with area_sums, and those cut by an image edge are
// skipped.
TEST(DrawImage, UprightImagesGetTheExactAreaAverageOfTheirSamples) {
  // The ratios are samples per device pixel: 27 samples over 10 pixels make 2.7, and 25 over 18
  // make 1.39.
  const std::vector<AreaCase> cases = {
      {"ratio 2.7 across, 2.7 down", 27, 19, AreaCase::Rgb, Matrix{10, 0, 0, 7, 0.3, 0.6}, 12, 9},
      {"ratio 1.39, just below two", 25, 25, AreaCase::Rgb, Matrix{18, 0, 0, 18, 0, 0}, 18, 18},
      {"reduced across, enlarged down", 40, 3, AreaCase::Rgb, Matrix{11, 0, 0, 9, 0.5, 0}, 12, 9},
      {"enlarged: sample edges covered in part", 3, 2, AreaCase::Rgb, Matrix{10.5, 0, 0, 7.3, 0.2, 0.4}, 12, 9},
      {"one sample", 1, 1, AreaCase::Rgb, Matrix{5, 0, 0, 5, 0, 0}, 5, 5},
      {"the whole image in one pixel", 13, 11, AreaCase::Rgb, Matrix{1, 0, 0, 1, 2, 1}, 4, 3},
      {"partly off the canvas", 40, 30, AreaCase::Rgb, Matrix{20, 0, 0, 15, -7.5, -3.25}, 10, 8},
      {"mirrored both ways", 23, 17, AreaCase::Rgb, Matrix{-9, 0, 0, -6, 10, 7}, 11, 8},
      {"clipped", 30, 24, AreaCase::Rgb, Matrix{10, 0, 0, 8, 0, 0}, 10, 8, std::array<double, 4>{2, 1, 7, 5}},
      {"with alpha", 31, 22, AreaCase::Alpha, Matrix{12, 0, 0, 9, 0, 0}, 12, 9},
      {"stencil", 37, 29, AreaCase::Stencil, Matrix{11, 0, 0, 8.5, 0.5, 0.25}, 12, 9},
      {"stencil enlarged", 5, 4, AreaCase::Stencil, Matrix{11, 0, 0, 8.5, 0.5, 0.25}, 12, 9},
  };
  const Rgba paint{0.9, 0.2, 0.1, 1};
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto im = std::make_shared<DecodedImage>();
    im->width = c.w, im->height = c.h, im->stencil = c.kind == AreaCase::Stencil;
    // The stencil flag has to be set before this line, since it decides between one and three
    // bytes per sample.
    im->pixels = noise(std::size_t{c.w} * c.h * (im->stencil ? 1 : 3), c.w * 31 + c.h, im->stencil);
    if (c.kind == AreaCase::Alpha) im->alpha = noise(std::size_t{c.w} * c.h, c.w + 7);
    Rasterizer canvas(c.canvas_w, c.canvas_h, kWhite);
    if (c.clip) {
      Path p;
      const auto [x0, y0, x1, y1] = *c.clip;
      // The path has y running up, so the clip is flipped: rows 1 to 5 of a canvas 8 high become a
      // rectangle from y = 3 with height 4.
      p.rect(x0, c.canvas_h - y1, x1 - x0, y1 - y0);
      canvas.intersect_clip(canvas.path_mask(p, FillRule::NonZero, Matrix{}));
    }
    draw_image(canvas, entry(im, c.ctm, paint));
    // The minimum and maximum keep the edges in order for mirrored images: a = -9 with e = 10
    // covers 1 to 10.
    const double left = std::min(c.ctm.e, c.ctm.e + c.ctm.a), right = std::max(c.ctm.e, c.ctm.e + c.ctm.a);
    const double top = c.canvas_h - std::max(c.ctm.f, c.ctm.f + c.ctm.d);
    const double bottom = c.canvas_h - std::min(c.ctm.f, c.ctm.f + c.ctm.d);
    int compared = 0;
    for (std::uint32_t y = 0; y < c.canvas_h; ++y)
      for (std::uint32_t x = 0; x < c.canvas_w; ++x) {
        const bool inside_clip = !c.clip || (x >= (*c.clip)[0] && x + 1 <= (*c.clip)[2] && y >= (*c.clip)[1] &&
                                             y + 1 <= (*c.clip)[3]);
        const bool covered = x >= left && x + 1 <= right && y >= top && y + 1 <= bottom;
        const bool outside = x + 1 <= left || x >= right || y + 1 <= top || y >= bottom;
        const std::array<int, 4> got = pixel(canvas, x, y);
        // Since clips lie on whole pixels, a pixel not inside the clip is wholly outside it and
        // must be white even where the image covers it.
        if (outside || (c.clip && !inside_clip && !covered) ||
            (c.clip && (x + 1 <= (*c.clip)[0] || x >= (*c.clip)[2] || y + 1 <= (*c.clip)[1] || y >= (*c.clip)[3]))) {
          EXPECT_EQ(got, (std::array<int, 4>{255, 255, 255, 255})) << x << "," << y;
          continue;
        }
        if (!covered || !inside_clip) continue;  // anti-aliased edges: the mask's business
        const AreaSums s = area_sums(*im, c.ctm, c.canvas_h, static_cast<int>(x), static_cast<int>(y));
        // A covered pixel should collect an area of 1 up to rounding. Stopping here also keeps the
        // division by s.area meaningful.
        ASSERT_GT(s.area, 0.999);
        std::array<double, 3> want;
        const double a = s.a / s.area;
        for (int k = 0; k < 3; ++k) {
          // A fully transparent pixel has no mean colour, and s.r / s.a would be 0 / 0; any finite
          // value serves there, as it is multiplied by a = 0. A stencil covering half a pixel with
          // red 0.9 gives 0.5 * 229.5 + 0.5 * 255 = 242.25.
          const double colour = im->stencil ? (k == 0 ? paint.r : k == 1 ? paint.g : paint.b) * 255
                                : a > 0     ? (k == 0 ? s.r : k == 1 ? s.g : s.b) / s.a
                                            : 255;
          want[k] = a * colour + (1 - a) * 255;
        }
        // The canvas holds whole numbers, so the 0.5 added below allows for rounding alone; the
        // slack is what the drawing may deviate beyond that.
        const double slack = c.kind == AreaCase::Rgb ? 1 : 2;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], slack + 0.5) << x << "," << y << " channel " << k;
        ++compared;
      }
    // Guards against a case that passes without comparing anything. The image placed in one pixel
    // leaves just pixel (2, 1) to compare.
    EXPECT_GT(compared, 0);
  }
}

TEST(DrawImage, UprightPathEqualsTheTurnedPathWhereBothAreExact) {
  // Whole factors on a pixel-aligned grid: the whole-factor box reduction
  // and sampling of the general path (taken for a skew of 1e-9) gives the
  // same block averages, up to its truncation; enlarged by whole factors
  // both give the samples themselves.
  struct Case {
    std::uint32_t w, h, cw, ch;
    AreaCase::Kind kind;
  };
  // The first four cases reduce by 2, 3, 4 and 2 on both edges; the last two enlarge by 4 x 3 and
  // 3 x 4. A fractional ratio does not belong here, because the two paths need not agree on it.
  for (const Case& c : std::vector<Case>{{8, 8, 4, 4, AreaCase::Rgb},
                                         {12, 9, 4, 3, AreaCase::Rgb},
                                         {12, 12, 3, 3, AreaCase::Alpha},
                                         {20, 10, 10, 5, AreaCase::Stencil},
                                         {2, 3, 8, 9, AreaCase::Rgb},
                                         {3, 2, 9, 8, AreaCase::Stencil}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.cw) + "x" +
                 std::to_string(c.ch));
    auto im = std::make_shared<DecodedImage>();
    im->width = c.w, im->height = c.h, im->stencil = c.kind == AreaCase::Stencil;
    im->pixels = noise(std::size_t{c.w} * c.h * (im->stencil ? 1 : 3), c.w * 3 + c.h, im->stencil);
    if (c.kind == AreaCase::Alpha) im->alpha = noise(std::size_t{c.w} * c.h, c.h);
    const double W = c.cw, H = c.ch;
    Rasterizer upright(c.cw, c.ch, kWhite), general(c.cw, c.ch, kWhite);
    draw_image(upright, entry(im, Matrix{W, 0, 0, H, 0, 0}, {0.2, 0.4, 0.9, 1}));
    draw_image(general, entry(im, Matrix{W, 0, 1e-9, H, 0, 0}, {0.2, 0.4, 0.9, 1}));
    const int slack = c.kind == AreaCase::Rgb ? 1 : 2;
    for (std::uint32_t y = 0; y < c.ch; ++y)
      for (std::uint32_t x = 0; x < c.cw; ++x)
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(pixel(upright, x, y)[k], pixel(general, x, y)[k], slack) << x << "," << y << " channel " << k;
  }
}

TEST(DrawImage, ThinStrokesReduceToTheirCoverage) {
  // One opaque sample column in eight, on a transparent ground or as a
  // stencil, reduced eightfold: an eighth of the colour, upright and
  // turned alike, not a full-strength line.
  const std::uint32_t w = 64, h = 64;
  Bytes rgb(std::size_t{w} * h * 3, 0), alpha(std::size_t{w} * h, 0), flags(std::size_t{w} * h, 0);
  // At eight samples per device pixel, each pixel gets exactly one opaque column. The colour plane
  // is black throughout, so only the opacity tells the columns apart.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; x += 8) alpha[y * w + x] = 255, flags[y * w + x] = 1;
  auto stencil = std::make_shared<DecodedImage>();
  stencil->width = w, stencil->height = h, stencil->stencil = true, stencil->pixels = flags;
  for (const SharedImage& im : {rgb_image(w, h, rgb, alpha), SharedImage(stencil)})
    for (const Matrix& m : {Matrix{8, 0, 0, 8, 0, 0}, Matrix{8, 0, 1e-9, 8, 0, 0}}) {
      Rasterizer canvas(8, 8, kWhite);
      draw_image(canvas, entry(im, m));
      // An eighth of black over white leaves 255 * 7 / 8, about 223. Taking single samples would
      // give 0 or 255, depending on whether a column was hit.
      for (std::uint32_t p : {1u, 4u, 6u}) EXPECT_NEAR(pixel(canvas, p, p)[0], 255 * 7 / 8.0, 1.5) << p;
    }
}

TEST(DrawImage, InterpolatesOnlyEnlargedImagesThatAskForIt) {
  const Bytes four = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
  Rasterizer smooth(200, 200, kWhite), flat(200, 200, kWhite);
  draw_image(smooth, entry(rgb_image(2, 2, four), Matrix{200, 0, 0, 200, 0, 0}, {0, 0, 0, 1}, true));
  draw_image(flat, entry(rgb_image(2, 2, four), Matrix{200, 0, 0, 200, 0, 0}));
  // Each sample covers 100 x 100 pixels, so both positions lie in the black first sample, the
  // second one right at its corner. Any blending would lift them above 0.
  EXPECT_EQ(pixel(flat, 60, 60)[0], 0);
  EXPECT_EQ(pixel(flat, 99, 99)[0], 0);
  // Sample centres lie at 50 and 150, so x = 99 is almost halfway from black to white. The wide
  // bounds ask for a blend without fixing its exact curve.
  const int middle = pixel(smooth, 99, 60)[0];
  EXPECT_GT(middle, 40);
  EXPECT_LT(middle, 215);
  // Left to right along the top row the grey rises steadily.
  int last = -1;
  // The walk goes from one sample centre to the next, at the height of the top row's centre, where
  // the lower row has next to no weight. Equal neighbours are allowed, but no step back.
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
  // Pixel row 50 lies wholly within the second sample row, which begins there, so area averaging
  // would give 255. Between row centres at 25 and 75 the bilinear value is about 255 * 0.51 = 130.
  const int mid = pixel(canvas, 50, 50)[0];
  EXPECT_GT(mid, 60);
  EXPECT_LT(mid, 200);
}

TEST(DrawImage, StencilsPaintTheirColourAtTheEntryAlpha) {
  auto stencil = std::make_shared<DecodedImage>();
  stencil->width = 2, stencil->height = 1, stencil->stencil = true, stencil->pixels = {1, 0};
  Rasterizer canvas(2, 1, kWhite);
  draw_image(canvas, entry(stencil, Matrix{2, 0, 0, 1, 0, 0}, {1, 0, 0, 0.5}));
  // Red stays at 255 because paint and ground agree in it; green and blue become 0.5 * 255 =
  // 127.5, rounded to 128. The flag 0 beside it paints nothing.
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<int, 4>{255, 128, 128, 255}));
  EXPECT_EQ(pixel(canvas, 1, 0), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(DrawImage, OpacityComesFromTheEntryAndTheAlphaPlane) {
  Rasterizer canvas(2, 1, kWhite);
  draw_image(canvas, entry(rgb_image(2, 1, {0, 0, 0, 0, 0, 0}, Bytes{255, 0}), Matrix{2, 0, 0, 1, 0, 0},
                           {0, 0, 0, 0.5}));
  // The two opacities multiply: 255 / 255 * 0.5 leaves half of the white ground, 128. In the
  // second pixel the plane's 0 wins whatever the entry's alpha.
  EXPECT_EQ(pixel(canvas, 0, 0), (std::array<int, 4>{128, 128, 128, 255}));
  EXPECT_EQ(pixel(canvas, 1, 0), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(DrawImage, ShowsOnlyInsideTheClip) {
  Rasterizer canvas(10, 10, kWhite);
  Path left;
  left.rect(0, 0, 5, 10);
  // The clip must be set before drawing. The image covers the whole canvas, so only the clip can
  // keep the right half white.
  canvas.intersect_clip(canvas.path_mask(left, FillRule::NonZero, Matrix{}));
  draw_image(canvas, entry(rgb_image(1, 1, {0, 0, 0}), Matrix{10, 0, 0, 10, 0, 0}));
  EXPECT_EQ(pixel(canvas, 2, 5)[0], 0);
  EXPECT_EQ(pixel(canvas, 7, 5)[0], 255);
}

}  // namespace
}  // namespace quira::renderer
