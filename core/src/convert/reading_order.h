// The reading order of a page's text for the layout-keeping exports: upright
// text split into column blocks at vertical gutters and read column by
// column, the lines of a block with their superscripts and subscripts, and
// rotated text (a diagonal watermark) gathered into lines along its own
// baseline. What the lines become (paragraphs, tables, boxes) is the
// exports' own business.
#pragma once

#include <cstddef>
#include <vector>

#include "convert/positioned_text.h"

namespace quira::docx {

using FragmentRefs = std::vector<const TextFragment*>;

// A band free of text is a gutter only over this many lines in a row.
inline constexpr std::size_t kGutterMinLines = 5;
// Lines one attempt to grow a column region looks at; bounds the scan of a
// page made of very many short lines.
inline constexpr std::size_t kMaxRegionScanLines = 2000;
// Numbers in a stack it takes to be line numbering and not a stray figure.
inline constexpr std::size_t kMinLineNumbers = 4;

struct LineCell {
  FragmentRefs fragments;  // left to right
  double left = 0;
  double right = 0;
};

struct LineInfo {
  std::vector<LineCell> cells;
  double y = 0;     // baseline of the line's main text
  double size = 0;  // font size of the line's main text
  double left = 0;
  double right = 0;
};

// Text of one column (or of a stretch that runs across the page), with the
// horizontal frame its alignment and indents are measured from.
struct TextBlock {
  FragmentRefs fragments;
  double left = 0;
  double right = 0;
  // The stretch or column region the block belongs to, numbered down the
  // page; a region's blocks share its column count and gutter width.
  std::size_t region = 0;
  std::size_t columns = 1;
  double gutter = 0;
};

struct RotatedLine {
  // Copies in the baseline's own frame: x along the baseline, y across it.
  std::vector<TextFragment> local;
  double x = 0, y = 0;  // user-space origin of the line's first fragment
  double angle = 0;     // degrees, counter-clockwise
  double length = 0;    // extent along the baseline
  double size = 0;
};

// A baseline 5 degrees or more off the horizontal (either way up).
bool is_rotated(const TextFragment& fragment);
double median_size(const FragmentRefs& fragments);
double mean_size(const FragmentRefs& fragments);

// The text without its margin line numbers: stacks of bare numbers, right
// edges aligned, counting up by one step down the page, set small or
// outside the text. Left in, they would make a narrow column read first.
FragmentRefs without_line_numbers(const FragmentRefs& upright);
// Column blocks in reading order: stretches across the page, and between
// them the columns of each region left to right.
std::vector<TextBlock> column_blocks(const FragmentRefs& upright);
// Lines top down; a small fragment just above or below a line's baseline
// joins that line.
std::vector<LineInfo> build_lines(const FragmentRefs& fragments, double average_size);
std::vector<RotatedLine> rotated_lines(const FragmentRefs& rotated);

}  // namespace quira::docx
