// Spreadsheet packages read for the PDF import: shared strings, the styles
// that change a cell's text (number formats, bold and italic, horizontal
// alignment) and one Sheet per worksheet with every cell reduced to the
// text that will be printed. Elements are found by plain text search, not
// parsed as XML; formulas show their cached values. Layout is xlsx_to_pdf's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/xlsx_number_format.h"
#include "convert/zip_read.h"

namespace quira::convert::xlsx {

// Rows and columns a sheet keeps (A to AN); the rest is not shown.
inline constexpr std::size_t kMaxSheetRows = 5'000;
inline constexpr std::size_t kMaxSheetColumns = 40;
// Column widths a sheet keeps: a spreadsheet has 16384 columns, and a col
// element may claim billions.
inline constexpr std::size_t kMaxColumnWidths = 16'384;
// Merged ranges of one sheet; past it the conversion fails.
inline constexpr std::size_t kMaxMergesPerSheet = 100'000;
// Bytes of a cell's text kept once white space runs are collapsed. Eight
// lines of at most 720 points, no byte narrower than 1.7 points at 9 pt,
// never reach 3.4 KB, and a longer word is cut whatever its length, so the
// cut changes nothing drawn; it bounds what 200,000 cells may hold.
inline constexpr std::size_t kMaxCellTextBytes = 4'096;

struct Element {
  std::string_view attributes;  // trimmed
  std::string_view inner;       // untrimmed; empty for <name .../>
  std::size_t start = 0;        // where its "<" stands in the text
};

// The elements of that name in order, by text search: "<name" followed by
// white space, "/" or ">", up to the first "</name>" (nesting unsupported).
class ElementScanner {
 public:
  ElementScanner(std::string_view xml, std::string_view name) : xml_(xml), name_(name) {}
  std::optional<Element> next();

 private:
  std::string_view xml_;
  std::string_view name_;
  std::size_t pos_ = 0;
};
std::vector<Element> extract_elements(std::string_view xml, std::string_view name);
// The raw value of name="..." where the name starts the text or follows
// white space; single quotes are not recognised.
std::optional<std::string_view> attr(std::string_view attributes, std::string_view name);
// The five named entities and numeric character references decoded in one
// pass, so "&amp;lt;" stays "&lt;".
std::string unescape_xml(std::string_view text);
// "B3" -> (1, 2); "$C$10" -> (2, 9); letters past any column saturate.
// None without a letter or a digit, or when the digits overflow.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref_to_coords(std::string_view ref);

// The strings of the shared-strings part, kept as the offsets of their
// elements in its decoded text (4 bytes each, below the 5 of the shortest
// element) and decoded (runs joined, white space collapsed, cut) on first
// use, so memory stays within twice the part's size plus the texts used.
// Not for use from several threads at once.
class SharedStrings {
 public:
  SharedStrings() = default;
  explicit SharedStrings(std::string part);
  SharedStrings(const SharedStrings&) = delete;
  SharedStrings& operator=(const SharedStrings&) = delete;
  SharedStrings(SharedStrings&&) = default;
  SharedStrings& operator=(SharedStrings&&) = default;

  std::size_t size() const { return starts_.size(); }
  // The display text of entry `index` (< size()).
  std::string_view text(std::size_t index) const;

 private:
  std::string part_;
  std::vector<std::uint32_t> starts_;
  mutable std::unordered_map<std::uint32_t, std::string> shown_;
};

enum class CellAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct FontSpec {
  bool bold = false;
  bool italic = false;
};

struct CellXf {
  std::uint64_t font_id = 0;
  std::uint32_t num_fmt_id = 0;
  CellAlign align = CellAlign::Left;
};

struct StyleTable {
  std::vector<FontSpec> fonts{FontSpec{}};
  std::vector<CellXf> cell_xfs{CellXf{}};
  NumberFormats num_fmts;
};
StyleTable read_styles(std::string_view xml);

struct Cell {
  std::optional<std::uint64_t> style;
  std::string text;                     // white space runs collapsed, at most kMaxCellTextBytes
  std::optional<std::uint32_t> shared;  // a shared string's index, whose text stands instead
};

struct MergeRange {
  std::uint64_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

// Column widths in characters: a column's without a width of its own, and
// the narrowest kept.
inline constexpr double kDefaultColumnWidth = 8.43;
inline constexpr double kMinColumnWidth = 0.1;

struct Sheet {
  std::string name;
  std::vector<std::vector<Cell>> rows;
  std::vector<double> col_widths;
  std::vector<std::optional<double>> row_heights;  // as long as rows
  std::vector<MergeRange> merges;
  bool rows_cut = false;     // a row past kMaxSheetRows held a value
  bool columns_cut = false;  // a cell past column AN held text
};

// The text a cell prints.
std::string_view cell_text(const Cell& cell, const SharedStrings& strings);

// What a worksheet's cells are read with.
struct WorkbookContext {
  const SharedStrings& strings;
  const StyleTable& styles;
  DateSystem dates = DateSystem::From1900;
};

// PdfError::Other "A sheet has more than 100000 merged ranges"; nothing
// else fails.
Sheet parse_sheet(std::string name, std::string_view xml, const WorkbookContext& context);

// The workbook read as its parts allow: missing or unreadable parts give
// empty or default values. The worksheets in workbook order, or by sorted
// part names when the workbook part names none; a part is read once even
// when several sheets name it, and an unreadable one is left out. Each
// sheet is handed over as soon as it is read.
struct Workbook {
  SharedStrings strings;
  StyleTable styles;
  DateSystem dates = DateSystem::From1900;
};
Workbook read_workbook(const ZipArchive& archive);
void for_each_sheet(const ZipArchive& archive, const Workbook& workbook,
                    const std::function<void(Sheet&&)>& take);
std::vector<Sheet> read_sheets(const ZipArchive& archive, const Workbook& workbook);

}  // namespace quira::convert::xlsx
