/*
 * Writes the positioned text of a page range as JSON by appending strings. convert_to_json
 * resolves the range, then for each page joins page_header, the fragments from fragment_to_json
 * and the closing brackets. Strings taken from the PDF pass through json_escape, which also adds
 * their quotes. An extraction error ends the export, whereas unreadable page geometry does not.
 */
#include "convert/json_export.h"

#include <fmt/format.h>

#include "convert/export_common.h"
#include "convert/positioned_text.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::json_export {

namespace {

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Leaves the page object and its fragments array open; convert_to_json closes both with "]}" after
// the last fragment.
std::string page_header(const Document& doc, std::size_t index) {
  double width = 0, height = 0;
  std::int64_t rotation = 0;
  try {
    const page::PageInfo info = doc.page_info(index);
    width = info.width;
    height = info.height;
    rotation = info.rotation;
  } catch (const PdfError&) {
    // a page whose geometry is unreadable is still exported, with zeros
  }
  // Doubled braces are fmt's escape for a literal one. The zero-based index is written as a page
  // number from 1.
  return fmt::format("{{\"page\":{},\"width\":{},\"height\":{},\"rotation\":{},\"fragments\":[", index + 1,
                     convert::fixed_or_zero(width, 2), convert::fixed_or_zero(height, 2), rotation);
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = read_utf8_char(text, pos);
    const std::string_view raw = text.substr(pos, ch.length);
    // Advanced before the validity test, so the `continue` for a bad byte cannot read the same
    // byte again.
    pos += ch.length;
    if (!ch.value) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (const char32_t c = *ch.value) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += raw;
    }
  }
  return out + "\"";
}

std::string fragment_to_json(const docx::TextFragment& fragment, bool include_positions) {
  std::string out = "{\"text\":" + json_escape(fragment.text) +
                    ",\"fontSize\":" + convert::fixed_or_zero(fragment.font_size, 1) +
                    ",\"fontName\":" + json_escape(fragment.font_name) + ",\"bold\":" + bool_text(fragment.bold) +
                    ",\"italic\":" + bool_text(fragment.italic);
  if (include_positions)
    out += ",\"x\":" + convert::fixed_or_zero(fragment.x, 2) + ",\"y\":" + convert::fixed_or_zero(fragment.y, 2);
  if (fragment.link_uri) out += ",\"uri\":" + json_escape(*fragment.link_uri);
  return out + "}";
}

std::string convert_to_json(const Document& doc, const JsonExportOptions& options) {
  const std::size_t count = doc.collect_page_refs().size();
  // This result has no version key, unlike the one for a document whose requested range is empty,
  // which keeps the version and an empty pages array.
  if (count == 0) return "{\"pages\":[]}";
  std::string out = "{\"version\":\"Velora JSON Export\",\"pages\":[";
  if (const auto span = convert::page_span(count, options.start_page, options.end_page)) {
    // Both ends are included. For 10 pages with start 2 and end 50 the span is 2 to 9, written as
    // pages 3 to 10.
    for (std::size_t p = span->first; p <= span->last; ++p) {
      if (p > span->first) out += ',';
      out += page_header(doc, p);
      const auto fragments = docx::extract_text_with_positions(doc, p);
      for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i > 0) out += ',';
        out += fragment_to_json(fragments[i], options.include_positions);
      }
      out += "]}";
      convert::check_export_size(out.size());
    }
  }
  return out + "]}";
}

}  // namespace quira::json_export

namespace quira::convert {

std::string to_json_export(const Document& doc, const json_export::JsonExportOptions& options) {
  return error::catch_pdf("convert", [&] { return json_export::convert_to_json(doc, options); });
}

}  // namespace quira::convert
