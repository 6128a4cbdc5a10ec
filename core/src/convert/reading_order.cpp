/*
 * Puts positioned fragments into reading order by geometry: columns become blocks, fragments near
 * one baseline become lines, and wide gaps cut a line into cells. Upright text goes through
 * column_blocks and then build_lines block by block, with without_line_numbers as an optional step
 * before; rotated text is turned level first so that the same line builder serves it. Blocks and
 * lines hold plain pointers to the caller's fragments, which must stay in place while these are in
 * use, whereas rotated lines hold copies. y grows upwards, so top down means falling y.
 */
#include "convert/reading_order.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "convert/export_common.h"

namespace quira::docx {

namespace {

using convert::total_compare;

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Rotated fragments within this many degrees share a baseline direction.
constexpr double kAngleTolerance = 1.0;
// A column needs lines of running text: a grid of short cells is a table.
constexpr double kMinColumnLineCharacters = 12;

double right_of(const TextFragment& f) { return f.x + derived_width(f); }

// Fragments that fail this have no usable place: column_blocks sets them apart, and
// without_line_numbers keeps them out of its measurements, where an infinite edge would spoil the
// text's bounds.
bool finite_origin(const TextFragment& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(right_of(f)) && std::isfinite(f.font_size);
}

// Equal heights go left to right. A plain < would break the strict weak ordering std::stable_sort
// needs as soon as a coordinate is NaN.
void sort_top_down(FragmentRefs& refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const TextFragment* a, const TextFragment* b) {
    const int by_y = total_compare(b->y, a->y);
    return (by_y != 0 ? by_y : total_compare(a->x, b->x)) < 0;
  });
}

// Fragments cut into rows top down, each within `tolerance` of the one
// above it: a raised letter that opens a row must not push the lowered one
// of the same line (the E of a TeX logo) into a row of its own.
std::vector<FragmentRefs> cut_rows(FragmentRefs refs, double tolerance) {
  sort_top_down(refs);
  std::vector<FragmentRefs> rows;
  double previous = 0;
  for (const TextFragment* f : refs) {
    // The distance is to the fragment before, not to the row's first, so a row may drift: with a
    // tolerance of 4, heights of 100, 97 and 94 make one row. The negated test also opens a new
    // row when a y is NaN.
    if (rows.empty() || !(std::fabs(f->y - previous) < tolerance)) rows.emplace_back();
    rows.back().push_back(f);
    previous = f->y;
  }
  return rows;
}

// The fragment that carries a row: the most characters, the larger size on a tie.
const TextFragment* main_fragment(const FragmentRefs& row) {
  // The row must not be empty; cut_rows opens a row only to put a fragment in it.
  const TextFragment* best = row.front();
  std::size_t best_count = convert::char_count(best->text);
  for (const TextFragment* f : row) {
    const std::size_t count = convert::char_count(f->text);
    if (count > best_count || (count == best_count && f->font_size > best->font_size)) {
      best = f;
      best_count = count;
    }
  }
  return best;
}

// ---- gutters ----

struct Band {
  double lo = 0, hi = 0;
};
using Bands = std::vector<Band>;

// The stretches of [lo, hi] that no fragment of the row covers.
Bands free_bands(const FragmentRefs& row, double lo, double hi) {
  std::vector<Band> covered;
  covered.reserve(row.size());
  for (const TextFragment* f : row) {
    // A blank fragment may bridge a gutter without being text in it.
    if (!convert::trim_white_space(f->text).empty()) covered.push_back({f->x, std::max(f->x, right_of(*f))});
  }
  std::sort(covered.begin(), covered.end(), [](const Band& a, const Band& b) { return a.lo < b.lo; });
  Bands out;
  double cursor = lo;
  // The cursor keeps the furthest right edge so far, so overlapping fragments count once: on [0,
  // 500], text over 50-200, 150-240 and 300-450 leaves 0-50, 240-300 and 450-500 free. A row of
  // blanks leaves the whole width free.
  for (const Band& c : covered) {
    if (c.lo > cursor) out.push_back({cursor, c.lo});
    cursor = std::max(cursor, c.hi);
  }
  if (cursor < hi) out.push_back({cursor, hi});
  return out;
}

// Walks two lists sorted left to right, each time leaving behind the band that ends first, as
// nothing later in the other list can meet it. 240-300 and 250-320 leave 250-300; an overlap under
// min_width is dropped, so a gutter that narrows from row to row ends at last.
Bands intersect(const Bands& a, const Bands& b, double min_width) {
  Bands out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const double lo = std::max(a[i].lo, b[j].lo), hi = std::min(a[i].hi, b[j].hi);
    if (hi - lo >= min_width) out.push_back({lo, hi});
    if (a[i].hi < b[j].hi)
      ++i;
    else
      ++j;
  }
  return out;
}

// Bands with text on both sides: the page's edges are margins, not gutters.
Bands interior(const Bands& bands, double lo, double hi) {
  Bands out;
  for (const Band& b : bands) {
    // A band that comes within half a point of either edge counts as margin.
    if (b.lo > lo + 0.5 && b.hi < hi - 0.5) out.push_back(b);
  }
  return out;
}

// Rows from first up to but not including end, with the gutters that stay free through them, left
// to right.
struct Region {
  std::size_t first = 0, end = 0;
  Bands gutters;
};

// The longest run of rows from `first` over which some gutter stays free.
std::optional<Region> grow_region(const std::vector<Bands>& free, std::size_t first, double lo, double hi,
                                  double min_width) {
  // Holds the bands free in all rows so far, margins included, because a later row can turn a
  // margin into a gutter: 0-300 met by 100-350 leaves 100-300.
  Bands current = free[first];
  Region best{first, first, {}};
  if (Bands inner = interior(current, lo, hi); !inner.empty()) best = {first, first + 1, inner};
  // best moves on only while an interior gutter is left, so rows scanned after that stay outside
  // the region. The scan limit bounds the work, since column_blocks may start a scan at each row
  // in turn.
  for (std::size_t j = first + 1; j < free.size() && j - first < kMaxRegionScanLines; ++j) {
    Bands next = intersect(current, free[j], min_width);
    if (next.empty()) break;
    current = std::move(next);
    if (Bands inner = interior(current, lo, hi); !inner.empty()) best = {first, j + 1, std::move(inner)};
  }
  // Word gaps can line up by chance over a few rows, so a shorter run does not count as columns.
  if (best.end - best.first < kGutterMinLines) return std::nullopt;
  return best;
}

// Only the fragment's left edge counts, and the border is the middle of the gutter: with one
// gutter at 240-300, x = 100 gives column 0 and x = 300 gives column 1.
std::size_t column_of(const Bands& gutters, double x) {
  std::size_t column = 0;
  while (column < gutters.size() && x > (gutters[column].lo + gutters[column].hi) / 2) ++column;
  return column;
}

// Needs at least one fragment, since the first one seeds the extent. The region and column data
// are left for the caller to set.
TextBlock block_of(FragmentRefs fragments) {
  TextBlock block{std::move(fragments), 0, 0};
  block.left = block.fragments.front()->x;
  block.right = right_of(*block.fragments.front());
  for (const TextFragment* f : block.fragments) {
    block.left = std::min(block.left, f->x);
    block.right = std::max(block.right, right_of(*f));
  }
  return block;
}

// The columns of a region, or none when its pieces are too short to be
// running text (a grid of short cells stays whole for the table search).
std::optional<std::vector<TextBlock>> region_columns(const std::vector<FragmentRefs>& rows,
                                                     const Region& region) {
  std::vector<FragmentRefs> columns(region.gutters.size() + 1);
  std::size_t pieces = 0, characters = 0;
  for (std::size_t r = region.first; r < region.end; ++r) {
    // A piece is what one row has in one column, and the average over the pieces decides: two
    // columns of 45 characters a row pass, while cells of 5 characters fall short of 12 and the
    // region is refused.
    std::vector<std::size_t> row_chars(columns.size(), 0);
    for (const TextFragment* f : rows[r]) {
      const std::size_t c = column_of(region.gutters, f->x);
      columns[c].push_back(f);
      row_chars[c] += convert::char_count(f->text);
    }
    for (std::size_t count : row_chars) {
      if (count == 0) continue;
      ++pieces;
      characters += count;
    }
  }
  if (pieces == 0 || static_cast<double>(characters) < kMinColumnLineCharacters * static_cast<double>(pieces))
    return std::nullopt;
  double gutters = 0;
  for (const Band& b : region.gutters) gutters += b.hi - b.lo;
  std::vector<TextBlock> blocks;
  for (FragmentRefs& column : columns) {
    if (column.empty()) continue;
    blocks.push_back(block_of(std::move(column)));
    // At least 2, as a region has a gutter; column_blocks tells these blocks from full-width
    // stretches by that.
    blocks.back().columns = columns.size();
    blocks.back().gutter = gutters / static_cast<double>(region.gutters.size());
  }
  return blocks;
}

// ---- margin line numbers ----

// The value of a fragment that is a bare number of up to four digits.
std::optional<int> bare_number(const TextFragment& f) {
  const std::string_view text = convert::trim_white_space(f.text);
  // Four digits keep the value at 9999 or less, so the sum below cannot overflow.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A candidate line number with the edge that stacks are found by: in a right-aligned margin 9 and
// 10 share their right edge but not their left.
struct Numbered {
  const TextFragment* fragment;
  int value;
  double right;
};

// Marks the runs of a stack (top down) that count up by one step.
void mark_counting_runs(const std::vector<Numbered>& stack, std::vector<const TextFragment*>& marked) {
  for (std::size_t start = 0; start + 1 < stack.size();) {
    const int step = stack[start + 1].value - stack[start].value;
    std::size_t end = start + 1;
    while (end < stack.size() && step > 0 && stack[end].value - stack[end - 1].value == step) ++end;
    if (step > 0 && end - start >= kMinLineNumbers) {
      for (std::size_t k = start; k < end; ++k) marked.push_back(stack[k].fragment);
    }
    // The last number of a run may open the next: 5, 10, 15, 16, 17 holds 5 to 15 by fives and 15
    // to 17 by ones. When no run was found, start + 1 keeps the loop moving.
    start = std::max(end - 1, start + 1);
  }
}

}  // namespace

// std::remainder folds the angle into -180 to 180, so 359 counts as 1 degree off level. Text
// within 5 degrees of upside down counts as upright too, and so does a NaN angle, which fails both
// comparisons.
bool is_rotated(const TextFragment& fragment) {
  const double angle = std::fabs(std::remainder(fragment.rotation, 360.0));
  return angle >= 5 && std::fabs(angle - 180) >= 5;
}

// The upper of the two middle values for an even count: 8, 10, 12 and 14 give 12. Sizes that are
// not finite are skipped, and 0 is returned when none is left.
double median_size(const FragmentRefs& fragments) {
  std::vector<double> sizes;
  for (const TextFragment* f : fragments) {
    if (std::isfinite(f->font_size)) sizes.push_back(f->font_size);
  }
  if (sizes.empty()) return 0;
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
  return sizes[sizes.size() / 2];
}

// Zero for an empty list, which build_lines turns into its smallest row tolerance of 3 points.
double mean_size(const FragmentRefs& fragments) {
  double sum = 0;
  for (const TextFragment* f : fragments) sum += f->font_size;
  return fragments.empty() ? 0 : sum / static_cast<double>(fragments.size());
}

// A number goes only if it passes three tests: it stands in a stack with a common right edge, the
// whole stack is small or outside the other text, and its neighbours count up by one step down the
// page. The fragments kept stay in their order.
FragmentRefs without_line_numbers(const FragmentRefs& upright) {
  const double size = median_size(upright);
  // With no other text on the page these stay infinite, and the stacks then count as outside the
  // text.
  double text_left = INFINITY, text_right = -INFINITY;
  std::vector<Numbered> numbers;
  for (const TextFragment* f : upright) {
    const std::optional<int> value = finite_origin(*f) ? bare_number(*f) : std::nullopt;
    if (value) {
      numbers.push_back({f, *value, right_of(*f)});
    } else if (finite_origin(*f)) {
      text_left = std::min(text_left, f->x);
      text_right = std::max(text_right, right_of(*f));
    }
  }
  // Stacks: right edges within a point of their neighbour's.
  std::sort(numbers.begin(), numbers.end(),
            [](const Numbered& a, const Numbered& b) { return a.right < b.right; });
  std::vector<const TextFragment*> marked;
  for (std::size_t start = 0; start < numbers.size();) {
    std::size_t end = start + 1;
    while (end < numbers.size() && numbers[end].right - numbers[end - 1].right <= 1) ++end;
    std::vector<Numbered> stack(numbers.begin() + static_cast<std::ptrdiff_t>(start),
                                numbers.begin() + static_cast<std::ptrdiff_t>(end));
    // Small numbers, or numbers beside all the text: never a table's column.
    const bool apart = std::all_of(stack.begin(), stack.end(), [&](const Numbered& n) {
      return n.fragment->font_size < 0.9 * size || n.right < text_left || n.fragment->x > text_right;
    });
    if (apart && stack.size() >= kMinLineNumbers) {
      // Top down, so numbers that grow up the page give a negative step and are not marked.
      std::stable_sort(stack.begin(), stack.end(),
                       [](const Numbered& a, const Numbered& b) { return a.fragment->y > b.fragment->y; });
      mark_counting_runs(stack, marked);
    }
    start = end;
  }
  if (marked.empty()) return upright;
  // Sorted by address just for the binary search below.
  std::sort(marked.begin(), marked.end());
  FragmentRefs out;
  for (const TextFragment* f : upright) {
    if (!std::binary_search(marked.begin(), marked.end(), f)) out.push_back(f);
  }
  return out;
}

// Tries to start a column region at each row. Rows where none starts gather in a stretch, which
// becomes one block when a region or the end of the text follows: a title above two columns gives
// the title, left and right blocks with the regions 0, 1 and 1. Fragments without a finite place
// come last, in a block of their own.
std::vector<TextBlock> column_blocks(const FragmentRefs& upright) {
  FragmentRefs finite, rest;
  for (const TextFragment* f : upright) (finite_origin(*f) ? finite : rest).push_back(f);
  std::vector<TextBlock> blocks;
  if (!finite.empty()) {
    const double size = median_size(finite);
    // At a median size of 10 a row takes in heights less than 4 points from the one before, and a
    // gutter needs 9 points.
    const std::vector<FragmentRefs> rows = cut_rows(finite, std::max(0.4 * size, 3.0));
    const TextBlock whole = block_of(finite);
    // Wider than the widest word space of justified text.
    const double min_gutter = std::max(0.9 * size, 5.0);
    std::vector<Bands> free;
    free.reserve(rows.size());
    for (const FragmentRefs& row : rows) free.push_back(free_bands(row, whole.left, whole.right));
    FragmentRefs stretch;
    std::size_t region_number = 0;
    auto flush_stretch = [&] {
      if (!stretch.empty()) {
        blocks.push_back(block_of(std::move(stretch)));
        blocks.back().region = region_number++;
      }
      // A moved-from vector has unspecified contents, so it is cleared before it is filled again.
      stretch.clear();
    };
    for (std::size_t i = 0; i < rows.size();) {
      std::optional<std::vector<TextBlock>> columns;
      const std::optional<Region> region = grow_region(free, i, whole.left, whole.right, min_gutter);
      if (region) columns = region_columns(rows, *region);
      if (!columns) {
        // Only this one row joins the stretch, as a region may still begin at the next.
        stretch.insert(stretch.end(), rows[i].begin(), rows[i].end());
        ++i;
        continue;
      }
      // Closing the stretch first keeps blocks and region numbers in order down the page.
      flush_stretch();
      for (TextBlock& column : *columns) column.region = region_number;
      ++region_number;
      blocks.insert(blocks.end(), std::make_move_iterator(columns->begin()),
                    std::make_move_iterator(columns->end()));
      i = region->end;
    }
    flush_stretch();
    // A stretch between regions keeps the whole text's frame, so that a
    // centred title is measured against the page's text and not itself.
    for (TextBlock& b : blocks) {
      if (b.columns == 1) b.left = whole.left, b.right = whole.right;
    }
  }
  if (!rest.empty()) {
    const std::size_t region = blocks.empty() ? 0 : blocks.back().region + 1;
    blocks.push_back({rest, 0, 0, region});
  }
  return blocks;
}

// Works in three passes: cut rows by height, join small raised or lowered rows to their line, then
// cut each line into cells. average_size sets only the row tolerance; a line's own height and size
// come from its main fragment.
std::vector<LineInfo> build_lines(const FragmentRefs& fragments, double average_size) {
  std::vector<FragmentRefs> rows = cut_rows(fragments, std::max(0.4 * average_size, 3.0));
  // y and size are the main fragment's; largest tells whether the whole row is small enough to
  // attach to another.
  struct Row {
    FragmentRefs fragments;
    double y = 0, size = 0, largest = 0;
  };
  std::vector<Row> pending;
  for (FragmentRefs& members : rows) {
    const TextFragment* main = main_fragment(members);
    double largest = 0;
    for (const TextFragment* f : members) largest = std::max(largest, f->font_size);
    pending.push_back({std::move(members), main->y, main->font_size, largest});
  }
  // A row of small text within 0.6 of a line's size from its baseline is
  // that line's superscript or subscript (author marks, footnote numbers).
  auto attaches_to = [](const Row& small, const Row& line) {
    // A 7-point mark 4 points above a 10-point line attaches, as 7 <= 8 and 4 <= 6. The negated
    // form also refuses a line whose size is NaN.
    if (!(small.largest <= 0.8 * line.size)) return false;
    return std::all_of(small.fragments.begin(), small.fragments.end(),
                       [&](const TextFragment* f) { return std::fabs(f->y - line.y) <= 0.6 * line.size; });
  };
  std::vector<Row> merged;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    Row& row = pending[k];
    const bool to_previous = !merged.empty() && attaches_to(row, merged.back());
    const bool to_next = k + 1 < pending.size() && attaches_to(row, pending[k + 1]);
    // A small row between two lines goes to the nearer one, and to the upper one on a tie.
    if (to_previous &&
        (!to_next || std::fabs(row.y - merged.back().y) <= std::fabs(row.y - pending[k + 1].y))) {
      merged.back().fragments.insert(merged.back().fragments.end(), row.fragments.begin(),
                                     row.fragments.end());
    } else if (to_next) {
      // The marks join the row still to come, whose y and size stay as they were, so they do not
      // shift its baseline.
      FragmentRefs& next = pending[k + 1].fragments;
      next.insert(next.begin(), row.fragments.begin(), row.fragments.end());
    } else {
      merged.push_back(std::move(row));
    }
  }
  std::vector<LineInfo> lines;
  for (Row& row : merged) {
    // Joined marks were put at the front or back of the line; sorting by x brings them to where
    // they stand.
    std::stable_sort(
        row.fragments.begin(), row.fragments.end(),
        [](const TextFragment* a, const TextFragment* b) { return total_compare(a->x, b->x) < 0; });
    LineInfo line;
    for (const TextFragment* f : row.fragments) {
      const double right = right_of(*f);
      // A gap as wide as the fragment's size, and 6 points at least, opens a new cell: at size 10
      // a gap of 9 continues the cell and one of 10 starts another. Overlaps give a negative gap
      // and continue it.
      if (!line.cells.empty() && std::max(f->font_size, 6.0) > f->x - line.cells.back().right) {
        LineCell& cell = line.cells.back();
        cell.fragments.push_back(f);
        cell.right = std::max(cell.right, right);
      } else {
        line.cells.push_back({{f}, f->x, right});
      }
    }
    line.y = row.y;
    line.size = row.size;
    line.left = line.cells.front().left;
    line.right = line.cells.front().right;
    for (const LineCell& c : line.cells) line.right = std::max(line.right, c.right);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<RotatedLine> rotated_lines(const FragmentRefs& rotated) {
  FragmentRefs by_angle = rotated;
  std::stable_sort(by_angle.begin(), by_angle.end(), [](const TextFragment* a, const TextFragment* b) {
    return total_compare(a->rotation, b->rotation) < 0;
  });
  std::vector<RotatedLine> out;
  for (std::size_t start = 0; start < by_angle.size();) {
    std::size_t end = start + 1;
    while (end < by_angle.size() && by_angle[end]->rotation - by_angle[end - 1]->rotation <= kAngleTolerance)
      ++end;
    // The smallest angle of the group serves for all its members.
    const double angle = by_angle[start]->rotation;
    const double c = std::cos(angle * kRadiansPerDegree), s = std::sin(angle * kRadiansPerDegree);
    // The group seen along its own baseline, where it reads as level text.
    std::vector<TextFragment> local;
    local.reserve(end - start);
    for (std::size_t k = start; k < end; ++k) {
      TextFragment f = *by_angle[k];
      // Turns the page back by the angle: at 90 degrees (100, 200) becomes (200, -100), so a line
      // running up the page has one local y.
      f.x = by_angle[k]->x * c + by_angle[k]->y * s;
      f.y = -by_angle[k]->x * s + by_angle[k]->y * c;
      f.rotation = 0;
      local.push_back(std::move(f));
    }
    // The pointers are taken once local is full, since growing it afterwards could leave them
    // dangling.
    FragmentRefs refs;
    for (const TextFragment& f : local) refs.push_back(&f);
    for (const LineInfo& line : build_lines(refs, mean_size(refs))) {
      RotatedLine r;
      for (const LineCell& cell : line.cells) {
        // Copied because local ends with this pass of the loop.
        for (const TextFragment* f : cell.fragments) r.local.push_back(*f);
      }
      const TextFragment& first = r.local.front();
      // The inverse turn, which takes (200, -100) back to (100, 200) at 90 degrees: x and y are on
      // the page, while the fragments in r.local keep their level coordinates.
      r.x = first.x * c - first.y * s;
      r.y = first.x * s + first.y * c;
      r.angle = angle;
      r.length = line.right - line.left;
      r.size = line.size;
      out.push_back(std::move(r));
    }
    start = end;
  }
  return out;
}

}  // namespace quira::docx
