// The JSON export: the positioned text of a page range as one compact JSON
// text written piece by piece, so that key order, number forms and escapes
// are fixed: per page its number, size and rotation and its fragments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quira {

class Document;

namespace docx {
struct TextFragment;
}

namespace json_export {

struct JsonExportOptions {
  std::optional<std::size_t> start_page;  // zero-based, inclusive
  std::optional<std::size_t> end_page;
  bool include_positions = true;
};

// A JSON string literal, quotes included; a byte that begins no UTF-8
// character is written as U+FFFD, which every parser accepts.
std::string json_escape(std::string_view text);
std::string fragment_to_json(const docx::TextFragment& fragment, bool include_positions);

// The first extraction error; a page whose geometry cannot be read is
// written with width, height and rotation 0.
std::string convert_to_json(const Document& doc, const JsonExportOptions& options);

}  // namespace json_export

namespace convert {

std::string to_json_export(const Document& doc, const json_export::JsonExportOptions& options);

}  // namespace convert
}  // namespace quira
