// Page labels: the one numbering style for the whole document, written as
// the catalog's /PageLabels number tree with a single range from page 0.
// Existing labels are not read; they are replaced.
#pragma once

#include <cstdint>
#include <string_view>

namespace quira {

class Document;

namespace page {

// Style D, R, r, A or a (anything else is D); `start` is the first page's
// number, written as given. A document without pages is left unchanged.
void set_page_labels(Document& doc, std::int64_t start, std::string_view style);

}  // namespace page
}  // namespace quira
