// The canvas: creation, the compositing rule and its shortcuts, clips, the
// text clip, saved states, transparency groups (knockout, nesting limit,
// blending against the backdrop of a non-isolated group) and soft masks.
#include "render/canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>
#include <algorithm>

#include "pdf/error.h"
#include "render/blend.h"
#include "render/draw_fixtures.h"

namespace quira {
namespace {

using Px = std::array<int, 4>;
using testing::kBlue;
using testing::kRed;
using testing::kWhite;
using testing::pixel_at;

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 1};

// Fills device pixels [x0, x1) x [y0, y1) on a canvas with scale 1 and
// origin 0, whose page y runs up from the bottom edge.
void fill_box(Rasterizer& c, const Rgba& colour, int x0, int y0, int x1, int y1) {
  const double h = c.height();
  c.fill_rect_pdf(colour, x0, h - y1, x1, h - y0);
}

raster::Mask box_mask(int x0, int y0, int x1, int y1, std::uint8_t v = 255) {
  return raster::Mask::solid(x0, y0, static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0), v);
}

TEST(CanvasCreation, BackgroundBytes) {
  struct Case {
    Rgba bg;
    Px expected;
  } cases[] = {
      {{1, 1, 1, 1}, {255, 255, 255, 255}},
      {{0.5, 0.5, 0.5, 0.5}, {128, 128, 128, 128}},
      {{1.7, -0.2, 0.2, 3}, {255, 0, 51, 255}},
  };
  for (const auto& c : cases) {
    Rasterizer canvas(3, 2, c.bg);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel_at(canvas, x, y), c.expected);
  }
}

TEST(CanvasCreation, RefusesMoreThanTheLargestCanvas) {
  EXPECT_THROW(Rasterizer(150'000'001, 1, kClear), PdfError);
  EXPECT_THROW(Rasterizer(20'000, 20'000, kClear), PdfError);
}

TEST(Composite, CoverageAndAlphaOnWhite) {
  Rasterizer c(4, 1, kWhite);
  c.composite(0, 0, kRed, 255);
  c.composite(1, 0, kRed, 128);
  c.composite(2, 0, Rgba{1, 0, 0, 0.0004}, 255);
  c.composite(-1, 0, kRed, 255);  // outside: ignored
  c.composite(4, 0, kRed, 255);
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(c, 1, 0), (Px{255, 127, 127, 255}));
  EXPECT_EQ(pixel_at(c, 2, 0), (Px{255, 255, 255, 255}));
}

TEST(Composite, HalfAlphaOnTransparent) {
  Rasterizer c(1, 1, kClear);
  c.composite(0, 0, Rgba{0, 0, 1, 0.5}, 255);
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{0, 0, 255, 128}));
  c.composite(0, 0, Rgba{1, 0, 0, 0.5}, 255);
  // alpha 0.5 + 0.5 x 0.502 = 0.751; red 0.5 / 0.751.
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{170, 0, 85, 192}));
}

TEST(Composite, PaintedMaskMatchesPixelByPixelCompositing) {
  // paint_mask takes shortcuts (runs, opaque bytes); the result must equal
  // composite() called for every byte.
  raster::EdgeList list;
  std::vector<Point> tri = {{1.3, 0.2}, {14.7, 3.1}, {5.2, 11.8}};
  list.add_polygon(tri);
  auto mask = list.fill(false, {0, 0, 16, 12}, true);
  ASSERT_TRUE(mask);
  for (Rgba colour : {kRed, Rgba{0.2, 0.7, 0.4, 0.6}}) {
    Rasterizer a(16, 12, Rgba{0.3, 0.3, 0.9, 0.8});
    Rasterizer b(16, 12, Rgba{0.3, 0.3, 0.9, 0.8});
    a.intersect_clip(box_mask(2, 1, 13, 10, 200));
    b.intersect_clip(box_mask(2, 1, 13, 10, 200));
    a.paint_mask(*mask, colour);
    for (std::uint32_t r = 0; r < mask->h; ++r)
      for (std::uint32_t k = 0; k < mask->w; ++k)
        b.composite(mask->x0 + static_cast<int>(k), mask->y0 + static_cast<int>(r), colour,
                    mask->bytes[r * mask->w + k]);
    ASSERT_TRUE(std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin()));
  }
}

TEST(Composite, ByteUnitsConvertBackToTheSameByte) {
  // Group compositing relies on it to reuse the group's bytes as they are.
  for (int g = 0; g < 256; ++g) EXPECT_EQ(raster::unit_to_byte(raster::kByteUnit[g]), g);
}

TEST(Composite, FillPathThroughPageMapping) {
  Rasterizer c(20, 10, kWhite);
  c.scale = 2;
  c.origin_x = 100;
  c.origin_y = 50;
  c.fill_rect_pdf(kBlack, 101, 51, 103, 53);  // device x 2..6, y 10-6=4 .. 10-2=8
  EXPECT_EQ(pixel_at(c, 2, 4), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel_at(c, 5, 7), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel_at(c, 6, 4), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(c, 2, 8), (Px{255, 255, 255, 255}));
  c.draw_line_pdf(kRed, 100, 54.5, 110, 54.5, 1);  // device rows 0 and 1 (width 1 at scale 2)
  EXPECT_EQ(pixel_at(c, 10, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(c, 10, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(c, 10, 2), (Px{255, 255, 255, 255}));
}

TEST(Clip, EmptyClipHidesUntilRestore) {
  Rasterizer c(4, 4, kWhite);
  c.save_state();
  c.intersect_clip(std::nullopt);
  fill_box(c, kRed, 0, 0, 4, 4);
  EXPECT_EQ(pixel_at(c, 1, 1), (Px{255, 255, 255, 255}));
  c.restore_state();
  fill_box(c, kRed, 0, 0, 4, 4);
  EXPECT_EQ(pixel_at(c, 1, 1), (Px{255, 0, 0, 255}));
}

TEST(Clip, NestedClipsMultiplyCoverage) {
  Rasterizer c(4, 1, kWhite);
  c.intersect_clip(box_mask(0, 0, 4, 1, 128));
  c.intersect_clip(box_mask(1, 0, 4, 1, 128));
  ASSERT_TRUE(c.clip());
  EXPECT_EQ(c.clip()->at(1, 0), 64);
  EXPECT_EQ(c.clip()->at(0, 0), 0);
  c.composite(0, 0, kBlack, 255);
  c.composite(1, 0, kBlack, 255);
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(c, 1, 0), (Px{191, 191, 191, 255}));  // coverage 64/255
}

TEST(Clip, PathFillsStayInsideTheClipRectangle) {
  Rasterizer c(10, 10, kWhite);
  c.intersect_clip(box_mask(2, 3, 5, 6));
  auto m = c.path_mask(
      [] {
        Path p;
        p.rect(0, 0, 10, 10);
        return p;
      }(),
      FillRule::NonZero, Matrix::identity());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x0, 2);
  EXPECT_EQ(m->y0, 3);
  EXPECT_EQ(m->w, 3u);
  EXPECT_EQ(m->h, 3u);
}

// Narrowing the clip by a path or a stroke without its mask: a script of
// clips, saved states and groups run on two canvases, one narrowing by
// clip_path/clip_stroke and one by intersect_clip of path_mask/stroke_mask,
// leaves the same clip bytes and pixels after every step, and a saved clip
// keeps its bytes while later clips rewrite the current one.
TEST(Clip, NarrowingByPathsMatchesIntersectingTheirMasks) {
  auto rect_path = [](double x, double y, double w, double h) {
    Path p;
    p.rect(x, y, w, h);
    return p;
  };
  auto frame = [&](double inset, double hx, double hy) {
    Path p = rect_path(inset - 2, -2, 44 - 2 * inset, 44);
    p.rect(hx, hy, 6.3, 3.7);
    return p;
  };
  Path line;
  line.move_to(3, 3);
  line.line_to(35, 31);
  raster::StrokeStyle wide;
  wide.line_width = 4.5;
  const Matrix turned{0.8, 0.6, -0.6, 0.8, 20, 2};
  const Matrix scaled{1.5, 0, 0, 1.25, 0.3, 0.6};

  enum Op { kClip, kEvenOddClip, kStrokeClip, kSave, kRestore, kGroup, kEndGroup };
  struct Step {
    Op op;
    Path path;
    Matrix ctm;
  };
  const Step steps[] = {
      {kClip, rect_path(1, 1, 38, 38), {}},
      {kSave, {}, {}},
      {kEvenOddClip, frame(0, 10.2, 20.4), {}},    // whole rectangle with a hole
      {kEvenOddClip, frame(3.3, 25.1, 5.6), {}},   // narrower: the clip's rectangle shrinks
      {kEvenOddClip, frame(3.3, 4.4, 30.3), {}},   // same rectangle: rewritten in place
      {kSave, {}, {}},
      {kClip, rect_path(5, 5, 20, 20), turned},    // turned square, general edges
      {kRestore, {}, {}},                          // back to the frame clips
      {kEvenOddClip, frame(3.3, 14.1, 12.9), {}},
      {kGroup, {}, {}},
      {kClip, rect_path(2.5, 2.5, 20, 20), scaled},  // inside a group
      {kEndGroup, {}, {}},
      {kStrokeClip, line, {}},
      {kRestore, {}, {}},                          // back to the first rectangle
      {kClip, rect_path(60, 60, 5, 5), {}},        // misses everything
  };
  Rasterizer a(40, 40, kWhite), b(40, 40, kWhite);
  for (Rasterizer* c : {&a, &b}) c->scale = 1;
  std::vector<std::pair<std::shared_ptr<const raster::Mask>, raster::Mask>> saved;  // mask, copy
  int n = 0;
  for (const Step& st : steps) {
    ++n;
    switch (st.op) {
      case kClip:
      case kEvenOddClip: {
        const FillRule rule = st.op == kClip ? FillRule::NonZero : FillRule::EvenOdd;
        a.clip_path(st.path, rule, st.ctm);
        b.intersect_clip(b.path_mask(st.path, rule, st.ctm));
        break;
      }
      case kStrokeClip:
        a.clip_stroke(st.path, wide, st.ctm);
        b.intersect_clip(b.stroke_mask(st.path, wide, st.ctm));
        break;
      case kSave:
        for (Rasterizer* c : {&a, &b}) c->save_state();
        if (a.clip()) saved.push_back({a.clip(), *a.clip()});
        break;
      case kRestore:
        for (Rasterizer* c : {&a, &b}) c->restore_state();
        break;
      case kGroup:
        for (Rasterizer* c : {&a, &b}) c->begin_group(1, nullptr, BlendMode::Normal, true, false, 0);
        break;
      case kEndGroup:
        for (Rasterizer* c : {&a, &b}) c->end_group();
        break;
    }
    ASSERT_TRUE(a.clip() && b.clip()) << "step " << n;
    const raster::Mask& ma = *a.clip();
    const raster::Mask& mb = *b.clip();
    ASSERT_EQ(std::tie(ma.x0, ma.y0, ma.w, ma.h), std::tie(mb.x0, mb.y0, mb.w, mb.h)) << "step " << n;
    for (int y = -1; y <= 40; ++y)
      for (int x = -1; x <= 40; ++x) ASSERT_EQ(ma.at(x, y), mb.at(x, y)) << "step " << n << " at " << x << "," << y;
    for (const auto& [mask, copy] : saved) {
      ASSERT_EQ(mask->bytes.size(), copy.bytes.size()) << "step " << n;
      EXPECT_TRUE(std::equal(mask->bytes.begin(), mask->bytes.end(), copy.bytes.begin())) << "step " << n;
    }
    const Rgba grey{0.2 * (n % 4), 0.5, 0.1 * (n % 7), 0.7};
    for (Rasterizer* c : {&a, &b}) fill_box(*c, grey, 0, 0, 40, 40);
    ASSERT_TRUE(std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin())) << "step " << n;
  }
  EXPECT_TRUE(a.clip()->empty());
}

TEST(Clip, TextClipKeepsTheLargerCoverageAndOnlyWhatGlyphsTouched) {
  Rasterizer c(6, 6, kWhite);
  c.begin_text_clip();
  c.add_text_clip(1, 1, 100);
  c.add_text_clip(1, 1, 255);
  c.add_text_clip(1, 1, 50);
  c.add_text_clip(4, 2, 255);
  c.add_text_clip(9, 9, 255);  // off the canvas
  c.end_text_clip();
  ASSERT_TRUE(c.clip());
  EXPECT_EQ(c.clip()->at(1, 1), 255);
  EXPECT_EQ(c.clip()->at(4, 2), 255);
  EXPECT_LE(c.clip()->w * c.clip()->h, 8u);  // sized to the glyphs, not the canvas
  fill_box(c, kBlack, 0, 0, 6, 6);
  EXPECT_EQ(pixel_at(c, 1, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel_at(c, 2, 1), (Px{255, 255, 255, 255}));

  // A second text object collecting nothing empties the clip.
  c.begin_text_clip();
  c.end_text_clip();
  ASSERT_TRUE(c.clip());
  EXPECT_TRUE(c.clip()->empty());
  // Ending without having begun also empties it.
  Rasterizer d(2, 2, kWhite);
  d.end_text_clip();
  ASSERT_TRUE(d.clip());
  EXPECT_TRUE(d.clip()->empty());
}

TEST(State, RestoreWithEmptyStackClearsEverything) {
  Rasterizer c(2, 2, kWhite);
  c.intersect_clip(box_mask(0, 0, 1, 1));
  SoftMaskSource src;
  src.paint = [](Rasterizer& m) { m.composite(0, 0, kWhite, 255); };
  c.set_soft_mask(&src, BlendMode::Multiply, 0);
  ASSERT_TRUE(c.soft_mask());
  c.restore_state();
  EXPECT_FALSE(c.clip());
  EXPECT_FALSE(c.soft_mask());
  EXPECT_EQ(c.blend_mode(), BlendMode::Normal);
}

TEST(State, SavedStatesShareMasksAndSurviveLaterClips) {
  Rasterizer c(4, 1, kWhite);
  c.intersect_clip(box_mask(0, 0, 3, 1));
  auto before = c.clip();
  c.save_state();
  c.intersect_clip(box_mask(2, 0, 4, 1));
  EXPECT_EQ(before->w, 3u);
  c.restore_state();
  EXPECT_EQ(c.clip(), before);
}

// ------------------------------------------------------------ blend modes


// The PDF blend functions, written out independently of the canvas.
double ref_sep(int mode, double b, double s) {
  auto hard = [](double cb, double cs) { return cs <= 0.5 ? cb * 2 * cs : cb + (2 * cs - 1) - cb * (2 * cs - 1); };
  switch (mode) {
    case 1: return b * s;
    case 2: return b + s - b * s;
    case 3: return hard(s, b);
    case 4: return std::min(b, s);
    case 5: return std::max(b, s);
    case 6: return b == 0 ? 0 : (s == 1 ? 1 : std::min(1.0, b / (1 - s)));
    case 7: return b == 1 ? 1 : (s == 0 ? 0 : 1 - std::min(1.0, (1 - b) / s));
    case 8: return hard(b, s);
    case 9: {
      if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
      double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case 10: return std::fabs(b - s);
    case 11: return b + s - 2 * b * s;
    default: return s;
  }
}

double ref_lum(const double* c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

void ref_clip(double* c) {
  double l = ref_lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0) c[i] = l + (c[i] - l) * l / (l - n);
  }
  for (int i = 0; i < 3; ++i) {
    if (x > 1) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

void ref_set_lum(double* c, double l) {
  double d = l - ref_lum(c);
  for (int i = 0; i < 3; ++i) c[i] += d;
  ref_clip(c);
}

void ref_set_sat(double* c, double s) {
  int i[3] = {0, 1, 2};
  std::sort(i, i + 3, [&](int a, int b) { return c[a] < c[b]; });
  double mn = c[i[0]], md = c[i[1]], mx = c[i[2]];
  if (mx > mn) {
    c[i[1]] = (md - mn) * s / (mx - mn);
    c[i[2]] = s;
  } else {
    c[i[1]] = c[i[2]] = 0;
  }
  c[i[0]] = 0;
}

std::array<double, 3> ref_blend(int mode, std::array<double, 3> b, std::array<double, 3> s) {
  auto sat = [](const std::array<double, 3>& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); };
  std::array<double, 3> r;
  switch (mode) {
    case 12: r = s; ref_set_sat(r.data(), sat(b)); ref_set_lum(r.data(), ref_lum(b.data())); return r;
    case 13: r = b; ref_set_sat(r.data(), sat(s)); ref_set_lum(r.data(), ref_lum(b.data())); return r;
    case 14: r = s; ref_set_lum(r.data(), ref_lum(b.data())); return r;
    case 15: r = b; ref_set_lum(r.data(), ref_lum(s.data())); return r;
    default:
      for (int k = 0; k < 3; ++k) r[k] = ref_sep(mode, b[k], s[k]);
      return r;
  }
}

TEST(BlendModes, AllSixteenMatchADoublePrecisionReference) {
  const std::array<double, 3> colours[] = {{0, 0, 0},       {1, 1, 1},       {0.5, 0.5, 0.5}, {1, 0, 0},
                                           {0.2, 0.6, 0.9}, {0.9, 0.8, 0.1}, {0.1, 0.3, 0.2}, {0.7, 0.2, 0.55}};
  for (int mode = 0; mode < 16; ++mode) {
    for (double backdrop_alpha : {1.0, 0.5}) {
      for (double source_alpha : {1.0, 0.6}) {
        for (const auto& b : colours) {
          for (const auto& s : colours) {
            Rasterizer c(1, 1, kClear);
            c.composite(0, 0, Rgba{b[0], b[1], b[2], backdrop_alpha}, 255);
            Px before = pixel_at(c, 0, 0);
            c.set_soft_mask(nullptr, static_cast<BlendMode>(mode), 0);
            c.composite(0, 0, Rgba{s[0], s[1], s[2], source_alpha}, 255);
            // Reference from the stored backdrop bytes.
            std::array<double, 3> cb{before[0] / 255.0, before[1] / 255.0, before[2] / 255.0};
            double ab = before[3] / 255.0;
            auto bl = ref_blend(mode, cb, s);
            double o = source_alpha, ar = o + (1 - o) * ab;
            Px got = pixel_at(c, 0, 0);
            for (int k = 0; k < 3; ++k) {
              double cs = (1 - ab) * s[k] + ab * bl[k];
              double v = o >= 0.999 ? cs : (o * cs + (1 - o) * ab * cb[k]) / ar;
              EXPECT_NEAR(got[k], v * 255, 1.0) << "mode " << mode << " channel " << k << " ab " << ab << " o " << o;
            }
            EXPECT_NEAR(got[3], (o >= 0.999 ? 1.0 : ar) * 255, 1.0);
          }
        }
      }
    }
  }
}

TEST(BlendModes, NamedExamples) {
  struct Case {
    BlendMode mode;
    Rgba backdrop, source;
    Px expected;
  } cases[] = {
      {BlendMode::Multiply, kWhite, {0.5, 0.5, 0.5, 1}, {128, 128, 128, 255}},
      {BlendMode::Screen, kBlack, {0.5, 0.5, 0.5, 1}, {128, 128, 128, 255}},
      {BlendMode::Luminosity, {0.5, 0.5, 0.5, 1}, kRed, {77, 77, 77, 255}},
      {BlendMode::Multiply, kClear, {0.2, 0.4, 0.6, 1}, {51, 102, 153, 255}},  // transparent: Normal
      {BlendMode::Difference, kClear, {0.2, 0.4, 0.6, 0.5}, {51, 102, 153, 128}},
  };
  for (const auto& k : cases) {
    Rasterizer c(1, 1, k.backdrop);
    c.set_soft_mask(nullptr, k.mode, 0);
    c.composite(0, 0, k.source, 255);
    EXPECT_EQ(pixel_at(c, 0, 0), k.expected) << int(k.mode);
  }
}

TEST(BlendModes, SetSatKeepsTiesInComponentOrder) {
  auto r = blend_rgb::set_sat({0.5, 0.5, 0.2}, 0.4);
  EXPECT_DOUBLE_EQ(r.r, 0.4);
  EXPECT_DOUBLE_EQ(r.g, 0.4);
  EXPECT_DOUBLE_EQ(r.b, 0);
  auto flat = blend_rgb::set_sat({0.3, 0.3, 0.3}, 0.9);
  EXPECT_EQ(flat.r + flat.g + flat.b, 0);
}

// ------------------------------------------------------------------ groups

TEST(Groups, OpacityAppliesToTheGroupAsAWhole) {
  Rasterizer c(4, 4, kWhite);
  c.begin_group(0.5, nullptr, BlendMode::Normal, true, false, 0);
  fill_box(c, kBlack, 0, 0, 2, 2);
  fill_box(c, kBlack, 1, 1, 3, 3);  // overlapping: no double darkening
  c.end_group();
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{128, 128, 128, 255}));
  EXPECT_EQ(pixel_at(c, 1, 1), (Px{128, 128, 128, 255}));
  EXPECT_EQ(pixel_at(c, 3, 3), (Px{255, 255, 255, 255}));
}

TEST(Groups, ThirteenthGroupDrawsIntoTheTwelfth) {
  for (std::size_t depth : {kMaxGroupLayers, kMaxGroupLayers + 1}) {
    Rasterizer c(2, 2, kWhite);
    for (std::size_t i = 0; i + 1 < depth; ++i) c.begin_group(1, nullptr, BlendMode::Normal, true, false, 0);
    c.begin_group(0, nullptr, BlendMode::Normal, true, false, 0);  // the innermost has opacity 0
    c.composite(0, 0, kBlack, 255);
    c.close_all_groups();
    EXPECT_EQ(pixel_at(c, 0, 0), depth > kMaxGroupLayers ? (Px{0, 0, 0, 255}) : (Px{255, 255, 255, 255}))
        << depth;
  }
}

TEST(Groups, KnockoutShowsOnlyTheLastObjectWhereTheyOverlap) {
  Rasterizer c(3, 1, kWhite);
  c.begin_group(1, nullptr, BlendMode::Normal, true, true, 0);
  const Rgba red{1, 0, 0, 0.5}, blue{0, 0, 1, 0.5};
  c.composite(0, 0, red, 255);
  c.composite(1, 0, red, 255);
  c.composite(1, 0, blue, 255);
  c.composite(2, 0, blue, 255);
  c.end_group();
  EXPECT_EQ(pixel_at(c, 1, 0), pixel_at(c, 2, 0));  // the overlap shows blue alone
  EXPECT_EQ(pixel_at(c, 1, 0), (Px{127, 127, 255, 255}));
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{255, 127, 127, 255}));
}

TEST(Groups, KnockoutNonIsolatedUsesTheInitialBackdrop) {
  Rasterizer c(1, 1, kBlue);
  c.begin_group(1, nullptr, BlendMode::Normal, false, true, 0);
  c.composite(0, 0, Rgba{1, 0, 0, 0.5}, 255);
  c.end_group();
  // (0.5 red + 0.5 blue) replaces the group pixel, then covers the page;
  // the group keeps half-alpha red, so one step of rounding may show.
  const Px want{128, 0, 128, 255};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(pixel_at(c, 0, 0)[k], want[k], 1) << k;
}

TEST(Groups, KnockoutNonIsolatedBlendsWithTheInitialBackdropOnly) {
  // Multiply of red over the blue page is black, even where an earlier
  // object of the group lies beneath: it is knocked out, not blended with.
  Rasterizer c(1, 1, kBlue);
  c.begin_group(1, nullptr, BlendMode::Normal, false, true, 0);
  c.composite(0, 0, Rgba{0, 1, 0, 1}, 255);
  c.set_soft_mask(nullptr, BlendMode::Multiply, 0);
  c.composite(0, 0, kRed, 255);
  c.end_group();
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{0, 0, 0, 255}));
}

TEST(Groups, NonIsolatedKnockoutGroupDoesNotCarryItsBackdropIntoItsBlend) {
  // Screen of the group over the page: a group that leaves a pixel
  // unpainted must leave the page as it was.
  Rasterizer c(2, 1, Rgba{0.2, 0.4, 0.6, 1});
  c.begin_group(1, nullptr, BlendMode::Screen, false, true, 0);
  c.composite(0, 0, Rgba{1, 0, 0, 0.5}, 255);
  c.end_group();
  EXPECT_EQ(pixel_at(c, 1, 0), (Px{51, 102, 153, 255}));
  // Half-alpha red screened over the page, not the group's mix with it.
  const Px want{153, 102, 153, 255};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(pixel_at(c, 0, 0)[k], want[k], 1) << k;
}

TEST(Groups, BlendModeInsideNonIsolatedGroupSeesThePageBelow) {
  // Multiply of red over blue is black. A non-isolated group must blend
  // with the blue page; an isolated one starts transparent and shows red.
  for (bool isolated : {false, true}) {
    Rasterizer c(1, 1, kBlue);
    c.begin_group(1, nullptr, BlendMode::Normal, isolated, false, 0);
    c.set_soft_mask(nullptr, BlendMode::Multiply, 0);
    c.composite(0, 0, kRed, 255);
    c.end_group();
    EXPECT_EQ(pixel_at(c, 0, 0), isolated ? (Px{255, 0, 0, 255}) : (Px{0, 0, 0, 255})) << isolated;
  }
}

TEST(Groups, NonIsolatedBlendingMatchesDrawingWithoutTheGroup) {
  // With group opacity 1 and Normal, a non-isolated group is invisible: its
  // content must look as if drawn on the page directly. Nested groups too.
  const Rgba backdrop{0.2, 0.6, 0.9, 1};
  const Rgba first{0.8, 0.3, 0.5, 0.6};
  const Rgba second{0.1, 0.9, 0.4, 0.7};
  for (BlendMode mode : {BlendMode::Multiply, BlendMode::Screen, BlendMode::ColorDodge, BlendMode::Hue,
                         BlendMode::Luminosity}) {
    Rasterizer flat(1, 1, backdrop);
    flat.set_soft_mask(nullptr, mode, 0);
    flat.composite(0, 0, first, 255);
    flat.composite(0, 0, second, 200);

    Rasterizer grouped(1, 1, backdrop);
    grouped.begin_group(1, nullptr, BlendMode::Normal, false, false, 0);
    grouped.set_soft_mask(nullptr, mode, 0);
    grouped.composite(0, 0, first, 255);
    grouped.begin_group(1, nullptr, BlendMode::Normal, false, false, 0);
    grouped.set_soft_mask(nullptr, mode, 0);
    grouped.composite(0, 0, second, 200);
    grouped.close_all_groups();
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(pixel_at(grouped, 0, 0)[k], pixel_at(flat, 0, 0)[k], 2) << int(mode) << " " << k;
  }
}

TEST(Groups, PooledBuffersStartClean) {
  // The second group reuses the first one's buffer; nothing of the first
  // group may show through it.
  Rasterizer c(4, 1, kWhite);
  const Rgba half_red{1, 0, 0, 0.5};
  c.begin_group(1, nullptr, BlendMode::Normal, true, false, 0);
  c.composite(0, 0, half_red, 255);
  c.end_group();
  Px once = pixel_at(c, 0, 0);
  c.begin_group(1, nullptr, BlendMode::Normal, true, false, 0);
  c.composite(3, 0, half_red, 255);
  c.end_group();
  EXPECT_EQ(pixel_at(c, 0, 0), once);
  EXPECT_EQ(pixel_at(c, 3, 0), once);
  EXPECT_EQ(pixel_at(c, 1, 0), (Px{255, 255, 255, 255}));
}

TEST(Groups, RestoreInsideAGroupDoesNotCloseIt) {
  Rasterizer c(1, 1, kWhite);
  c.save_state();
  c.begin_group(0.5, nullptr, BlendMode::Normal, true, false, 0);
  c.restore_state();
  EXPECT_EQ(c.open_group_count(), 1u);
  c.composite(0, 0, kBlack, 255);
  c.end_group();
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{128, 128, 128, 255}));
}

TEST(Groups, GroupSoftMaskAndBlendModeApplyAtTheEnd) {
  Rasterizer c(2, 1, kBlue);
  SoftMaskSource left_only;
  left_only.identity = std::make_shared<int>(1);
  left_only.paint = [](Rasterizer& m) { m.composite(0, 0, kWhite, 255); };
  c.begin_group(1, &left_only, BlendMode::Screen, true, false, 0);
  EXPECT_FALSE(c.soft_mask());  // the group draws without it
  c.composite(0, 0, kRed, 255);
  c.composite(1, 0, kRed, 255);
  c.end_group();
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{255, 0, 255, 255}));  // red screened onto blue
  EXPECT_EQ(pixel_at(c, 1, 0), (Px{0, 0, 255, 255}));    // masked out
}

// -------------------------------------------------------------- soft masks

SoftMaskSource luminosity_mask(std::array<double, 3> backdrop, std::function<void(Rasterizer&)> paint) {
  SoftMaskSource s;
  s.identity = std::make_shared<int>(0);
  s.luminosity = true;
  s.backdrop = backdrop;
  s.paint = std::move(paint);
  return s;
}

TEST(SoftMask, PaintedMaskUnderASoftMaskMatchesPixelByPixelCompositing) {
  // Rows under a soft mask reuse the last pixel's result when bytes and
  // coverages repeat: steps of three equal mask values over a page whose
  // bytes change every other column must still give composite()'s bytes.
  auto steps = [](Rasterizer& m) {
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        const double v = (x / 3) / 5.0;
        m.composite(x, y, Rgba{v, v, v, 1}, 255);
      }
  };
  raster::EdgeList list;
  list.add_polygon(std::vector<Point>{{1.3, 0.2}, {14.7, 3.1}, {5.2, 11.8}});
  auto shape = list.fill(false, {0, 0, 16, 12}, true);
  ASSERT_TRUE(shape);
  raster::Mask full = box_mask(0, 0, 16, 12, 255);
  for (bool clipped : {false, true})
    for (const raster::Mask* coverage : {&full, &*shape})
      for (Rgba colour : {kRed, Rgba{0.2, 0.7, 0.4, 0.6}}) {
        SCOPED_TRACE(::testing::Message()
                     << "clip " << clipped << ", shape " << (coverage == &*shape) << ", alpha " << colour.a);
        const SoftMaskSource src = luminosity_mask({0, 0, 0}, steps);
        Rasterizer a(16, 12, kWhite), b(16, 12, kWhite);
        for (Rasterizer* c : {&a, &b}) {
          for (int x = 0; x < 16; x += 2) c->composite(x, 5, Rgba{0.1, 0.5, 0.9, 0.5}, 255);
          if (clipped) c->intersect_clip(box_mask(2, 1, 13, 10, 200));
          c->set_soft_mask(&src, BlendMode::Normal, 0);
        }
        a.paint_mask(*coverage, colour);
        for (std::uint32_t r = 0; r < coverage->h; ++r)
          for (std::uint32_t k = 0; k < coverage->w; ++k)
            b.composite(coverage->x0 + static_cast<int>(k), coverage->y0 + static_cast<int>(r), colour,
                        coverage->bytes[r * coverage->w + k]);
        EXPECT_TRUE(std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin()));
      }
}

TEST(SoftMask, LuminosityMaskFromGroupAndBackdrop) {
  auto paint_left_white = [](Rasterizer& m) { m.composite(0, 0, kWhite, 255); };
  for (auto [backdrop, right] : {std::pair{std::array<double, 3>{0, 0, 0}, Px{255, 255, 255, 255}},
                                 std::pair{std::array<double, 3>{1, 1, 1}, Px{0, 0, 0, 255}}}) {
    auto src = luminosity_mask(backdrop, paint_left_white);
    Rasterizer c(2, 1, kWhite);
    c.set_soft_mask(&src, BlendMode::Normal, 0);
    c.composite(0, 0, kBlack, 255);
    c.composite(1, 0, kBlack, 255);
    EXPECT_EQ(pixel_at(c, 0, 0), (Px{0, 0, 0, 255}));  // white in the mask: through unchanged
    EXPECT_EQ(pixel_at(c, 1, 0), right);               // elsewhere the backdrop's luminosity decides
  }
}

TEST(SoftMask, AlphaMaskIsSizedToWhatItCovers) {
  SoftMaskSource src;
  src.identity = std::make_shared<int>(0);
  src.paint = [](Rasterizer& m) { m.fill_rect_pdf(Rgba{0, 0, 0, 0.5}, 10, 10, 20, 15); };
  Rasterizer c(100, 100, kWhite);
  c.set_soft_mask(&src, BlendMode::Normal, 0);
  ASSERT_TRUE(c.soft_mask());
  EXPECT_EQ(c.soft_mask()->w, 10u);
  EXPECT_EQ(c.soft_mask()->h, 5u);
  EXPECT_EQ(c.soft_mask()->at(12, 87), 128);
  EXPECT_EQ(c.soft_mask()->at(5, 5), 0);
}

TEST(SoftMask, TransferFunctionMapsValues) {
  SoftMaskSource src;
  src.identity = std::make_shared<int>(0);
  src.paint = [](Rasterizer&) {};
  src.transfer = [](double v) -> std::optional<double> { return 1 - v; };
  Rasterizer c(1, 1, kWhite);
  c.set_soft_mask(&src, BlendMode::Normal, 0);
  c.composite(0, 0, kBlack, 255);
  EXPECT_EQ(pixel_at(c, 0, 0), (Px{0, 0, 0, 255}));  // alpha 0 turned into 1
  src.identity = std::make_shared<int>(1);
  src.transfer = [](double) -> std::optional<double> { return std::nullopt; };  // no output: unchanged
  Rasterizer d(1, 1, kWhite);
  d.set_soft_mask(&src, BlendMode::Normal, 0);
  d.composite(0, 0, kBlack, 255);
  EXPECT_EQ(pixel_at(d, 0, 0), (Px{255, 255, 255, 255}));
}

TEST(SoftMask, OneRecordIsRenderedOncePerCanvas) {
  int paints = 0;
  auto src = luminosity_mask({0, 0, 0}, [&](Rasterizer& m) {
    ++paints;
    m.composite(0, 0, kWhite, 255);
  });
  Rasterizer c(4, 4, kWhite);
  for (int i = 0; i < 1000; ++i) {
    c.set_soft_mask(&src, BlendMode::Normal, 0);
    c.composite(i % 4, 0, kBlack, 255);
  }
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(c.soft_masks_rendered(), 1u);
  // A record equal in content but not the same record is rendered again.
  auto copy = src;
  copy.identity = std::make_shared<int>(0);
  c.set_soft_mask(&copy, BlendMode::Normal, 0);
  EXPECT_EQ(paints, 2);
}

TEST(SoftMask, NestedMasksPastTheDepthLimitAreAbsent) {
  SoftMaskSource src;
  src.identity = std::make_shared<int>(0);
  src.paint = [](Rasterizer&) {};  // an alpha mask of nothing hides everything
  for (std::uint32_t depth : {kMaxSoftMaskDepth - 1, kMaxSoftMaskDepth}) {
    Rasterizer c(1, 1, kWhite);
    c.set_soft_mask(&src, BlendMode::Normal, depth);
    c.composite(0, 0, kBlack, 255);
    EXPECT_EQ(pixel_at(c, 0, 0), depth >= kMaxSoftMaskDepth ? (Px{0, 0, 0, 255}) : (Px{255, 255, 255, 255}));
  }
}

TEST(SoftMask, MaskCanvasDrawsWithTheSameMapping) {
  SoftMaskSource src;
  src.identity = std::make_shared<int>(0);
  src.paint = [](Rasterizer& m) {
    EXPECT_EQ(m.scale, 2);
    EXPECT_EQ(m.origin_x, 5);
    m.fill_rect_pdf(kBlack, 5, 0, 6, 100);  // page x 5..6: device columns 0..1
  };
  Rasterizer c(4, 4, kWhite);
  c.scale = 2;
  c.origin_x = 5;
  c.set_soft_mask(&src, BlendMode::Normal, 0);
  ASSERT_TRUE(c.soft_mask());
  EXPECT_EQ(c.soft_mask()->at(1, 2), 255);
  EXPECT_EQ(c.soft_mask()->at(2, 2), 0);
}

// ------------------------------------------------------------------ limits

TEST(Limits, GroupBuffersStayWithinTheRenderBudget) {
  // On the largest canvas the page and three group buffers fill the budget;
  // a fourth group draws through into the third.
  Rasterizer c(10'000, 15'000, kClear);
  const std::size_t fit = kMaxRenderBufferBytes / (std::uint64_t{10'000} * 15'000 * 4) - 1;
  for (std::size_t i = 0; i < fit; ++i) c.begin_group(1, nullptr, BlendMode::Normal, true, false, 0);
  c.begin_group(0, nullptr, BlendMode::Normal, true, false, 0);  // opacity 0 unless it passes through
  c.composite(5, 5, kBlack, 255);
  c.close_all_groups();
  EXPECT_EQ(pixel_at(c, 5, 5), (Px{0, 0, 0, 255}));
  // A soft mask needs a canvas of its own: none fits beside three open
  // groups, but idle pooled buffers make room.
  for (std::size_t i = 0; i < fit; ++i) c.begin_group(1, nullptr, BlendMode::Normal, true, false, 0);
  SoftMaskSource src;
  src.paint = [](Rasterizer&) {};
  EXPECT_FALSE(c.soft_mask_for(src, 0));
  c.close_all_groups();
  EXPECT_TRUE(c.soft_mask_for(src, 0));
}

TEST(Limits, SoftMaskCacheDropsTheOldestBeyondItsBudget) {
  // Luminosity masks over a white backdrop cover the whole canvas.
  const std::uint32_t side = 2000;
  const std::size_t fit = kMaxSoftMaskCacheBytes / (std::uint64_t{side} * side + 64);
  std::vector<SoftMaskSource> sources;
  for (std::size_t i = 0; i <= fit; ++i) sources.push_back(luminosity_mask({1, 1, 1}, [](Rasterizer&) {}));
  Rasterizer c(side, side, kWhite);
  for (auto& s : sources) c.soft_mask_for(s, 0);
  EXPECT_EQ(c.soft_masks_rendered(), fit + 1);
  c.soft_mask_for(sources.back(), 0);  // still cached
  EXPECT_EQ(c.soft_masks_rendered(), fit + 1);
  c.soft_mask_for(sources.front(), 0);  // evicted: rendered again
  EXPECT_EQ(c.soft_masks_rendered(), fit + 2);
}

}  // namespace
}  // namespace quira
