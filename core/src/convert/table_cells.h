// Which text of a page goes into which table cell, for the spreadsheet and
// CSV exports: the ruling lines a page draws (also used by the DOCX layout),
// the clustering of their positions, and the cells of a page from its
// positioned text, by the ruled grid or by the text's own rows and columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/positioned_text.h"

namespace quira {

class Document;

namespace xlsx {

// Rule candidates (near-vertical or near-horizontal segments) one page may
// hold; a page past it fails the export rather than sorting without end.
inline constexpr std::size_t kMaxRulingSegmentsPerPage = 100'000;

struct XlsxExportOptions {
  std::optional<std::size_t> start_page;
  std::optional<std::size_t> end_page;
  double x_tolerance = 5.0;
  double y_tolerance = 3.0;
  bool detect_tables = true;
  bool sheet_per_page = true;
};

struct RulingGrid {
  std::vector<double> col_lines;  // ascending
  std::vector<double> row_lines;  // ascending
};

struct WeightedPosition {
  double position = 0;
  double weight = 0;
};

struct Cell {
  std::string text;
  std::string font_name;
  std::size_t row = 0;
  std::size_t col = 0;
  std::size_t row_span = 1;
  std::size_t col_span = 1;
  double font_size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{0, 0, 0};
};

// Absent when the display list cannot be built or fewer than three lines
// run each way; PdfError::Other past kMaxRulingSegmentsPerPage.
std::optional<RulingGrid> detect_ruling_grid(const Document& doc, std::size_t page_index);
// The same on a display list already made (page_index names the page in errors).
std::optional<RulingGrid> ruling_grid_of(const DisplayList& commands, std::size_t page_index);
std::vector<WeightedPosition> cluster_weighted(std::vector<WeightedPosition> positions);

std::vector<Cell> page_cells(const Document& doc, std::size_t page_index,
                             std::vector<docx::TextFragment> fragments, const XlsxExportOptions& options);
// The same with the grid already looked for (none: no ruled table).
std::vector<Cell> page_cells_with_grid(const std::optional<RulingGrid>& grid,
                                       std::vector<docx::TextFragment> fragments,
                                       const XlsxExportOptions& options);

}  // namespace xlsx
}  // namespace quira
