// Changing the page structure of the active document: removing, inserting
// blank pages or the pages of another file, merging a file, page labels.
// Each is one edit transaction; a file is read and opened (as open_pdf opens
// it) before the document is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/app_state.h"
#include "session/doc_info.h"

namespace quira::app {

// The page count after the removal.
std::uint64_t remove_page(AppState& state, std::uint64_t index);
// The page count after the insertion minus 1, wherever the page went.
std::uint64_t insert_blank_page(AppState& state, std::uint64_t position, double width, double height);
// The index of the new last page.
std::uint64_t add_page(AppState& state, double width, double height);
// Every page of the file when `indices` is empty; the page count after.
std::uint64_t insert_pdf_pages(AppState& state, const std::string& path, const std::vector<std::uint64_t>& indices,
                               std::uint64_t position);
// The merged document's record, with the session's file path and tab.
DocInfo merge_pdf(AppState& state, const std::string& path);
void set_page_labels(AppState& state, std::int64_t start, const std::string& style);
// In place, as one transaction: outline items, form fields, labels and the
// permission word stay, each with its page. The order's length is checked
// before it is read as a permutation.
DocInfo reorder_pages(AppState& state, const std::vector<std::uint64_t>& order);
// Equal indices change nothing: no undo step, no event.
DocInfo move_page(AppState& state, std::uint64_t from, std::uint64_t to);

// The file at `path` opened for copying pages from: "I/O error: {}", the
// parser's message, "PASSWORD_REQUIRED" for one the empty user password
// does not open, the assembly refusal for one whose permissions forbid it.
Document open_source_file(const std::string& path);

}  // namespace quira::app
