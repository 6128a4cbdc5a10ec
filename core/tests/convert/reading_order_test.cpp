// Column blocks on fragments made in the test: a gutter counts over five
// lines or more, short cells stay whole for the table search, and a very
// tall region is cut where the scan stops; margin line numbers are no
// column.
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

// Two columns of 20 lines with numbers every fifth line: small ones in the
// left margin and in the gutter, right-aligned, are line numbering and go;
// a stack too short, one that does not count up, or full-size numbers
// among the text (a table's first column) stay.
TEST(ColumnBlocks, MarginLineNumbersLeaveTheTextAndNothingElse) {
  struct Case {
    const char* name;
    double x;  // right edge of the numbers
    double size;
    int first, step;
    std::size_t count;
    bool removed;
  };
  const Case cases[] = {
      {"left margin", 60, 5, 5, 5, 4, true},
      {"gutter", 300, 5, 105, 5, 4, true},
      {"counting by one", 60, 5, 1, 1, 6, true},
      {"too few", 60, 5, 5, 5, docx::kMinLineNumbers - 1, false},
      {"not counting up", 60, 5, 20, -5, 4, false},
      {"full size among the text", 200, 10, 1, 1, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<TextFragment> page = two_columns(20, "words of running text");
    for (std::size_t k = 0; k < c.count; ++k) {
      const std::string digits = std::to_string(c.first + c.step * static_cast<int>(k));
      TextFragment n = piece(digits, 0, 30000 - 12.0 * static_cast<double>(5 * k) - 0.3);
      n.font_size = c.size;
      n.glyph_widths = {0.5 * c.size * static_cast<double>(digits.size())};
      n.x = c.x - n.glyph_widths[0];
      page.push_back(n);
    }
    FragmentRefs refs;
    for (const TextFragment& f : page) refs.push_back(&f);
    const FragmentRefs kept = docx::without_line_numbers(refs);
    EXPECT_EQ(kept.size(), refs.size() - (c.removed ? c.count : 0)) << c.name;
    if (c.removed) {
      // Without them the page is two columns again, read left first.
      const std::vector<TextBlock> blocks = docx::column_blocks(kept);
      ASSERT_EQ(blocks.size(), 2u) << c.name;
      EXPECT_EQ(blocks[0].left, 72) << c.name;
      EXPECT_EQ(blocks[0].fragments.size(), 20u) << c.name;
    }
  }
}

}  // namespace
}  // namespace quira::testing
