/*
 * Judges pages by their raw content: is_scanned_page weighs the pixel counts of the page's image
 * XObjects against its area and its extracted text, and detect_scanned_pages asks it about each
 * index in turn. The small helpers resolve references and turn missing or mistyped entries into
 * zero or null, so that a malformed entry is passed over.
 */
#include "pages/scanned_page.h"

#include <cmath>
#include <string_view>

#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/page_info.h"

namespace quira::ocr {

namespace {

// Text longer than this (trimmed, in bytes) makes a page a text page.
constexpr std::size_t kMaxScannedTextBytes = 20;

std::size_t trimmed_length(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return 0;
  // Both positions are inclusive, hence the added one: two spaces, "ab" and a space give first 2
  // and last 3, so 2.
  return text.find_last_not_of(kSpace) - first + 1;
}

double number_or_zero(const Document& doc, const PdfObject& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  return value ? doc.resolve(*value).number_if().value_or(0) : 0;
}

const PdfObject* resolved_dict(const Document& doc, const PdfObject* value) {
  if (!value) return nullptr;
  const PdfObject& resolved = doc.resolve(*value);
  return resolved.dict_if() ? &resolved : nullptr;
}

}  // namespace

bool is_scanned_page(const Document& doc, std::size_t index) {
  const PdfObject& page = doc.resolve_id(doc.page_id(index));
  const page::PageInfo info = page::PageInfo::from_page_object(page, doc);
  // A negative width or height must not make the area negative, since an image of any size would
  // then exceed it.
  const double area = std::fabs(info.width * info.height);
  std::size_t text_bytes = 0;
  try {
    text_bytes = trimmed_length(doc.extract_text(index));
  } catch (const PdfError&) {
    // Unreadable text counts as none.
  }
  const PdfObject* resources = resolved_dict(doc, page.get("Resources"));
  const PdfObject* xobjects = resources ? resolved_dict(doc, resources->get("XObject")) : nullptr;
  if (!xobjects) return false;
  for (const auto& entry : *xobjects->dict_if()) {
    const PdfObject* image = resolved_dict(doc, &entry.value);
    if (!image || image->get_name("Subtype") != "Image") continue;
    // On a 612 by 792 page the area is 484,704, so 1000 by 1000 pixels pass the threshold of
    // 969,408 and 900 by 1000 do not. A missing side counts as 0 and cannot pass.
    if (number_or_zero(doc, *image, "Width") * number_or_zero(doc, *image, "Height") > 2 * area)
      return text_bytes <= kMaxScannedTextBytes;
  }
  return false;
}

std::vector<std::size_t> detect_scanned_pages(const Document& doc) {
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    try {
      if (is_scanned_page(doc, i)) pages.push_back(i);
    } catch (const PdfError&) {
    }
  }
  return pages;
}

}  // namespace quira::ocr
