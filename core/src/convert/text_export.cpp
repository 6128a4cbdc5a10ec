/*
 * Turns the text of each page into one string, unchanged for plain text and line by line for
 * Markdown. Both exports walk an inclusive page span, put the separator before every page but the
 * first and check the size cap after each page. For Markdown a page is cut into lines and trimmed,
 * and its average line length then helps decide which short lines become headings. That average is
 * per page, so the same line can be a heading on one page and body text on another.
 */
#include "convert/text_export.h"

#include <unicode/uchar.h>

#include <vector>

#include "convert/export_common.h"
#include "fonts/text_extract.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::text_export {

namespace {

constexpr std::size_t kMinHeadingBytes = 3;
constexpr std::size_t kMaxHeadingBytes = 80;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line break opens no extra line: "a\n" gives one line, "a\n\n" gives "a" and an empty
  // one. The views point into the caller's text.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Every alphabetic character upper-case; letters without case (CJK) are not.
bool all_upper(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = read_utf8_char(text, pos);
    pos += ch.length;
    // Bytes that do not decode are passed over, and digits and punctuation do not count against
    // the line, so "2024" passes as upper-case.
    if (!ch.value) continue;
    const auto c = static_cast<UChar32>(*ch.value);
    if (u_isUAlphabetic(c) && !u_isUUppercase(c)) return false;
  }
  return true;
}

bool is_heading(std::string_view line, bool after_blank, double average, double ratio) {
  if (!after_blank || line.size() < kMinHeadingBytes || line.size() > kMaxHeadingBytes) return false;
  // Lengths are in bytes: with an average of 30 and a ratio of 1.3, a line over 39 bytes is
  // refused.
  if (average > 0 && static_cast<double>(line.size()) > ratio * average) return false;
  const char last = line.back();
  return last != ',' && last != '.' && last != ';';
}

// The page's text, or nothing when it cannot be read.
std::string page_text(const Document& doc, std::size_t index) {
  try {
    return text::extract_page_text(doc, index);
  } catch (const PdfError&) {
    return {};
  }
}

}  // namespace

std::string text_to_markdown(std::string_view text, const MarkdownExportOptions& options) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) return {};
  std::vector<std::string_view> trimmed;
  trimmed.reserve(lines.size());
  double total = 0;
  for (const std::string_view line : lines) {
    trimmed.push_back(convert::trim_white_space(line));
    total += static_cast<double>(trimmed.back().size());
  }
  // Blank lines count in the divisor, so a page with many of them has a lower heading limit.
  const double average = total / static_cast<double>(lines.size());
  std::string out;
  bool after_blank = true;
  for (const std::string_view line : trimmed) {
    if (options.detect_headings && !line.empty() &&
        is_heading(line, after_blank, average, options.heading_length_ratio))
      out += all_upper(line) ? "# " : "## ";
    out += line;
    out += '\n';
    after_blank = line.empty();
  }
  return out;
}

std::string to_txt(const Document& doc, const TextExportOptions& options) {
  std::string out;
  const auto span = convert::page_span(doc.collect_page_refs().size(), options.start_page, options.end_page);
  if (!span) return out;
  for (std::size_t p = span->first; p <= span->last; ++p) {
    if (p > span->first) out += options.page_separator;
    out += page_text(doc, p);
    convert::check_export_size(out.size());
  }
  return out;
}

std::string to_markdown(const Document& doc, const MarkdownExportOptions& options) {
  const std::size_t count = doc.collect_page_refs().size();
  if (count == 0) return {};
  std::string out = "<!-- Exported with Velora -->\n\n";
  const auto span = convert::page_span(count, options.start_page, options.end_page);
  if (!span) return out;
  for (std::size_t p = span->first; p <= span->last; ++p) {
    // The empty line before the dashes matters: directly under a line of text they would turn that
    // text into a heading.
    if (p > span->first) out += "\n---\n\n";
    out += text_to_markdown(page_text(doc, p), options);
    convert::check_export_size(out.size());
  }
  return out;
}

}  // namespace quira::text_export
