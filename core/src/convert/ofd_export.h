// The OFD export (GB/T 33190 fixed-layout package): OFD.xml, and per page a
// page description with one image object for the rendered page and one text
// object per positioned fragment, plus the page rendered as PNG. Lengths are
// the PDF's points, unconverted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/object.h"

namespace quira {

class Document;

namespace page {
struct PageInfo;
}
namespace docx {
struct TextFragment;
}

namespace ofd {

struct OfdExportOptions {
  std::optional<std::size_t> start_page;  // zero-based, inclusive
  std::optional<std::size_t> end_page;
  double dpi = 150;
};

// The five XML specials as entities; C0 controls other than tab, line feed
// and carriage return, which no XML may hold, as a space.
std::string xml_escape(std::string_view text);
// One fragment's text object, numbered `index` on its page.
std::string text_object_xml(const docx::TextFragment& fragment, std::size_t index, double page_height);
// Page `page_index` of the PDF as package page `number`; the extraction error.
std::string build_page_xml(const Document& doc, std::size_t page_index, const page::PageInfo& info,
                           std::size_t number);

// PdfError::NoPages for a document without pages; the first page-information
// or extraction error. A page that fails to render has no image part.
Bytes convert_to_ofd(const Document& doc, const OfdExportOptions& options);

}  // namespace ofd

namespace convert {

Bytes to_ofd(const Document& doc, const ofd::OfdExportOptions& options);

}  // namespace convert
}  // namespace quira
