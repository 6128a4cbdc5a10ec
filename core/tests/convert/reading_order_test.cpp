// Column blocks on fragments made in the test: a gutter counts over five
// lines or more, short cells stay whole for the table search, and a very
// tall region is cut where the scan stops.
#include "convert/reading_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quira::testing {
namespace {

using docx::FragmentRefs;
using docx::TextBlock;
using docx::TextFragment;

TextFragment piece(std::string text, double x, double y) {
  TextFragment f;
  f.text = std::move(text);
  f.x = x;
  f.y = y;
  f.font_size = 10;
  f.glyph_widths = {5.0 * static_cast<double>(f.text.size())};  // 5 points a character
  return f;
}

// `rows` lines 12 apart, each with a piece at x 72 and one at x 320.
std::vector<TextFragment> two_columns(std::size_t rows, const std::string& text) {
  std::vector<TextFragment> out;
  for (std::size_t r = 0; r < rows; ++r) {
    const double y = 30000 - 12.0 * static_cast<double>(r);
    out.push_back(piece(text, 72, y));
    out.push_back(piece(text, 320, y));
  }
  return out;
}

std::vector<TextBlock> blocks_of(const std::vector<TextFragment>& fragments) {
  FragmentRefs refs;
  for (const TextFragment& f : fragments) refs.push_back(&f);
  return docx::column_blocks(refs);
}

TEST(ColumnBlocks, GuttersNeedFiveLinesOfRunningText) {
  const std::string running = "words of running text";  // 21 characters, 105 points
  struct Case {
    std::size_t rows;
    std::string text;
    std::size_t blocks, columns;
  };
  const Case cases[] = {
      {docx::kGutterMinLines - 1, running, 1, 1},
      {docx::kGutterMinLines, running, 2, 2},
      {20, running, 2, 2},
      {20, "12.5", 1, 1},  // a grid of short cells
  };
  for (const Case& c : cases) {
    const std::vector<TextBlock> blocks = blocks_of(two_columns(c.rows, c.text));
    ASSERT_EQ(blocks.size(), c.blocks) << c.rows << " " << c.text;
    EXPECT_EQ(blocks[0].columns, c.columns) << c.rows << " " << c.text;
    if (c.columns == 2) {
      EXPECT_EQ(blocks[0].fragments.size(), c.rows);
      EXPECT_EQ(blocks[0].fragments[0]->x, 72);
      EXPECT_EQ(blocks[1].fragments[0]->x, 320);
      // The gutter runs from the left column's end to the right one's start.
      EXPECT_NEAR(blocks[0].gutter, 320 - (72 + 105), 1e-9);
    }
  }
}

TEST(ColumnBlocks, ATallRegionIsCutWhereTheScanStops) {
  const std::size_t rows = docx::kMaxRegionScanLines + 10;
  const std::vector<TextBlock> blocks = blocks_of(two_columns(rows, "words of running text"));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].fragments.size(), docx::kMaxRegionScanLines);
  EXPECT_EQ(blocks[2].fragments.size(), 10u);
  EXPECT_NE(blocks[0].region, blocks[2].region);
}

}  // namespace
}  // namespace quira::testing
