// Hostile files through the exports: positioned text, ruling grid, cells,
// the CSV text and the XLSX package of the first pages, and the DOCX layout
// and PPTX of short files. Errors are PdfError; nothing may crash, hang or
// run away with memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "convert/csv_export.h"
#include "convert/docx_layout.h"
#include "convert/pptx_export.h"
#include "convert/xlsx_export.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const quira::Document doc = quira::Document::from_bytes(quira::ByteView(data, size));
    const std::size_t pages = std::min<std::size_t>(doc.page_count(), 3);
    for (std::size_t page = 0; page < pages; ++page) {
      try {
        auto fragments = quira::docx::extract_text_with_positions(doc, page);
        quira::xlsx::XlsxExportOptions options;
        options.detect_tables = page % 2 == 0;
        (void)quira::csv::cells_to_csv(quira::xlsx::page_cells(doc, page, std::move(fragments), options));
      } catch (const quira::PdfError&) {
      }
    }
    if (pages > 0) {
      quira::xlsx::XlsxExportOptions options;
      options.end_page = pages - 1;
      options.sheet_per_page = pages != 2;
      (void)quira::convert::to_xlsx(doc, options);
    }
    if (pages > 0 && doc.page_count() <= 3) {
      // Page pictures are the renderer's, fuzzed on their own.
      quira::docx::DocxExportOptions docx;
      docx.image_fallback = false;
      (void)quira::convert::to_docx(doc, docx);
      (void)quira::convert::to_pptx(doc, {});
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}
