/*
 * Turns a page's positioned text into spreadsheet cells by one of three routes. When tables are
 * wanted and the page draws a ruling grid, fragments are sorted into the bands between its lines.
 * Without a grid, pieces are merged along and then down the page and matched to rows and columns
 * inferred from their own positions, with spans. When tables are not wanted, each line becomes one
 * cell of a single column. The grid comes from drawn paths, whose near-straight segments are
 * clustered into lines and filtered by total length.
 */
#include "convert/table_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "convert/export_common.h"
#include "pdf/error.h"

namespace quira::xlsx {

namespace {

using convert::total_compare;
using docx::TextFragment;

// Wide enough to unite the two long edges of a thin filled rectangle, which would otherwise count
// as two rules.
constexpr double kClusterGap = 2.5;

// The extent along the line. merge_line adds the width of a gap it fills with a space to
// glyph_widths, so this sum still covers the gap.
double plain_width(const TextFragment& f) {
  double sum = 0;
  for (double w : f.glyph_widths) sum += w;
  return sum;
}

double right_end(const TextFragment& f) { return f.x + plain_width(f); }

// NaN loses to the bound, as a floor should.
double at_least(double value, double floor) { return value >= floor ? value : floor; }

// The compared y values are swapped to put the highest text first; the stable sort keeps fragments
// at the same place in their incoming order.
void sort_top_down(std::vector<TextFragment>& fragments) {
  convert::stable_sort_by(fragments, [](const TextFragment& a, const TextFragment& b) {
    const int by_y = total_compare(b.y, a.y);
    return by_y != 0 ? by_y : total_compare(a.x, b.x);
  });
}

// A vertical rule's position is its x, a horizontal one's its y; the weight is the segment's
// length.
struct RuleLists {
  std::vector<WeightedPosition> vertical, horizontal;
};

// Accepts a segment that strays at most 1.5 across and runs at least 5 along: (100, 50) to (101,
// 300) is a vertical rule at 100.5 with weight 250. Slanted and short segments return before the
// limit is checked and do not count towards it.
void add_segment(RuleLists& rules, Point p1, Point p2, std::size_t page_index) {
  const double dx = std::fabs(p2.x - p1.x), dy = std::fabs(p2.y - p1.y);
  if (dx <= 1.5 && dy >= 5.0) {
    rules.vertical.push_back({(p1.x + p2.x) / 2, dy});
  } else if (dy <= 1.5 && dx >= 5.0) {
    rules.horizontal.push_back({(p1.y + p2.y) / 2, dx});
  } else {
    return;
  }
  // The limit covers both directions together. The throw leaves detect_ruling_grid too, since its
  // catch surrounds only the fetching of the commands.
  if (rules.vertical.size() + rules.horizontal.size() > kMaxRulingSegmentsPerPage)
    throw PdfError::other(
        fmt::format("Page {} has more than {} ruling lines", page_index + 1, kMaxRulingSegmentsPerPage));
}

// Curves are flattened first and the points transformed afterwards, so the length limits in
// add_segment apply to the rule as the matrix places it.
void add_path(RuleLists& rules, const Path& path, const Matrix& m, std::size_t page_index) {
  for (const Polyline& line : path.flatten(1.0)) {
    for (std::size_t i = 1; i < line.size(); ++i)
      add_segment(rules, m.transform(line[i - 1]), m.transform(line[i]), page_index);
  }
}

// Keeps the clusters that reach the given share of the heaviest one. With weights 400, 390 and 80
// and a share of 0.25 the bar is 100 and the last is dropped. The result stays in ascending order,
// which the binary searches in grid_fragments_to_cells depend on.
std::vector<double> strong_positions(std::vector<WeightedPosition> candidates, double share) {
  const std::vector<WeightedPosition> clusters = cluster_weighted(std::move(candidates));
  double largest = 0.0;
  for (const auto& c : clusters) {
    if (c.weight > largest) largest = c.weight;
  }
  std::vector<double> kept;
  for (const auto& c : clusters) {
    if (c.weight >= share * largest) kept.push_back(c.position);
  }
  return kept;
}

// ---- the ruled grid ----

std::vector<Cell> grid_fragments_to_cells(const RulingGrid& grid, std::vector<TextFragment> fragments) {
  // The ordered key makes the cells come out row by row, each row left to right.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<TextFragment>> by_key;
  for (TextFragment& f : fragments) {
    // A fragment is placed by its approximate middle, a little above the baseline, so text that
    // slightly overruns a rule still lands in the band holding most of it.
    const double cx = f.x + plain_width(f) / 2, cy = f.y + 0.35 * f.font_size;
    const auto& rows = grid.row_lines;
    const auto& cols = grid.col_lines;
    // The row key is the number of lines above the point, since y grows upwards while rows count
    // down: with lines at 100, 200 and 300, a cy of 250 gives 1 and 150 gives 2. The column key
    // counts the lines to the left. Text outside the grid gets key 0 or the line count and is
    // kept.
    const auto above = static_cast<std::size_t>(rows.end() - std::upper_bound(rows.begin(), rows.end(), cy));
    const auto left = static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), cx) - cols.begin());
    by_key[{above, left}].push_back(std::move(f));
  }
  // Renumbers the bands that hold fragments without holes: grid rows 1, 3 and 4 become 0, 1 and 2.
  // This happens before blank cells are skipped, so a band holding only white space still takes up
  // a number.
  std::map<std::size_t, std::size_t> row_numbers, col_numbers;
  for (const auto& [key, list] : by_key) {
    row_numbers.emplace(key.first, 0);
    col_numbers.emplace(key.second, 0);
  }
  std::size_t next = 0;
  for (auto& [grid_row, number] : row_numbers) number = next++;
  next = 0;
  for (auto& [grid_col, number] : col_numbers) number = next++;

  std::vector<Cell> cells;
  for (auto& [key, list] : by_key) {
    sort_top_down(list);
    std::string text;
    double largest = 0.0;
    bool bold = false, italic = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const TextFragment& f = list[i];
      if (i > 0) {
        const TextFragment& prev = list[i - 1];
        // The floor keeps a zero or tiny font size from turning each small offset into a space.
        const double s = at_least(prev.font_size, 1.0);
        // At size 10, a baseline shift above 6 or a gap above 3.3 separates two words; smaller
        // ones are taken as pieces of the same word.
        const bool apart = std::fabs(f.y - prev.y) > 0.6 * s || f.x - right_end(prev) > 0.33 * s;
        if (apart && (text.empty() || text.back() != ' ')) text += ' ';
      }
      text += f.text;
      if (f.font_size > largest) largest = f.font_size;
      bold = bold || f.bold;
      italic = italic || f.italic;
    }
    const std::string_view trimmed = convert::trim_white_space(text);
    if (trimmed.empty()) continue;
    Cell cell;
    cell.text = std::string(trimmed);
    // Font name and colour come from the topmost, leftmost fragment, while the size is the largest
    // found and a single bold or italic fragment marks the whole cell.
    cell.font_name = list.front().font_name;
    cell.row = row_numbers[key.first];
    cell.col = col_numbers[key.second];
    cell.font_size = largest;
    cell.bold = bold;
    cell.italic = italic;
    cell.color = list.front().color;
    cells.push_back(std::move(cell));
  }
  return cells;
}

// ---- text-based rows and columns ----

void absorb(TextFragment& piece, const TextFragment& next, const std::string& joiner) {
  // Appends text and widths only; position, font and style stay those of `piece`.
  piece.text += joiner;
  piece.text += next.text;
  piece.glyph_widths.insert(piece.glyph_widths.end(), next.glyph_widths.begin(), next.glyph_widths.end());
}

// The pieces of one cut line, left to right: two columns whose baselines
// differ by a point share a cut line in any order, and glued back to front
// they would read as one word.
void merge_line(std::vector<TextFragment>& line, std::vector<TextFragment>& out) {
  convert::stable_sort_by(
      line, [](const TextFragment& a, const TextFragment& b) { return total_compare(a.x, b.x); });
  TextFragment piece = std::move(line.front());
  for (std::size_t i = 1; i < line.size(); ++i) {
    TextFragment& f = line[i];
    const double gap = f.x - right_end(piece);
    // At size 10, a gap of 1 glues the pieces together, a gap of 2 adds a space, and a gap of 5
    // starts a new piece, a likely column break.
    const double s = piece.font_size;
    // A backwards jump is an overlap of other text, not a continuation.
    if (gap >= 0.5 * s || gap < -0.5 * s) {
      out.push_back(std::move(piece));
      piece = std::move(f);
      continue;
    }
    if (gap > 0.15 * s) {
      piece.text += ' ';
      // The space is given the real gap as its width, so right_end(piece) reaches the start of the
      // next fragment before that one is absorbed.
      piece.glyph_widths.push_back(gap);
    }
    absorb(piece, f, "");
  }
  out.push_back(std::move(piece));
}

std::vector<TextFragment> merge_adjacent_fragments(std::vector<TextFragment> fragments, double y_tolerance) {
  sort_top_down(fragments);
  std::vector<TextFragment> out;
  std::vector<TextFragment> line;
  for (std::size_t i = 0; i < fragments.size();) {
    // Each line is measured from its topmost fragment, so it cannot drift: with a tolerance of 3,
    // y of 100 and 98 share a line and 96 starts another. The first fragment is taken
    // unconditionally, so the loop advances even when y is NaN and no comparison holds.
    const double line_y = fragments[i].y;
    line.clear();
    line.push_back(std::move(fragments[i++]));
    while (i < fragments.size() && std::fabs(fragments[i].y - line_y) < y_tolerance)
      line.push_back(std::move(fragments[i++]));
    merge_line(line, out);
  }
  return out;
}

std::vector<Cell> lines_to_single_column_cells(std::vector<TextFragment> fragments, double y_tolerance) {
  sort_top_down(fragments);
  std::vector<Cell> cells;
  double row_y = std::numeric_limits<double>::max();
  std::size_t row = 0;
  for (TextFragment& f : fragments) {
    // Pieces that merge_line kept apart at wide gaps are joined again here with a space. The
    // negated test also lets a NaN distance join the current cell instead of opening a row.
    if (!cells.empty() && !(std::fabs(f.y - row_y) >= y_tolerance)) {
      cells.back().text += ' ';
      cells.back().text += f.text;
      continue;
    }
    if (!cells.empty()) ++row;
    Cell cell;
    cell.text = std::move(f.text);
    cell.font_name = std::move(f.font_name);
    cell.font_size = f.font_size;
    cell.bold = f.bold;
    cell.italic = f.italic;
    cell.color = f.color;
    cell.row = row;
    cells.push_back(std::move(cell));
    // Set only when a cell is opened, so later pieces are compared with the row's first y.
    row_y = f.y;
  }
  return cells;
}

std::vector<TextFragment> merge_multiline_fragments(std::vector<TextFragment> fragments, double x_tolerance) {
  // Also guards the access to fragments[0] below.
  if (fragments.size() < 2) return fragments;
  // Ordering by x first, then downwards, makes the lines of a left-aligned cell neighbours, so
  // comparing each fragment with the current piece is enough.
  convert::stable_sort_by(fragments, [](const TextFragment& a, const TextFragment& b) {
    const int by_x = total_compare(a.x, b.x);
    return by_x != 0 ? by_x : total_compare(b.y, a.y);
  });
  std::vector<TextFragment> out;
  TextFragment piece = std::move(fragments[0]);
  for (std::size_t i = 1; i < fragments.size(); ++i) {
    TextFragment& f = fragments[i];
    const double drop = piece.y - f.y;
    // At size 10, a fragment 11 below with nearly the same x joins as a second line; one 12 below
    // stays separate. A drop of 0 is the same baseline and is not a further line.
    if (std::fabs(f.x - piece.x) < x_tolerance && drop > 0 && drop < 1.2 * piece.font_size) {
      absorb(piece, f, "\n");
      if (f.font_size > piece.font_size) piece.font_size = f.font_size;
    } else {
      out.push_back(std::move(piece));
      piece = std::move(f);
    }
  }
  out.push_back(std::move(piece));
  return out;
}

// Sorted positions with the NaNs (which match nothing) set apart, so that
// lookups are binary searches over the finite middle.
struct SortedPositions {
  std::vector<double> values;  // in the total order, ascending or descending
  std::size_t lo = 0, hi = 0;  // the non-NaN range
};

// The total order puts NaNs at the ends, so trimming both ends finds the range. They stay in
// `values`, and indexes into it still count them; lo equals hi when there is no number at all.
SortedPositions with_nan_bounds(std::vector<double> values) {
  SortedPositions s;
  s.values = std::move(values);
  s.lo = 0;
  s.hi = s.values.size();
  while (s.lo < s.hi && std::isnan(s.values[s.lo])) ++s.lo;
  while (s.hi > s.lo && std::isnan(s.values[s.hi - 1])) --s.hi;
  return s;
}

// The first y seen stands for its row, not an average: with a tolerance of 3, y of 100 is
// recorded, 98.5 is covered by it, and 96 is recorded as a new row.
SortedPositions row_positions(const std::vector<TextFragment>& fragments, double tolerance) {
  std::multiset<double> finite;
  std::vector<double> recorded;
  for (const TextFragment& f : fragments) {
    const double y = f.y;
    if (!std::isnan(y)) {
      // The lowest recorded y above y - tolerance is the only one to test: if it is too far up, so
      // are the rest.
      const auto near = finite.upper_bound(y - tolerance);
      if (near != finite.end() && std::fabs(*near - y) < tolerance) continue;
      finite.insert(y);
    }
    recorded.push_back(y);
  }
  // Descending order makes the index of a position its row number from the top.
  convert::stable_sort_by(recorded, [](double a, double b) { return total_compare(b, a); });
  return with_nan_bounds(std::move(recorded));
}

// Columns are runs of x whose neighbours lie within the tolerance, each placed at its mean: 50, 52
// and 120 with a tolerance of 5 give 51 and 120.
SortedPositions column_positions(const std::vector<TextFragment>& fragments, double tolerance) {
  std::vector<double> xs;
  xs.reserve(fragments.size());
  for (const TextFragment& f : fragments) xs.push_back(f.x);
  convert::stable_sort_by(xs, [](double a, double b) { return total_compare(a, b); });
  std::vector<double> means;
  std::size_t start = 0;
  // The extra turn at i == size closes the last run.
  for (std::size_t i = 1; i <= xs.size(); ++i) {
    if (i < xs.size() && !(xs[i] - xs[i - 1] > tolerance)) continue;
    double sum = 0;
    for (std::size_t k = start; k < i; ++k) sum += xs[k];
    means.push_back(sum / static_cast<double>(i - start));
    start = i;
  }
  return with_nan_bounds(std::move(means));
}

// The first row position (descending) within the tolerance of y; 0 if none.
std::size_t row_of(const SortedPositions& rows, double y, double tolerance) {
  const auto begin = rows.values.begin() + static_cast<std::ptrdiff_t>(rows.lo);
  const auto end = rows.values.begin() + static_cast<std::ptrdiff_t>(rows.hi);
  // Skips rows too far above y; the first one left is the highest that can match. For rows 700 and
  // 680, y 681 and tolerance 3, the bound 684 skips 700 and 680 matches, giving row 1.
  const auto first = std::partition_point(begin, end, [&](double p) { return !(p < y + tolerance); });
  if (first == end || !(std::fabs(*first - y) < tolerance)) return 0;
  return static_cast<std::size_t>(first - rows.values.begin());
}

// The nearest column position (lower index on a tie); 0 when none is comparable.
std::size_t col_of(const SortedPositions& cols, double x) {
  // A NaN x goes to the first usable column.
  if (cols.lo == cols.hi || std::isnan(x)) return cols.lo < cols.hi ? cols.lo : 0;
  const auto begin = cols.values.begin() + static_cast<std::ptrdiff_t>(cols.lo);
  const auto end = cols.values.begin() + static_cast<std::ptrdiff_t>(cols.hi);
  auto upper = std::lower_bound(begin, end, x);
  if (upper == end) return cols.hi - 1;
  if (upper == begin) return cols.lo;
  const auto lower = upper - 1;
  // With columns at 50 and 150, an x of 90 goes to 50 and 110 to 150.
  const bool take_lower = !(std::fabs(x - *upper) < std::fabs(x - *lower));
  return static_cast<std::size_t>((take_lower ? lower : upper) - cols.values.begin());
}

// The last index of the finite range whose value passes `test`, for a test
// that holds on a prefix of it.
template <typename Test>
std::optional<std::size_t> last_of_prefix(const SortedPositions& s, Test test) {
  const auto begin = s.values.begin() + static_cast<std::ptrdiff_t>(s.lo);
  const auto end = s.values.begin() + static_cast<std::ptrdiff_t>(s.hi);
  // The partition point is the first value that fails, so the answer is the one before it, or none
  // when the first already fails.
  const auto past = std::partition_point(begin, end, test);
  if (past == begin) return std::nullopt;
  return static_cast<std::size_t>(past - s.values.begin()) - 1;
}

std::vector<Cell> fragments_to_cells(std::vector<TextFragment> fragments, const XlsxExportOptions& options) {
  // Rows and columns must be derived from the whole list before any cell is placed, with the same
  // y tolerance that row_of uses, so that each numeric y finds a row.
  const SortedPositions rows = row_positions(fragments, options.y_tolerance);
  const SortedPositions cols = column_positions(fragments, options.x_tolerance);
  std::vector<Cell> cells;
  cells.reserve(fragments.size());
  for (TextFragment& f : fragments) {
    Cell cell;
    cell.row = row_of(rows, f.y, options.y_tolerance);
    cell.col = col_of(cols, f.x);
    // The right end is pulled in by the tolerance, so text barely touching the next column does
    // not span it. With columns at 50, 150 and 250, x 50, width 180 and tolerance 5, t is 225 and
    // the span is 2.
    const double t = right_end(f) - options.x_tolerance;
    // The comparison with cell.col keeps the unsigned subtraction from wrapping; text too narrow
    // to pass its own column leaves the span at its default.
    if (auto k = last_of_prefix(cols, [&](double p) { return p < t; }); k && *k >= cell.col)
      cell.col_span = *k - cell.col + 1;
    // A row is covered when its baseline lies above this depth. At y 700, size 20 and tolerance 3
    // the depth is 687, so a row at 688 is spanned as well; at size 10 it is 695 and only the own
    // row counts.
    const double u = f.y - 0.8 * f.font_size + options.y_tolerance;
    if (auto j = last_of_prefix(rows, [&](double p) { return p > u; }); j && *j >= cell.row)
      cell.row_span = *j - cell.row + 1;
    cell.text = std::move(f.text);
    cell.font_name = std::move(f.font_name);
    cell.font_size = f.font_size;
    cell.bold = f.bold;
    cell.italic = f.italic;
    cell.color = f.color;
    cells.push_back(std::move(cell));
  }
  return cells;
}

}  // namespace

std::optional<RulingGrid> detect_ruling_grid(const Document& doc, std::size_t page_index) {
  DisplayList commands;
  try {
    commands = docx::page_draw_commands(doc, page_index);
  } catch (const PdfError&) {
    // A page whose drawing commands cannot be read counts as having no grid, and its text is still
    // laid out by position.
    return std::nullopt;
  }
  return ruling_grid_of(commands, page_index);
}

std::optional<RulingGrid> ruling_grid_of(const DisplayList& commands, std::size_t page_index) {
  RuleLists rules;
  for (const DrawCommand& command : commands) {
    // Fills are examined like strokes, because rules are often drawn as thin filled rectangles.
    if (const auto* fill = command.fill_if())
      add_path(rules, fill->path, fill->ctm, page_index);
    else if (const auto* stroke = command.stroke_if())
      add_path(rules, stroke->path, stroke->ctm, page_index);
    else if (const auto* both = command.fill_stroke_if())
      add_path(rules, both->path, both->ctm, page_index);
  }
  RulingGrid grid;
  grid.col_lines = strong_positions(std::move(rules.vertical), 0.25);
  grid.row_lines = strong_positions(std::move(rules.horizontal), 0.4);
  // Three lines each way make at least two rows and two columns; a plain frame around text has two
  // each way and is not taken for a table.
  if (grid.col_lines.size() < 3 || grid.row_lines.size() < 3) return std::nullopt;
  return grid;
}

std::vector<WeightedPosition> cluster_weighted(std::vector<WeightedPosition> positions) {
  std::vector<WeightedPosition> clusters;
  if (positions.empty()) return clusters;
  convert::stable_sort_by(positions, [](const WeightedPosition& a, const WeightedPosition& b) {
    return total_compare(a.position, b.position);
  });
  std::size_t start = 0;
  for (std::size_t i = 1; i <= positions.size(); ++i) {
    // The gap is measured between neighbours, so a cluster can grow wider than kClusterGap: 100,
    // 102 and 104 are one cluster, and 107 starts the next.
    if (i < positions.size() && !(positions[i].position - positions[i - 1].position > kClusterGap)) continue;
    double sum = 0, weight = 0;
    for (std::size_t k = start; k < i; ++k) {
      sum += positions[k].position;
      weight += positions[k].weight;
    }
    // The position is the plain mean while the weights add up, so a rule drawn as many short
    // dashes counts with its full length: 100 and 102 weighing 300 and 20 give 101 with 320.
    clusters.push_back({sum / static_cast<double>(i - start), weight});
    start = i;
  }
  return clusters;
}

std::vector<Cell> page_cells(const Document& doc, std::size_t page_index, std::vector<TextFragment> fragments,
                             const XlsxExportOptions& options) {
  std::optional<RulingGrid> grid;
  // The page's drawing commands are fetched only when tables are wanted.
  if (options.detect_tables) grid = detect_ruling_grid(doc, page_index);
  return page_cells_with_grid(grid, std::move(fragments), options);
}

std::vector<Cell> page_cells_with_grid(const std::optional<RulingGrid>& grid,
                                       std::vector<TextFragment> fragments,
                                       const XlsxExportOptions& options) {
  // The fragments go in unmerged: merging first could join text across a ruled line, and the grid
  // route joins the pieces within each cell itself.
  if (options.detect_tables && grid) return grid_fragments_to_cells(*grid, std::move(fragments));
  if (fragments.empty()) return {};
  std::vector<TextFragment> merged = merge_adjacent_fragments(std::move(fragments), options.y_tolerance);
  if (!options.detect_tables) return lines_to_single_column_cells(std::move(merged), options.y_tolerance);
  // Pieces on one baseline are already joined here, so the x compared in the multi-line merge is
  // the start of a whole piece and not of a fragment in its middle.
  return fragments_to_cells(merge_multiline_fragments(std::move(merged), options.x_tolerance), options);
}

}  // namespace quira::xlsx
