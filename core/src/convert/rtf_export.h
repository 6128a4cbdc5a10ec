// The RTF export: each page's positioned fragments grouped into lines, each
// line one paragraph group whose fragments keep one of three font families,
// their size, bold, italic and three colours. ASCII output; every other
// character is a \u escape.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "convert/positioned_text.h"

namespace quira {

class Document;

namespace rtf {

struct RtfExportOptions {
  std::optional<std::size_t> start_page;  // zero-based, inclusive
  std::optional<std::size_t> end_page;
};

// Sorted by y descending, then x; a line ends where y moves by more than 3
// points from the fragment before.
std::vector<std::vector<docx::TextFragment>> group_into_lines(std::vector<docx::TextFragment> fragments);
std::string fragment_to_rtf(const docx::TextFragment& fragment);

// The first extraction error.
std::string convert_to_rtf(const Document& doc, const RtfExportOptions& options);

}  // namespace rtf

namespace convert {

std::string to_rtf(const Document& doc, const rtf::RtfExportOptions& options);

}  // namespace convert
}  // namespace quira
