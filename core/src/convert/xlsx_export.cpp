/*
 * Writes page cells as an Excel workbook, a zip of XML parts, with a sheet for each page or the
 * pages stacked on one sheet. convert_to_xlsx gathers the cells, checks them against the worksheet
 * limits and hands them to build_xlsx. There prepare joins cells that share a position and numbers
 * the fonts and texts before any part is written, because worksheets refer to both by index. These
 * indexes, the style order and the sheet numbers in file names and relationship ids must agree
 * across the parts, so a change to one numbering has to be made wherever it is used.
 */
#include "convert/xlsx_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "convert/export_common.h"
#include "convert/zip_write.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::xlsx {

namespace {

using ooxml::xml_escape;

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The identity of a font in the style table: two cells share an entry only when every field is
// equal. The size is held as whole tenths of a point, 110 for 11 pt, so that comparing and hashing
// do not depend on floating-point noise.
struct FontStyle {
  std::string name;
  std::uint32_t size_tenths = 110;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{0, 0, 0};
  friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

// Uses the same fields as the equality above; a field hashed here but not compared there would
// break the table's lookups.
struct FontStyleHash {
  std::size_t operator()(const FontStyle& f) const {
    std::size_t h = std::hash<std::string>{}(f.name);
    h = h * 31 + f.size_tenths;
    h = h * 31 + (f.bold ? 1 : 0) + (f.italic ? 2 : 0);
    return h * 31 + (std::size_t{f.color[0]} << 16 | std::size_t{f.color[1]} << 8 | f.color[2]);
  }
};

struct MergedCell {
  std::string text;
  FontStyle font;
  std::size_t row_span = 1;
  std::size_t col_span = 1;
};

using Position = std::pair<std::size_t, std::size_t>;  // (row, col)
using MergedMap = std::map<Position, MergedCell>;

FontStyle style_of(const Cell& cell) {
  return {cell.font_name, convert::saturate_to<std::uint32_t>(cell.font_size * 10), cell.bold, cell.italic,
          cell.color};
}

// Cells at one position become one: the texts are joined with a space in input order, the first
// cell's font stays, and each span is the largest seen. The map sorts by row and then column, an
// order that worksheet relies on to open each row just once.
MergedMap merge_positions(const std::vector<Cell>& cells) {
  MergedMap merged;
  for (const Cell& cell : cells) {
    auto [it, fresh] = merged.try_emplace({cell.row, cell.col});
    MergedCell& m = it->second;
    if (fresh) {
      m = {cell.text, style_of(cell), cell.row_span, cell.col_span};
    } else {
      m.text += ' ';
      m.text += cell.text;
      m.row_span = std::max(m.row_span, cell.row_span);
      m.col_span = std::max(m.col_span, cell.col_span);
    }
  }
  return merged;
}

// Gives each distinct item the index of its first appearance, and that index is also its place in
// items. Adding an item again returns the old index. Looking up one that was never added throws,
// so prepare has to add everything that worksheet later asks for.
template <typename T, typename Hash = std::hash<T>>
struct FirstSeenTable {
  std::vector<T> items;
  std::unordered_map<T, std::size_t, Hash> index;
  std::size_t add(const T& item) {
    auto [it, fresh] = index.try_emplace(item, items.size());
    if (fresh) items.push_back(item);
    return it->second;
  }
  std::size_t at(const T& item) const { return index.at(item); }
};

double width_candidate(const std::string& text) {
  std::size_t longest = 0, start = 0;
  // The bound includes the text's end, so an empty text or an empty last line still gets a pass;
  // start then moves one past the end and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    longest = std::max(longest, convert::char_count(line));
    start = end + 1;
  }
  // A longest line of 20 characters gives 22; 3 characters are raised to 6 and 100 are held at 60.
  return std::clamp(static_cast<double>(longest) * 1.1, 6.0, 60.0);
}

std::map<std::size_t, double> column_widths(const MergedMap& merged) {
  std::map<std::size_t, double> widths;
  for (const auto& [pos, m] : merged) {
    auto [it, fresh] = widths.try_emplace(pos.second, 6.0);
    it->second = std::max(it->second, width_candidate(m.text));
  }
  return widths;
}

struct Number {
  std::string value_text;
  bool percent = false;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts digits without commas, or one to three digits followed by comma groups of exactly three.
// "1,234,567" passes; "12,34" and "1234,567" do not, and so stay text.
bool grouped_digits(std::string_view s) {
  std::size_t comma = s.find(',');
  if (comma == std::string_view::npos) return all_digits(s);
  if (comma == 0 || comma > 3 || !all_digits(s.substr(0, comma))) return false;
  while (comma != std::string_view::npos) {
    const std::size_t next = s.find(',', comma + 1);
    const std::string_view group =
        s.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
    if (group.size() != 3 || !all_digits(group)) return false;
    comma = next;
  }
  return true;
}

std::string number_text(double value) {
  // Below 1e15 a whole value fits the 64-bit integer and prints without a point. Other values get
  // ten decimals and lose their trailing zeros: 0.1250000000 becomes 0.125. The strip stops at the
  // point, so zeros of the whole part survive.
  if (value == std::trunc(value) && std::fabs(value) < 1e15)
    return fmt::format("{}", static_cast<std::int64_t>(value));
  std::string text = fmt::format("{:.10f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Decides whether a cell is written as a number or stays text. "-1,234.50%" loses its percent sign
// and minus, splits into "1,234" and "50", is parsed as -1234.50 and returned as -12.345 with the
// percent flag. Any other character, such as a currency sign, a plus or an exponent, leaves the
// cell as text.
std::optional<Number> recognise_number(std::string_view raw) {
  std::string_view text = convert::trim_white_space(raw);
  if (text.empty()) return std::nullopt;
  bool percent = false;
  if (text.back() == '%') {
    percent = true;
    text = convert::trim_white_space(text.substr(0, text.size() - 1));
    if (text.empty()) return std::nullopt;
  }
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::optional<std::string_view> fraction =
      point == std::string_view::npos ? std::nullopt : std::optional(text.substr(point + 1));
  // A leading zero is allowed only when it stands alone, so "0.5" is a number while "007" stays
  // text and keeps its zeros. ".5" is refused here for its empty whole part, and "5." on the next
  // line for its empty fraction.
  if (integer.empty() || (integer.front() == '0' && integer.size() != 1)) return std::nullopt;
  if (fraction && !all_digits(*fraction)) return std::nullopt;
  if (!grouped_digits(integer)) return std::nullopt;
  std::string plain = negative ? "-" : "";
  for (char c : integer) {
    if (c != ',') plain += c;
  }
  if (fraction) plain += "." + std::string(*fraction);
  double value = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // A value past the double range would be written as "inf"; it stays text.
  if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) return std::nullopt;
  // The percent format multiplies by 100 when it shows a value, so 12% has to be stored as 0.12.
  if (percent) value /= 100;
  return Number{number_text(value), percent};
}

// Takes a zero-based column. The letters have no zero digit, hence the minus one at each carry: 25
// gives Z, 26 gives A and then 26 / 26 - 1 = 0, another A, so AA. 701 gives ZZ and 702 AAA.
std::string column_letters(std::size_t col) {
  std::string letters;
  std::size_t c = col;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + c % 26));
    if (c < 26) break;
    c = c / 26 - 1;
  }
  return letters;
}

std::string reference(std::size_t row, std::size_t col) {
  return column_letters(col) + std::to_string(row + 1);
}

// Without the preserve mark a reader may drop white space at the ends of the text.
bool needs_preserve(std::string_view text) {
  if (text.empty()) return false;
  auto xml_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return xml_space(text.front()) || xml_space(text.back()) ||
         text.find_first_of("\t\n") != std::string_view::npos;
}

// Ranges kept by a sheet: one that overlaps an earlier range or covers
// another occupied position would make readers repair the file.
class MergeRanges {
 public:
  explicit MergeRanges(const MergedMap& merged) {
    for (const auto& [pos, m] : merged) rows_[pos.first].insert(pos.second);
  }
  // Keeps a range only if it covers no other occupied position and meets no kept range, so the
  // first of two overlapping ranges wins. Both spans must be at least 1, since the ends are
  // inclusive. Past the limit further ranges are ignored; their cells are still written, just not
  // merged.
  void consider(std::size_t row, std::size_t col, std::size_t row_span, std::size_t col_span) {
    if (kept_.size() >= kMaxMergeRangesPerSheet) return;
    const Rect r{row, col, row + row_span - 1, col + col_span - 1};
    if (covers_other(r)) return;
    for (const Rect& k : kept_) {
      // Needed besides covers_other: C1:C2 and A2:C2 share only the empty position C2, so neither
      // covers the other's cell. C1 comes first in row order and is kept, and the range from A2 is
      // dropped.
      if (r.r0 <= k.r1 && k.r0 <= r.r1 && r.c0 <= k.c1 && k.c0 <= r.c1) return;
    }
    kept_.push_back(r);
  }
  std::string xml() const {
    if (kept_.empty()) return {};
    std::string out = fmt::format("\n  <mergeCells count=\"{}\">", kept_.size());
    for (const Rect& k : kept_)
      out += fmt::format("\n    <mergeCell ref=\"{}:{}\"/>", reference(k.r0, k.c0), reference(k.r1, k.c1));
    return out + "\n  </mergeCells>";
  }

 private:
  struct Rect {
    std::size_t r0, c0, r1, c1;
  };
  // Visits only occupied positions inside the rectangle, so a large range over a sparse sheet
  // stays cheap. The range's own top-left cell is the one position allowed.
  bool covers_other(const Rect& r) const {
    for (auto row = rows_.lower_bound(r.r0); row != rows_.end() && row->first <= r.r1; ++row) {
      for (auto col = row->second.lower_bound(r.c0); col != row->second.end() && *col <= r.c1; ++col) {
        if (row->first != r.r0 || *col != r.c0) return true;
      }
    }
    return false;
  }
  std::map<std::size_t, std::set<std::size_t>> rows_;
  std::vector<Rect> kept_;
};

struct Workbook {
  std::vector<MergedMap> merged;
  FirstSeenTable<FontStyle, FontStyleHash> fonts;
  FirstSeenTable<std::string> strings;
  std::vector<std::map<std::size_t, double>> widths;
  bool any_grid = false;
};

Workbook prepare(const std::vector<Sheet>& sheets, const std::vector<bool>& grid_flags) {
  Workbook wb;
  for (const Sheet& sheet : sheets) wb.merged.push_back(merge_positions(sheet.cells));
  // Has to be the first font added: index 0 is the workbook's default font, and a cell with style
  // 0 is written without a style attribute.
  wb.fonts.add(FontStyle{"Calibri", 110, false, false, {0, 0, 0}});
  for (const MergedMap& m : wb.merged) {
    for (const auto& [pos, cell] : m) wb.fonts.add(cell.font);
  }
  for (const MergedMap& m : wb.merged) wb.widths.push_back(column_widths(m));
  for (const MergedMap& m : wb.merged) {
    // Every text is added, even one that will later be written as a number.
    for (const auto& [pos, cell] : m) wb.strings.add(cell.text);
  }
  wb.any_grid = std::find(grid_flags.begin(), grid_flags.end(), true) != grid_flags.end();
  return wb;
}

std::string content_types(std::size_t sheet_count) {
  std::string out(kXmlHead);
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  out +=
      "  <Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  out += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  out +=
      "  <Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n";
  out +=
      "  <Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\n";
  out +=
      "  <Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n";
  // The numbers from 1 have to match the part names that build_xlsx gives the worksheets.
  for (std::size_t n = 1; n <= sheet_count; ++n)
    out += fmt::format(
        "  <Override PartName=\"/xl/worksheets/sheet{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n",
        n);
  return out + "</Types>";
}

std::string package_rels() {
  return fmt::format(
      "{}<Relationships xmlns=\"{}\">\n  <Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
      "Target=\"xl/workbook.xml\"/>\n</Relationships>",
      kXmlHead, kRelsNs, kOfficeRelNs);
}

std::string shared_strings(const std::vector<std::string>& strings) {
  std::string out = fmt::format("{}<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">\n", kXmlHead, kMainNs,
                                strings.size(), strings.size());
  for (const std::string& s : strings) {
    out += needs_preserve(s) ? "  <si><t xml:space=\"preserve\">" : "  <si><t>";
    out += xml_escape(s);
    out += "</t></si>\n";
  }
  return out + "</sst>";
}

std::string font_xml(const FontStyle& f) {
  std::string out = "    <font>\n";
  if (f.bold) out += "      <b/>\n";
  if (f.italic) out += "      <i/>\n";
  out += fmt::format("      <sz val=\"{}\"/>\n", static_cast<double>(f.size_tenths) / 10);
  // Black is left out because it is the default colour.
  if (f.color[0] != 0 || f.color[1] != 0 || f.color[2] != 0)
    out += fmt::format("      <color rgb=\"FF{:02X}{:02X}{:02X}\"/>\n", f.color[0], f.color[1], f.color[2]);
  out += fmt::format("      <name val=\"{}\"/>\n", xml_escape(f.name));
  return out + "    </font>\n";
}

std::string styles(const std::vector<FontStyle>& fonts, bool any_grid) {
  const std::size_t f = fonts.size();
  std::string out =
      fmt::format("{}<styleSheet xmlns=\"{}\">\n  <fonts count=\"{}\">\n", kXmlHead, kMainNs, f);
  for (const FontStyle& font : fonts) out += font_xml(font);
  // The first two fills are reserved by the format, so both are written although the cells use
  // only fill 0.
  out +=
      "  </fonts>\n  <fills count=\"2\">\n"
      "    <fill><patternFill patternType=\"none\"/></fill>\n"
      "    <fill><patternFill patternType=\"gray125\"/></fill>\n  </fills>\n";
  out += fmt::format("  <borders count=\"{}\">\n", any_grid ? 2 : 1);
  out += "    <border><left/><right/><top/><bottom/><diagonal/></border>\n";
  if (any_grid) {
    out += "    <border>\n";
    for (const char* side : {"left", "right", "top", "bottom"})
      out += fmt::format("      <{0} style=\"thin\"><color rgb=\"FF000000\"/></{0}>\n", side);
    out += "      <diagonal/>\n    </border>\n";
  }
  out +=
      "  </borders>\n  <cellStyleXfs count=\"1\">\n"
      "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n  </cellStyleXfs>\n";
  // One entry for each mix of border, number format and font. The loops below fix the order that
  // worksheet computes: plain, percent, bordered plain, bordered percent, each a block of f fonts.
  // With 3 fonts, a bordered percent cell in font 1 is 6 + 3 + 1 = 10. With the border outermost,
  // the indexes of borderless styles are the same whether or not a grid exists.
  out += fmt::format("  <cellXfs count=\"{}\">\n", f * (any_grid ? 4 : 2));
  for (int border = 0; border < (any_grid ? 2 : 1); ++border) {
    for (int format : {0, 10}) {
      for (std::size_t i = 0; i < f; ++i) {
        out += fmt::format("    <xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"0\" borderId=\"{}\" xfId=\"0\"",
                           format, i, border);
        if (i != 0) out += " applyFont=\"1\"";
        if (format == 10) out += " applyNumberFormat=\"1\"";
        if (border == 1) out += " applyBorder=\"1\"";
        out += " applyAlignment=\"1\">\n      <alignment vertical=\"center\" wrapText=\"1\"/>\n    </xf>\n";
      }
    }
  }
  return out + "  </cellXfs>\n</styleSheet>";
}

std::string workbook(const std::vector<Sheet>& sheets) {
  std::string out = fmt::format("{}<workbook xmlns=\"{}\"\n xmlns:r=\"{}\">\n  <sheets>\n", kXmlHead, kMainNs,
                                kOfficeRelNs);
  // Relationship ids start at rId2 because workbook_rels gives rId1 to the shared strings. The
  // first sheet therefore has sheetId 1, rId2 and the file sheet1.xml.
  for (std::size_t i = 0; i < sheets.size(); ++i)
    out += fmt::format("    <sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>\n", xml_escape(sheets[i].name),
                       i + 1, i + 2);
  return out + "  </sheets>\n</workbook>";
}

std::string workbook_rels(std::size_t sheet_count) {
  std::string out = fmt::format("{}<Relationships xmlns=\"{}\">\n", kXmlHead, kRelsNs);
  out += fmt::format("  <Relationship Id=\"rId1\" Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>\n",
                     kOfficeRelNs);
  // An id without a number, so it cannot clash with the sheets' ids however many there are.
  out += fmt::format("  <Relationship Id=\"rIdStyles\" Type=\"{}/styles\" Target=\"styles.xml\"/>\n",
                     kOfficeRelNs);
  for (std::size_t i = 0; i < sheet_count; ++i)
    out += fmt::format(
        "  <Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>\n", i + 2,
        kOfficeRelNs, i + 1);
  return out + "</Relationships>";
}

// Writes one sheet from the tables made by prepare. Every cell goes out as a number or as an index
// into the shared strings, and spanning cells are offered to the merge list on the way. The grid
// flag puts borders on all cells of the sheet.
std::string worksheet(const Workbook& wb, std::size_t sheet, bool grid) {
  const MergedMap& merged = wb.merged[sheet];
  const std::size_t f = wb.fonts.items.size();
  std::string out;
  out.reserve(120 * merged.size() + 512);
  out += fmt::format("{}<worksheet xmlns=\"{}\">", kXmlHead, kMainNs);
  if (!wb.widths[sheet].empty()) {
    out += "\n  <cols>";
    for (const auto& [col, width] : wb.widths[sheet])
      out += fmt::format("\n    <col min=\"{0}\" max=\"{0}\" width=\"{1}\" customWidth=\"1\"/>", col + 1,
                         convert::fixed_or_zero(width, 1));
    out += "\n  </cols>";
  }
  out += "\n  <sheetData>";
  MergeRanges ranges(merged);
  std::optional<std::size_t> open_row;
  for (const auto& [pos, m] : merged) {
    const auto [row, col] = pos;
    // An empty open_row differs from any row, so the first cell opens a row without closing one.
    if (open_row != row) {
      if (open_row) out += "\n    </row>";
      out += fmt::format("\n    <row r=\"{}\">", row + 1);
      open_row = row;
    }
    // Skips the two borderless blocks of f styles on a ruled sheet; a percent value adds one more
    // block below.
    const std::size_t base = (grid ? 2 * f : 0) + wb.fonts.at(m.font);
    const std::string ref = reference(row, col);
    auto style_attr = [](std::size_t style) {
      return style == 0 ? std::string() : fmt::format(" s=\"{}\"", style);
    };
    if (const auto number = recognise_number(m.text)) {
      out += fmt::format("\n      <c r=\"{}\" t=\"n\"{}><v>{}</v></c>", ref,
                         style_attr(base + (number->percent ? f : 0)), number->value_text);
    } else {
      out += fmt::format("\n      <c r=\"{}\" t=\"s\"{}><v>{}</v></c>", ref, style_attr(base),
                         wb.strings.at(m.text));
    }
    if (m.col_span > 1 || m.row_span > 1) ranges.consider(row, col, m.row_span, m.col_span);
  }
  if (open_row) out += "\n    </row>";
  out += "\n  </sheetData>";
  // The format wants the merged ranges after the sheet data, and the list is complete only once
  // all cells have been visited.
  out += ranges.xml();
  return out + "\n</worksheet>";
}

void add_part(ooxml::ZipWriter& zip, std::string_view name, const std::string& text) {
  zip.add_file(name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Cells past the worksheet's last column or row fail the page.
void check_sheet_bounds(const std::vector<Cell>& cells, std::size_t page_index) {
  for (const Cell& c : cells) {
    // The position is tested first, so the subtraction cannot wrap below zero; comparing the span
    // with what is left also avoids an overflowing sum.
    if (c.col >= kMaxSheetColumns || c.col_span > kMaxSheetColumns - c.col)
      throw PdfError::other(fmt::format("Page {} has more columns than a worksheet holds", page_index + 1));
    if (c.row >= kMaxSheetRows || c.row_span > kMaxSheetRows - c.row)
      throw PdfError::other(fmt::format("Page {} has more rows than a worksheet holds", page_index + 1));
  }
}

struct PageCells {
  std::vector<Cell> cells;
  bool grid = false;
};

PageCells cells_of_page(const Document& doc, std::size_t page, const XlsxExportOptions& options) {
  // The text extraction also returns the page's display list, which the grid search reuses instead
  // of building it again. Without table detection the grid stays absent, and the cells come from
  // the layout of the text alone.
  docx::PageText text = docx::extract_page_text(doc, page);
  std::optional<RulingGrid> grid;
  if (options.detect_tables) grid = ruling_grid_of(text.commands, page);
  return {page_cells_with_grid(grid, std::move(text.fragments), options), grid.has_value()};
}

// The row below the sheet's last one and one empty row.
std::size_t next_offset(const std::vector<Cell>& cells) {
  // If the last cell starts in row 4, the next page starts at row 6 and row 5 stays empty. A sheet
  // without cells gives 2.
  std::size_t largest = 0;
  for (const Cell& c : cells) largest = std::max(largest, c.row);
  return cells.empty() ? 2 : largest + 2;
}

}  // namespace

Bytes build_xlsx(const std::vector<Sheet>& sheets, const std::vector<bool>& grid_flags) {
  // Comes before any part is written, since the string and style parts and all worksheets draw on
  // the same numbering.
  const Workbook wb = prepare(sheets, grid_flags);
  ooxml::ZipWriter zip(convert::kMaxExportBytes);
  add_part(zip, "[Content_Types].xml", content_types(sheets.size()));
  add_part(zip, "_rels/.rels", package_rels());
  add_part(zip, "xl/sharedStrings.xml", shared_strings(wb.strings.items));
  add_part(zip, "xl/styles.xml", styles(wb.fonts.items, wb.any_grid));
  add_part(zip, "xl/workbook.xml", workbook(sheets));
  add_part(zip, "xl/_rels/workbook.xml.rels", workbook_rels(sheets.size()));
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Missing flags count as no grid. A set flag also makes any_grid true, so the bordered styles
    // exist whenever a worksheet refers to them.
    const bool grid = i < grid_flags.size() && grid_flags[i];
    add_part(zip, fmt::format("xl/worksheets/sheet{}.xml", i + 1), worksheet(wb, i, grid));
  }
  return zip.finish();
}

Bytes convert_to_xlsx(const Document& doc, const XlsxExportOptions& options) {
  const std::size_t count = doc.page_count();
  const std::size_t last = count == 0 ? 0 : count - 1;
  const std::size_t first = options.start_page.value_or(0);
  // An end past the last page is pulled back to it; both ends are inclusive.
  const std::size_t end = options.end_page ? std::min(*options.end_page, last) : last;
  std::vector<Sheet> sheets;
  std::vector<bool> flags;
  if (first > end) return build_xlsx(sheets, flags);
  // The first page is handled before the loop so that one-sheet mode has a sheet to append to.
  PageCells page = cells_of_page(doc, first, options);
  check_sheet_bounds(page.cells, first);
  sheets.push_back({fmt::format("Page {}", first + 1), std::move(page.cells)});
  flags.push_back(page.grid);
  for (std::size_t p = first + 1; p <= end; ++p) {
    PageCells next = cells_of_page(doc, p, options);
    if (options.sheet_per_page) {
      check_sheet_bounds(next.cells, p);
      sheets.push_back({fmt::format("Page {}", p + 1), std::move(next.cells)});
      flags.push_back(next.grid);
      continue;
    }
    std::vector<Cell>& all = sheets.front().cells;
    const std::size_t offset = next_offset(all);
    // Capping the row keeps the sum from overflowing, and a capped row still lands past the limit,
    // so the check on the next line rejects it.
    for (Cell& c : next.cells) c.row = std::min(c.row, kMaxSheetRows) + offset;
    check_sheet_bounds(next.cells, p);
    for (Cell& c : next.cells) all.push_back(std::move(c));
  }
  // The name of the first page no longer fits once further pages have been joined to its sheet.
  if (!options.sheet_per_page && end > first) sheets.front().name = "Sheet1";
  return build_xlsx(sheets, flags);
}

}  // namespace quira::xlsx

namespace quira::convert {

Bytes to_xlsx(const Document& doc, const xlsx::XlsxExportOptions& options) {
  return error::catch_pdf("convert", [&] { return xlsx::convert_to_xlsx(doc, options); });
}

}  // namespace quira::convert
