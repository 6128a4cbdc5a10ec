/*
 * Adds redaction marks, applies them, and turns the hits of a text search into marks that are
 * applied at once. Each change runs inside one edit transaction, and its audit entry is written
 * after the transaction returns, so an edit that throws leaves no entry. The search version first
 * collects the rectangles of all pages, then adds the marks, then applies them, so the limit on
 * hits is checked before the document is touched.
 */
#include "session/redaction.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/edit.h"
#include "session/progress.h"
#include "session/text_search.h"

namespace quira::app {
namespace {

// A hit's mark reaches this far past its glyphs across the line, over the
// ascenders and descenders its box leaves out; along the line it stops at
// its glyphs, so that the letters beside a match in the same word stay.
constexpr double kMatchMargin = 2;

redaction::Area black_area(const redaction::Rect& rect) {
  redaction::Area area;
  area.rect = rect;
  area.fill = {0, 0, 0};
  return area;
}

// Nothing but Unicode white space (bytes that are no UTF-8 count as text).
bool is_unicode_blank(std::string_view text) {
  // An empty text has nothing to disprove it and counts as blank, so an empty query is refused
  // like one of spaces.
  std::int32_t at = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  while (at < size) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, size, c);
    // U8_NEXT moves the offset on and gives a negative value for ill-formed bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// The byte length of the UTF-8 character at `at` (1 for a stray byte).
std::size_t char_length_at(std::string_view text, std::size_t at) {
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  return static_cast<std::size_t>(i) - at;
}

void add_counts(redaction::RedactionResult& sum, const redaction::RedactionResult& r) {
  sum.redactions_applied += r.redactions_applied;
  sum.tokens_removed += r.tokens_removed;
  sum.glyphs_removed += r.glyphs_removed;
  sum.paths_modified += r.paths_modified;
  sum.images_modified += r.images_modified;
  sum.forms_modified += r.forms_modified;
  sum.annotations_removed += r.annotations_removed;
}

ipc::Json applied_details(const redaction::RedactionResult& r) {
  ipc::Json details = ipc::Json::object();
  details["redactions_applied"] = r.redactions_applied;
  details["tokens_removed"] = r.tokens_removed;
  details["glyphs_removed"] = r.glyphs_removed;
  details["images_modified"] = r.images_modified;
  return details;
}

// A hit's mark: its glyphs' box widened across the direction its first
// character reads in.
redaction::Rect hit_mark(const text_edit::GlyphBox& box, std::uint8_t quarter_turns) {
  // An even number of quarter turns means the line runs left to right or upside down, so the
  // margin goes on y: a box from y 100 to 110 becomes 98 to 112 and keeps its x range. Odd turns
  // widen x instead.
  const bool upright_line = quarter_turns % 2 == 0;
  const double across_x = upright_line ? 0 : kMatchMargin, across_y = upright_line ? kMatchMargin : 0;
  return {box.x0 - across_x, box.y0 - across_y, box.x1 + across_x, box.y1 + across_y};
}

// The hits of one page, every start position (overlaps included), and
// their marks: one per line a hit runs over.
struct PageHits {
  std::size_t hits = 0;
  std::vector<redaction::Rect> marks;
};

// Collects hits until the page ends or their number passes `room`. It may return room + 1 hits:
// that one extra tells the caller that the limit is broken, without counting the rest of the page.
PageHits page_hits(const Document& doc, std::size_t page_index, std::string_view needle, std::size_t room) {
  SearchSpans spans;
  try {
    spans = search_spans(doc, page_index);
  } catch (const std::exception&) {
    return {};  // searched as a page without text
  }
  const PageSearchText page = page_search_text(spans);
  PageHits found;
  for (std::size_t from = 0; found.hits <= room;) {
    const std::optional<Occurrence> hit = find_occurrence(page, needle, from);
    if (!hit) break;
    // The next search starts one character after this hit's start, not after its end, so "aa" is
    // found twice in "aaa". Stepping by whole characters keeps the offset off the middle of a
    // UTF-8 sequence. It comes before the check for empty parts, so skipping a hit cannot find the
    // same one again.
    from = hit->begin + char_length_at(page.text, hit->begin);
    const std::vector<text_edit::GlyphBox> parts = occurrence_parts(spans, page, *hit);
    // A hit without any box has nothing to cover, so it is not counted either.
    if (parts.empty()) continue;
    ++found.hits;
    // The span of the hit's first byte gives the direction for all its parts, also those on
    // further lines.
    const std::uint8_t turns = spans.spans[page.span[hit->begin]].quarter_turns;
    for (const text_edit::GlyphBox& part : parts) found.marks.push_back(hit_mark(part, turns));
  }
  return found;
}

}  // namespace

void add_redaction(AppState& state, std::uint64_t page_index, const redaction::Rect& rect) {
  edit_transaction(state, Permission::Modify, [&](Document& doc) {
    redaction::add_redaction_annotation(doc, page_index, black_area(rect));
  });
  ipc::Json details = ipc::Json::object();
  details["page_index"] = page_index;
  details["x1"] = rect[0];
  details["y1"] = rect[1];
  details["x2"] = rect[2];
  details["y2"] = rect[3];
  audit_action(state, "redaction_added", details);
}

redaction::RedactionResult apply_redactions(AppState& state, std::uint64_t page_index) {
  const redaction::RedactionResult result = edit_transaction(
      state, Permission::Modify, [&](Document& doc) { return redaction::apply_redactions(doc, page_index); });
  ipc::Json details = ipc::Json::object();
  details["page_index"] = page_index;
  // Merges the counts into the object, beside the page index already there.
  details.update(applied_details(result));
  audit_action(state, "redaction_applied", details);
  return result;
}

redaction::RedactionResult apply_all_redactions(AppState& state) {
  const redaction::RedactionResult result = edit_transaction(state, Permission::Modify, [&](Document& doc) {
    redaction::RedactionResult sum;
    const std::size_t pages = doc.page_count();
    // Lives inside the transaction, so the events arrive while the edit is still running.
    ProgressReporter progress(state, "apply_all_redactions", pages);
    for (std::size_t i = 0; i < pages; ++i) {
      add_counts(sum, redaction::apply_redactions(doc, i));
      progress.advance();
    }
    return sum;
  });
  ipc::Json details = ipc::Json::object();
  details["all_pages"] = true;
  details.update(applied_details(result));
  audit_action(state, "redaction_applied", details);
  return result;
}

std::uint64_t redact_all_matches(AppState& state, const std::string& query) {
  // Checked before the transaction, so a refused query starts no edit.
  if (is_unicode_blank(query)) fail("Search query is empty");
  const std::string needle = lower_case(query);
  const std::uint64_t count = edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const std::size_t pages = doc.page_count();
    ProgressReporter progress(state, "redact_all_matches", pages);
    std::vector<std::pair<std::size_t, std::vector<redaction::Rect>>> marked;
    std::size_t hits = 0;
    for (std::size_t i = 0; i < pages; ++i) {
      // The subtraction cannot wrap, since a total above the limit has already thrown. With 99,990
      // hits so far the room is 10; the page returns at most 11, and the total of 100,001 stops
      // the run.
      PageHits found = page_hits(doc, i, needle, kMaxRedactionMatches - hits);
      hits += found.hits;
      if (hits > kMaxRedactionMatches)
        throw CommandError(fmt::format("Too many matches ({}); refine the search", hits));
      // Pages enter in ascending order, and only those with marks, so the loops below leave other
      // pages alone.
      if (!found.marks.empty()) marked.emplace_back(i, std::move(found.marks));
      progress.advance();
    }
    for (const auto& [page, rects] : marked)
      for (const redaction::Rect& rect : rects)
        redaction::add_redaction_annotation(doc, page, black_area(rect));
    // Applied only after all marks are in place. Each page is applied once, however many marks it
    // has.
    for (const auto& [page, rects] : marked) redaction::apply_redactions(doc, page);
    // Counts hits, not marks: a match that runs over two lines adds two marks but one to this
    // number.
    return static_cast<std::uint64_t>(hits);
  });
  // The query itself is what was just removed: the log keeps its size only.
  ipc::Json details = ipc::Json::object();
  details["matches_redacted"] = count;
  details["query_bytes"] = query.size();
  audit_action(state, "search_redact_applied", details);
  return count;
}

std::uint64_t pending_redaction_total(AppState& state) {
  return with_active_document(state, Permission::None,
                              [](const Document& doc) { return redaction::pending_redaction_total(doc); });
}

}  // namespace quira::app
