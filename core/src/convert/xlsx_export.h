// The spreadsheet export: each page's cells (table_cells) on a worksheet of
// an XLSX workbook, with shared strings, one font per text style, column
// widths from the text, numbers and percentages recognised, bordered cells
// on ruled tables and merged ranges for spanning cells.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "convert/table_cells.h"
#include "pdf/object.h"

namespace quira {

class Document;

namespace xlsx {

// The worksheet's size in Excel and LibreOffice.
inline constexpr std::size_t kMaxSheetColumns = 16'384;
inline constexpr std::size_t kMaxSheetRows = 1'048'576;
// Merged ranges one sheet records; further spanning cells keep their text
// in their first cell, unmerged, so the overlap checks stay cheap.
inline constexpr std::size_t kMaxMergeRangesPerSheet = 1'000;

struct Sheet {
  std::string name;
  std::vector<Cell> cells;
};

// The first extraction error, or Other for a page wider or longer than a
// worksheet, or an output past the export cap.
Bytes convert_to_xlsx(const Document& doc, const XlsxExportOptions& options);
// One grid flag per sheet: bordered styles for its cells.
Bytes build_xlsx(const std::vector<Sheet>& sheets, const std::vector<bool>& grid_flags);

}  // namespace xlsx

namespace convert {

Bytes to_xlsx(const Document& doc, const ::quira::xlsx::XlsxExportOptions& options);

}  // namespace convert
}  // namespace quira
