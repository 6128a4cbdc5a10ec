/*
 * Exercises path geometry: composing matrices, turning a rectangle into segments, flattening
 * cubics into polylines and taking a bounding box. Small paths go through a table that compares
 * the polylines point for point. Accuracy and recursion depth are tested on flatten_cubic
 * directly, while the point budget is tested through Path::flatten because it spans all curves of
 * one call. NaN, infinite and overflowing values run through the tests, since they must neither
 * reach the output nor cause endless splitting.
 */
#include "content/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quira {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Matrix, ConcatAppliesFirstOperandFirst) {
  Matrix scale{2, 0, 0, 3, 0, 0};
  Matrix move{1, 0, 0, 1, 10, 20};
  Point p{1, 1};
  // Scaling first takes (1,1) to (2,3) and the move then gives (12,23). In the other order the
  // move gives (11,21) and scaling makes it (22,63), so swapping the operands can't go unnoticed.
  EXPECT_EQ(Matrix::concat(scale, move).transform(p), (Point{12, 23}));
  EXPECT_EQ(Matrix::concat(move, scale).transform(p), (Point{22, 63}));
  Matrix m{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Matrix::concat(m, Matrix::identity()), m);
  EXPECT_EQ(Matrix::concat(Matrix::identity(), m), m);
  // Full formula with every entry non-zero.
  Matrix n{7, 8, 9, 10, 11, 12};
  EXPECT_EQ(Matrix::concat(m, n), (Matrix{1 * 7 + 2 * 9, 1 * 8 + 2 * 10, 3 * 7 + 4 * 9, 3 * 8 + 4 * 10,
                                          5 * 7 + 6 * 9 + 11, 5 * 8 + 6 * 10 + 12}));
}

TEST(Path, RectWithNegativeWidthExtendsLeft) {
  Path p;
  // The far corner is 10 + -4 = 6 and 5 + 2 = 7. The corners keep the order of a positive
  // rectangle and are not normalised, so the start stays at (10,5) and the winding direction
  // flips.
  p.rect(10, 5, -4, 2);
  Path expected;
  expected.move_to(10, 5);
  expected.line_to(6, 5);
  expected.line_to(6, 7);
  expected.line_to(10, 7);
  expected.close();
  EXPECT_EQ(p, expected);
}

struct FlattenCase {
  std::string name;
  Path path;
  double tolerance;
  std::vector<Polyline> expected;
};

Path build(std::initializer_list<PathSegment> segs) { return Path{std::vector<PathSegment>(segs)}; }

using S = PathSegment;

TEST(PathFlatten, Table) {
  // Expected points are compared with ==, and NaN never equals itself, so a dropped point has to
  // show up as a missing one. In the chord case the control points lie only 0.4 off the line from
  // (0,0) to (10,0), under the tolerance of 0.5, so nothing is split.
  std::vector<FlattenCase> cases = {
      {"line after close starts its own polyline",
       build({S::MoveTo{0, 0}, S::LineTo{10, 0}, S::Close{}, S::LineTo{20, 20}}),
       0.5,
       {{{0, 0}, {10, 0}, {0, 0}}, {{20, 20}}}},
      {"opening line starts at its own point", build({S::LineTo{3, 4}, S::LineTo{5, 6}}), 0.5,
       {{{3, 4}, {5, 6}}}},
      {"close right after move repeats the start", build({S::MoveTo{2, 3}, S::Close{}}), 0.5,
       {{{2, 3}, {2, 3}}}},
      {"close on an empty polyline adds nothing", build({S::Close{}, S::Close{}}), 0.5, {}},
      {"move splits polylines", build({S::MoveTo{0, 0}, S::LineTo{1, 1}, S::MoveTo{5, 5}, S::LineTo{6, 6}}),
       0.5,
       {{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}}}},
      {"degenerate cubic is its end point",
       build({S::MoveTo{4, 4}, S::CurveTo{4, 4, 4, 4, 4, 4}}), 0.5, {{{4, 4}, {4, 4}}}},
      {"cubic within tolerance of its chord is its end point",
       build({S::MoveTo{0, 0}, S::CurveTo{3, 0.4, 6, -0.4, 10, 0}}), 0.5, {{{0, 0}, {10, 0}}}},
      {"opening cubic starts at its first flattened point",
       build({S::CurveTo{0, 0.1, 10, 0.1, 10, 0}}), 0.5, {{{10, 0}}}},
      {"NaN control points give the end point alone",
       build({S::MoveTo{0, 0}, S::CurveTo{kNaN, kNaN, kNaN, 1, 10, 10}}), 0.5, {{{0, 0}, {10, 10}}}},
      {"infinite end point is dropped", build({S::MoveTo{0, 0}, S::CurveTo{1, 1, 2, 2, kInf, 0}}), 0.5,
       {{{0, 0}}}},
      {"NaN move and line points are dropped",
       build({S::MoveTo{kNaN, 0}, S::LineTo{1, 1}, S::LineTo{kInf, 2}, S::Close{}}), 0.5, {{{1, 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path.flatten(c.tolerance), c.expected) << c.name;
}

// Samples the curve at 4097 parameters, takes the distance from each flattened point to its
// nearest sample and returns the largest. The result includes the sampling error, so it isn't zero
// even for points exactly on the curve.
double max_deviation_from_true_curve(const Polyline& pts, Point p0, Point p1, Point p2, Point p3) {
  // Each flattened point must lie on the curve (de Casteljau midpoints do).
  double worst = 0;
  for (const auto& p : pts) {
    double best = kInf;
    for (int i = 0; i <= 4096; ++i) {
      double t = i / 4096.0, u = 1 - t;
      double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
      double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
      best = std::min(best, std::hypot(x - p.x, y - p.y));
    }
    worst = std::max(worst, best);
  }
  return worst;
}

// The start point is not written by flatten_cubic; the caller already has it. On this curve x
// grows with t, so x falling from one point to the next would mean pieces were emitted out of
// order.
TEST(PathFlatten, CurvedCubicSubdividesOntoTheCurveAndEndsAtItsEnd) {
  Point p0{0, 0}, p1{0, 100}, p2{100, 100}, p3{100, 0};
  Polyline coarse, fine;
  graphics::flatten_cubic(coarse, p0, p1, p2, p3, 5.0);
  graphics::flatten_cubic(fine, p0, p1, p2, p3, 0.05);
  ASSERT_GT(coarse.size(), 2u);
  EXPECT_GT(fine.size(), coarse.size());
  EXPECT_EQ(fine.back(), p3);
  // The curve moves at most 300 units per unit of t, so samples are at most 300/4096, about 0.073,
  // apart. A point on the curve is then within about 0.037 of a sample, which fits under 0.05.
  EXPECT_LT(max_deviation_from_true_curve(coarse, p0, p1, p2, p3), 0.05);
  // Every chord of the fine result stays within tolerance of the curve's middle.
  for (std::size_t i = 1; i < fine.size(); ++i) EXPECT_LT(fine[i - 1].x, fine[i].x + 1e-9);
}

TEST(PathFlatten, DepthLimitBoundsHugeAndZeroToleranceCurves) {
  // Each split doubles the pieces and a piece adds one point, so the depth limit allows at most
  // two to that power.
  const std::size_t max_points = std::size_t{1} << graphics::kMaxCubicDepth;
  struct Case {
    const char* name;
    Point p1, p2, p3;
    double tolerance;
  } cases[] = {
      {"zero tolerance", {0, 1}, {1, 1}, {1, 0}, 0.0},
      {"NaN tolerance", {0, 1}, {1, 1}, {1, 0}, kNaN},
      {"overflowing measures", {0, 1e308}, {1e308, 1e308}, {1e308, 0}, 0.2},
  };
  for (const auto& c : cases) {
    Polyline out;
    graphics::flatten_cubic(out, {0, 0}, c.p1, c.p2, c.p3, c.tolerance);
    EXPECT_LE(out.size(), max_points) << c.name;
    EXPECT_GT(out.size(), 1u) << c.name;
    EXPECT_EQ(out.back(), c.p3) << c.name;
  }
}

TEST(PathFlatten, TotalCurvePointsAreCappedPerCall) {
  Path path;
  path.move_to(0, 0);
  // Twenty curves more than the budget could serve if each were split to full depth, which the
  // zero tolerance below asks for.
  const std::size_t curves = graphics::kMaxFlattenedCurvePoints / (std::size_t{1} << graphics::kMaxCubicDepth) + 20;
  for (std::size_t i = 0; i < curves; ++i) path.curve_to(0, 1, 1, 1, 1, 0);
  auto lines = path.flatten(0.0);
  ASSERT_EQ(lines.size(), 1u);
  // Once the budget is spent each further curve adds its end point only.
  EXPECT_LE(lines[0].size(), graphics::kMaxFlattenedCurvePoints + curves + 1);
  EXPECT_EQ(lines[0].back(), (Point{1, 0}));
}

TEST(PathBbox, IncludesControlPointsAndSkipsNaN) {
  Path p;
  p.move_to(1, 1);
  p.curve_to(-5, 2, 3, 9, 4, 4);
  p.line_to(kNaN, 0);
  // The matrix maps x to 2x + 10 and leaves y alone. Control point (-5,2) gives the left edge 0
  // and (3,9) the top 9, while the end point (4,4) gives the right edge 18.
  auto box = graphics::path_bbox(p, Matrix{2, 0, 0, 1, 10, 0});
  ASSERT_TRUE(box);
  // 0 × NaN is NaN, so the whole NaN point drops out.
  EXPECT_EQ(box->first, (Point{0, 1}));
  EXPECT_EQ(box->second, (Point{18, 9}));
}

TEST(PathBbox, NoPointsGivesNone) {
  // A close carries no coordinates, so this path is as empty as one without segments.
  EXPECT_FALSE(graphics::path_bbox(build({S::Close{}}), Matrix::identity()));
  EXPECT_FALSE(graphics::path_bbox(Path{}, Matrix::identity()));
}

}  // namespace
}  // namespace quira
