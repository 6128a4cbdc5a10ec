// Writing new files from pages: chosen pages of the active document, its
// tail from a page on, its chunks or single pages under a caller's folder
// and base name, and several files joined into one. The active document is
// never changed; each file goes out through a temporary file renamed over
// the target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/app_state.h"

namespace quira::app {

// The number of pages written. Copies (extracts and splits) need the page
// assembly permission, extracts the copying one too.
std::uint64_t extract_pages(AppState& state, const std::vector<std::uint64_t>& indices, const std::string& save_path);
std::uint64_t split_pdf(AppState& state, std::uint64_t page_index, const std::string& save_path);
// The paths written, in order; "command-progress" after each file. A base
// name holding "/" or NUL is refused before anything is written.
std::vector<std::string> split_pdf_every(AppState& state, std::uint64_t pages_per_chunk,
                                         const std::string& output_dir, const std::string& base_name);
std::vector<std::string> split_pdf_all_pages(AppState& state, const std::string& output_dir,
                                             const std::string& base_name);
// The first file with the pages and outline items of the others appended;
// "command-progress" after each input. Nothing is written unless every
// file loads and merges. `state` only carries the progress.
std::uint64_t combine_pdfs(AppState& state, const std::vector<std::string>& paths, const std::string& output_path);

}  // namespace quira::app
