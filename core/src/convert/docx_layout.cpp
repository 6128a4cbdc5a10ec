#include "convert/docx_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "convert/export_common.h"
#include "convert/table_cells.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "render/page_render.h"

namespace quira::docx {

namespace {

using convert::total_compare;

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Table columns closer than this are one column of ragged text.
constexpr double kMinTableColumnGap = 20;
// A page set in more columns than this is written in this many.
constexpr std::size_t kMaxTextColumns = 6;
// Cells of a table without rules hold short texts; running text never does.
constexpr double kMaxMeanTableCellCharacters = 24;
constexpr std::size_t kMinTextCharacters = 5;
// A page picture is drawn on the calling thread in bands of this many rows.
constexpr std::uint32_t kPictureBandRows = 128;

double right_of(const TextFragment& f) { return f.x + derived_width(f); }

bool has_colliding_text(const FragmentRefs& fragments) {
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const TextFragment& a = *fragments[i];
    for (std::size_t j = i + 1; j < fragments.size(); ++j) {
      const TextFragment& b = *fragments[j];
      if (!(std::fabs(a.y - b.y) < std::max(a.font_size, 4.0) * 0.45)) continue;
      if (std::min(right_of(a), right_of(b)) - std::max(a.x, b.x) > a.font_size * 0.8) return true;
    }
  }
  return false;
}

ShapesPage shapes_of(const FragmentRefs& fragments, double page_height) {
  ShapesPage page;
  for (const TextFragment* fragment : fragments) {
    const TextFragment& f = *fragment;
    PositionedShape s;
    s.runs.push_back({f.text, f.font_name, f.link_uri, f.font_size, f.bold, f.italic, f.color});
    s.width = std::max({derived_width(f), 1.5 * f.font_size, 18.0});
    s.height = std::max(1.35 * f.font_size, 12.0);
    s.left = std::max(f.x, 0.0);
    s.top = std::max(page_height - f.y - f.font_size, 0.0);
    s.rotation = -f.rotation;
    page.shapes.push_back(std::move(s));
  }
  return page;
}

// One box per line of rotated text. A box turns about its centre, so the
// centre is put where the line's middle stands on the page.
PositionedShape rotated_line_shape(const RotatedLine& line, double page_height) {
  PositionedShape s;
  FragmentRefs refs;
  for (const TextFragment& f : line.local) refs.push_back(&f);
  s.runs = build_runs(refs);
  s.width = std::max(line.length, 1.5 * line.size);
  s.height = std::max(1.35 * line.size, 12.0);
  const double c = std::cos(line.angle * kRadiansPerDegree), sn = std::sin(line.angle * kRadiansPerDegree);
  const double along = s.width / 2, across = 0.35 * line.size;
  const double centre_x = line.x + along * c - across * sn;
  const double centre_y = line.y + along * sn + across * c;
  s.left = centre_x - s.width / 2;
  s.top = page_height - centre_y - s.height / 2;
  s.rotation = -line.angle;
  return s;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word the PDF hyphenated where its line ended, with its rest in lower
// case on the next line.
bool hyphenated_at_line_end(std::string_view tail, std::string_view head) {
  return tail.size() >= 2 && tail.back() == '-' && is_ascii_letter(tail[tail.size() - 2]) && !head.empty() &&
         head.front() >= 'a' && head.front() <= 'z';
}

// The runs of a following line or paragraph after those already there,
// one space between them; a word hyphenated at the line's end is whole
// again, its hyphen a soft one that shows only where a line breaks there.
void append_runs(std::vector<Run>& target, std::vector<Run> runs) {
  if (runs.empty()) return;
  if (target.empty()) {
    target = std::move(runs);
    return;
  }
  std::string& tail = target.back().text;
  const std::string_view head = runs.front().text;
  if (hyphenated_at_line_end(tail, head)) {
    tail.pop_back();
    tail += kSoftHyphen;
  } else if (!tail.empty() && !head.empty() && tail.back() != ' ' && head.front() != ' ') {
    tail += ' ';
  }
  for (Run& run : runs) {
    if (same_run_style(target.back(), run))
      target.back().text += run.text;
    else
      target.push_back(std::move(run));
  }
}

// A ruled cell's text line by line, so that its lines do not run into
// each other.
std::vector<Run> cell_runs(const FragmentRefs& fragments) {
  std::vector<Run> runs;
  for (const LineInfo& line : build_lines(fragments, mean_size(fragments))) {
    FragmentRefs row;
    for (const LineCell& cell : line.cells) row.insert(row.end(), cell.fragments.begin(), cell.fragments.end());
    append_runs(runs, build_runs(row, line.y, line.size));
  }
  return runs;
}

// ---- tables ----

std::int64_t column_twips(double width) { return twips(std::max(width, 20.0)); }

Table build_table_from_grid(const xlsx::RulingGrid& grid, const std::vector<const TextFragment*>& inside) {
  std::map<std::pair<std::size_t, std::size_t>, std::vector<const TextFragment*>> cells;
  const auto& rows = grid.row_lines;
  const auto& cols = grid.col_lines;
  for (const TextFragment* f : inside) {
    const double cx = f->x + 0.5 * [&] {
      double sum = 0;
      for (double w : f->glyph_widths) sum += w;
      return sum;
    }();
    const double cy = f->y + 0.35 * f->font_size;
    const auto r = static_cast<std::size_t>(rows.end() - std::upper_bound(rows.begin(), rows.end(), cy));
    const auto c = static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), cx) - cols.begin());
    if (r == 0 || r == rows.size() || c == 0 || c == cols.size()) continue;
    cells[{r, c}].push_back(f);
  }
  std::set<std::size_t> row_numbers, col_numbers;
  for (const auto& [key, list] : cells) {
    row_numbers.insert(key.first);
    col_numbers.insert(key.second);
  }
  std::vector<std::size_t> columns(col_numbers.begin(), col_numbers.end());
  if (columns.size() > kMaxTableColumns) columns.resize(kMaxTableColumns);
  Table table;
  table.bordered = true;
  for (std::size_t c : columns) table.column_widths.push_back(column_twips(cols[c] - cols[c - 1]));
  for (std::size_t r : row_numbers) {
    std::vector<TableCell> row(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      auto found = cells.find({r, columns[k]});
      if (found == cells.end()) continue;
      row[k].runs = cell_runs(found->second);
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

struct TableRegion {
  std::vector<double> columns;
  std::size_t first_line = 0, end_line = 0;
};

// Neighbouring columns nearer than kMinTableColumnGap become one, at the
// first one's place: ragged starts of one column are not columns.
std::vector<double> merge_close_columns(const std::vector<double>& columns) {
  std::vector<double> merged;
  for (double x : columns) {
    if (merged.empty() || x - merged.back() >= kMinTableColumnGap) merged.push_back(x);
  }
  return merged;
}

std::optional<std::vector<double>> region_columns(const std::vector<LineInfo>& lines, std::size_t first,
                                                  std::size_t end) {
  std::vector<std::pair<double, std::size_t>> pairs;
  for (std::size_t i = first; i < end; ++i) {
    for (const LineCell& cell : lines[i].cells) pairs.emplace_back(cell.left, i);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return total_compare(a.first, b.first) < 0; });
  std::vector<double> columns;
  std::size_t accepted = 0;
  std::size_t start = 0;
  for (std::size_t k = 1; k <= pairs.size(); ++k) {
    if (k < pairs.size() && pairs[k].first - pairs[k - 1].first <= 4) continue;
    std::set<std::size_t> distinct;
    double sum = 0;
    for (std::size_t m = start; m < k; ++m) {
      distinct.insert(pairs[m].second);
      sum += pairs[m].first;
    }
    if (distinct.size() >= 2) {
      columns.push_back(sum / static_cast<double>(k - start));
      accepted += k - start;
    }
    start = k;
  }
  if (static_cast<double>(accepted) < 0.8 * static_cast<double>(pairs.size())) return std::nullopt;
  columns = merge_close_columns(columns);
  if (columns.size() < 2 || columns.size() > kMaxTableColumns) return std::nullopt;
  return columns;
}

bool holds_short_cells(const std::vector<LineInfo>& lines, std::size_t first, std::size_t end) {
  std::size_t cells = 0, characters = 0;
  for (std::size_t i = first; i < end; ++i) {
    for (const LineCell& cell : lines[i].cells) {
      ++cells;
      for (const TextFragment* f : cell.fragments) characters += convert::char_count(f->text);
    }
  }
  return static_cast<double>(characters) <= kMaxMeanTableCellCharacters * static_cast<double>(cells);
}

std::vector<TableRegion> detect_columns(const std::vector<LineInfo>& lines) {
  std::vector<TableRegion> regions;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].cells.size() <= 1) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lines.size() && lines[end].cells.size() > 1) ++end;
    if (end - i >= 2 && holds_short_cells(lines, i, end)) {
      if (auto columns = region_columns(lines, i, end)) regions.push_back({*std::move(columns), i, end});
    }
    i = end;
  }
  return regions;
}

std::size_t nearest_column(const std::vector<double>& columns, double x) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < columns.size(); ++k) {
    if (std::fabs(x - columns[k]) < std::fabs(x - columns[best])) best = k;
  }
  return best;
}

Table region_table(const std::vector<LineInfo>& lines, const TableRegion& region) {
  const std::vector<double>& cols = region.columns;
  Table table;
  double right_limit = cols.back() + 40;
  for (std::size_t i = region.first_line; i < region.end_line; ++i) {
    std::vector<TableCell> row(cols.size());
    for (const LineCell& cell : lines[i].cells) {
      right_limit = std::max(right_limit, cell.right);
      std::vector<Run> runs = build_runs(cell.fragments);
      std::vector<Run>& target = row[nearest_column(cols, cell.left)].runs;
      if (!target.empty()) target.back().text += ' ';
      target.insert(target.end(), std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
    }
    table.rows.push_back(std::move(row));
  }
  for (std::size_t k = 0; k + 1 < cols.size(); ++k)
    table.column_widths.push_back(column_twips(cols[k + 1] - cols[k]));
  table.column_widths.push_back(column_twips(std::max(right_limit - cols.back(), 40.0)));
  return table;
}

// ---- paragraphs ----

struct PageStats {
  double min_left = 0, max_right = 0, median_gap = 0;
  double centre = 0, centre_tolerance = 0, wide = 0, gap_threshold = 0;
};

PageStats block_stats(const std::vector<LineInfo>& lines, double left, double right) {
  PageStats s;
  s.min_left = left;
  s.max_right = right;
  std::vector<double> gaps;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s.min_left = std::min(s.min_left, lines[i].left);
    s.max_right = std::max(s.max_right, lines[i].right);
    if (i > 0) {
      const double gap = lines[i - 1].y - lines[i].y;
      if (gap > 0.1) gaps.push_back(gap);
    }
  }
  std::sort(gaps.begin(), gaps.end());
  s.median_gap = gaps.empty() ? 0 : gaps[gaps.size() / 2];
  const double width = std::max(s.max_right - s.min_left, 1.0);
  s.centre = (s.min_left + s.max_right) / 2;
  // Tight: a ragged line with a first-line indent stands nearly centred.
  s.centre_tolerance = width * 0.02 + 1;
  s.wide = width * 0.85;
  s.gap_threshold = 1.8 * s.median_gap;
  return s;
}

std::uint8_t heading_level(const std::vector<Run>& runs, double average_size, double heading_ratio) {
  std::size_t longest = 0;
  double dominant = runs.front().font_size;
  for (const Run& r : runs) {
    if (r.text.size() >= longest) {
      longest = r.text.size();
      dominant = r.font_size;
    }
  }
  const double ratio = dominant / average_size;
  if (ratio >= 1.5 * heading_ratio) return 1;
  if (ratio >= heading_ratio) return 2;
  const bool all_bold = std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.bold; });
  return all_bold && dominant >= average_size ? 3 : 0;
}

std::optional<Paragraph> line_paragraph(const std::vector<LineInfo>& lines, std::size_t i, const PageStats& s,
                                        bool detect_headings, double heading_ratio, double average_size) {
  const LineInfo& line = lines[i];
  FragmentRefs fragments;
  for (const LineCell& cell : line.cells)
    fragments.insert(fragments.end(), cell.fragments.begin(), cell.fragments.end());
  Paragraph p;
  p.runs = build_runs(fragments, line.y, line.size);
  if (p.runs.empty()) return std::nullopt;
  if (detect_headings) p.heading_level = heading_level(p.runs, average_size, heading_ratio);
  p.is_heading = p.heading_level != 0;
  const double left = line.left, right = line.right;
  const double width = std::max(s.max_right - s.min_left, 1.0);
  // Centred text stands clear of both edges by more than a first-line indent.
  if (left > s.min_left + std::max(6.0, 2 * line.size) && right - left < s.wide &&
      std::fabs((left + right) / 2 - s.centre) < s.centre_tolerance) {
    p.alignment = 1;
  } else if (left > s.min_left + std::max(15.0, 0.25 * width) && std::fabs(s.max_right - right) < 6) {
    // A first-line indent of justified text is no right alignment.
    p.alignment = 2;
  } else if (left - s.min_left > 10) {
    p.indent_left = twips(std::max(left - s.min_left, 0.0));
  }
  if (i > 0 && s.median_gap > 0) {
    const double gap = lines[i - 1].y - line.y;
    if (gap > s.gap_threshold) p.space_before = twips(gap - s.median_gap);
  }
  if (!p.is_heading) {
    const auto [kind, offset] = detect_list_marker(p.runs.front().text);
    if (kind != 0) {
      p.list_kind = kind;
      p.indent_left = 0;
      p.runs.front().text.erase(0, offset);
      if (p.runs.front().text.empty()) p.runs.erase(p.runs.begin());
      if (p.runs.empty()) return std::nullopt;
    }
  }
  return p;
}

bool ends_sentence(std::string_view text) {
  const std::string_view trimmed = convert::trim_white_space(text);
  if (trimmed.empty()) return true;
  return std::string_view(".!?:").find(trimmed.back()) != std::string_view::npos;
}

// A paragraph being built from consecutive lines of a block.
struct OpenParagraph {
  Paragraph paragraph;
  double first_left = 0;  // where its first line starts
  std::size_t lines = 1;
  double gaps = 0;  // baseline to baseline, summed over its lines
};

// Whether line i carries on the paragraph that line i - 1 belongs to.
bool continues_paragraph(const OpenParagraph& open, const Paragraph& next, const std::vector<LineInfo>& lines,
                         std::size_t i, const PageStats& s) {
  const Paragraph& p = open.paragraph;
  const LineInfo& previous = lines[i - 1];
  const LineInfo& line = lines[i];
  const double width = std::max(s.max_right - s.min_left, 1.0);
  // A long line that stops mid-sentence: what follows it is the rest of the
  // sentence, however it stands (a bibliography entry's indented, ragged
  // second line may look centred).
  const bool runs_on =
      p.alignment == 0 && !ends_sentence(p.runs.back().text) && previous.right >= s.min_left + 0.6 * width;
  const bool aligned_alike = p.alignment == next.alignment || (runs_on && next.alignment == 1);
  // A heading goes on only in a heading of its level (a title over two lines).
  if (p.heading_level != next.heading_level || next.list_kind != 0 || !aligned_alike) return false;
  const double gap = previous.y - line.y;
  // Lines further apart than any line spacing are apart, however few the
  // block's lines that make its median.
  if (!(s.median_gap > 0) || !(gap > 0) || gap > 1.5 * s.median_gap || gap > 2.5 * line.size) return false;
  if (!(std::fabs(previous.size - line.size) < 0.5)) return false;
  // A full line that stops mid-sentence runs on whatever the next line's
  // indent (a hanging indent, a run-in heading's body). Otherwise a first
  // -line indent opens a paragraph, a line back left of a list item's text
  // ends the item, and a short line that ends a sentence ends its paragraph.
  const bool short_line = previous.right < s.max_right - std::max(2.0 * previous.size, 0.1 * width);
  if (!short_line && !ends_sentence(p.runs.back().text)) return true;
  const double step = std::max(0.8 * line.size, 4.0);
  // An entry's first line hangs left of the lines that carry it on.
  const bool hangs = runs_on && open.lines == 1;
  if (p.list_kind == 0 && line.left > previous.left + step && !hangs) return false;
  if (p.list_kind != 0 && line.left < previous.left - step) return false;
  return !(p.alignment == 0 && short_line && ends_sentence(p.runs.back().text));
}

void append_line(OpenParagraph& open, Paragraph next, const LineInfo& line, double gap, const PageStats& s) {
  Paragraph& p = open.paragraph;
  append_runs(p.runs, std::move(next.runs));
  open.gaps += gap;
  if (++open.lines == 2 && p.list_kind == 0 && p.alignment == 0) {
    // The second line gives the paragraph's left edge; the first line's
    // offset from it is its indent (or a hanging indent when negative).
    // Both within the largest indent word processors take (22 inches).
    constexpr double kMaxIndent = 1584;
    const double left = std::clamp(line.left - s.min_left, 0.0, kMaxIndent);
    const double indent = left > 10 ? left : 0;
    const double first = std::clamp(open.first_left - s.min_left - indent, -kMaxIndent, kMaxIndent);
    p.indent_left = twips(indent);
    p.first_line = std::fabs(first) < 2 ? 0 : twips(first);
  }
}

// A paragraph that stops mid-sentence at the foot of a column or page goes
// on in the first paragraph of the next when that one carries on.
bool ends_mid_sentence(const Paragraph& p) {
  if (p.is_heading || p.runs.empty() || p.runs.back().text.empty()) return false;
  const char last = p.runs.back().text.back();
  return (last >= 'a' && last <= 'z') || last == ',' || last == '-';
}

// Text that carries on: it starts in lower case, or flush left where a new
// paragraph would stand indented.
bool carries_on(const Paragraph& p) {
  if (p.is_heading || p.list_kind != 0 || p.runs.empty()) return false;
  const std::string_view text = convert::trim_white_space(p.runs.front().text);
  if (text.empty()) return false;
  if (text.front() >= 'a' && text.front() <= 'z') return true;
  return p.alignment == 0 && p.indent_left == 0 && p.first_line <= 0;
}

// Moves the first paragraph of `next` onto the last one of `before` where
// the text runs on from one into the other.
void carry_continuation(std::vector<Block>& before, std::vector<Block>& next) {
  auto* last = before.empty() ? nullptr : std::get_if<Paragraph>(&before.back());
  auto* first = next.empty() ? nullptr : std::get_if<Paragraph>(&next.front());
  if (!last || !first || !ends_mid_sentence(*last) || !carries_on(*first)) return;
  append_runs(last->runs, std::move(first->runs));
  next.erase(next.begin());
}

// ---- list markers ----

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const Utf8Char ch = read_utf8_char(text, pos);
    if (!ch.value || !convert::is_white_space(*ch.value)) break;
    pos += ch.length;
  }
  return pos;
}

bool is_bullet(char32_t c) {
  switch (c) {
    case 0x2022:
    case 0x2023:
    case 0x2043:
    case 0x25AA:
    case 0x25CF:
    case 0x25E6:
    case 0x25A0:
    case 0x00B7:
      return true;
    default:
      return false;
  }
}

bool is_roman(char c) { return std::string_view("IVXLCivxlc").find(c) != std::string_view::npos; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of a numbering label at pos, or 0.
std::size_t label_length(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  if (end > pos) return end - pos <= 3 ? end - pos : 0;
  while (end < text.size() && is_ascii_letter(text[end])) ++end;
  const std::size_t n = end - pos;
  if (n == 1) return 1;
  if (n >= 2 && n <= 4 &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos),
                  text.begin() + static_cast<std::ptrdiff_t>(end), is_roman))
    return n;
  return 0;
}

// ---- flowing blocks ----

// The text block's edges as the page's margins, so that a line of the
// flow is about as long as the page's own.
PageMargins text_margins(const FragmentRefs& fragments, double width, double height) {
  double left = width, right = 0, top = 0, bottom = height;
  for (const TextFragment* f : fragments) {
    if (!std::isfinite(f->x) || !std::isfinite(f->y) || !std::isfinite(f->font_size)) continue;
    left = std::min(left, f->x);
    right = std::max(right, right_of(*f));
    top = std::max(top, f->y + f->font_size);
    bottom = std::min(bottom, f->y - 0.3 * f->font_size);
  }
  constexpr double kEdge = 18;  // room a reader's page keeps at any edge
  PageMargins m;
  m.left = std::clamp(left, kEdge, std::max(kEdge, width / 3));
  m.right = std::clamp(width - right, kEdge, std::max(kEdge, width / 3));
  m.top = std::clamp(height - top, kEdge, std::max(kEdge, height / 3));
  m.bottom = std::clamp(bottom, kEdge, std::max(kEdge, height / 3));
  return m;
}

// Opens a section where the number of columns changes.
void mark_section(BlocksPage& out, const TextBlock& block) {
  const std::size_t columns = std::min(block.columns, kMaxTextColumns);
  if (!out.sections.empty() && out.sections.back().columns == columns) return;
  if (!out.sections.empty() && out.sections.back().first_block == out.blocks.size()) out.sections.pop_back();
  out.sections.push_back({out.blocks.size(), columns, block.gutter});
}

void append_group_blocks(BlocksPage& out, const FragmentRefs& group, const DocxExportOptions& o,
                         double average) {
  if (group.empty()) return;
  for (const TextBlock& block : column_blocks(group)) {
    std::vector<Block> blocks = lines_to_blocks(build_lines(block.fragments, average), block.left,
                                                block.right, o.detect_headings, o.heading_ratio, average);
    carry_continuation(out.blocks, blocks);
    mark_section(out, block);
    out.blocks.insert(out.blocks.end(), std::make_move_iterator(blocks.begin()),
                      std::make_move_iterator(blocks.end()));
  }
}

void flow_blocks(BlocksPage& out, const PageText& text, const FragmentRefs& fragments, std::size_t page,
                 const DocxExportOptions& o) {
  std::optional<xlsx::RulingGrid> grid;
  if (o.detect_tables) {
    try {
      grid = xlsx::ruling_grid_of(text.commands, page);
    } catch (const PdfError&) {
    }
  }
  if (!grid) {
    append_group_blocks(out, fragments, o, mean_size(fragments));
    return;
  }
  const double top = grid->row_lines.back(), bottom = grid->row_lines.front();
  const double left = grid->col_lines.front(), right = grid->col_lines.back();
  FragmentRefs before, after, inside;
  for (const TextFragment* f : fragments) {
    double width = 0;
    for (double w : f->glyph_widths) width += w;
    const double cx = f->x + 0.5 * width, cy = f->y + 0.35 * f->font_size;
    if (cy > top || (!(cy < bottom) && cx < left))
      before.push_back(f);
    else if (cy < bottom || cx > right)
      after.push_back(f);
    else
      inside.push_back(f);
  }
  append_group_blocks(out, before, o, before.empty() ? 0 : mean_size(before));
  if (!inside.empty()) out.blocks.push_back(build_table_from_grid(*grid, inside));
  append_group_blocks(out, after, o, after.empty() ? 0 : mean_size(after));
}

std::optional<PageImage> page_picture(const Document& doc, std::size_t page, double dpi, double width,
                                      double height) {
  RenderOptions options;
  options.dpi = dpi;
  options.background = {1, 1, 1, 1};
  options.supersample = false;
  // A scan's pictures are drawn one after another beside the archive that
  // takes them. One band at a time on this thread keeps the canvas a small
  // part of the page beside the finished pixels, and its memory is reused
  // page after page: canvases freed on helper threads stay in those
  // threads' allocator pools. The PNG is still compressed on several.
  options.threads = 1;
  options.max_band_rows = kPictureBandRows;
  try {
    return PageImage{renderer::render_page_to_png(doc, page, options), width, height};
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

PageContent convert_page(const Document& doc, std::size_t page, const DocxExportOptions& o, double width,
                         double height) {
  const PageText text = extract_page_text(doc, page);
  const std::vector<TextFragment>& fragments = text.fragments;
  std::size_t characters = 0;
  for (const TextFragment& f : fragments) characters += convert::char_count(f.text);
  if (o.image_fallback && characters < kMinTextCharacters) {
    if (auto picture = page_picture(doc, page, o.image_dpi, width, height)) return *std::move(picture);
  }
  if (fragments.empty()) return BlocksPage{};
  // Rotated text (a diagonal watermark, a margin note) stands beside the
  // flow, a box per line; the level text flows.
  FragmentRefs upright, rotated;
  for (const TextFragment& f : fragments) (is_rotated(f) ? rotated : upright).push_back(&f);
  // A word processor numbers its own lines; the PDF's numbers would only
  // break the text's columns.
  upright = without_line_numbers(upright);
  std::vector<PositionedShape> rotated_boxes;
  for (const RotatedLine& line : rotated_lines(rotated))
    rotated_boxes.push_back(rotated_line_shape(line, height));
  if (upright.size() <= kMaxCollisionFragments && has_colliding_text(upright)) {
    ShapesPage boxes = shapes_of(upright, height);
    boxes.shapes.insert(boxes.shapes.end(), rotated_boxes.begin(), rotated_boxes.end());
    return boxes;
  }
  BlocksPage out;
  out.shapes = std::move(rotated_boxes);
  if (!upright.empty()) {
    flow_blocks(out, text, upright, page, o);
    out.margins = text_margins(upright, width, height);
  }
  return out;
}

}  // namespace

std::vector<Block> lines_to_blocks(const std::vector<LineInfo>& lines, double left, double right,
                                   bool detect_headings, double heading_ratio, double average_size) {
  std::vector<Block> blocks;
  if (lines.empty()) return blocks;
  const PageStats stats = block_stats(lines, left, right);
  const std::vector<TableRegion> regions = detect_columns(lines);
  std::size_t next_region = 0;
  std::optional<OpenParagraph> open;
  // A paragraph of several lines keeps the page's line pitch, so that the
  // text fills the word processor's page as it fills the PDF's.
  auto close = [&] {
    if (!open) return;
    if (open->lines > 1)
      open->paragraph.line_pitch = twips(open->gaps / static_cast<double>(open->lines - 1));
    blocks.push_back(std::move(open->paragraph));
    open.reset();
  };
  for (std::size_t i = 0; i < lines.size();) {
    if (next_region < regions.size() && regions[next_region].first_line == i) {
      close();
      blocks.push_back(region_table(lines, regions[next_region]));
      i = regions[next_region++].end_line;
      continue;
    }
    std::optional<Paragraph> p =
        line_paragraph(lines, i, stats, detect_headings, heading_ratio, average_size);
    if (!p) {
      close();
    } else if (open && continues_paragraph(*open, *p, lines, i, stats)) {
      append_line(*open, *std::move(p), lines[i], lines[i - 1].y - lines[i].y, stats);
    } else {
      close();
      open = OpenParagraph{*std::move(p), lines[i].left, 1};
    }
    ++i;
  }
  close();
  return blocks;
}

std::pair<std::uint8_t, std::size_t> detect_list_marker(std::string_view text) {
  const std::size_t start = skip_white_space(text, 0);
  if (start >= text.size()) return {0, 0};
  const char first = text[start];
  if ((first == '*' || first == '-') && start + 1 < text.size() &&
      (text[start + 1] == ' ' || text[start + 1] == '\t'))
    return {1, skip_white_space(text, start + 2)};
  const Utf8Char marker = read_utf8_char(text, start);
  if (marker.value && is_bullet(*marker.value) && start + marker.length < text.size()) {
    const Utf8Char after = read_utf8_char(text, start + marker.length);
    if (after.value && convert::is_white_space(*after.value))
      return {1, skip_white_space(text, start + marker.length + after.length)};
  }
  const std::size_t label = label_length(text, start);
  const std::size_t punct = start + label;
  if (label > 0 && punct + 1 < text.size() && (text[punct] == '.' || text[punct] == ')') &&
      (text[punct + 1] == ' ' || text[punct + 1] == '\t'))
    return {2, skip_white_space(text, punct + 2)};
  return {0, 0};
}

namespace {

// Each page converted in order and handed to `take` with its media size.
// A page is held until the next one is made, so that a paragraph running
// over the page break stays one.
template <typename Take>
void convert_pages(const Document& doc, const DocxExportOptions& options, Take take) {
  std::optional<std::pair<PageContent, PageSize>> held;
  for (std::size_t p = 0; p < doc.page_count(); ++p) {
    const page::PageInfo info = doc.page_info(p);
    PageContent page = convert_page(doc, p, options, info.width, info.height);
    auto* blocks = std::get_if<BlocksPage>(&page);
    auto* before = held ? std::get_if<BlocksPage>(&held->first) : nullptr;
    if (blocks && before) carry_continuation(before->blocks, blocks->blocks);
    if (held) take(std::move(held->first), held->second);
    held.emplace(std::move(page), PageSize{info.width, info.height});
  }
  if (held) take(std::move(held->first), held->second);
}

}  // namespace

DocxLayout layout_document(const Document& doc, const DocxExportOptions& options) {
  DocxLayout layout;
  convert_pages(doc, options, [&](PageContent page, const PageSize& size) {
    layout.pages.push_back(std::move(page));
    layout.sizes.push_back(size);
  });
  return layout;
}

// Page by page into the package: a picture is written before the next page
// is rendered.
Bytes convert_to_docx(const Document& doc, const DocxExportOptions& options) {
  DocxPackage package(options.with_fonts, doc.page_count());
  convert_pages(doc, options,
                [&](PageContent page, const PageSize& size) { package.add_page(std::move(page), size); });
  return package.finish();
}

}  // namespace quira::docx

namespace quira::convert {

Bytes to_docx(const Document& doc, const docx::DocxExportOptions& options) {
  return error::catch_pdf("convert", [&] { return docx::convert_to_docx(doc, options); });
}

}  // namespace quira::convert
