// Table-cell detection: ruling lines drawn by our writer, the clustering of
// their positions, and the cells of the ruled and the text-based paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "convert/export_fixtures.h"
#include "convert/table_cells.h"
#include "pdf/error.h"

namespace quira::testing {
namespace {

using docx::TextFragment;
using xlsx::Cell;
using xlsx::XlsxExportOptions;

TextFragment frag(std::string text, double x, double y, double size = 10, double width = -1) {
  TextFragment f;
  f.text = std::move(text);
  f.font_name = "Arial";
  f.x = x;
  f.y = y;
  f.font_size = size;
  f.glyph_widths = {width < 0 ? 0.5 * size * static_cast<double>(f.text.size()) : width};
  return f;
}

std::optional<xlsx::RulingGrid> grid_of(const std::string& content) {
  TestDoc t;
  t.add_page(content);
  return xlsx::detect_ruling_grid(t.doc, 0);
}

std::vector<Cell> cells(std::vector<TextFragment> fragments, const std::optional<xlsx::RulingGrid>& grid = {},
                        bool detect = true) {
  XlsxExportOptions options;
  options.detect_tables = detect;
  return xlsx::page_cells_with_grid(grid, std::move(fragments), options);
}

TEST(RulingGrid, NeedsThreeRulesEachWay) {
  const auto grid = grid_of(ruled_table({100, 200, 300}, {500, 520, 540}));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->col_lines, (std::vector<double>{100, 200, 300}));
  EXPECT_EQ(grid->row_lines, (std::vector<double>{500, 520, 540}));
  EXPECT_FALSE(grid_of(ruled_table({100, 200, 300}, {500, 540})));
}

TEST(RulingGrid, SegmentTestsWeightsAndThinRectangles) {
  // A 0.5 pt high filled bar is one rule of weight 400 (its two long sides).
  const auto bar = grid_of("100 600 200 0.5 re f " + ruled_table({100, 200, 300}, {500, 520, 540}));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->row_lines.size(), 4u);
  EXPECT_NEAR(bar->row_lines.back(), 600.25, 1e-9);
  // A short tick (under a quarter of the longest vertical) is dropped; a
  // 1.5 pt slant still counts as vertical, 1.6 pt does not.
  const auto tick = grid_of(ruled_table({100, 200, 300}, {500, 520, 540}) +
                            "150 500 m 150 505.5 l S 250 500 m 251.5 540 l S 280 500 m 281.6 540 l S");
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->col_lines, (std::vector<double>{100, 200, 250.75, 300}));
  // A short horizontal (under 40 % of the longest) is dropped.
  const auto short_rule = grid_of(ruled_table({100, 200, 300}, {500, 520, 540}) + "100 560 m 179 560 l S");
  ASSERT_TRUE(short_rule);
  EXPECT_EQ(short_rule->row_lines.size(), 3u);
  EXPECT_FALSE(grid_of("BT /F1 10 Tf (no rules) Tj ET"));
}

TEST(RulingGrid, SegmentCountIsBounded) {
  std::string content;
  for (std::size_t i = 0; i <= xlsx::kMaxRulingSegmentsPerPage; ++i) content += "0 0 m 0 10 l\n";
  TestDoc t;
  t.add_page(content + "S");
  try {
    xlsx::detect_ruling_grid(t.doc, 0);
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Page 1 has more than 100000 ruling lines");
  }
}

TEST(ClusterWeighted, NeighboursWithinTwoAndAHalfJoin) {
  const auto joined = xlsx::cluster_weighted({{10, 1}, {12.5, 2}, {-0.0, 1}, {0.0, 1}});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].weight, 2);
  EXPECT_TRUE(std::signbit(joined[0].position) || joined[0].position == 0);
  EXPECT_EQ(joined[1].position, 11.25);
  EXPECT_EQ(joined[1].weight, 3);
  EXPECT_EQ(xlsx::cluster_weighted({{10, 1}, {12.6, 1}}).size(), 2u);
  EXPECT_TRUE(xlsx::cluster_weighted({}).empty());
}

TEST(GridCells, RowsRenumberedTextJoinedBlankCellsKeepNumbers) {
  const xlsx::RulingGrid grid{{100, 200, 300}, {500, 520, 540}};
  // Above the table, two lines in one cell, two touching pieces, a blank cell.
  const auto out = cells({frag("Title", 110, 600), frag("two", 110, 530), frag("words", 110, 523),
                          frag("touch", 210, 530, 10, 20), frag("ing", 230, 530), frag("   ", 110, 505),
                          frag("last", 210, 505)},
                         grid);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].text, "Title");
  EXPECT_EQ(out[0].row, 0u);
  EXPECT_EQ(out[1].text, "two words");
  EXPECT_EQ(out[1].row, 1u);
  EXPECT_EQ(out[2].text, "touching");
  EXPECT_EQ(out[2].col, 1u);
  EXPECT_EQ(out[3].text, "last");
  EXPECT_EQ(out[3].row, 2u);  // the blank cell's row is still counted
  EXPECT_TRUE(cells({}, grid).empty());
  const auto top = cells({frag("first", 110, 530)}, grid);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].row, 0u);
}

TEST(TextCells, PiecesOfALineJoinByTheirGap) {
  // Gaps of 0.1, 0.3 and 0.6 of the size after a 20-wide piece.
  const auto tight = cells({frag("12", 100, 500, 10, 20), frag("34", 121, 500, 10, 20)});
  ASSERT_EQ(tight.size(), 1u);
  EXPECT_EQ(tight[0].text, "1234");
  const auto spaced = cells({frag("12", 100, 500, 10, 20), frag("34", 123, 500, 10, 20)});
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].text, "12 34");
  const auto apart = cells({frag("12", 100, 500, 10, 20), frag("34", 126, 500, 10, 20)});
  EXPECT_EQ(apart.size(), 2u);
}

// Pieces of one cut line are read left to right whatever order their
// baselines give them, and a jump back over other text is no continuation.
TEST(TextCells, ColumnsWithBaselinesAPointApartStayApart) {
  struct Case {
    std::vector<TextFragment> fragments;
    std::vector<std::string> texts;  // the cells, left to right
  };
  const Case cases[] = {
      {{frag("the system", 72, 700), frag("Keywords", 320, 701)}, {"the system", "Keywords"}},
      {{frag("Keywords", 320, 700.5), frag("the system", 72, 700)}, {"the system", "Keywords"}},
      // Touching pieces join although the later one is listed first and higher.
      {{frag("34", 120, 500.5, 10, 20), frag("12", 100, 500, 10, 20)}, {"1234"}},
      // The second piece starts 8 points (0.8 of the size) back inside the first.
      {{frag("overlaid", 100, 500, 10, 40), frag("text", 132, 500, 10, 20)}, {"overlaid", "text"}},
  };
  for (const Case& c : cases) {
    std::vector<Cell> got = cells(c.fragments);
    std::sort(got.begin(), got.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
    std::vector<std::string> texts;
    for (const Cell& cell : got) texts.push_back(cell.text);
    EXPECT_EQ(texts, c.texts) << c.texts.front();
  }
}

TEST(TextCells, WrappedLinesStackOnceAndSpansCount) {
  const auto out = cells({frag("first", 100, 500), frag("second", 100, 490), frag("third", 100, 478)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "first\nsecond");
  EXPECT_EQ(out[1].text, "third");

  // A wide heading spans the columns it passes by more than the tolerance.
  const auto spans = cells({frag("Heading across", 100, 600, 10, 120), frag("a", 100, 580), frag("b", 150, 580),
                            frag("c", 200, 580)});
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].text, "Heading across");
  EXPECT_EQ(spans[0].col_span, 3u);
  EXPECT_EQ(spans[0].row_span, 1u);
}

TEST(TextCells, AFragmentMidwayBetweenColumnsGoesLeft) {
  // Columns at 94 (85, 90, 95, 100, 100) and 106: the second 100 is 6 from each.
  std::vector<TextFragment> fragments;
  double y = 700;
  for (double x : {85.0, 90.0, 95.0, 100.0, 100.0, 106.0}) fragments.push_back(frag("v", x, y -= 20));
  const auto out = cells(std::move(fragments));
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[3].col, 0u);
  EXPECT_EQ(out[4].col, 0u);
  EXPECT_EQ(out[5].col, 1u);
}

TEST(TextCells, WithoutTableDetectionOneCellPerLine) {
  const auto out = cells({frag("b1", 100, 480), frag("a1", 100, 500), frag("a2", 300, 500), frag("c1", 100, 460)},
                         std::nullopt, false);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "a1 a2");
  EXPECT_EQ(out[1].row, 1u);
  EXPECT_EQ(out[2].row, 2u);
  EXPECT_EQ(out[2].col, 0u);
}

TEST(TextCells, NanPositionsNeitherHangNorCrash) {
  const double nan = std::nan("");
  const auto out = cells({frag("a", nan, 500), frag("b", 100, nan), frag("c", 100, 500), frag("d", nan, nan)});
  std::string all;
  for (const Cell& c : out) all += c.text;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, "abcd");
}

}  // namespace
}  // namespace quira::testing
