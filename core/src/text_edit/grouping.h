// The editor's whole layout analysis: spans that continue each other on a
// baseline merged into one, spans gathered into lines, and lines into
// paragraph blocks with a leading, by fixed thresholds relative to the font
// size. Text of each direction (quarter_turns) is grouped in the frame
// where it reads upright, and listed after the directions before it;
// blocks are put in reading order, column by column. No font metrics.
// Pure; spans and lines take one sort and one linear pass per direction
// (blocks look back at most 8), the reading order is cubic in the blocks
// of a direction and so bounded by kReadingOrderLimit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "text_edit/text_records.h"

namespace quira::text_edit {

// Gaps between the pieces of a line, in sizes, as pdftotext reads them: a
// gap wider than kWordGap parts two words (a kern or an italic correction
// stays within), unless the line's narrowest gap is wide too (letters set
// one by one, spaced apart): then only gaps wider than kWordGapGrowth times
// that one do, and every gap wider than kSureWordGap does.
inline constexpr double kWordGap = 0.1;
inline constexpr double kWordGapGrowth = 1.3;
inline constexpr double kSureWordGap = 0.4;
// Character spacing wider than this many of the size sets the letters of a
// string a word apart.
inline constexpr double kLetterSpacedGap = 0.15;
// Blocks a line is compared with, newest first, before it starts its own.
inline constexpr std::size_t kBlockLookBack = 8;
// Blocks of one direction put in reading order; more keep the order in
// which they were formed (the ordering is cubic in their count).
inline constexpr std::size_t kReadingOrderLimit = 300;

// Spans sorted top to bottom, then left to right (an exact total order on
// y and x), cut into baselines as lines are; along a baseline, read left
// to right, a span joins the span before it when it has the same font,
// nearly the same size and baseline, and starts within -0.3 to 0.6 of its
// size after it (a space put between as the word gaps above say, the
// baseline taken for the line). The result is sorted
// the same way. Every span's word breaks become spaces first. Renumbered
// from 0 unless the list has fewer than two spans.
std::vector<TextSpan> merge_adjacent_spans(std::vector<TextSpan> spans);

// Spans sorted the same way gather on a baseline while each lies within
// half its size of the one before and of the baseline's first; a
// baseline's spans, visible ones first, then read left to right, and a
// span starting 1.5 of its size (or the last one's, when smaller) or more
// after the last, or differently visible, begins a new line. Lines own their spans.
std::vector<TextLine> group_spans_into_lines(std::vector<TextSpan> spans);

// Lines in the order given; a line joins the newest of the last
// kBlockLookBack blocks whose last line lies 0.4 to 2.2 sizes above it with
// the same font, visibility and nearly the same size and left edge, and
// overlaps it horizontally. The leading is the upper median of the line
// gaps above 0.1, else 1.2 times the first line's size. The blocks come in
// reading order: a block reads before another above it in a shared
// stretch of width, or wholly left of it in a column that reaches its
// height, unless a block between their heights ends that column (spanning
// both, or a heading with nothing beside it) or the block is such a
// heading itself, below the other.
std::vector<TextBlock> group_lines_into_blocks(std::vector<TextLine> lines);

// The lines of the spans as one reads them: the paragraphs of
// group_lines_into_blocks in its order, each paragraph's lines top to
// bottom; line_index counts from 0 in that order.
std::vector<TextLine> lines_in_reading_order(std::vector<TextSpan> spans);

// A block's lines as one reads them, joined by line feeds, except that a
// line ending in a hyphen after a letter runs on into the next line of the
// block without the hyphen (a word broken at the line's end).
std::string reading_text(const TextBlock& block);

}  // namespace quira::text_edit
