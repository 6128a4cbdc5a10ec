// Finding text in the active document and replacing it throughout: a page's
// search text (its spans' texts lower-cased span by span in reading order,
// each byte noting its span, line and the offset it came from in that span's
// own text), the hits with the boxes of their glyphs and snippets, and the
// replace-all edit. The spans are the page's text as drawn: a form's text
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

// A page's drawn spans in reading order (paragraph by paragraph, column by
// column) and the line each stands on, counting from 0 in that order.
struct SearchSpans {
  std::vector<text_edit::TextSpan> spans;
  std::vector<std::size_t> line;
};

// The spans' texts lower-cased and joined in reading order without
// separator, except that a hyphen (U+002D, U+00AD) ending a line is left
// out, as readers join a word broken at the line's end.
struct PageSearchText {
  std::string text;
  std::vector<std::size_t> span;    // per byte of text: the span's position in the list
  std::vector<std::size_t> source;  // per byte: offset in that span's own text
  std::vector<std::size_t> line;    // per byte: its span's line
  // Per line: the box of the hyphen left out at its end; empty when none
  // was, or its glyph is not known.
  std::vector<text_edit::GlyphBox> break_hyphen;
};
PageSearchText page_search_text(const SearchSpans& spans);

// The page's spans as drawn (errors of the engine's page text). A reader of
// many pages of an unchanging document shares its font records.
SearchSpans search_spans(const Document& doc, std::size_t page_index,
                         std::shared_ptr<graphics::InterpretationFontCache> fonts = nullptr);

// Bytes [begin, end) of a page's search text.
struct Occurrence {
  std::size_t begin = 0, end = 0;
};
// The first occurrence of a lower-cased, non-empty query at or after `from`.
std::optional<Occurrence> find_occurrence(const PageSearchText& page, std::string_view query,
                                          std::size_t from);

// One rectangle per line an occurrence runs over, in reading order: the
// smallest over the glyphs of its characters there (a span without glyph
// boxes counts whole; coordinates that are not numbers left out), with the
// hyphen left out where it runs on into the next line. A box over two lines
// would cover the column between their parts. Lines where no coordinate is
// usable, as for written-in spaces alone, give none.
std::vector<text_edit::GlyphBox> occurrence_parts(const SearchSpans& spans, const PageSearchText& page,
                                                  const Occurrence& occurrence);

struct SearchHit {
  std::uint64_t page_index = 0;
  std::string snippet;
  double x = 0, y = 0, width = 0, height = 0;
};
// The hit of an occurrence: the box of its first line part and its
// snippet; none without a box.
std::optional<SearchHit> hit_of(const SearchSpans& spans, const PageSearchText& page,
                                const Occurrence& occurrence, std::uint64_t page_index);

// Every occurrence, page by page, up to kMaxSearchHits; an empty query
// finds nothing. "command-progress" per page.
std::vector<SearchHit> search_text(AppState& state, const std::string& query);

struct ReplaceAllResult {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> failed_pages;
};
// One undoable edit, also when nothing matched; "Search query is empty"
// refuses an empty search text before anything changes. Each occurrence is
// replaced alone, at the span that shows it; a replacement whose page then
// reads otherwise than with that occurrence replaced is taken back. Only
// when that fails for a page's first occurrence, and the replacement does
// not hold the search text, the page's literal strings are replaced at
// once, kept when they read as some occurrences replaced. Each pass looks
// on from the end of the previous replacement, so a replacement is never
// replaced again. count: the occurrences changed; failed_pages: the pages
// whose spans could not be read or where some occurrence stayed.
// "command-progress" per page.
ReplaceAllResult replace_all_text(AppState& state, const std::string& search, const std::string& replace);

}  // namespace quira::app
