// The comparison document beside the active one: opening and closing it,
// its pages' geometry and images, and the positional text comparison of the
// two (page i against page i, line j against line j, the lines of a page
// taken by position, top to bottom). It is never a tab and
// never changed. Page texts of both sides go through the session's page-text
// cache, so repeated comparisons extract nothing again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/app_state.h"
#include "session/doc_info.h"
#include "session/viewing.h"

namespace quira::app {

// One line of a page diff; `left` is the active document's line, `right`
// the comparison document's, each as extracted (never trimmed).
struct CompareDiffLine {
  std::string kind;  // "same", "changed", "removed" or "added"
  std::optional<std::string> left;
  std::optional<std::string> right;
  friend bool operator==(const CompareDiffLine&, const CompareDiffLine&) = default;
};

DocInfo open_compare_pdf(AppState& state, const std::string& path);
void close_compare(AppState& state);
PageInfoRecord get_compare_page_info(AppState& state, std::uint64_t page_index);
// As render_page, through the comparison document's own cache; renders on
// the calling thread.
std::string render_compare_page(AppState& state, std::uint64_t page_index, double dpi);
std::vector<CompareDiffLine> compare_page_diff(AppState& state, std::uint64_t page_index);
// Ascending indices of the pages whose trimmed texts differ, over the larger
// of the two page counts; a page one side lacks counts as empty text.
std::vector<std::uint64_t> compare_changed_pages(AppState& state);

// A text's lines: each ends at a line feed, one carriage return before it
// dropped; the rest after the last line feed is a line only when not empty.
std::vector<std::string_view> split_lines(std::string_view text);
// Line j against line j, equal when equal after trimming white space.
std::vector<CompareDiffLine> diff_lines(std::string_view left, std::string_view right);

}  // namespace quira::app
