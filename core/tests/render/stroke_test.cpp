// Stroke outlines: covered areas of caps and joins, minimum width, closed
// subpaths, dots, dash pieces, the pen under a non-uniform CTM, and the
// dash budgets.
#include "render/stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "content/path.h"

namespace quira::raster {
namespace {

// Page space equals device space with y flipped on a 40-high canvas.
constexpr PageMapping kPage{1, 0, 0, 40};
constexpr ClipRect kCanvas{0, 0, 40, 40};

Path line(double x0, double y0, double x1, double y1) {
  Path p;
  p.move_to(x0, y0);
  p.line_to(x1, y1);
  return p;
}

StrokeStyle style(double width, std::uint8_t cap = kButtCap, std::uint8_t join = kMiterJoin) {
  StrokeStyle s;
  s.line_width = width;
  s.line_cap = cap;
  s.line_join = join;
  return s;
}

std::optional<Mask> stroke(const Path& p, const StrokeStyle& s, const Matrix& ctm = Matrix::identity()) {
  return stroke_mask(p, s, ctm, kPage, kCanvas, true);
}

double covered_area(const std::optional<Mask>& m) {
  double sum = 0;
  if (m)
    for (auto b : m->bytes) sum += b / 255.0;
  return sum;
}

// Device columns [first, last] with any coverage on device row y.
std::pair<int, int> extent_x(const Mask& m, int y) {
  int first = 1 << 30, last = -1;
  for (int x = m.x0; x < m.x0 + static_cast<int>(m.w); ++x)
    if (m.at(x, y)) first = std::min(first, x), last = std::max(last, x);
  return {first, last};
}

std::pair<int, int> extent_y(const Mask& m, int x) {
  int first = 1 << 30, last = -1;
  for (int y = m.y0; y < m.y0 + static_cast<int>(m.h); ++y)
    if (m.at(x, y)) first = std::min(first, y), last = std::max(last, y);
  return {first, last};
}

TEST(StrokeCaps, HorizontalLineAreas) {
  // Page y 20 is device y 20; the line covers device rows 19 and 20.
  auto butt = stroke(line(5, 20, 15, 20), style(2));
  ASSERT_TRUE(butt);
  for (int x = 5; x < 15; ++x) {
    EXPECT_EQ(butt->at(x, 19), 255);
    EXPECT_EQ(butt->at(x, 20), 255);
    EXPECT_EQ(butt->at(x, 21), 0);
  }
  EXPECT_EQ(butt->at(4, 19), 0);
  EXPECT_EQ(butt->at(15, 19), 0);
  EXPECT_NEAR(covered_area(butt), 20, 1e-6);

  auto square = stroke(line(5, 20, 15, 20), style(2, kSquareCap));
  EXPECT_NEAR(covered_area(square), 24, 1e-6);
  EXPECT_EQ(square->at(4, 19), 255);
  EXPECT_EQ(square->at(15, 20), 255);
  EXPECT_EQ(square->at(16, 20), 0);

  // Half-discs of radius 1 at both ends, drawn as regular polygons.
  auto round = stroke(line(5, 20, 15, 20), style(2, kRoundCap));
  const int n = circle_points(1, 1);
  const double polygon_disc = 0.5 * n * std::sin(2 * std::numbers::pi / n);
  EXPECT_NEAR(covered_area(round), 20 + polygon_disc, 0.1);
  EXPECT_GT(round->at(4, 19), 0);
  EXPECT_EQ(round->at(3, 19), 0);
  EXPECT_GT(round->at(15, 20), 0);
  EXPECT_EQ(round->at(16, 20), 0);
}

TEST(StrokeWidth, ThinAndZeroWidthsAreOneDevicePixel) {
  for (double w : {0.0, 0.3, std::numeric_limits<double>::quiet_NaN()}) {
    auto m = stroke(line(2, 29.5, 30, 29.5), style(w));  // device y 10.5
    ASSERT_TRUE(m) << w;
    EXPECT_EQ(m->at(10, 10), 255) << w;
    EXPECT_EQ(m->at(10, 9), 0) << w;
    EXPECT_EQ(m->at(10, 11), 0) << w;
  }
  // Under a CTM that halves everything, width 1 still covers one pixel.
  auto m = stroke(line(4, 59, 60, 59), style(1), Matrix{0.5, 0, 0, 0.5, 0, 0});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(10, 10), 255);
  EXPECT_EQ(m->at(10, 9), 0);
}

TEST(StrokeJoins, RightAngleMiterAndBevel) {
  // Corner at page (20, 20): in from the left, out upward (page y grows).
  Path p;
  p.move_to(10, 20);
  p.line_to(20, 20);
  p.line_to(20, 30);
  auto miter = stroke(p, style(4));
  ASSERT_TRUE(miter);
  // The outer corner square: device x 20..22, y 20..22 (page y 18..20).
  EXPECT_EQ(miter->at(21, 21), 255);

  StrokeStyle limited = style(4);
  limited.miter_limit = 1;  // 1/sin(45 deg) = 1.414 > 1: bevelled
  auto bevel = stroke(p, limited);
  ASSERT_TRUE(bevel);
  EXPECT_EQ(bevel->at(21, 21), 0);
  EXPECT_EQ(bevel->at(20, 20), 255);  // the bevel triangle fills the inside of the cut
  EXPECT_NEAR(covered_area(miter) - covered_area(bevel), 2, 0.05);  // half of the 2 x 2 corner

  auto round = stroke(p, style(4, kButtCap, kRoundJoin));
  EXPECT_GT(covered_area(round), covered_area(bevel));
  EXPECT_LT(covered_area(round), covered_area(miter));
}

TEST(StrokeJoins, ReversalGetsADiscOnlyWithRoundJoins) {
  Path p;
  p.move_to(10, 20);
  p.line_to(20, 20);
  p.line_to(12, 20);  // straight back onto itself
  for (auto [join, beyond] : {std::pair{kRoundJoin, true}, {kMiterJoin, false}, {kBevelJoin, false}}) {
    auto m = stroke(p, style(4, kButtCap, join));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at(19, 20), 255);
    EXPECT_EQ(m->at(21, 20) > 0, beyond) << int(join);
  }
}

TEST(StrokeClosing, ClosedAndReturningSubpathsGetJoinsNotCaps) {
  Path closed;
  closed.rect(10, 10, 20, 20);
  Path returning;  // ends on its start without a close
  returning.move_to(10, 10);
  returning.line_to(30, 10);
  returning.line_to(30, 30);
  returning.line_to(10, 30);
  returning.line_to(10, 10);
  auto a = stroke(closed, style(4, kRoundCap));
  auto b = stroke(returning, style(4, kRoundCap));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->bytes.size(), b->bytes.size());
  EXPECT_TRUE(std::equal(a->bytes.begin(), a->bytes.end(), b->bytes.begin()));
  // Mitered corners: the outer corner pixel is full; no round cap shows.
  EXPECT_EQ(a->at(8, 8), 255);
  EXPECT_NEAR(covered_area(a), 24 * 24 - 16 * 16, 1e-6);
}

TEST(StrokeDots, OnePointSubpaths) {
  Path dot;
  dot.move_to(20, 20);
  dot.close();
  EXPECT_FALSE(stroke(dot, style(6, kButtCap)).has_value());
  EXPECT_NEAR(covered_area(stroke(dot, style(6, kSquareCap))), 36, 1e-6);
  const int n = circle_points(1, 3);
  EXPECT_NEAR(covered_area(stroke(dot, style(6, kRoundCap))), 0.5 * n * 9 * std::sin(2 * std::numbers::pi / n), 0.2);
}

TEST(StrokeDots, NonUniformCtmMakesAnEllipticalPen) {
  Path dot;
  dot.move_to(10, 20);
  dot.close();
  auto m = stroke(dot, style(8, kRoundCap), Matrix{2, 0, 0, 1, 0, 0});
  ASSERT_TRUE(m);
  auto [x0, x1] = extent_x(*m, 20);
  auto [y0, y1] = extent_y(*m, 20);
  EXPECT_NEAR(x1 - x0 + 1, 16, 1);
  EXPECT_NEAR(y1 - y0 + 1, 8, 1);
}

struct DashCase {
  std::vector<double> dash;
  double phase;
  std::vector<std::pair<double, double>> pieces;
};

TEST(Dashes, PiecesOnALineOfLengthTen) {
  const DashCase cases[] = {
      {{3, 2}, 0, {{0, 3}, {5, 8}}},
      {{3, 2}, 4, {{1, 4}, {6, 9}}},
      {{3}, 0, {{0, 3}, {6, 9}}},
      {{3}, 4, {{2, 5}, {8, 10}}},
      {{3, 2}, -7, {{0, 3}, {5, 8}}},  // a negative phase counts as 0
      {{3, 2}, 5, {{0, 3}, {5, 8}}},   // a whole period
  };
  const std::vector<Point> pts = {{0, 0}, {10, 0}};
  for (const auto& c : cases) {
    auto pieces = apply_dashes(pts, false, c.dash, c.phase);
    ASSERT_EQ(pieces.size(), c.pieces.size()) << "phase " << c.phase;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_DOUBLE_EQ(pieces[i].front().x, c.pieces[i].first);
      EXPECT_DOUBLE_EQ(pieces[i].back().x, c.pieces[i].second);
    }
  }
}

TEST(Dashes, PiecesFollowCornersAndClosingSegments) {
  // Square of side 4, closed: period 6 (on 4, off 2) wraps around corners.
  const std::vector<Point> sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  auto pieces = apply_dashes(sq, true, std::vector<double>{4, 2}, 0);
  ASSERT_EQ(pieces.size(), 3u);
  // A dash that ends on a vertex repeats it: the walk appends the vertex and
  // then ends the piece there.
  EXPECT_EQ(pieces[0], (std::vector<Point>{{0, 0}, {4, 0}, {4, 0}}));
  EXPECT_EQ(pieces[1], (std::vector<Point>{{4, 2}, {4, 4}, {2, 4}}));
  EXPECT_EQ(pieces[2], (std::vector<Point>{{0, 4}, {0, 0}}));
}

TEST(Dashes, DashEndingOnAVertexGetsNoStrayJoin) {
  // Up one side, then right; the dash is exactly as long as the first side,
  // so it ends at the corner with a butt cap and no join.
  Path p;
  p.move_to(10, 10);
  p.line_to(10, 20);
  p.line_to(20, 20);
  StrokeStyle s = style(2);
  s.dash_array = {10, 10};
  auto m = stroke(p, s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(9, 20), 255);  // page x 9..10, y 19..20: the dash body
  EXPECT_EQ(m->at(9, 19), 0);    // page y 20..21: beyond the butt end
  EXPECT_NEAR(covered_area(m), 2 * 10, 1e-6);
}

TEST(Dashes, InvalidArraysStrokeSolid) {
  const Path p = line(5, 20, 35, 20);
  const double solid = covered_area(stroke(p, style(2)));
  for (std::vector<double> dash : {std::vector<double>{3, -1}, {3, std::numeric_limits<double>::infinity()},
                                   {0, 0}, {-0.0}, {std::numeric_limits<double>::quiet_NaN(), 2}}) {
    StrokeStyle s = style(2);
    s.dash_array = dash;
    EXPECT_NEAR(covered_area(stroke(p, s)), solid, 1e-9);
  }
  StrokeStyle dashed = style(2);
  dashed.dash_array = {3, 3};
  EXPECT_NEAR(covered_area(stroke(p, dashed)), solid / 2, 1e-6);
}

TEST(Dashes, ZeroLengthDashesDrawDotsWithRoundCaps) {
  StrokeStyle s = style(2, kRoundCap);
  s.dash_array = {0, 4};
  auto m = stroke(line(4, 20, 30, 20), s);
  ASSERT_TRUE(m);
  // Dots at x = 4, 8, ..., 28; gaps between them.
  for (int x = 4; x <= 28; x += 4) {
    EXPECT_GT(m->at(x, 19), 0) << x;
    EXPECT_EQ(m->at(x + 2, 19), 0) << x;
  }
  s.line_cap = kButtCap;
  EXPECT_FALSE(stroke(line(4, 20, 30, 20), s).has_value());
  s.line_cap = kSquareCap;
  EXPECT_NEAR(covered_area(stroke(line(4, 20, 30, 20), s)), 7 * 4, 1e-6);
}

TEST(Limits, DashChangesPerPolylineAreBounded) {
  const std::vector<Point> pts = {{0, 0}, {1000, 0}};
  auto pieces = apply_dashes(pts, false, std::vector<double>{0.001}, 0);
  // Each on-off pair costs two changes; the piece in progress is dropped.
  EXPECT_EQ(pieces.size(), kMaxDashChanges / 2);
}

TEST(Limits, DashChangesPerStrokeAreBounded) {
  const std::vector<Point> pts = {{0, 0}, {1000, 0}};
  DashBudget budget;
  std::size_t total = 0;
  const std::size_t polylines = kMaxDashChangesPerStroke / kMaxDashChanges + 1;
  for (std::size_t i = 0; i < polylines; ++i)
    total += apply_dashes(pts, false, std::vector<double>{0.001}, 0, &budget).size();
  EXPECT_EQ(budget.left, 0u);
  EXPECT_EQ(total, kMaxDashChangesPerStroke / 2);
}

TEST(Limits, StrokeOfHugeSegmentCountStopsAtTheEdgeCap) {
  std::vector<std::vector<Point>> polylines(1);
  for (int i = 0; i < 2'000'000; ++i) polylines[0].push_back({i * 0.01, (i % 2) * 0.01});
  EdgeList edges = stroke_outline(polylines, style(2, kButtCap, kRoundJoin), Matrix::identity(), kPage, 1);
  EXPECT_EQ(edges.edges.size(), kMaxEdges);
}

// A zigzag that crosses the canvas and runs far off it on every side.
std::vector<std::vector<Point>> zigzag_across_and_off() {
  std::vector<Point> pts;
  for (int i = 0; i <= 60; ++i) pts.push_back({-3000.0 + i * 100, (i % 2) ? 3000.0 : -2950.0 + i * 3});
  pts.push_back({20, 20});
  pts.push_back({25, 12});
  return {pts};
}

TEST(StrokeCull, PiecesOffTheCanvasAreLeftOutWithoutChangingIt) {
  struct Case {
    std::uint8_t cap, join;
    std::vector<double> dashes;
    Matrix ctm;
  };
  const Case cases[] = {
      {kButtCap, kMiterJoin, {}, Matrix::identity()},
      {kRoundCap, kRoundJoin, {}, Matrix::identity()},
      {kSquareCap, kBevelJoin, {7, 3}, Matrix::identity()},
      {kRoundCap, kRoundJoin, {0, 9}, Matrix{0.8, 0.6, -0.6, 0.8, 5, -3}},
      {kSquareCap, kMiterJoin, {40, 5, 2, 5}, Matrix{1.5, 0, 0.4, 0.5, 0, 0}},
  };
  for (const Case& c : cases) {
    StrokeStyle s = style(3, c.cap, c.join);
    s.miter_limit = 10;
    s.dash_array = c.dashes;
    const double scale = std::sqrt(std::fabs(c.ctm.a * c.ctm.d - c.ctm.b * c.ctm.c));
    const EdgeList all = stroke_outline(zigzag_across_and_off(), s, c.ctm, kPage, scale);
    const EdgeList culled = stroke_outline(zigzag_across_and_off(), s, c.ctm, kPage, scale, kCanvas);
    EXPECT_LT(culled.edges.size(), all.edges.size() / 4) << int(c.cap) << int(c.join);
    const auto full = all.fill(false, kCanvas, true);
    const auto kept = culled.fill(false, kCanvas, true);
    ASSERT_EQ(full.has_value(), kept.has_value());
    if (!full) continue;
    // Same coverage over the canvas, wherever each mask's rectangle lies.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(full->at(x, y), kept->at(x, y)) << x << "," << y;
  }
}

TEST(StrokeCull, DashesFarOffTheCanvasAddNoEdges) {
  // Two million round-joined points a thousand device pixels above the
  // canvas: without the canvas they fill the edge cap.
  std::vector<std::vector<Point>> polylines(1);
  for (int i = 0; i < 2'000'000; ++i) polylines[0].push_back({i * 0.01, 1040 + (i % 2) * 0.01});
  StrokeStyle s = style(2, kRoundCap, kRoundJoin);
  s.dash_array = {0.02, 0.01};
  EXPECT_TRUE(stroke_outline(polylines, s, Matrix::identity(), kPage, 1, kCanvas).edges.empty());
}

TEST(StrokeMask, DegenerateCtmDrawsNothing) {
  EXPECT_FALSE(stroke(line(5, 20, 15, 20), style(2), Matrix{0, 0, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(stroke(line(5, 20, 15, 20), style(2), Matrix{1, 2, 2, 4, 0, 0}).has_value());
}

}  // namespace
}  // namespace quira::raster
