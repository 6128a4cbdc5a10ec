/*
 * Draws every worksheet of a spreadsheet package onto landscape pages as a ruled grid of wrapped
 * text. Sheets arrive one at a time and each gets a layout object that fixes column widths and
 * indexes merges up front, then walks the rows downwards. A row is measured in full before
 * anything is drawn, because its height decides whether it still fits or needs a new page. The
 * layout's y position is the state shared by these steps.
 */
#include "convert/xlsx_to_pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "convert/import_text.h"
#include "convert/standard_text.h"

namespace quira::convert::xlsx {

namespace {

using content::StandardFont;

constexpr double kPageWidth = 792, kPageHeight = 612;
constexpr double kLeft = 36, kGridWidth = 720;
constexpr double kTitleY = 563, kTitleSize = 13;
// One-line rows are 16.8 high, so 30 of them fit between these bounds: the 30th ends at 48.6, and
// another would reach 31.8.
constexpr double kTop = 552.6, kBottom = 36;
constexpr double kCellSize = 9;
constexpr double kCellLine = kCellSize * 1.2;
constexpr double kPadding = 3, kFirstBaseline = 12;
// Floor for the wrapping width, since a very narrow column less its padding could be zero or
// negative.
constexpr double kMinTextWidth = 8;
constexpr std::size_t kMaxCellLines = 8;
// The grey line under a cut sheet, in the bottom margin.
constexpr double kNoticeY = 22;
constexpr std::array<double, 3> kNoticeGrey{0.5, 0.5, 0.5};
// Indexed by bold (1) plus italic (2), so the order matters: bold italic is entry 3.
constexpr std::array<StandardFont, 4> kFonts{StandardFont::Helvetica, StandardFont::HelveticaBold,
                                             StandardFont::HelveticaOblique,
                                             StandardFont::HelveticaBoldOblique};

struct CellStyle {
  StandardFont font = StandardFont::Helvetica;
  CellAlign align = CellAlign::Left;
};

// A null cell, a cell without a style and an index out of range all use entry 0, so cell_xfs must
// not be empty. An unknown font id gives plain Helvetica but keeps the alignment.
CellStyle style_of(const Cell* cell, const StyleTable& styles) {
  const std::size_t index = cell && cell->style && *cell->style < styles.cell_xfs.size()
                                ? static_cast<std::size_t>(*cell->style)
                                : 0;
  const CellXf& xf = styles.cell_xfs[index];
  CellStyle style{StandardFont::Helvetica, xf.align};
  if (xf.font_id < styles.fonts.size()) {
    const FontSpec& font = styles.fonts[static_cast<std::size_t>(xf.font_id)];
    style.font = kFonts[(font.bold ? 1 : 0) + (font.italic ? 2 : 0)];
  }
  return style;
}

struct DrawnCell {
  std::vector<std::string> lines;
  CellStyle style;
  double available = 0;
};

// Keeps references to the builder, workbook and sheet, which must outlive it.
class SheetLayout {
 public:
  SheetLayout(PageBuilder& builder, const Workbook& workbook, const Sheet& sheet)
      : builder_(builder),
        workbook_(workbook),
        sheet_(sheet),
        widths_(scaled_column_widths(sheet)),
        merges_(sheet.merges) {}

  void draw() {
    for (std::size_t j = 0; j < sheet_.rows.size(); ++j) draw_row(j);
    draw_cut_notice();
  }

 private:
  DrawnCell wrap_cell(std::size_t row, std::size_t c, const ColspanMap& map) const {
    DrawnCell drawn;
    if (map[c].kind == SpanKind::Covered) return drawn;
    const std::size_t span = map[c].kind == SpanKind::Start ? map[c].span : 1;
    const std::size_t end = std::min(c + span, widths_.size());
    // A merged cell wraps over the sum of its columns: two of 240 points leave 474 after padding.
    drawn.available = std::max(std::accumulate(widths_.begin() + static_cast<std::ptrdiff_t>(c),
                                               widths_.begin() + static_cast<std::ptrdiff_t>(end), 0.0) -
                                   2 * kPadding,
                               kMinTextWidth);
    const std::vector<Cell>& cells = sheet_.rows[row];
    const Cell* cell = c < cells.size() ? &cells[c] : nullptr;
    drawn.style = style_of(cell, workbook_.styles);
    const std::string_view text = cell ? cell_text(*cell, workbook_.strings) : std::string_view{};
    // A blank cell gets no lines, but its row still has the height of one line and its grid.
    if (import_text::trim_white_space(text).empty()) return drawn;
    drawn.lines = wrap_plain(text, drawn.style.font, kCellSize, drawn.available, kMaxCellLines);
    return drawn;
  }

  void draw_row(std::size_t j) {
    const std::size_t n = widths_.size();
    const ColspanMap map = build_colspan_map(merges_, j, n);
    std::vector<DrawnCell> cells;
    cells.reserve(n);
    std::size_t most_lines = 1;
    for (std::size_t c = 0; c < n; ++c) {
      cells.push_back(wrap_cell(j, c, map));
      most_lines = std::max(most_lines, cells.back().lines.size());
    }
    // The sheet's own row height can only enlarge the row, so text is not squeezed: three lines
    // need 38.4, which a stored 30 leaves alone and a stored 50 raises to 50.
    double h = static_cast<double>(most_lines) * kCellLine + 2 * kPadding;
    if (sheet_.row_heights[j]) h = std::max(h, std::max(*sheet_.row_heights[j], kCellLine + 2 * kPadding));
    // The break comes before any drawing, so a row's text and grid land on the same page.
    if (y_ - h < kBottom) {
      builder_.add_page(kPageWidth, kPageHeight);
      draw_sheet_title(builder_, sheet_.name + " (cont.)");
      y_ = kTop;
    }
    draw_texts(cells);
    draw_grid(map, y_ - h);
    y_ -= h;
  }

  void draw_texts(const std::vector<DrawnCell>& cells) {
    double x = kLeft;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const DrawnCell& cell = cells[c];
      for (std::size_t i = 0; i < cell.lines.size(); ++i) {
        if (cell.lines[i].empty()) continue;
        const double slack =
            std::max(0.0, cell.available - text_width(cell.lines[i], cell.style.font, kCellSize));
        const double shift = cell.style.align == CellAlign::Right    ? slack
                             : cell.style.align == CellAlign::Center ? slack / 2
                                                                     : 0;
        builder_.add_text(cell.lines[i], x + kPadding + shift,
                          y_ - kFirstBaseline - static_cast<double>(i) * kCellLine, kCellSize,
                          TextStyle{cell.style.font, {0, 0, 0}});
      }
      // Covered cells have no lines but still advance x, which keeps later columns in place.
      x += widths_[c];
    }
  }

  void draw_grid(const ColspanMap& map, double yb) {
    const double xe = kLeft + std::accumulate(widths_.begin(), widths_.end(), 0.0);
    std::string grid = "0.7 0.7 0.7 RG\n0.5 w\n";
    grid += fmt::format("{0:.2f} {1:.2f} m {2:.2f} {1:.2f} l S\n", kLeft, y_, xe);
    grid += fmt::format("{0:.2f} {1:.2f} m {2:.2f} {1:.2f} l S\n", kLeft, yb, xe);
    double x = kLeft;
    grid += fmt::format("{0:.2f} {1:.2f} m {0:.2f} {2:.2f} l S\n", x, y_, yb);
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      x += widths_[c];
      // The line between two columns is left out when the right one is covered, so a merged range
      // shows as one box.
      if (c + 1 < widths_.size() && map[c + 1].kind == SpanKind::Covered) continue;
      grid += fmt::format("{0:.2f} {1:.2f} m {0:.2f} {2:.2f} l S\n", x, y_, yb);
    }
    builder_.add_content(std::move(grid));
  }

  // Runs after the last row, so the notice lands on the sheet's final page, below kBottom where
  // rows stop.
  void draw_cut_notice() {
    std::string notice;
    if (sheet_.rows_cut) notice = fmt::format("Rows after {} are not shown.", kMaxSheetRows);
    if (sheet_.columns_cut)
      notice += std::string(notice.empty() ? "" : " ") + "Columns after AN are not shown.";
    if (!notice.empty())
      builder_.add_text(notice, kLeft, kNoticeY, kCellSize, TextStyle{StandardFont::Helvetica, kNoticeGrey});
  }

  PageBuilder& builder_;
  const Workbook& workbook_;
  const Sheet& sheet_;
  const std::vector<double> widths_;
  const MergeIndex merges_;
  // Top edge of the next row; PDF y grows upwards, so it falls as rows are drawn.
  double y_ = kTop;
};

}  // namespace

// Only merges within one row are kept; cells of a range spanning several rows are drawn
// separately.
MergeIndex::MergeIndex(const std::vector<MergeRange>& merges) {
  for (const MergeRange& m : merges)
    if (m.first_row == m.last_row) single_row_.push_back(m);
  // Sorting by row allows the binary search in in_row; stability keeps the sheet's order within a
  // row, so the later of two overlapping merges overwrites the earlier in the map.
  std::stable_sort(single_row_.begin(), single_row_.end(),
                   [](const MergeRange& a, const MergeRange& b) { return a.first_row < b.first_row; });
}

std::vector<MergeRange> MergeIndex::in_row(std::uint64_t row) const {
  const auto first = std::lower_bound(single_row_.begin(), single_row_.end(), row,
                                      [](const MergeRange& m, std::uint64_t r) { return m.first_row < r; });
  std::vector<MergeRange> out;
  for (auto it = first; it != single_row_.end() && it->first_row == row; ++it) out.push_back(*it);
  return out;
}

ColspanMap build_colspan_map(const MergeIndex& merges, std::uint64_t row, std::size_t columns) {
  ColspanMap map(columns);
  for (const MergeRange& m : merges.in_row(row)) {
    // Also protects the subtraction below from wrapping when there are no columns.
    if (m.first_col >= columns) continue;
    const auto first = static_cast<std::size_t>(m.first_col);
    // A merge running past the last column is cut there: columns 3 to 9 in a map of 5 become a
    // span of 2 at 3, with 4 covered.
    const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(m.last_col, columns - 1));
    map[first] = {SpanKind::Start, last - first + 1};
    for (std::size_t c = first + 1; c <= last; ++c) map[c] = {SpanKind::Covered, 1};
  }
  return map;
}

// Widths keep their proportions but fill the grid: 10, 20 and 30 become 120, 240 and 360 points.
std::vector<double> scaled_column_widths(const Sheet& sheet) {
  std::size_t longest = 0;
  for (const auto& row : sheet.rows) longest = std::max(longest, row.size());
  const std::size_t count = std::max(longest, sheet.col_widths.size());
  // An empty sheet still gets one column, so the result is never empty.
  const std::size_t n = count == 0 ? 1 : std::min(count, kMaxSheetColumns);
  std::vector<double> widths(n, kDefaultColumnWidth);
  for (std::size_t i = 0; i < n && i < sheet.col_widths.size(); ++i)
    widths[i] = std::max(sheet.col_widths[i], kMinColumnWidth);
  // The floor of 1 limits the enlargement: a lone column of width 0.1 becomes 72 points, not 720.
  const double divisor = std::max(std::accumulate(widths.begin(), widths.end(), 0.0), 1.0);
  for (double& w : widths) w = w / divisor * kGridWidth;
  return widths;
}

void draw_sheet_title(PageBuilder& builder, std::string_view title) {
  builder.add_text(title, kLeft, kTitleY, kTitleSize, TextStyle{StandardFont::HelveticaBold, {0, 0, 0}});
}

Document xlsx_to_pdf(ByteView bytes, const ImportControl& control) {
  const ZipArchive archive = ZipArchive::parse(bytes);
  const Workbook workbook = read_workbook(archive);
  PageBuilder builder(control);
  // Added before any sheet is read, so a workbook that yields none still has a page; the first
  // sheet then uses this one.
  builder.add_page(kPageWidth, kPageHeight);
  bool first = true;
  for_each_sheet(archive, workbook, [&](Sheet&& sheet) {
    if (!first) builder.add_page(kPageWidth, kPageHeight);
    first = false;
    draw_sheet_title(builder, sheet.name);
    SheetLayout(builder, workbook, sheet).draw();
  });
  return std::move(builder).finish();
}

}  // namespace quira::convert::xlsx
