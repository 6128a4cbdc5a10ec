// Scanline coverage: exact coverage bytes on tiny shapes, fill rules,
// clipping, sub-scanline choice, rows read sparsely or repeated, mask
// intersection, clips narrowed without a mask of their own, the work limits.
#include "render/raster.h"

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "content/path.h"

namespace quira::raster {
namespace {

constexpr ClipRect kWide{-1000, -1000, 1000, 1000};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<Point> rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::optional<Mask> fill(const std::vector<std::vector<Point>>& polys, bool even_odd = false,
                         ClipRect clip = kWide, bool aa = true) {
  EdgeList list;
  for (const auto& p : polys) list.add_polygon(p);
  return list.fill(even_odd, clip, aa);
}

TEST(Coverage, DegenerateInputFillsToNothing) {
  const std::vector<std::vector<Point>> cases[] = {
      {},
      {{{3, 3}}},
      {{{3, 3}, {7, 9}}},                  // two points enclose no area
      {{{1, 4}, {9, 4}, {5, 4}}},          // only horizontal edges
      {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}},  // a single point repeated
  };
  for (const auto& c : cases) EXPECT_FALSE(fill(c).has_value());
}

TEST(Coverage, RectangleWithFractionalSidesHasExactEdgeBytes) {
  auto m = fill({rect(10.25, 2, 20.75, 10)});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x0, 10);
  EXPECT_EQ(m->y0, 2);
  // One column and one row past ceil(max): bytes there are 0.
  EXPECT_EQ(m->w, 12u);
  EXPECT_EQ(m->h, 9u);
  for (int y = 2; y < 10; ++y) {
    EXPECT_EQ(m->at(10, y), 191);
    for (int x = 11; x <= 19; ++x) EXPECT_EQ(m->at(x, y), 255);
    EXPECT_EQ(m->at(20, y), 191);
    EXPECT_EQ(m->at(21, y), 0);
  }
  EXPECT_EQ(m->at(15, 10), 0);
}

TEST(Coverage, HalfPixelSpanGives128) {
  auto m = fill({rect(3.25, 0, 3.75, 8)});
  ASSERT_TRUE(m);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(m->at(3, y), 128);
}

TEST(Coverage, NarrowShapesUseSixteenSubScanlines) {
  // A top edge at y = 0.1: 14 of 16 sample centres lie below it, but all 4
  // of 4 do. 5.9 wide counts as narrow; 6 x 6 does not.
  auto narrow = fill({rect(0, 0.1, 5.9, 10)});
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->at(2, 0), 223);  // 14/16 x 255 + 0.5, truncated
  auto flat = fill({rect(0, 0.1, 20, 5.9)});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->at(2, 0), 223);
  auto wide = fill({rect(0, 0.1, 6, 6.1)});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->at(2, 0), 255);
}

TEST(Coverage, FillRulesOnOverlappingSquares) {
  auto a = rect(0, 0, 10, 10);
  auto b = rect(5, 5, 15, 15);
  auto b_reversed = std::vector<Point>(b.rbegin(), b.rend());
  struct Case {
    std::vector<Point> second;
    bool even_odd;
    int overlap;
  } cases[] = {{b, false, 255}, {b, true, 0}, {b_reversed, false, 0}, {b_reversed, true, 0}};
  for (const auto& c : cases) {
    auto m = fill({a, c.second}, c.even_odd);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at(7, 7), c.overlap) << "even_odd=" << c.even_odd;
    EXPECT_EQ(m->at(2, 2), 255);
    EXPECT_EQ(m->at(12, 12), 255);
  }
}

TEST(Coverage, ClipRectangleCutsOrRejects) {
  EXPECT_FALSE(fill({rect(50, 50, 60, 60)}, false, {0, 0, 40, 40}));
  auto m = fill({rect(-5, -5, 10, 10)}, false, {0, 0, 4, 3});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x0, 0);
  EXPECT_EQ(m->y0, 0);
  EXPECT_EQ(m->w, 4u);
  EXPECT_EQ(m->h, 3u);
  for (auto b : m->bytes) EXPECT_EQ(b, 255);
}

TEST(Coverage, NonFiniteEdgesAreDroppedAndTheRestStillFills) {
  // The two edges touching the NaN point go; the remaining rectangle
  // sides still enclose the right half of the square.
  EdgeList list;
  std::vector<Point> poly = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {kNaN, 5}};
  list.add_polygon(poly);
  EXPECT_EQ(list.edges.size(), 1u);  // only the right side is vertical and finite
  list.add_polygon(std::vector<Point>{{0, 0}, {kInf, 5}, {0, 10}});
  EXPECT_EQ(list.edges.size(), 2u);  // the closing edge (0,10)->(0,0) stays
  EXPECT_EQ(list.min_x, 0);
  EXPECT_EQ(list.max_x, 10);
  auto m = list.fill(false, kWide, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(5, 5), 255);
}

TEST(Coverage, WithoutAntiAliasingTheCentreSampleDecides) {
  auto m = fill({rect(0.5, 0, 2.4, 4)}, false, kWide, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(0, 1), 255);  // covers exactly half
  EXPECT_EQ(m->at(1, 1), 255);
  EXPECT_EQ(m->at(2, 1), 0);  // covers 0.4
  auto thin = fill({rect(0, 0.6, 3, 4)}, false, kWide, false);
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->at(1, 0), 0);  // row centre 0.5 lies above the shape
}

TEST(Coverage, ShapeEndingOnPixelBoundaryLeavesExtraColumnAndRowZero) {
  auto m = fill({rect(2, 3, 5, 7)});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->w, 4u);
  EXPECT_EQ(m->h, 5u);
  EXPECT_EQ(m->at(5, 4), 0);
  EXPECT_EQ(m->at(3, 7), 0);
  EXPECT_EQ(m->at(4, 6), 255);
}

TEST(Coverage, TriangleCoverageMatchesItsArea) {
  // Exact in x, sampled in y: the total stays within a sample row of the area.
  auto m = fill({{{1, 1}, {41, 5}, {9, 33}}});
  ASSERT_TRUE(m);
  double sum = 0;
  for (auto b : m->bytes) sum += b / 255.0;
  const double area = 0.5 * std::fabs((41 - 1) * (33 - 1) - (9 - 1) * (5 - 1));
  EXPECT_NEAR(sum, area, 2.0);
}

// Every field that reading a mask can see: rectangle, bytes and row runs.
void expect_same_mask(const Mask& got, const Mask& want, const std::string& what) {
  ASSERT_EQ(got.x0, want.x0) << what;
  ASSERT_EQ(got.y0, want.y0) << what;
  ASSERT_EQ(got.w, want.w) << what;
  ASSERT_EQ(got.h, want.h) << what;
  for (std::uint32_t r = 0; r < want.h; ++r) {
    EXPECT_EQ(got.row_run(r).begin, want.row_run(r).begin) << what << " row " << r;
    EXPECT_EQ(got.row_run(r).end, want.row_run(r).end) << what << " row " << r;
    for (std::uint32_t c = 0; c < want.w; ++c)
      ASSERT_EQ(got.row(r)[c], want.row(r)[c]) << what << " at " << c << "," << r;
  }
}

TEST(Coverage, SparseRowsReadLikeDenseOnes) {
  // A shape alone in a narrow area reads every column of its rows; beside a
  // far-off dot the area is wide and the same rows are read at their marked
  // columns only. Coverage does not depend on where the area starts.
  const std::vector<std::vector<Point>> shapes[] = {
      {{{0.3, 0.2}, {12.7, 3.1}, {5.5, 13.9}}},                           // slanted edges
      {{{1.5, 0.5}, {13.25, 0.5}, {13.25, 7.75}, {1.5, 7.75}}},           // upright sides
      {rect(0.5, 0.5, 13.5, 13.5), rect(4.25, 4.25, 9.75, 9.75)},         // a hole
      {{{7, 0}, {14, 7}, {7, 14}, {0, 7}}, {{7, 3}, {10, 7}, {7, 11}}},   // diamond in diamond
  };
  for (bool even_odd : {false, true}) {
    for (const auto& shape : shapes) {
      auto alone = fill(shape, even_odd);
      auto polys = shape;
      polys.push_back(rect(900, 40, 901, 41));  // rows the shape never reaches
      auto wide = fill(polys, even_odd);
      ASSERT_TRUE(alone && wide);
      ASSERT_LT(alone->w, 16u);  // too narrow to read sparsely
      for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) EXPECT_EQ(wide->at(x, y), alone->at(x, y)) << x << "," << y;
    }
  }
}

TEST(Coverage, EdgesAboveAndBelowTheClipChangeNothing) {
  // Thousands of slivers beyond the clipped rows, some touching its first
  // and last row exactly, one straddling the top: the rows inside read as
  // the shape and the straddler alone.
  const std::vector<Point> shape = {{2.3, 1.2}, {30.7, 4.1}, {12.5, 18.9}};
  const std::vector<Point> straddler = rect(33, -5, 35, 2.5);
  std::vector<std::vector<Point>> polys = {shape, straddler};
  for (int i = 0; i < 3000; ++i) {
    polys.push_back(rect(i * 0.01, -40 + i * 0.01, i * 0.01 + 5, -2));
    polys.push_back(rect(i * 0.01, 20, i * 0.01 + 5, 60));
  }
  polys.push_back(rect(0, -3, 40, 0));
  polys.push_back(rect(0, 20, 40, 23));
  const ClipRect clip{0, 0, 40, 20};
  const auto alone = fill({shape, straddler}, false, clip);
  const auto crowded = fill(polys, false, clip);
  ASSERT_TRUE(alone && crowded);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(crowded->at(x, y), alone->at(x, y)) << x << "," << y;
}

TEST(Coverage, RepeatedRowsStopWhereAnyEdgeStartsOrEnds) {
  // Rows of an upright rectangle repeat the row above; a neighbour whose
  // edges start, end or slant inside those rows must not change them. Each
  // shape's columns are read as when it is filled alone.
  const auto a = rect(2.25, 1.3, 30.6, 60.7);
  // Neighbours stay at least 6 pixels across, so that alone they are
  // sampled as often as beside the rectangle.
  const std::vector<std::vector<Point>> neighbours[] = {
      {rect(40.5, 20.6, 50.5, 20.9), rect(52, 5, 58, 50)},  // a sliver inside one row
      {rect(40.5, 10.5, 50.5, 45.25)},                        // starts and ends mid-way
      {{{40, 5}, {55, 5}, {48, 50}}},                         // slanted
      {rect(40.5, 0.1, 47.5, 61.9)},                          // longer than the rectangle
  };
  const auto a_alone = fill({a});
  ASSERT_TRUE(a_alone);
  for (bool even_odd : {false, true}) {
    for (const auto& n : neighbours) {
      const auto n_alone = fill(n, even_odd);
      auto polys = n;
      polys.push_back(a);
      const auto both = fill(polys, even_odd);
      ASSERT_TRUE(n_alone && both);
      for (int y = 0; y < 63; ++y)
        for (int x = 0; x < 60; ++x)
          EXPECT_EQ(both->at(x, y), x < 35 ? a_alone->at(x, y) : n_alone->at(x, y)) << x << "," << y;
    }
  }
}

TEST(MaskIntersect, ProductOverTheCommonRectangle) {
  Mask a = Mask::solid(0, 0, 4, 4, 255);
  Mask b = Mask::solid(2, 1, 4, 4, 255);
  Mask c = Mask::intersect(a, b);
  EXPECT_EQ(c.x0, 2);
  EXPECT_EQ(c.y0, 1);
  EXPECT_EQ(c.w, 2u);
  EXPECT_EQ(c.h, 3u);
  EXPECT_EQ(c.at(3, 2), 255);

  Mask h = Mask::intersect(Mask::solid(0, 0, 2, 2, 128), Mask::solid(0, 0, 2, 2, 128));
  EXPECT_EQ(h.at(1, 1), 64);

  Mask none = Mask::intersect(Mask::solid(0, 0, 2, 2, 255), Mask::solid(5, 5, 2, 2, 255));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.x0, 0);
  EXPECT_EQ(none.y0, 0);
  EXPECT_EQ(none.w, 0u);
  EXPECT_EQ(none.h, 0u);
}

TEST(MaskIntersect, HonoursRowRunsOfFilledMasks) {
  // Two triangles: the product must read the real bytes, whatever the runs.
  auto a = fill({{{0, 0}, {20, 0}, {0, 20}}});
  auto b = fill({{{20, 20}, {0, 20}, {20, 0}}});
  ASSERT_TRUE(a && b);
  Mask c = Mask::intersect(*a, *b);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) EXPECT_EQ(c.at(x, y), (a->at(x, y) * b->at(x, y) + 127) / 255) << x << "," << y;
}

// Narrowing a clip by a fill gives Mask::intersect of the clip and the
// fill's own mask, byte for byte and run for run, in place or not.
TEST(ClipNarrowing, EqualsIntersectingWithTheFillsMask) {
  struct Shape {
    const char* name;
    std::vector<std::vector<Point>> polys;
    bool even_odd;
  };
  const Shape shapes[] = {
      {"integer rectangle", {rect(5, 4, 30, 20)}, false},
      {"fractional rectangle", {rect(5.3, 4.6, 29.2, 19.45)}, false},
      {"frame with a hole", {rect(-5, -5, 45, 45), rect(10.4, 12.2, 20.8, 18.6)}, true},
      {"frame wider than the clip", {rect(2.5, -5, 37.5, 45), rect(10.4, 12.2, 20.8, 18.6)}, true},
      {"rectangle covering the clip", {rect(-10, -10, 60, 60)}, false},
      {"turned square", {{{20, 2}, {38, 20}, {20, 38}, {2, 20}}}, false},
      {"overlapping nonzero", {rect(3, 3, 20, 20), rect(10, 10, 30, 30)}, false},
      {"overlapping even-odd", {rect(3, 3, 20, 20), rect(10, 10, 30, 30)}, true},
      {"outside the clip", {rect(100, 100, 120, 120)}, false},
      {"thinner than a sample", {rect(5, 10.05, 30, 10.1)}, false},
  };
  auto triangle = fill({{{0, 0}, {40, 0}, {0, 40}}});
  ASSERT_TRUE(triangle);
  Mask unknown_runs = Mask::solid(0, 0, 40, 40, 200);
  unknown_runs.runs.clear();
  struct Clip {
    const char* name;
    Mask mask;
  };
  const Clip clips[] = {
      {"solid", Mask::solid(0, 0, 40, 40, 255)},
      {"half", Mask::solid(1, 2, 36, 35, 128)},
      {"filled triangle", *triangle},
      {"runs not known", unknown_runs},
      {"empty", Mask{}},
  };
  for (const Clip& clip : clips) {
    for (const Shape& shape : shapes) {
      for (bool aa : {true, false}) {
        const std::string what = std::string(clip.name) + " / " + shape.name + (aa ? "" : " / aliased");
        EdgeList list;
        for (const auto& p : shape.polys) list.add_polygon(p);
        const ClipRect rect_of_clip{clip.mask.x0, clip.mask.y0, clip.mask.x0 + static_cast<int>(clip.mask.w),
                                    clip.mask.y0 + static_cast<int>(clip.mask.h)};
        const auto own = list.fill(shape.even_odd, rect_of_clip, aa);
        const Mask want = Mask::intersect(clip.mask, own ? *own : Mask{});
        expect_same_mask(list.intersect(clip.mask, shape.even_odd, aa), want, what);
        Mask in_place = clip.mask;
        list.intersect_in_place(in_place, shape.even_odd, aa);
        expect_same_mask(in_place, want, what + " / in place");
      }
    }
  }
}

TEST(ClipNarrowing, NestedClipsInPlaceMatchTheProductChain) {
  // The frame-with-hole clips of a contour plot's labels, one after another.
  Mask want = Mask::solid(0, 0, 200, 200, 255);
  Mask got = want;
  for (int i = 0; i < 40; ++i) {
    const double inset = (i / 2) * 3.37;
    const double hx = 20 + (i * 37) % 150 + 0.3, hy = 10 + (i * 53) % 170 + 0.7;
    EdgeList list;
    list.add_polygon(rect(inset - 5, -5, 205 - inset, 205));
    list.add_polygon(rect(hx, hy, hx + 13.2, hy + 7.6));
    const auto own = list.fill(true, {want.x0, want.y0, want.x0 + static_cast<int>(want.w),
                                      want.y0 + static_cast<int>(want.h)}, true);
    want = Mask::intersect(want, own ? *own : Mask{});
    list.intersect_in_place(got, true, true);
    expect_same_mask(got, want, "clip " + std::to_string(i));
  }
}

TEST(EdgeList, AddPathMapsThroughCtmAndPage) {
  Path p;
  p.rect(1, 1, 2, 3);  // page units
  EdgeList list;
  PageMapping mapping{2, 0, 0, 20};          // scale 2, canvas 20 high
  list.add_path(p, Matrix{1, 0, 0, 1, 1, 0}, mapping, 0.1);  // shifted right by 1
  auto m = list.fill(false, {0, 0, 40, 40}, true);
  ASSERT_TRUE(m);
  // Page x 2..4 -> device 4..8; page y 1..4 -> device 20-8=12 .. 20-2=18.
  EXPECT_EQ(m->x0, 4);
  EXPECT_EQ(m->y0, 12);
  EXPECT_EQ(m->at(4, 12), 255);
  EXPECT_EQ(m->at(7, 17), 255);
  EXPECT_EQ(m->at(8, 12), 0);
  EXPECT_EQ(m->at(4, 18), 0);
}

TEST(EdgeList, AddPathClosesOpenSubpaths) {
  Path p;
  p.move_to(0, 0);
  p.line_to(10, 0);
  p.line_to(10, 10);  // no close: the fill closes it back to (0, 0)
  EdgeList list;
  list.add_path(p, Matrix::identity(), PageMapping{1, 0, 0, 0}, 0.2);
  auto m = list.fill(false, kWide, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(8, -2), 255);  // inside the triangle (device y is flipped)
  EXPECT_EQ(m->at(2, -8), 0);
}

TEST(Limits, EdgeListStopsAtItsCap) {
  EdgeList list;
  list.edges.reserve(kMaxEdges);
  std::vector<Point> zigzag;
  zigzag.reserve(1'000'001);
  for (int i = 0; i <= 1'000'000; ++i) zigzag.push_back({i * 0.001, (i % 2) ? 1.0 : 0.0});
  while (!list.full()) list.add_polygon(zigzag);
  EXPECT_EQ(list.edges.size(), kMaxEdges);
  list.add_polygon(rect(0, 0, 5, 5));
  EXPECT_EQ(list.edges.size(), kMaxEdges);
}

TEST(Limits, FillRefusesBeyondTheCrossingBudget) {
  // Edges of 1000 rows each, enough that their samples pass the budget.
  const std::size_t n = kMaxFillCrossings / (1000 * 4) + 1000;
  std::vector<Point> comb;
  comb.reserve(n);
  for (std::size_t i = 0; i < n; ++i) comb.push_back({i * 1e-3, (i % 2) ? 1000.0 : 0.0});
  EdgeList list;
  list.add_polygon(comb);
  EXPECT_FALSE(list.fill(false, {0, 0, 2000, 2000}, true).has_value());
}

// Teeth of a comb, every edge spanning the whole 64 x 48 area, spread over
// 1.6e12 points so that almost all cross off the canvas (what a dashed
// stroke of huge coordinates gives).
EdgeList wide_comb(std::size_t teeth) {
  std::vector<Point> comb;
  comb.reserve(teeth);
  for (std::size_t i = 0; i < teeth; ++i) comb.push_back({(static_cast<double>(i) - teeth / 2.0) * 4e6, (i % 2) ? 48.0 : 0.0});
  EdgeList list;
  list.add_polygon(comb);
  return list;
}

TEST(Limits, FillWorkCountsTheSortOverASmallArea) {
  // 400,000 edges of 49 rows at 4 samples: 78 million crossings, far under
  // the crossing budget, times 19 comparisons each, against 200 million
  // plus 4,096 for each of the 12,288 samples of the area.
  const std::size_t refused = 400'000;
  const double work = refused * 49.0 * 4 * std::bit_width(refused);
  ASSERT_LT(refused * 49.0 * 4, static_cast<double>(kMaxFillCrossings));
  ASSERT_GT(work, static_cast<double>(kFillWorkFree + kFillWorkPerSample * 64 * 48 * 4));
  EXPECT_FALSE(wide_comb(refused).fill(false, {0, 0, 64, 48}, true).has_value());
  // A hundredth of it is drawn, its one tooth on the canvas included.
  EXPECT_TRUE(wide_comb(refused / 100).fill(false, {0, 0, 64, 48}, true).has_value());
}

TEST(Limits, MaskNeverExceedsTheLargestCanvas) {
  EdgeList list;
  list.add_polygon(rect(0, 0, 20000, 20000));
  EXPECT_FALSE(list.fill(false, {0, 0, 20000, 20000}, true).has_value());
  EXPECT_TRUE(list.fill(false, {0, 0, 100, 100}, true).has_value());
}

}  // namespace
}  // namespace quira::raster
