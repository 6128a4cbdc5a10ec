// The CSV export: each page's cells (table_cells) laid out as rows of
// comma-separated fields, pages apart by an empty line pair.
#pragma once

#include <string>
#include <vector>

#include "convert/table_cells.h"

namespace quira {

class Document;

namespace csv {

// One page's rows; a later cell at a position replaces an earlier one.
// PdfError::Other when the grid would make the text pass the export cap.
std::string cells_to_csv(const std::vector<xlsx::Cell>& cells);

}  // namespace csv

namespace convert {

std::string to_csv(const Document& doc, const ::quira::xlsx::XlsxExportOptions& options);

}  // namespace convert
}  // namespace quira
