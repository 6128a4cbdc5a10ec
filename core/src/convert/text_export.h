// The plain-text and Markdown exports: each page's plain text (the text
// extraction's, not the positioned fragments) joined with a separator; for
// Markdown a comment header, a rule between pages, trimmed lines and short
// stand-alone lines as headings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quira {

class Document;

namespace text_export {

struct TextExportOptions {
  std::optional<std::size_t> start_page;  // zero-based, inclusive
  std::optional<std::size_t> end_page;
  std::string page_separator = "\n\n---\n\n";
};

struct MarkdownExportOptions {
  std::optional<std::size_t> start_page;
  std::optional<std::size_t> end_page;
  double heading_length_ratio = 1.3;
  bool detect_headings = true;
};

std::string text_to_markdown(std::string_view text, const MarkdownExportOptions& options);

// Neither fails on a page: a page whose text cannot be read adds nothing.
// Only the export cap ends them, with PdfError::Other.
std::string to_txt(const Document& doc, const TextExportOptions& options);
std::string to_markdown(const Document& doc, const MarkdownExportOptions& options);

}  // namespace text_export

namespace convert {

using text_export::to_markdown;
using text_export::to_txt;

}  // namespace convert
}  // namespace quira
