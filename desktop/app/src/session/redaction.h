// Redaction of the active document: marks (Redact annotations, black, no
// overlay) added one by one or at every hit of a search, applied on one
// page or on all, and the count still pending. Each change is one undoable
// edit with the modify permission and an audit entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "markup/redaction_records.h"
#include "session/app_state.h"

namespace quira::app {

// Hits one search may redact; past it nothing is marked (a partial
// redaction would leave the rest of the text readable).
inline constexpr std::size_t kMaxRedactionMatches = 100'000;

void add_redaction(AppState& state, std::uint64_t page_index, const redaction::Rect& rect);
redaction::RedactionResult apply_redactions(AppState& state, std::uint64_t page_index);
// Page by page, "command-progress" after each; the counts summed.
redaction::RedactionResult apply_all_redactions(AppState& state);
// Every hit at every character position (overlaps included) of the
// lower-cased query in each page's search text (a word broken by a hyphen
// at a line's end found whole) gets a mark over its glyphs' box on each
// line it runs over, widened by 2 across the line; the pages with hits are then applied in order of
// first hit. "Search query is empty" for a query of white space only. The
// number of hits.
std::uint64_t redact_all_matches(AppState& state, const std::string& query);
std::uint64_t pending_redaction_total(AppState& state);

}  // namespace quira::app
