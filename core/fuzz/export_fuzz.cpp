// Hostile files through the exports: positioned text, ruling grid, cells,
// the CSV text and the XLSX package of the first pages, the OFD page
// descriptions of those pages, and the DOCX layout, PPTX, HTML, JSON, RTF,
// text and Markdown of short files. Errors are PdfError; nothing may crash,
// hang or run away with memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "convert/csv_export.h"
#include "convert/docx_layout.h"
#include "convert/html_export.h"
#include "convert/json_export.h"
#include "convert/ofd_export.h"
#include "convert/pptx_export.h"
#include "convert/rtf_export.h"
#include "convert/text_export.h"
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
        (void)quira::ofd::build_page_xml(doc, page, doc.page_info(page), page + 1);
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
      (void)quira::convert::to_html(doc, {});
      (void)quira::convert::to_json_export(doc, {});
      (void)quira::convert::to_rtf(doc, {});
      (void)quira::convert::to_txt(doc, {});
      (void)quira::convert::to_markdown(doc, {});
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}
