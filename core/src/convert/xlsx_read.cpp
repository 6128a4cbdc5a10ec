/*
 * Reads an XLSX archive into sheets of display text by searching its XML parts for tags and
 * attributes, without building a document tree. read_workbook has to run first: cells are resolved
 * against its shared strings, styles and date system. for_each_sheet then finds the worksheet
 * parts, parses each in three passes for merges, column widths and rows, and hands it to the
 * caller before reading the next. Elements and attributes are views into a part's text, which must
 * outlive them. Content past the row and column limits is dropped and flagged, while too many
 * merges or an oversized part throw.
 */
#include "convert/xlsx_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "convert/import_text.h"
#include "convert/xml_scan.h"
#include "pdf/error.h"

namespace quira::convert::xlsx {

namespace {

// The widest column a spreadsheet allows, in characters: wider raw widths
// would push the scaled ones to 0 or NaN.
constexpr double kMaxColumnWidth = 255;
// A row height, points: 200 inches, the largest PDF page side; an infinite
// height would put "inf" into the page's content.
constexpr double kMaxRowHeight = 14'400;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
std::uint64_t letter_value(char c) { return static_cast<std::uint64_t>((c | 0x20) - 'a' + 1); }

// Column letters are base 26 with digits 1 to 26: AB is 1 * 26 + 2 = 28. A very long run of
// letters stays at the maximum instead of wrapping round to a small, plausible column.
std::uint64_t saturating_column_step(std::uint64_t value, char letter) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t add = letter_value(letter);
  if (value > (kMax - add) / 26) return kMax;
  return value * 26 + add;
}

std::optional<std::uint64_t> unsigned_attr(std::string_view attributes, std::string_view name) {
  const auto raw = attr(attributes, name);
  return raw ? import_text::parse_unsigned(*raw, true) : std::nullopt;
}

// A value past 32 bits counts as missing; cutting it down would turn it into some other format id.
std::optional<std::uint32_t> u32_attr(std::string_view attributes, std::string_view name) {
  const auto value = unsigned_attr(attributes, name);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// 10 to the power of where the first significant digit stands: decides
// whether an out-of-range decimal text overflowed or underflowed.
std::int64_t decimal_magnitude(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return std::numeric_limits<std::int64_t>::min();
  const auto position = first < point ? static_cast<std::int64_t>(point - first)
                                      : -static_cast<std::int64_t>(first - point - 1);
  return position + exponent;
}

// The usual decimal syntax with an optional sign, "inf", "infinity" and
// "nan" in any case; the whole text must match. Out-of-range texts give
// infinity or zero, as a correctly rounding reader does.
std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  // from_chars takes a minus but no plus, so the plus is removed here. A second sign is refused,
  // or +-5 would read as -5.
  if (body.starts_with('+')) {
    body.remove_prefix(1);
    if (body.starts_with('-') || body.starts_with('+')) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // from_chars leaves value untouched on overflow and underflow alike, so the magnitude tells them
  // apart: 1e400 becomes infinity, 1e-400 zero.
  if (error == std::errc::result_out_of_range) {
    const bool negative = body.front() == '-';
    const double magnitude = decimal_magnitude(negative ? body.substr(1) : body) > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (error != std::errc{}) return std::nullopt;
  return value;
}

std::optional<double> float_attr(std::string_view attributes, std::string_view name) {
  const auto raw = attr(attributes, name);
  return raw ? parse_float(*raw) : std::nullopt;
}

std::string inner_texts(std::string_view xml) {
  std::string out;
  ElementScanner t(xml, "t");
  while (auto e = t.next()) out += unescape_xml(e->inner);
  return out;
}

std::optional<std::string_view> first_inner(std::string_view xml, std::string_view name) {
  auto e = ElementScanner(xml, name).next();
  return e ? std::optional<std::string_view>(e->inner) : std::nullopt;
}

bool has_element(std::string_view xml, std::string_view name) {
  return ElementScanner(xml, name).next().has_value();
}

// Collapsed and cut: what the layout would make of the text anyway.
std::string display_form(std::string_view text) {
  std::string out = import_text::collapse_white_space(text);
  if (out.size() > kMaxCellTextBytes) out.resize(import_text::boundary_at_or_before(out, kMaxCellTextBytes));
  return out;
}

}  // namespace

// Searches for the tag's text and does not count nesting: an element ends at the first end tag of
// its name. Each call resumes after the last element returned, so same-named elements inside it
// are not visited.
std::optional<Element> ElementScanner::next() {
  const std::string open = "<" + std::string(name_);
  for (;;) {
    const std::size_t found = xml_.find(open, pos_);
    if (found == std::string_view::npos) return std::nullopt;
    const std::size_t q = found + open.size();
    pos_ = q;
    if (q >= xml_.size()) continue;
    const char after = xml_[q];
    // The name must end here, or a search for c would stop at col and cols.
    if (!is_xml_space(after) && after != '/' && after != '>') continue;
    const std::size_t close = xml_.find('>', q);
    if (close == std::string_view::npos) return pos_ = xml_.size(), std::nullopt;
    // Without attributes, the character before the closing bracket belongs to the name, hence the
    // close != q test. A self-closed element has empty inner text.
    if (close != q && xml_[close - 1] == '/') {
      std::string_view attributes = xml_.substr(q, close - q);
      while (attributes.ends_with('/')) attributes.remove_suffix(1);
      pos_ = close + 1;
      return Element{trim_ascii(attributes), {}, found};
    }
    const std::string end_tag = "</" + std::string(name_) + ">";
    const std::size_t end = xml_.find(end_tag, close + 1);
    if (end == std::string_view::npos) return pos_ = xml_.size(), std::nullopt;
    pos_ = end + end_tag.size();
    return Element{trim_ascii(xml_.substr(q, close - q)), xml_.substr(close + 1, end - close - 1), found};
  }
}

std::vector<Element> extract_elements(std::string_view xml, std::string_view name) {
  std::vector<Element> out;
  ElementScanner scanner(xml, name);
  while (auto e = scanner.next()) out.push_back(*e);
  return out;
}

// Gives the raw text between the double quotes with entities still in place; callers decode it
// where it is shown or used as a format code.
std::optional<std::string_view> attr(std::string_view attributes, std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  for (std::size_t pos = attributes.find(pattern); pos != std::string_view::npos;
       pos = attributes.find(pattern, pos + 1)) {
    // The match has to start an attribute: a search for ht also finds the end of customHeight, and
    // one for s the end of spans.
    if (pos > 0 && !is_xml_space(attributes[pos - 1])) continue;
    const std::size_t start = pos + pattern.size();
    const std::size_t end = attributes.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return attributes.substr(start, end - start);
  }
  return std::nullopt;
}

std::string unescape_xml(std::string_view text) { return xml::decode_text(text); }

// Returns the column first, then the row, both from 0: B3 gives (1, 2). Characters other than
// letters and digits are ignored, so $B$3 gives the same.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref_to_coords(std::string_view ref) {
  std::uint64_t column = 0;
  bool letters = false;
  std::string digits;
  for (char c : ref) {
    if (is_letter(c)) {
      column = saturating_column_step(column, c);
      letters = true;
    } else if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  if (!letters || digits.empty()) return std::nullopt;
  const auto row = import_text::parse_unsigned(digits);
  if (!row) return std::nullopt;
  return std::pair{column == 0 ? 0 : column - 1, *row == 0 ? 0 : *row - 1};
}

// A part's decoded text: at most three bytes (U+FFFD) for each byte read.
static_assert(3 * kMaxZipEntryBytes < std::numeric_limits<std::uint32_t>::max());

// Keeps the part's text and the offset of each si element, decoding nothing yet. Offsets, unlike
// views, still hold after the object is moved, as happens in read_workbook.
SharedStrings::SharedStrings(std::string part) : part_(std::move(part)) {
  if (part_.size() > std::numeric_limits<std::uint32_t>::max())
    throw PdfError::other("Shared strings too large");
  ElementScanner si(part_, "si");
  while (auto e = si.next()) starts_.push_back(static_cast<std::uint32_t>(e->start));
}

// Decodes a string on first use and keeps it in shown_, so one used by many cells is decoded once.
// Scanning from the stored offset finds the same element the constructor found, so there is a
// result to dereference. An index past the end makes at() throw.
std::string_view SharedStrings::text(std::size_t index) const {
  const std::uint32_t start = starts_.at(index);
  auto [slot, added] = shown_.try_emplace(start);
  if (added)
    slot->second =
        display_form(inner_texts(ElementScanner(std::string_view(part_).substr(start), "si").next()->inner));
  return slot->second;
}

StyleTable read_styles(std::string_view xml) {
  StyleTable table;
  // The defaults are emptied so that positions in both tables match positions in the part, which
  // is how cells and formats refer to them.
  table.fonts.clear();
  table.cell_xfs.clear();
  for (ElementScanner fonts(xml, "fonts"); auto list = fonts.next();)
    for (ElementScanner font(list->inner, "font"); auto f = font.next();)
      table.fonts.push_back({has_element(f->inner, "b"), has_element(f->inner, "i")});
  for (ElementScanner xfs(xml, "cellXfs"); auto list = xfs.next();) {
    for (ElementScanner xf(list->inner, "xf"); auto x = xf.next();) {
      // Missing or unreadable attributes still yield an entry; skipping the xf would shift the
      // index of those that follow.
      CellXf cell;
      cell.font_id = unsigned_attr(x->attributes, "fontId").value_or(0);
      cell.num_fmt_id = u32_attr(x->attributes, "numFmtId").value_or(0);
      if (auto alignment = ElementScanner(x->inner, "alignment").next()) {
        const auto horizontal = attr(alignment->attributes, "horizontal");
        if (horizontal == "right") cell.align = CellAlign::Right;
        if (horizontal == "center" || horizontal == "centerContinuous") cell.align = CellAlign::Center;
      }
      table.cell_xfs.push_back(cell);
    }
  }
  for (ElementScanner lists(xml, "numFmts"); auto list = lists.next();) {
    for (ElementScanner fmt(list->inner, "numFmt"); auto f = fmt.next();) {
      const auto id = u32_attr(f->attributes, "numFmtId");
      const auto code = attr(f->attributes, "formatCode");
      // The code is attribute text and may hold entities, such as quotes around a literal. The
      // last entry for an id wins.
      if (id && code) table.num_fmts[*id] = unescape_xml(*code);
    }
  }
  // Entry 0 then exists in both tables even when the part lists no fonts or formats.
  if (table.fonts.empty()) table.fonts.emplace_back();
  if (table.cell_xfs.empty()) table.cell_xfs.emplace_back();
  return table;
}

std::string_view cell_text(const Cell& cell, const SharedStrings& strings) {
  return cell.shared ? strings.text(*cell.shared) : std::string_view(cell.text);
}

namespace {

void read_merges(std::string_view xml, Sheet& sheet) {
  for (ElementScanner lists(xml, "mergeCells"); auto list = lists.next();) {
    for (ElementScanner merge(list->inner, "mergeCell"); auto m = merge.next();) {
      const auto ref = attr(m->attributes, "ref");
      if (!ref) continue;
      const std::size_t colon = ref->find(':');
      const std::string_view start = ref->substr(0, colon);
      std::string_view end = start;
      if (colon != std::string_view::npos)
        end = ref->substr(colon + 1, ref->find(':', colon + 1) - colon - 1);
      const auto a = cell_ref_to_coords(start), b = cell_ref_to_coords(end);
      if (!a || !b) continue;
      // Throws rather than dropping ranges, but not before one more readable range turns up.
      if (sheet.merges.size() >= kMaxMergesPerSheet)
        throw PdfError::other(fmt::format("A sheet has more than {} merged ranges", kMaxMergesPerSheet));
      // Corners may come in either order, and each pair holds column then row: C5:A2 becomes rows
      // 1 to 4 and columns 0 to 2.
      sheet.merges.push_back({std::min(a->second, b->second), std::min(a->first, b->first),
                              std::max(a->second, b->second), std::max(a->first, b->first)});
    }
  }
}

void read_column_widths(std::string_view xml, Sheet& sheet) {
  for (ElementScanner lists(xml, "cols"); auto list = lists.next();) {
    for (ElementScanner col(list->inner, "col"); auto c = col.next();) {
      // min and max are 1-based and inclusive: 2 to 4 fills indexes 1 to 3. A 0 is taken as 1, so
      // the subtraction cannot wrap. Without max the entry covers its first column alone.
      const std::uint64_t first =
          std::max<std::uint64_t>(unsigned_attr(c->attributes, "min").value_or(1), 1) - 1;
      const auto max = unsigned_attr(c->attributes, "max");
      const std::uint64_t last = max ? std::max<std::uint64_t>(*max, 1) - 1 : first;
      double width = kDefaultColumnWidth;
      if (const auto w = float_attr(c->attributes, "width"))
        width = std::isnan(*w) ? kMinColumnWidth : std::clamp(*w, kMinColumnWidth, kMaxColumnWidth);
      if (first > last || first >= kMaxColumnWidths) continue;
      // Cuts a range reaching far to the right down to kMaxColumnWidths, so one entry cannot grow
      // the list past that.
      const std::size_t end =
          static_cast<std::size_t>(std::min<std::uint64_t>(last, kMaxColumnWidths - 1)) + 1;
      // Columns skipped between entries get the default width; where entries overlap, the later
      // one stands.
      if (sheet.col_widths.size() < end) sheet.col_widths.resize(end, kDefaultColumnWidth);
      std::fill(sheet.col_widths.begin() + static_cast<std::ptrdiff_t>(first),
                sheet.col_widths.begin() + static_cast<std::ptrdiff_t>(end), width);
    }
  }
}

// A cell that would print something: a value or an inline string.
bool holds_value(std::string_view cell_inner) {
  const auto v = first_inner(cell_inner, "v");
  return (v && !trim_ascii(*v).empty()) || has_element(cell_inner, "is");
}

bool row_holds_value(std::string_view row_inner) {
  for (ElementScanner c(row_inner, "c"); auto cell = c.next();)
    if (holds_value(cell->inner)) return true;
  return false;
}

// The 0-based column a c element goes to; none when it lies past AN.
std::optional<std::size_t> cell_column(std::string_view attributes, std::size_t cells_in_row) {
  const auto ref = attr(attributes, "r");
  // A cell without a reference goes right after the furthest column filled so far in its row.
  if (!ref) return cells_in_row < kMaxSheetColumns ? std::optional(cells_in_row) : std::nullopt;
  if (ref->empty() || !is_letter(ref->front())) return 0;
  std::uint64_t column = 0;
  for (std::size_t i = 0; i < ref->size() && is_letter((*ref)[i]); ++i)
    column = saturating_column_step(column, (*ref)[i]);
  // column is still 1-based, so a value equal to the limit is the last column kept. A saturated
  // one fails here as well.
  if (column > kMaxSheetColumns) return std::nullopt;
  return static_cast<std::size_t>(column - 1);
}

Cell read_cell(const Element& c, const WorkbookContext& context) {
  Cell cell;
  const auto type = attr(c.attributes, "t");
  cell.style = unsigned_attr(c.attributes, "s");
  if (type == "inlineStr") {
    cell.text = display_form(inner_texts(c.inner));
    return cell;
  }
  const auto v = first_inner(c.inner, "v");
  if (type == "s") {
    const auto index = v ? import_text::parse_unsigned(trim_ascii(*v), true) : std::nullopt;
    // Stores the index and leaves the text in the shared strings, where cell_text fetches it. An
    // index out of range leaves the cell empty.
    if (index && *index < context.strings.size()) cell.shared = static_cast<std::uint32_t>(*index);
    return cell;
  }
  const std::string raw = v ? unescape_xml(trim_ascii(*v)) : std::string();
  if (type == "str") {
    cell.text = display_form(raw);
  } else if (type == "b") {
    cell.text = import_text::trim_white_space(raw) == "1" ? "TRUE" : "FALSE";
  } else if (const auto number = parse_float(import_text::trim_white_space(raw))) {
    const auto& xfs = context.styles.cell_xfs;
    // A missing style, or one past the end of the table, falls back to format 0.
    const std::uint32_t id = cell.style && *cell.style < xfs.size() ? xfs[*cell.style].num_fmt_id : 0;
    cell.text = display_form(format_number(*number, id, context.styles.num_fmts, context.dates));
  } else {
    // Text that is no number is shown as it stands, which covers error values such as #N/A.
    cell.text = display_form(raw);
  }
  return cell;
}

void read_row(const Element& row, std::size_t r, Sheet& sheet, const WorkbookContext& context) {
  // Infinity is clamped to the tallest row, but NaN would pass through clamp, so it is tested
  // apart and becomes 0.
  if (const auto height = float_attr(row.attributes, "ht"))
    sheet.row_heights[r] = std::isnan(*height) ? 0.0 : std::clamp(*height, 0.0, kMaxRowHeight);
  // The reference holds only while sheet.rows is not resized; read_rows does its resizing before
  // the call.
  std::vector<Cell>& cells = sheet.rows[r];
  for (ElementScanner c(row.inner, "c"); auto element = c.next();) {
    const auto column = cell_column(element->attributes, cells.size());
    if (!column) {
      sheet.columns_cut = sheet.columns_cut || holds_value(element->inner);
      continue;
    }
    // Columns left out in between become empty cells: A1 followed by D1 gives four. A repeated
    // reference replaces the earlier cell.
    if (cells.size() < *column + 1) cells.resize(*column + 1);
    cells[*column] = read_cell(*element, context);
  }
}

void read_rows(std::string_view xml, Sheet& sheet, const WorkbookContext& context) {
  for (ElementScanner rows(xml, "row"); auto row = rows.next();) {
    const bool full = sheet.rows.size() >= kMaxSheetRows;
    const auto number = unsigned_attr(row->attributes, "r");
    // Row numbers are 1-based. One past the limit comes down to kMaxSheetRows, an index the next
    // test rejects. A row without a number follows the last one.
    const std::size_t r = number ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                       std::max<std::uint64_t>(*number, 1) - 1, kMaxSheetRows))
                                 : sheet.rows.size();
    if (full || r >= kMaxSheetRows) {
      sheet.rows_cut = sheet.rows_cut || row_holds_value(row->inner);
      // Once the sheet is full and a loss is recorded, the rest of the part can change nothing.
      // While it is not full, a later row may still fit.
      if (full && sheet.rows_cut) return;
      continue;
    }
    if (sheet.rows.size() <= r) {
      // Both lists grow together, so an index valid for rows is valid for row_heights too.
      sheet.rows.resize(r + 1);
      sheet.row_heights.resize(r + 1);
    }
    read_row(*row, r, sheet, context);
  }
}

}  // namespace

Sheet parse_sheet(std::string name, std::string_view xml, const WorkbookContext& context) {
  Sheet sheet;
  sheet.name = std::move(name);
  read_merges(xml, sheet);
  read_column_widths(xml, sheet);
  read_rows(xml, sheet, context);
  return sheet;
}

namespace {

// The part as text, or none when it cannot be read. A part past the entry
// cap fails the import instead of vanishing from it.
std::optional<std::string> read_part(const ZipArchive& archive, std::string_view name) {
  // Checks the archive's stated size before inflating the part. The throw stands outside the try
  // below, whose catch would turn it into a missing part.
  for (const ZipEntryInfo& entry : archive.entries()) {
    if (entry.name != name) continue;
    if (entry.uncompressed_size > kMaxZipEntryBytes)
      throw PdfError::decompression(
          fmt::format("ZIP deflate: entry {} inflates past {} bytes", entry.name, kMaxZipEntryBytes));
    break;
  }
  try {
    return import_text::lossy_utf8(as_chars(archive.read_file(name)));
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

std::string read_part_text(const ZipArchive& archive, std::string_view name) {
  return read_part(archive, name).value_or(std::string());
}

DateSystem date_system(std::string_view workbook_xml) {
  const auto pr = ElementScanner(workbook_xml, "workbookPr").next();
  const auto flag = pr ? attr(pr->attributes, "date1904") : std::nullopt;
  return flag == "1" || flag == "true" ? DateSystem::From1904 : DateSystem::From1900;
}

// Targets may be relative to xl/ or absolute from the archive's root: worksheets/sheet1.xml and
// /xl/worksheets/sheet1.xml both give xl/worksheets/sheet1.xml.
std::string part_of_target(std::string_view target) {
  if (target.size() > 2 && target.starts_with("xl/")) return std::string(target);
  if (target.starts_with('/')) return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

struct SheetEntry {
  std::string name;
  std::string part;
};

// The worksheets the workbook part lists, through its relationships.
std::vector<SheetEntry> listed_sheets(const ZipArchive& archive) {
  const auto workbook = read_part(archive, "xl/workbook.xml");
  const auto rels = read_part(archive, "xl/_rels/workbook.xml.rels");
  // An empty list makes for_each_sheet look for worksheets by part name instead.
  if (!workbook || !rels) return {};
  // Holds views into rels, which outlives the map. The first relationship with a given Id is kept.
  std::map<std::string_view, std::string_view> targets;
  for (ElementScanner r(*rels, "Relationship"); auto rel = r.next();) {
    const auto id = attr(rel->attributes, "Id"), target = attr(rel->attributes, "Target");
    if (id && target) targets.emplace(*id, *target);
  }
  std::vector<SheetEntry> sheets;
  for (ElementScanner lists(*workbook, "sheets"); auto list = lists.next();) {
    for (ElementScanner s(list->inner, "sheet"); auto sheet = s.next();) {
      const auto name = attr(sheet->attributes, "name"), id = attr(sheet->attributes, "r:id");
      if (!name || !id) continue;
      const auto target = targets.find(*id);
      if (target != targets.end()) sheets.push_back({unescape_xml(*name), part_of_target(target->second)});
    }
  }
  return sheets;
}

std::vector<SheetEntry> sheets_by_part_name(const ZipArchive& archive) {
  constexpr std::string_view kPrefix = "xl/worksheets/";
  std::vector<std::string> parts;
  // The .xml ending leaves out relationship parts, which lie under the same prefix but end in
  // .rels.
  for (const ZipEntryInfo& entry : archive.entries())
    if (entry.name.size() >= kPrefix.size() && entry.name.starts_with(kPrefix) &&
        entry.name.ends_with(".xml"))
      parts.push_back(entry.name);
  std::sort(parts.begin(), parts.end());
  std::vector<SheetEntry> sheets;
  for (std::string& part : parts) {
    std::string_view name = std::string_view(part).substr(kPrefix.size());
    while (name.ends_with(".xml")) name.remove_suffix(4);
    // Braced initialisers run left to right, so name is copied before the part it points into is
    // moved.
    sheets.push_back({std::string(name), std::move(part)});
  }
  return sheets;
}

// Reads each part once: a workbook whose sheets all name one huge part, or
// an archive repeating an entry name, costs one reading, not thousands.
std::size_t take_sheets(const ZipArchive& archive, const Workbook& workbook, std::vector<SheetEntry> entries,
                        const std::function<void(Sheet&&)>& take) {
  const WorkbookContext context{workbook.strings, workbook.styles, workbook.dates};
  std::set<std::string> read;
  std::size_t taken = 0;
  for (SheetEntry& entry : entries) {
    // Recorded before the reading, so a part that cannot be read is not tried again either.
    if (!read.insert(entry.part).second) continue;
    const auto xml = read_part(archive, entry.part);
    if (!xml) continue;
    take(parse_sheet(std::move(entry.name), *xml, context));
    ++taken;
  }
  return taken;
}

}  // namespace

Workbook read_workbook(const ZipArchive& archive) {
  Workbook workbook;
  workbook.strings = SharedStrings(read_part_text(archive, "xl/sharedStrings.xml"));
  // Without a readable styles or workbook part, that member of the workbook keeps its default.
  if (const auto styles = read_part(archive, "xl/styles.xml")) workbook.styles = read_styles(*styles);
  if (const auto xml = read_part(archive, "xl/workbook.xml")) workbook.dates = date_system(*xml);
  return workbook;
}

void for_each_sheet(const ZipArchive& archive, const Workbook& workbook,
                    const std::function<void(Sheet&&)>& take) {
  // The search by part name runs only if no sheet was delivered, so take cannot get the same sheet
  // from both.
  if (take_sheets(archive, workbook, listed_sheets(archive), take) > 0) return;
  take_sheets(archive, workbook, sheets_by_part_name(archive), take);
}

// Holds all the sheets in memory at once, where for_each_sheet lets the caller drop each before
// the next.
std::vector<Sheet> read_sheets(const ZipArchive& archive, const Workbook& workbook) {
  std::vector<Sheet> sheets;
  for_each_sheet(archive, workbook, [&](Sheet&& sheet) { sheets.push_back(std::move(sheet)); });
  return sheets;
}

}  // namespace quira::convert::xlsx
