// Finding text in the active document and replacing it throughout: a page's
// search text (its spans' texts lower-cased span by span, without
// separators, each byte noting its span and the offset it came from in that
// span's own text), the hits with the boxes of their glyphs and snippets,
// and the replace-all edit. The spans are the page's text as drawn: a form's text
// counts once per drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_cache.h"
#include "session/app_state.h"
#include "text_edit/text_records.h"

namespace quira::app {

// Hits one search answers at most; the rest of the document is not read.
inline constexpr std::size_t kMaxSearchHits = 10'000;
// Replacements on one page at most: each re-reads the page's spans.
inline constexpr std::size_t kMaxReplacePasses = 500;

// Full Unicode lower-casing, root locale (final sigma included).
std::string lower_case(std::string_view text);

struct PageSearchText {
  std::string text;                 // lower-cased span texts, joined
  std::vector<std::size_t> span;    // per byte of text: the span's position in the list
  std::vector<std::size_t> source;  // per byte: offset in that span's own text
};
PageSearchText page_search_text(const std::vector<text_edit::TextSpan>& spans);

// The page's spans as drawn (errors of the engine's page text). A reader of
// many pages of an unchanging document shares its font records.
std::vector<text_edit::TextSpan> search_spans(
    const Document& doc, std::size_t page_index,
    std::shared_ptr<graphics::InterpretationFontCache> fonts = nullptr);

// Bytes [begin, end) of a page's search text.
struct Occurrence {
  std::size_t begin = 0, end = 0;
};
// The first occurrence of a lower-cased, non-empty query at or after `from`.
std::optional<Occurrence> find_occurrence(const PageSearchText& page, std::string_view query,
                                          std::size_t from);

// The smallest rectangle over the glyphs of an occurrence's characters,
// across the spans it runs over (a span without glyph boxes counts whole;
// coordinates that are not numbers left out); none when no coordinate is
// usable, as for an occurrence of written-in spaces alone.
std::optional<text_edit::GlyphBox> occurrence_box(const std::vector<text_edit::TextSpan>& spans,
                                                  const PageSearchText& page, const Occurrence& occurrence);

struct SearchHit {
  std::uint64_t page_index = 0;
  std::string snippet;
  double x = 0, y = 0, width = 0, height = 0;
};
// The hit of an occurrence: its box and snippet; none without a box.
std::optional<SearchHit> hit_of(const std::vector<text_edit::TextSpan>& spans, const PageSearchText& page,
                                const Occurrence& occurrence, std::uint64_t page_index);

// Every occurrence, page by page, up to kMaxSearchHits; an empty query
// finds nothing. "command-progress" per page.
std::vector<SearchHit> search_text(AppState& state, const std::string& query);

struct ReplaceAllResult {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> failed_pages;
};
// One undoable edit, also when nothing matched; "Search query is empty"
// refuses an empty search text before anything changes. Each pass looks
// from the end of the previous replacement on, so a replacement that holds
// the search text is not replaced again. "command-progress" per page.
ReplaceAllResult replace_all_text(AppState& state, const std::string& search, const std::string& replace);

}  // namespace quira::app
