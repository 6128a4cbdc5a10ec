// The DOCX layout analysis: each page becomes flowing blocks (paragraphs
// with headings, alignment, indents, spacing and list items; tables from
// ruling lines or grids of short cells) read column by column, positioned
// text boxes (overlapping text; a line of rotated text each), or a picture
// of the page when it holds almost no text.
// The package itself is docx_writer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "convert/docx_writer.h"
#include "convert/positioned_text.h"
#include "convert/reading_order.h"
#include "pdf/object.h"

namespace quira {

class Document;

namespace docx {

// Fragments of a page up to which the pairwise overlap test runs; a table
// without rules holds at most this many columns.
inline constexpr std::size_t kMaxCollisionFragments = 250;
inline constexpr std::size_t kMaxTableColumns = 63;

struct DocxExportOptions {
  double heading_ratio = 1.3;
  double image_dpi = 200.0;
  bool detect_headings = true;
  bool with_fonts = true;
  bool image_fallback = true;
  bool detect_tables = true;
};

// Lines of one column block into paragraphs and tables; indents and
// alignment are measured in the block's frame [left, right], headings
// against the page's average size.
std::vector<Block> lines_to_blocks(const std::vector<LineInfo>& lines, double left, double right,
                                   bool detect_headings, double heading_ratio, double average_size);
// (0 none, 1 bullet, 2 number; byte offset where the item's text starts).
std::pair<std::uint8_t, std::size_t> detect_list_marker(std::string_view text);

struct DocxLayout {
  std::vector<PageContent> pages;
  std::vector<PageSize> sizes;  // the media box of each page, /Rotate not applied
};

// The first extraction error; page pictures that cannot be rendered fall back.
DocxLayout layout_document(const Document& doc, const DocxExportOptions& options);
Bytes convert_to_docx(const Document& doc, const DocxExportOptions& options);

}  // namespace docx

namespace convert {

Bytes to_docx(const Document& doc, const ::quira::docx::DocxExportOptions& options);

}  // namespace convert
}  // namespace quira
