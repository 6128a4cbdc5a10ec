// Scanned-page detection: a page counts as scanned when its own resources
// hold an image of more pixels than twice the page's area in points and it
// has at most 20 bytes of text. Reading only.
#pragma once

#include <cstddef>
#include <vector>

namespace quira {

class Document;

namespace ocr {

// InvalidPageIndex for an index past the page list.
bool is_scanned_page(const Document& doc, std::size_t index);
// The scanned pages in ascending order; a page that fails counts as not scanned.
std::vector<std::size_t> detect_scanned_pages(const Document& doc);

}  // namespace ocr
}  // namespace quira
