// Fixtures of the comparison tests: pages of text lines written by our
// writer, a text-rich book of such pages, and its copy with known changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira::app::testing {

using PageLines = std::vector<std::string>;

// One 612 x 792 page per content stream, with Helvetica as /F1.
Bytes helvetica_pages_pdf(const std::vector<std::string>& contents);

// One 612 x 792 page per entry, its lines top down in Helvetica 10. Lines
// are PDF string bodies: no unbalanced parentheses or backslashes.
Bytes lines_pdf(const std::vector<PageLines>& pages);

// `count` pages of 40 lines of distinct words each.
std::vector<PageLines> book_pages(int count);

// The book's pages with the text changes of the edited copy: a word
// replaced on page 5, a line removed on page 33, a line added at the end of
// page 60 and trailing blanks on the last line of page 17 (1-based). The highlight
// and the rotation are made on the written copy by the commands.
std::vector<PageLines> edited_book_pages(std::vector<PageLines> pages);
inline constexpr const char* kReplacedWord = "alpha";
inline constexpr const char* kReplacingWord = "omega";
inline constexpr const char* kAddedLine = "An added closing line";

}  // namespace quira::app::testing
