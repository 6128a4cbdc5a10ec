#include "render/shading_fill.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "content/shading.h"
#include "render/canvas.h"

namespace quira::testing {
namespace {

constexpr Rgba kWhite{1, 1, 1, 1};

std::array<int, 4> pixel(const Rasterizer& canvas, std::uint32_t x, std::uint32_t y) {
  const auto px = canvas.pixels();
  const std::size_t i = (static_cast<std::size_t>(y) * canvas.width() + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

SharedShading shared(const Document& doc, const PdfObject& o) {
  std::optional<Shading> s = Shading::parse(doc, o);
  EXPECT_TRUE(s.has_value());
  return std::make_shared<const Shading>(s ? std::move(*s) : Shading{});
}

// Red at x = 20 to blue at x = 80 on a 100 x 10 canvas (one pixel a point).
PdfObject red_to_blue(bool extend, bool background = false) {
  PdfObject s = dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceRGB")}, {"Coords", nums({20, 0, 80, 0})},
                      {"Function", exponential(nums({1, 0, 0}), nums({0, 0, 1}))},
                      {"Extend", arr({PdfObject::boolean(extend), PdfObject::boolean(extend)})}});
  if (background) s.as_dict().set("Background", nums({0, 1, 0}));
  return s;
}

DrawCommand::Shading sh_entry(SharedShading s, Matrix m = {}) { return {std::nullopt, std::move(s), m, m, 1.0, FillRule::NonZero}; }

TEST(ShadingFill, AxialEndsExtendAndBackground) {
  Document doc = Document::create();
  struct Case {
    const char* name;
    PdfObject shading;
    std::array<int, 4> left, middle, right;
  };
  const std::vector<Case> cases = {
      {"no extend leaves the page", red_to_blue(false), {255, 255, 255, 255}, {125, 0, 130, 255}, {255, 255, 255, 255}},
      {"extend continues the end colours", red_to_blue(true), {255, 0, 0, 255}, {125, 0, 130, 255}, {0, 0, 255, 255}},
      {"background beyond the ends", red_to_blue(false, true), {0, 255, 0, 255}, {125, 0, 130, 255}, {0, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rasterizer canvas(100, 10, kWhite);
    renderer::fill_shading(canvas, sh_entry(shared(doc, c.shading)));
    EXPECT_EQ(pixel(canvas, 5, 5), c.left);
    // Pixel 49 has its centre at x = 49.5, t = 0.4917: red 0.508 rounds to 130.
    EXPECT_NEAR(pixel(canvas, 49, 5)[0], 130, 1);
    EXPECT_NEAR(pixel(canvas, 50, 5)[0], c.middle[0], 2);
    EXPECT_EQ(pixel(canvas, 95, 5), c.right);
  }
}

// Every pixel of an axial fill against its own colour, evaluated alone at
// the pixel centre. The sampled function alternates black and white so a
// colour reused for another input shows; horizontal and vertical axes make
// inputs repeat down columns and along rows, and a triangle leaves rows
// with gaps in some columns, and no Extend leaves pixels without an input.
TEST(ShadingFill, AxialPixelsHoldTheColourOfTheirOwnInput) {
  Document doc = Document::create();
  const PdfObject zigzag = stream({{"FunctionType", integer(0)},
                                   {"Domain", nums({0, 1})},
                                   {"Range", nums({0, 1})},
                                   {"Size", nums({9})},
                                   {"BitsPerSample", integer(8)}},
                                  std::string("\x00\xff\x00\xff\x00\xff\x00\xff\x00", 9));
  struct Case {
    const char* name;
    std::initializer_list<double> coords;
    bool extend;
    bool triangle;
  };
  const std::vector<Case> cases = {
      {"horizontal axis", {10, 0, 70, 0}, true, false},
      {"vertical axis", {0, 5, 0, 55}, true, false},
      {"diagonal axis", {0, 0, 80, 60}, true, false},
      {"horizontal in a triangle", {10, 0, 70, 0}, false, true},
      {"vertical in a triangle", {0, 5, 0, 55}, false, true},
  };
  constexpr std::uint32_t kWidth = 80, kHeight = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfObject ext = arr({PdfObject::boolean(c.extend), PdfObject::boolean(c.extend)});
    SharedShading sh = shared(doc, dict({{"ShadingType", integer(2)},
                                         {"ColorSpace", name("DeviceGray")},
                                         {"Coords", nums(c.coords)},
                                         {"Function", zigzag},
                                         {"Extend", ext}}));
    DrawCommand::Shading e = sh_entry(sh);
    Path triangle;
    triangle.move_to(2, 2);
    triangle.line_to(78, 30);
    triangle.line_to(2, 58);
    triangle.close();
    if (c.triangle) e.path = triangle;
    Rasterizer canvas(kWidth, kHeight, kWhite);
    renderer::fill_shading(canvas, e);
    int compared = 0, wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const double px = x + 0.5, py = kHeight - (y + 0.5);
        // Only pixels wholly inside the triangle: its edges blend with white.
        const double rise = (px - 2) * 28 / 76;  // of the edges from (2, 2) and (2, 58) to (78, 30)
        if (c.triangle && !(px > 5 && py > 5 + rise && py < 55 - rise)) continue;
        const std::optional<double> t = sh->t_at(px, py);
        const int want =
            t ? static_cast<int>(std::lround(255 * sh->eval_functions(std::span<const double>(&*t, 1)).r))
              : 255;
        ++compared;
        if (std::abs(pixel(canvas, x, y)[0] - want) > 1) ++wrong;
      }
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ShadingFill, RadialPatternFillIsAntiAliasedAtThePathEdge) {
  Document doc = Document::create();
  PdfObject rad = dict({{"ShadingType", integer(3)}, {"ColorSpace", name("DeviceGray")}, {"Coords", nums({50, 50, 0, 50, 50, 40})},
                        {"Function", exponential(nums({0}), nums({0}))}, {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(true)})}});
  Rasterizer canvas(100, 100, kWhite);
  DrawCommand::Shading e = sh_entry(shared(doc, rad));
  Path circle;  // a circle of radius 30 about (50, 50), as four cubics
  const double k = 30 * 0.5523;
  circle.move_to(80, 50);
  circle.curve_to(80, 50 + k, 50 + k, 80, 50, 80);
  circle.curve_to(50 - k, 80, 20, 50 + k, 20, 50);
  circle.curve_to(20, 50 - k, 50 - k, 20, 50, 20);
  circle.curve_to(50 + k, 20, 80, 50 - k, 80, 50);
  circle.close();
  e.path = circle;
  renderer::fill_shading(canvas, e);
  EXPECT_EQ(pixel(canvas, 50, 50), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(canvas, 5, 5), (std::array<int, 4>{255, 255, 255, 255}));
  int partial = 0;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      int v = pixel(canvas, x, y)[0];
      if (v > 10 && v < 245) ++partial;
    }
  EXPECT_GE(partial, 40);  // the rim of a circle of radius 30
}

TEST(ShadingFill, MeshTriangleInterpolatesAndKeepsTheEdgeTolerance) {
  auto s = std::make_shared<Shading>();
  s->kind = ShadingKind::Mesh;
  // Device y runs down: page y = 100 - row on a 100 x 100 canvas.
  s->triangles.push_back({MeshVertex{1, 0, 0, 1, 10, 10}, MeshVertex{0, 1, 0, 1, 90, 10}, MeshVertex{0, 0, 1, 1, 10, 90}});
  Rasterizer canvas(100, 100, kWhite);
  renderer::fill_shading(canvas, sh_entry(s));
  // The centroid (36.67, 36.67) lies in pixel (36, 63): weights near 1/3 each.
  std::array<int, 4> c = pixel(canvas, 36, 63);
  EXPECT_NEAR(c[0], 85, 3);
  EXPECT_NEAR(c[1], 85, 3);
  EXPECT_NEAR(c[2], 85, 3);
  EXPECT_EQ(pixel(canvas, 80, 20), (std::array<int, 4>{255, 255, 255, 255}));

  // A centre just outside an edge, weight between -0.002 and 0, is painted.
  auto thin = std::make_shared<Shading>();
  thin->kind = ShadingKind::Mesh;
  // The edge x = 10.5005 leaves pixel 10's centre (10.5) a hair outside.
  thin->triangles.push_back({MeshVertex{1, 0, 0, 1, 10.5005, 0}, MeshVertex{1, 0, 0, 1, 60, 0},
                             MeshVertex{1, 0, 0, 1, 10.5005, 100}});
  Rasterizer c2(100, 100, kWhite);
  renderer::fill_shading(c2, sh_entry(thin));
  EXPECT_EQ(pixel(c2, 10, 50)[1], 0);
  EXPECT_EQ(pixel(c2, 9, 50)[1], 255);
}

TEST(ShadingFill, FunctionBasedDomainAlphaSingularMatrixAndFlat) {
  Document doc = Document::create();
  PdfObject fb = dict({{"ShadingType", integer(1)}, {"ColorSpace", name("DeviceGray")}, {"Domain", nums({0, 50, 0, 100})},
                       {"Function", calculator("{ pop pop 0 }", nums({0, 100, 0, 100}), nums({0, 1}))},
                       {"Background", nums({0.5})}});
  SharedShading s = shared(doc, fb);
  {
    Rasterizer canvas(100, 10, kWhite);
    renderer::fill_shading(canvas, sh_entry(s));
    EXPECT_EQ(pixel(canvas, 10, 5)[0], 0);
    EXPECT_EQ(pixel(canvas, 70, 5)[0], 128);  // the background, outside the Domain
  }
  {
    DrawCommand::Shading half = sh_entry(s);
    half.alpha = 0.5;
    Rasterizer canvas(100, 10, kWhite);
    renderer::fill_shading(canvas, half);
    EXPECT_NEAR(pixel(canvas, 10, 5)[0], 96, 1);  // black at half over grey at half over white
  }
  {
    Rasterizer canvas(100, 10, kWhite);
    renderer::fill_shading(canvas, sh_entry(s, Matrix{1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(pixel(canvas, 10, 5)[0], 128);  // only the background
    EXPECT_EQ(pixel(canvas, 70, 5)[0], 128);
  }
  {
    Rasterizer canvas(100, 10, kWhite);
    PdfObject flat = dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceRGB")}, {"Background", nums({0, 0, 1})}});
    renderer::fill_shading(canvas, sh_entry(shared(doc, flat)));
    EXPECT_EQ(pixel(canvas, 50, 5), (std::array<int, 4>{0, 0, 255, 255}));
  }
}

TEST(ShadingFill, ShStaysInsideTheClip) {
  Document doc = Document::create();
  Rasterizer canvas(100, 10, kWhite);
  Path clip;
  clip.rect(40, 0, 20, 10);
  canvas.intersect_clip(canvas.path_mask(clip, FillRule::NonZero, Matrix{}));
  renderer::fill_shading(canvas, sh_entry(shared(doc, red_to_blue(true))));
  EXPECT_EQ(pixel(canvas, 30, 5), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(canvas, 70, 5), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_NEAR(pixel(canvas, 50, 5)[0], 125, 1);
}

}  // namespace
}  // namespace quira::testing
