/*
 * Builds plain text from a document's pages, for the active document through with_active_document
 * or for one the caller already holds. all_pages_text serves both the whole-document command and
 * the file export and goes on past a page that fails, while extract_text lets the failure out.
 * extract_document_text takes a range, leaves out blank pages and falls back to the drawn spans.
 * Both bounded texts get the marker on top of their limit.
 */
#include "session/text_extraction.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/edit.h"
#include "session/progress.h"
#include "session/text_search.h"
#include "strings/ascii_space.h"

namespace quira::app {
namespace {

constexpr const char* kNoTextFound = "No text found. Run OCR on scanned pages first.";

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[n] is the first byte left out; while it is a continuation byte, the cut would split a
  // character. For "aé" (61 C3 A9) and limit 2 it steps back from A9 to C3 and keeps 1 byte.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Appends as much of `piece` as the limit leaves, cut on a character
// boundary; false once it cut, the marker then closing the text.
bool append_text_bounded(std::string& out, std::string_view piece, std::size_t limit) {
  if (out.size() + piece.size() <= limit) {
    out += piece;
    return true;
  }
  // The min keeps the subtraction from wrapping when out is already past the limit. With limit 10
  // and 8 bytes in out, a 5-byte piece adds at most 2.
  out.append(piece.substr(0, utf8_prefix_length(piece, limit - std::min(limit, out.size()))));
  out += kTruncatedMarker;
  return false;
}

// The page's plain text, else its drawn spans joined with blanks.
std::string page_text_for_document(const Document& doc, std::size_t i) {
  std::string text;
  try {
    text = doc.extract_text(i);
  } catch (const std::exception&) {
    text.clear();
  }
  if (!is_ascii_blank(text)) return text;
  try {
    const std::vector<text_edit::TextSpan> spans = search_spans(doc, i).spans;
    std::string joined;
    for (const text_edit::TextSpan& s : spans) {
      if (!joined.empty()) joined += ' ';
      joined += s.text;
    }
    return joined;
  } catch (const std::exception&) {
    // The text is empty or blank here and the caller leaves it out, so a page that cannot be read
    // does not end the range.
    return text;
  }
}

}  // namespace

std::string all_pages_text(const Document& doc, ProgressReporter& progress, std::size_t limit) {
  std::string out;
  const std::size_t pages = doc.page_count();
  for (std::size_t i = 0; i < pages; ++i) {
    std::string piece = i > 0 ? fmt::format("\n\n--- Page {} ---\n\n", i + 1) : std::string();
    try {
      piece += doc.extract_text(i);
    } catch (const std::exception& e) {
      piece += fmt::format("[Error extracting page {}: {}]", i + 1, e.what());
    }
    progress.advance();
    if (!append_text_bounded(out, piece, limit)) break;
  }
  return out;
}

std::string extract_text(AppState& state, std::uint64_t page_index) {
  return with_active_document(state, Permission::Extract,
                              [&](const Document& doc) { return doc.extract_text(page_index); });
}

std::string extract_all_text(AppState& state) {
  return with_active_document(state, Permission::Extract, [&](const Document& doc) {
    ProgressReporter progress(state, "extract_all_text", doc.page_count());
    return all_pages_text(doc, progress);
  });
}

std::uint64_t save_text_to_file(AppState& state, const std::string& save_path) {
  return with_active_document(state, Permission::Extract, [&](const Document& doc) {
    ProgressReporter progress(state, "save_text_to_file", doc.page_count());
    const std::string text = all_pages_text(doc, progress);
    // Written only once the text is complete; the count returned includes separators and any
    // marker.
    write_file_replacing(save_path, as_bytes(text));
    return static_cast<std::uint64_t>(text.size());
  });
}

std::string extract_document_text(const Document& doc, std::uint64_t from, std::uint64_t to) {
  check_permission(doc.permissions, Permission::Extract);
  const std::size_t count = doc.page_count();
  const std::uint64_t last = count == 0 ? 0 : count - 1;
  // A start past the end becomes the last page: of 5 pages, 9 to 12 reads index 4, while 9 to 3
  // fails below.
  const std::uint64_t start = std::min(from, last);
  if (to < start) fail(kNoTextFound);
  const std::uint64_t end = std::max(std::min(to, last), start);
  std::string out;
  // An empty document has start and end 0, so count > 0 is what keeps page 0 from being read.
  for (std::uint64_t i = start; i <= end && count > 0; ++i) {
    const std::string text = page_text_for_document(doc, i);
    if (!is_ascii_blank(text)) out += fmt::format("--- Page {} ---\n{}\n\n", i + 1, text);
    if (out.size() > kMaxDocumentText) break;  // the rest would be cut anyway
  }
  if (out.empty()) fail(kNoTextFound);
  if (out.size() > kMaxDocumentText) {
    out.resize(utf8_prefix_length(out, kMaxDocumentText));
    out += kTruncatedMarker;
  }
  return out;
}

}  // namespace quira::app
