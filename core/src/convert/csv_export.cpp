/*
 * Writes a document's pages as comma-separated text. to_csv picks the page range, takes each
 * page's text and ruling grid, has them turned into cells and joins the rows that cells_to_csv
 * lays out. Sizes are checked for each page before its text is built and again for the whole after
 * it is added.
 */
#include "convert/csv_export.h"

#include <algorithm>
#include <map>

#include "convert/export_common.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::csv {

namespace {

std::string field_of(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing tests for overflow before it happens; a zero is let through first, as it cannot be a
  // divisor.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

std::string cells_to_csv(const std::vector<xlsx::Cell>& cells) {
  if (cells.empty()) return {};
  std::size_t rows = 0, cols = 0;
  std::map<std::pair<std::size_t, std::size_t>, const std::string*> fields;
  for (const xlsx::Cell& c : cells) {
    rows = std::max(rows, c.row + 1);
    cols = std::max(cols, c.col + 1);
    fields[{c.row, c.col}] = &c.text;
  }
  // Every field costs at least its comma or line feed; a diagonal of cells
  // makes rows x cols huge while holding little text.
  std::uint64_t estimate = saturating_mul(rows, cols);
  for (const auto& [pos, text] : fields) estimate += text->size() + 2;
  convert::check_export_size(estimate);

  std::string out;
  out.reserve(static_cast<std::size_t>(estimate));
  // The map is ordered by row, then column, so one iterator passes through all the fields once.
  auto next = fields.begin();
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t commas = 0;  // field c of a row follows exactly c commas
    for (; next != fields.end() && next->first.first == r; ++next) {
      // With fields in columns 0 and 3 of five, this writes no comma, then three, and the line
      // after the loop adds the last one.
      out.append(next->first.second - commas, ',');
      commas = next->first.second;
      out += field_of(*next->second);
    }
    out.append(cols - 1 - commas, ',');
    out += '\n';
  }
  return out;
}

}  // namespace quira::csv

namespace quira::convert {

std::string to_csv(const Document& doc, const xlsx::XlsxExportOptions& options) {
  return error::catch_pdf("convert", [&] {
    std::string out;
    const std::size_t count = doc.page_count();
    if (count == 0) return out;
    const std::size_t last = count - 1;
    // Page numbers count from 0 and are cut to the last page: in ten pages, 3 to 50 gives 3 to 9.
    // A start after the end gives empty text.
    const std::size_t first = options.start_page ? std::min(*options.start_page, last) : 0;
    const std::size_t end = options.end_page ? std::min(*options.end_page, last) : last;
    xlsx::XlsxExportOptions per_page = options;
    per_page.start_page.reset();
    per_page.end_page.reset();
    per_page.sheet_per_page = true;
    for (std::size_t p = first; p <= end; ++p) {
      if (p > first) out += "\n\n";
      docx::PageText text = docx::extract_page_text(doc, p);
      std::optional<xlsx::RulingGrid> grid;
      if (per_page.detect_tables) grid = xlsx::ruling_grid_of(text.commands, p);
      out += csv::cells_to_csv(xlsx::page_cells_with_grid(grid, std::move(text.fragments), per_page));
      check_export_size(out.size());
    }
    return out;
  });
}

}  // namespace quira::convert
