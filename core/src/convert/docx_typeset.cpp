/*
 * Places blocks on Letter-size pages from the top down, in document order. layout_blocks feeds
 * them to one Layout, whose y_ is the current height on the page, in points from the bottom edge,
 * and whose counters_ carry list numbers from one paragraph to the next, so the order of calls
 * decides both. A paragraph's runs are split into words for a LineFiller, and its finished lines
 * are measured, aligned and handed to the PageBuilder. Table rows are wrapped cell by cell first,
 * because the tallest cell sets the height that decides whether a row moves to a new page or is
 * cut.
 */
#include "convert/docx_typeset.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "convert/import_text.h"

namespace quira::convert::docx {

namespace {

using content::StandardFont;

// All lengths are points with the origin at the bottom left, so y falls from kTop to kBottom and a
// page holds 648 points of content.
constexpr double kPageWidth = 612, kPageHeight = 792;
constexpr double kLeft = 72, kRight = 540, kTop = 720, kBottom = 72;
// The two agree: a line starting at 516 still has 540 - 516 = 24 points, so no indent can leave a
// width of zero or less.
constexpr double kMaxTextLeft = 516, kMinLineWidth = 24;
constexpr double kListIndent = 18;
constexpr double kCellSize = 10, kCellLine = 12, kCellPadding = 8;
// The order matters: paragraph() computes the index as 2 for italic plus 1 for bold.
constexpr std::array<StandardFont, 4> kFonts{StandardFont::Helvetica, StandardFont::HelveticaBold,
                                             StandardFont::HelveticaOblique, StandardFont::HelveticaBoldOblique};

struct SegStyle {
  double size = 11;
  std::array<double, 3> color{0, 0, 0};
  StandardFont font = StandardFont::Helvetica;
  bool operator==(const SegStyle&) const = default;
};

struct Seg {
  std::string text;
  SegStyle style;
};

struct Line {
  std::vector<Seg> segs;
  bool new_page = false;  // a page break comes before it
};

// A heading value past the table gets the body size instead of reading beyond the array.
double base_size(const Para& p) {
  static constexpr std::array<double, 7> kHeadingSizes{24, 20, 17, 14.5, 13, 12, 11.5};
  return p.heading && *p.heading < kHeadingSizes.size() ? kHeadingSizes[*p.heading] : 11;
}

bool blank(std::string_view text) { return import_text::trim_white_space(text).empty(); }

// Joins text to the last segment when the style is equal, so a line of one style ends up as a
// single segment and is drawn with one add_text call.
void push_seg(Line& line, std::string_view text, const SegStyle& style) {
  if (!line.segs.empty() && line.segs.back().style == style) {
    line.segs.back().text += text;
  } else {
    line.segs.push_back(Seg{std::string(text), style});
  }
}

// Stays at the largest value; wrapping to 0 would make a long list start over.
std::uint32_t saturating_increment(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

// Paragraph lines from the runs: words filled greedily against the width,
// a run of spaces counted once, words wider than the line cut between
// characters, LF a forced break and FF a page break.
class LineFiller {
 public:
  explicit LineFiller(double width) : width_(width) { lines_.emplace_back(); }

  // The pending space is measured before the word is placed. If space and word do not both fit,
  // the line ends and next_line drops the space, so neither line carries it. A word wider than the
  // whole line starts on a fresh line and is then cut.
  void word(std::string_view text, const SegStyle& style) {
    if (text.empty()) return;
    const double w = text_width(text, style.font, style.size);
    const double s = pending_ ? text_width(" ", pending_->font, pending_->size) : 0;
    if (!lines_.back().segs.empty() && x_ + s + w > width_) {
      next_line(false);
    } else if (pending_) {
      push_seg(lines_.back(), " ", *pending_);
      x_ += s;
    }
    pending_.reset();
    if (w <= width_) {
      push_seg(lines_.back(), text, style);
      x_ += w;
      return;
    }
    for (std::string_view c : characters(text)) {
      const double cw = text_width(c, style.font, style.size);
      // Needs a segment on the line before breaking: a character wider than the line would
      // otherwise open empty lines without end.
      if (x_ + cw > width_ && !lines_.back().segs.empty()) next_line(false);
      push_seg(lines_.back(), c, style);
      x_ += cw;
    }
  }
  // Only remembers the space, in the style of the latest one; word() writes it once something
  // follows. Spaces at the start of a line are dropped here.
  void space(const SegStyle& style) {
    if (!lines_.back().segs.empty()) pending_ = style;
  }
  void next_line(bool new_page) {
    lines_.emplace_back();
    lines_.back().new_page = new_page;
    x_ = 0;
    pending_.reset();
  }
  // Drops empty lines at the end but keeps the first, so an empty paragraph still takes one line
  // of height, and keeps one opened by a page break, so the break is not lost. The filler is spent
  // afterwards.
  std::vector<Line> take() {
    while (lines_.size() > 1 && lines_.back().segs.empty() && !lines_.back().new_page) lines_.pop_back();
    return std::move(lines_);
  }

 private:
  double width_;
  double x_ = 0;
  std::optional<SegStyle> pending_;
  std::vector<Line> lines_;
};

class Layout {
 public:
  Layout(const NumberingInfo& numbering, const ImportControl& control) : numbering_(numbering), builder_(control) {
    new_page();
  }
  void paragraph(const Para& p);
  void table(const Table& t);
  Document finish() && { return std::move(builder_).finish(); }

 private:
  void new_page() {
    builder_.add_page(kPageWidth, kPageHeight);
    y_ = kTop;
  }
  std::string marker(const Para& p);
  void table_row_part(const std::vector<std::vector<std::string>>& cells, std::size_t first, std::size_t count,
                      std::size_t columns, double column_width);

  // Held by reference: the numbering must outlive the layout.
  const NumberingInfo& numbering_;
  PageBuilder builder_;
  double y_ = kTop;
  // Keyed by num_id and not by the abstract definition, so two lists sharing one definition count
  // apart.
  std::map<std::uint32_t, std::array<std::uint32_t, 9>> counters_;
};

// Advances the list's counter as it builds the text, so it must be called exactly once for each
// list paragraph. It reads p.ilvl unchecked; paragraph() calls it only when that is set.
std::string Layout::marker(const Para& p) {
  if (!p.num_id) return "\u2022 ";
  const std::uint32_t n = *p.num_id;
  const auto abstract = numbering_.nums.find(n);
  // A num_id without an entry is tried as the abstract id itself; if no level is found either, the
  // default level gives a bullet.
  const std::uint32_t abstract_id = abstract == numbering_.nums.end() ? n : abstract->second;
  const std::uint8_t level = std::min<std::uint8_t>(*p.ilvl, 8);
  const auto found = numbering_.levels.find({abstract_id, level});
  const NumberingLevel definition = found == numbering_.levels.end() ? NumberingLevel{} : found->second;
  auto& counters = counters_[n];
  // With start 3 and a fresh counter of 0, max(0, 2) + 1 gives 3, and the next item max(3, 2) + 1
  // gives 4.
  counters[level] = saturating_increment(std::max(counters[level], definition.start - 1));
  if (*p.ilvl <= 7)
    for (std::size_t k = level + 1; k < counters.size(); ++k) counters[k] = 0;
  if (definition.format == NumberFormat::Bullet) return "\u2022 ";
  std::string text = definition.text;
  for (int k = 1; k <= 9; ++k) {
    const std::string placeholder = fmt::format("%{}", k);
    // A level that has not been counted yet shows as 1, not 0. With counters 2 and 3, the decimal
    // text "%1.%2" becomes "2.3".
    const std::string value = format_counter(definition.format, std::max<std::uint32_t>(counters[k - 1], 1));
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  }
  if (blank(text)) text = format_counter(definition.format, std::max<std::uint32_t>(counters[0], 1));
  return text + " ";
}

void Layout::paragraph(const Para& p) {
  const double base = base_size(p);
  if (p.heading) y_ -= 0.6 * base;
  // List level 0 starts at 72 + 18 = 90 and each deeper level 18 further in, on top of the
  // paragraph's own indent.
  const double x_left =
      std::clamp(kLeft + p.indent_left + (p.ilvl ? (*p.ilvl + 1) * kListIndent : 0.0), 0.0, kMaxTextLeft);
  const double width = std::max(kRight - x_left, kMinLineWidth);

  std::vector<Run> runs;
  // The marker goes through the filler as an ordinary first run at the base size, so it shares the
  // first line's width; wrapped lines start at the same left edge as the marker.
  if (p.ilvl) runs.push_back(Run{base, std::nullopt, marker(p)});
  runs.insert(runs.end(), p.runs.begin(), p.runs.end());

  LineFiller filler(width);
  for (const Run& run : runs) {
    SegStyle style;
    style.size = run.size.value_or(base);
    style.color = run.color.value_or(std::array<double, 3>{0, 0, 0});
    style.font = kFonts[2 * (run.italic ? 1 : 0) + (run.bold || p.heading ? 1 : 0)];
    std::size_t word_start = 0;
    std::size_t pos = 0;
    const std::string_view text = run.text;
    while (pos < text.size()) {
      // next_char moves pos past the character, so at marks where the word ends and pos where the
      // next one may begin.
      const std::size_t at = pos;
      const char32_t c = import_text::next_char(text, pos);
      const bool breaks = c == '\n' || c == '\f' || import_text::is_white_space(c);
      if (!breaks) continue;
      filler.word(text.substr(word_start, at - word_start), style);
      word_start = pos;
      if (c == '\n' || c == '\f') {
        filler.next_line(c == '\f');
      } else {
        filler.space(style);
      }
    }
    // The last word has no break after it; without this call the end of each run would be lost.
    filler.word(text.substr(word_start), style);
  }

  for (const Line& line : filler.take()) {
    // The base size is the least height, so a line of small text or none keeps the paragraph's
    // spacing.
    double tallest = base;
    double line_width = 0;
    for (const Seg& seg : line.segs) {
      tallest = std::max(tallest, seg.style.size);
      line_width += text_width(seg.text, seg.style.font, seg.style.size);
    }
    const double height = 1.2 * tallest;
    // y_ becomes the baseline of the line, so the check is made on where it would land. An 11
    // point line takes 13.2 points, and the first on a page sits at 706.8.
    if (line.new_page || y_ - height < kBottom) new_page();
    y_ -= height;
    double x = x_left;
    if (p.align == Alignment::Center) x += std::max((width - line_width) / 2, 0.0);
    if (p.align == Alignment::Right) x += std::max(width - line_width, 0.0);
    for (const Seg& seg : line.segs) {
      // Blank segments are not drawn but still advance x below, so the text after them keeps its
      // place.
      if (!blank(seg.text)) builder_.add_text(seg.text, x, y_, seg.style.size, {seg.style.font, seg.style.color});
      x += text_width(seg.text, seg.style.font, seg.style.size);
    }
  }
  y_ -= 0.4 * base;
}

// Draws count lines of each cell from line first on, at y_, then moves y_ below the part. The
// caller must have made sure that the part fits.
void Layout::table_row_part(const std::vector<std::vector<std::string>>& cells, std::size_t first, std::size_t count,
                            std::size_t columns, double column_width) {
  const double height = kCellLine * static_cast<double>(count) + kCellPadding;
  for (std::size_t j = 0; j < cells.size(); ++j) {
    for (std::size_t k = first; k < std::min(cells[j].size(), first + count); ++k) {
      if (cells[j][k].empty()) continue;
      builder_.add_text(cells[j][k], kLeft + static_cast<double>(j) * column_width + 4,
                        y_ - 14 - kCellLine * static_cast<double>(k - first), kCellSize);
    }
  }
  const double right = kLeft + static_cast<double>(columns) * column_width;
  auto rule = [](double x0, double y0, double x1, double y1) {
    return fmt::format("{:.2f} {:.2f} m {:.2f} {:.2f} l S\n", x0, y0, x1, y1);
  };
  std::string rules = "0.7 0.7 0.7 RG\n0.5 w\n";
  rules += rule(kLeft, y_, right, y_);
  rules += rule(kLeft, y_ - height, right, y_ - height);
  // Goes over all columns of the table, so a row with fewer cells still gets its full grid.
  for (std::size_t j = 0; j <= columns; ++j) {
    const double x = kLeft + static_cast<double>(j) * column_width;
    rules += rule(x, y_, x, y_ - height);
  }
  builder_.add_content(std::move(rules));
  y_ -= height;
}

void Layout::table(const Table& t) {
  std::size_t columns = 0;
  for (const Row& row : t.rows) columns = std::max(columns, row.size());
  if (columns == 0) return;
  const double column_width = (kRight - kLeft) / static_cast<double>(columns);
  // Leaves the 4 points of padding on each side of the cell; the floor keeps a table of very many
  // columns from wrapping at zero or less.
  const double wrap = std::max(column_width - 8, 10.0);
  y_ -= 4;
  for (const Row& row : t.rows) {
    std::vector<std::vector<std::string>> cells;
    std::size_t lines = 1;
    for (const Cell& cell : row) {
      std::vector<std::string> cell_lines;
      for (const Para& p : cell) {
        std::string text;
        for (const Run& r : p.runs) text += r.text;
        if (blank(text)) continue;
        for (auto& line : wrap_plain(text, StandardFont::Helvetica, kCellSize, wrap)) cell_lines.push_back(std::move(line));
      }
      // An empty cell still counts as one line, so a row is never lower than 12 + 8 = 20 points.
      if (cell_lines.empty()) cell_lines.emplace_back();
      lines = std::max(lines, cell_lines.size());
      cells.push_back(std::move(cell_lines));
    }
    const double height = kCellLine * static_cast<double>(lines) + kCellPadding;
    if (height <= kTop - kBottom) {
      if (y_ - height < kBottom) new_page();
      table_row_part(cells, 0, lines, columns, column_width);
      continue;
    }
    // Taller than a page: cut at line boundaries, each part with its rules.
    for (std::size_t first = 0; first < lines;) {
      // From the top of a page (720 - 72 - 8) / 12 gives 53 lines. A new page therefore always
      // fits some, which is why the retry below ends.
      auto fitting = static_cast<std::size_t>(std::max((y_ - kBottom - kCellPadding) / kCellLine, 0.0));
      if (fitting == 0) {
        new_page();
        continue;
      }
      const std::size_t count = std::min(fitting, lines - first);
      table_row_part(cells, first, count, columns, column_width);
      first += count;
      if (first < lines) new_page();
    }
  }
  y_ -= 8;
}

}  // namespace

std::string roman_counter(std::uint32_t value, bool upper) {
  if (value > kMaxRomanCounter) return std::to_string(value);
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13> kNumerals{
      {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"},
       {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
  std::string out;
  // Pairs such as CM stand in the table before the smaller symbols, so taking the largest value
  // that fits is enough: 1994 gives M, CM, XC, IV. Zero gives an empty string.
  for (const auto& [v, symbols] : kNumerals) {
    while (value >= v) {
      out += symbols;
      value -= v;
    }
  }
  if (!upper)
    for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string format_counter(NumberFormat format, std::uint32_t value) {
  switch (format) {
    case NumberFormat::Decimal: return std::to_string(value);
    case NumberFormat::LowerLetter:
    case NumberFormat::UpperLetter: {
      const char first = format == NumberFormat::LowerLetter ? 'a' : 'A';
      std::string out;
      std::uint64_t n = value;
      while (n > 0) {
        // Letters have no zero, so one is taken off before each digit: 26 gives "z", 27 gives "aa"
        // and 28 gives "ab". Zero gives an empty string.
        --n;
        out.insert(out.begin(), static_cast<char>(first + n % 26));
        n /= 26;
      }
      return out;
    }
    case NumberFormat::LowerRoman: return roman_counter(value, false);
    case NumberFormat::UpperRoman: return roman_counter(value, true);
    case NumberFormat::Bullet: break;
  }
  return "\u2022";
}

Document layout_blocks(const std::vector<Block>& blocks, const NumberingInfo& numbering, const ImportControl& control) {
  // The constructor opens the first page, so an empty list of blocks still gives a document of one
  // page.
  Layout layout(numbering, control);
  for (const Block& block : blocks) {
    if (const auto* p = std::get_if<Para>(&block)) {
      layout.paragraph(*p);
    } else {
      layout.table(std::get<Table>(block));
    }
  }
  return std::move(layout).finish();
}

}  // namespace quira::convert::docx
