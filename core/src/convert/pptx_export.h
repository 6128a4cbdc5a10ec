// The PPTX export: one slide per page, one text box per positioned text
// fragment, placed where it stands on the page and stretched to the slide;
// with the one slide master, blank layout and theme that PowerPoint needs.
#pragma once

#include <cstdint>

#include "pdf/object.h"

namespace quira {

class Document;

namespace pptx {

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
