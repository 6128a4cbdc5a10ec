// The PPTX export: one slide per page, of the first page's aspect ratio,
// the page scaled uniformly and centred; one text box per line of text
// where it stands on the page (a rotated watermark keeps its turn, colour
// and opacity); with the one slide master, blank layout and theme that
// PowerPoint needs.
#pragma once

#include <cstdint>

#include "pdf/object.h"

namespace quira {

class Document;

namespace pptx {

// The slide's longer side is the longer of the two; the page sets the other.
struct PptxExportOptions {
  std::uint64_t slide_width = 9'144'000;   // EMU, 10 inches
  std::uint64_t slide_height = 6'858'000;  // EMU, 7.5 inches
};

// The first extraction or page-information error.
Bytes convert_to_pptx(const Document& doc, const PptxExportOptions& options);

}  // namespace pptx

namespace convert {

Bytes to_pptx(const Document& doc, const pptx::PptxExportOptions& options);

}  // namespace convert
}  // namespace quira
