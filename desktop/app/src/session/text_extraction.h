// The plain text of the active document: one page, all pages with their
// separators (also written to a file), and the text of a page range that
// the assistant's commands hand on, bounded. Each is refused when the
// document's permission word forbids copying and extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/document.h"
#include "session/app_state.h"

namespace quira::app {

class ProgressReporter;

// The all-pages text ends at this size with kTruncatedMarker: pages are at
// most 16 MiB each, but thousands of them could build gigabytes.
inline constexpr std::size_t kMaxAllPagesText = std::size_t{256} << 20;
// What the assistant's commands receive at most, before the marker.
inline constexpr std::size_t kMaxDocumentText = 30'000;
inline constexpr const char* kTruncatedMarker = "\n\n[... document truncated ...]";

std::string extract_text(AppState& state, std::uint64_t page_index);
std::string extract_all_text(AppState& state);
// The all-pages text written whole to the path; the number of bytes written.
std::uint64_t save_text_to_file(AppState& state, const std::string& save_path);

// Every page's text, "\n\n--- Page {} ---\n\n" before each but the first, a
// failing page's "[Error extracting page {}: {}]" in its place; past `limit`
// bytes cut on a character boundary and closed with the marker. One step of
// the progress per page.
std::string all_pages_text(const Document& doc, ProgressReporter& progress,
                           std::size_t limit = kMaxAllPagesText);

// The text of pages from..to (both included, clamped to the document), for a
// caller that holds the document. Throws CommandError with the refusal, or
// with "No text found. Run OCR on scanned pages first." when no page has text.
std::string extract_document_text(const Document& doc, std::uint64_t from, std::uint64_t to);

}  // namespace quira::app
