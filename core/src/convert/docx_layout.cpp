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

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr std::size_t kMinTextCharacters = 5;
// A page picture is drawn on the calling thread in bands of this many rows.
constexpr std::uint32_t kPictureBandRows = 128;

double right_of(const TextFragment& f) { return f.x + derived_width(f); }

double mean_size(const std::vector<TextFragment>& fragments) {
  double sum = 0;
  for (const TextFragment& f : fragments) sum += f.font_size;
  return sum / static_cast<double>(fragments.size());
}

// The baseline rotation of each fragment, in extraction order.
std::vector<double> fragment_rotations(const DisplayList& commands) {
  std::vector<double> rotations;
  for (const DrawCommand& command : commands) {
    const DrawCommand::Text* t = command.text_if();
    if (!t || t->text.empty() || only_replacement_characters(t->text)) continue;
    const double x = t->text_matrix.a * t->ctm.a + t->text_matrix.b * t->ctm.c;
    const double y = t->text_matrix.a * t->ctm.b + t->text_matrix.b * t->ctm.d;
    rotations.push_back(-(std::atan2(y, x) * kDegreesPerRadian));
  }
  return rotations;
}

bool has_rotated_text(const std::vector<double>& rotations) {
  return std::any_of(rotations.begin(), rotations.end(), [](double negated) {
    const double angle = std::fabs(negated);
    return angle >= 5 && std::fabs(angle - 180) >= 5;
  });
}

bool has_colliding_text(const std::vector<TextFragment>& fragments) {
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const TextFragment& a = fragments[i];
    for (std::size_t j = i + 1; j < fragments.size(); ++j) {
      const TextFragment& b = fragments[j];
      if (!(std::fabs(a.y - b.y) < std::max(a.font_size, 4.0) * 0.45)) continue;
      if (std::min(right_of(a), right_of(b)) - std::max(a.x, b.x) > a.font_size * 0.8) return true;
    }
  }
  return false;
}

ShapesPage shapes_of(const std::vector<TextFragment>& fragments, const std::vector<double>& rotations,
                     double page_height) {
  ShapesPage page;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const TextFragment& f = fragments[i];
    PositionedShape s;
    s.runs.push_back({f.text, f.font_name, f.link_uri, f.font_size, f.bold, f.italic, f.color});
    s.width = std::max({derived_width(f), 1.5 * f.font_size, 18.0});
    s.height = std::max(1.35 * f.font_size, 12.0);
    s.left = std::max(f.x, 0.0);
    s.top = std::max(page_height - f.y - f.font_size, 0.0);
    s.rotation = i < rotations.size() ? rotations[i] : 0.0;
    page.shapes.push_back(std::move(s));
  }
  return page;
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
      std::vector<const TextFragment*> list = found->second;
      std::stable_sort(list.begin(), list.end(), [](const TextFragment* a, const TextFragment* b) {
        const int by_y = total_compare(b->y, a->y);
        return (by_y != 0 ? by_y : total_compare(a->x, b->x)) < 0;
      });
      row[k].runs = build_runs(list);
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

struct TableRegion {
  std::vector<double> columns;
  std::size_t first_line = 0, end_line = 0;
};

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
  if (columns.size() < 2 || columns.size() > kMaxTableColumns) return std::nullopt;
  if (static_cast<double>(accepted) < 0.8 * static_cast<double>(pairs.size())) return std::nullopt;
  return columns;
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
    if (end - i >= 2) {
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

PageStats page_stats(const std::vector<LineInfo>& lines, double page_width) {
  PageStats s;
  s.min_left = lines.front().left;
  s.max_right = lines.front().right;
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
  s.centre = page_width * 0.5;
  s.centre_tolerance = page_width * 0.05;
  s.wide = std::max(s.max_right - s.min_left, 1.0) * 0.85;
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
  std::vector<const TextFragment*> fragments;
  for (const LineCell& cell : line.cells)
    fragments.insert(fragments.end(), cell.fragments.begin(), cell.fragments.end());
  Paragraph p;
  p.runs = build_runs(fragments);
  if (p.runs.empty()) return std::nullopt;
  if (detect_headings) p.heading_level = heading_level(p.runs, average_size, heading_ratio);
  p.is_heading = p.heading_level != 0;
  const double left = line.left, right = line.right;
  if (left > s.min_left + 6 && right - left < s.wide &&
      std::fabs((left + right) / 2 - s.centre) < s.centre_tolerance) {
    p.alignment = 1;
  } else if (left > s.min_left + 15 && std::fabs(s.max_right - right) < 6) {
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
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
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

void append_group_blocks(std::vector<Block>& out, const std::vector<TextFragment>& group,
                         const DocxExportOptions& o, double page_width) {
  if (group.empty()) return;
  const double average = mean_size(group);
  std::vector<Block> blocks =
      lines_to_blocks(build_lines(group, average), o.detect_headings, o.heading_ratio, page_width, average);
  out.insert(out.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
}

BlocksPage flow_blocks(const PageText& text, std::size_t page, const DocxExportOptions& o,
                       double page_width) {
  const std::vector<TextFragment>& fragments = text.fragments;
  BlocksPage out;
  std::optional<xlsx::RulingGrid> grid;
  if (o.detect_tables) {
    try {
      grid = xlsx::ruling_grid_of(text.commands, page);
    } catch (const PdfError&) {
    }
  }
  if (!grid) {
    append_group_blocks(out.blocks, fragments, o, page_width);
    return out;
  }
  const double top = grid->row_lines.back(), bottom = grid->row_lines.front();
  const double left = grid->col_lines.front(), right = grid->col_lines.back();
  std::vector<TextFragment> before, after;
  std::vector<const TextFragment*> inside;
  for (const TextFragment& f : fragments) {
    double width = 0;
    for (double w : f.glyph_widths) width += w;
    const double cx = f.x + 0.5 * width, cy = f.y + 0.35 * f.font_size;
    if (cy > top || (!(cy < bottom) && cx < left))
      before.push_back(f);
    else if (cy < bottom || cx > right)
      after.push_back(f);
    else
      inside.push_back(&f);
  }
  append_group_blocks(out.blocks, before, o, page_width);
  if (!inside.empty()) out.blocks.push_back(build_table_from_grid(*grid, inside));
  append_group_blocks(out.blocks, after, o, page_width);
  return out;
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
  const std::vector<double> rotations = fragment_rotations(text.commands);
  if (has_rotated_text(rotations)) return shapes_of(fragments, rotations, height);
  if (fragments.size() <= kMaxCollisionFragments && has_colliding_text(fragments))
    return shapes_of(fragments, rotations, height);
  return flow_blocks(text, page, o, width);
}

}  // namespace

std::vector<LineInfo> build_lines(const std::vector<TextFragment>& fragments, double average_size) {
  std::vector<const TextFragment*> sorted;
  for (const TextFragment& f : fragments) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TextFragment* a, const TextFragment* b) {
    const int by_y = total_compare(b->y, a->y);
    return (by_y != 0 ? by_y : total_compare(a->x, b->x)) < 0;
  });
  const double tolerance = std::max(0.4 * average_size, 3.0);
  std::vector<std::vector<const TextFragment*>> grouped;
  double reference = 0;
  for (const TextFragment* f : sorted) {
    if (grouped.empty() || !(std::fabs(f->y - reference) < tolerance)) {
      grouped.emplace_back();
      reference = f->y;
    }
    grouped.back().push_back(f);
  }
  std::vector<LineInfo> lines;
  for (auto& members : grouped) {
    std::stable_sort(members.begin(), members.end(), [](const TextFragment* a, const TextFragment* b) {
      return total_compare(a->x, b->x) < 0;
    });
    LineInfo line;
    for (const TextFragment* f : members) {
      const double right = right_of(*f);
      if (!line.cells.empty() && std::max(f->font_size, 6.0) > f->x - line.cells.back().right) {
        LineCell& cell = line.cells.back();
        cell.fragments.push_back(f);
        cell.right = std::max(cell.right, right);
      } else {
        line.cells.push_back({{f}, f->x, right});
      }
    }
    line.y = members.front()->y;
    line.left = line.cells.front().left;
    line.right = line.cells.front().right;
    for (const LineCell& c : line.cells) line.right = std::max(line.right, c.right);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<Block> lines_to_blocks(const std::vector<LineInfo>& lines, bool detect_headings,
                                   double heading_ratio, double page_width, double average_size) {
  std::vector<Block> blocks;
  if (lines.empty()) return blocks;
  const PageStats stats = page_stats(lines, page_width);
  const std::vector<TableRegion> regions = detect_columns(lines);
  std::size_t next_region = 0;
  for (std::size_t i = 0; i < lines.size();) {
    if (next_region < regions.size() && regions[next_region].first_line == i) {
      blocks.push_back(region_table(lines, regions[next_region]));
      i = regions[next_region++].end_line;
      continue;
    }
    if (auto p = line_paragraph(lines, i, stats, detect_headings, heading_ratio, average_size))
      blocks.push_back(*std::move(p));
    ++i;
  }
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
template <typename Take>
void convert_pages(const Document& doc, const DocxExportOptions& options, Take take) {
  for (std::size_t p = 0; p < doc.page_count(); ++p) {
    const page::PageInfo info = doc.page_info(p);
    take(convert_page(doc, p, options, info.width, info.height), PageSize{info.width, info.height});
  }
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
