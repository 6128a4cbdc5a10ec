#include "convert/export_formats.h"

#include <array>
#include <string>
#include <utility>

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

namespace quira::app {

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// All pages everywhere. Spreadsheet and CSV: tolerances 5 and 3, table
// detection, a sheet per page. DOCX: heading ratio 1.3, pictures at 200
// dpi, every switch on. Slides 10 x 7.5 inches. JSON with positions;
// Markdown with headings at ratio 1.3; OFD pictures at 150 dpi.
const std::array<std::pair<std::string_view, DocumentExport>, 10> kExports{{
    {"docx", [](const Document& d) { return convert::to_docx(d, {}); }},
    {"xlsx", [](const Document& d) { return convert::to_xlsx(d, {}); }},
    {"pptx", [](const Document& d) { return convert::to_pptx(d, {}); }},
    {"csv", [](const Document& d) { return bytes_of(convert::to_csv(d, {})); }},
    {"html", [](const Document& d) { return bytes_of(convert::to_html(d, {})); }},
    {"json", [](const Document& d) { return bytes_of(convert::to_json_export(d, {})); }},
    {"rtf", [](const Document& d) { return bytes_of(convert::to_rtf(d, {})); }},
    {"txt", [](const Document& d) { return bytes_of(convert::to_txt(d, {})); }},
    {"md", [](const Document& d) { return bytes_of(convert::to_markdown(d, {})); }},
    {"ofd", [](const Document& d) { return convert::to_ofd(d, {}); }},
}};

}  // namespace

const DocumentExport* document_export(std::string_view target) {
  for (const auto& [name, run] : kExports)
    if (name == target) return &run;
  return nullptr;
}

}  // namespace quira::app
