// DocInfo, the short description of a document that opening, tab and undo
// commands hand to the interface, and get_doc_info for the active document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/document.h"
#include "session/app_state.h"

namespace quira::app {

struct DocInfo {
  std::uint64_t page_count = 0;
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> file_path;
  bool is_encrypted = false;
  std::optional<std::string> tab_id;
  // What the file's permissions refuse, by the permission's key ("modify",
  // "annotate", "fill_forms", "assemble", "extract") with the refusal text,
  // so that the interface can disable what would be refused.
  std::vector<std::pair<std::string, std::string>> refusals;
  friend bool operator==(const DocInfo&, const DocInfo&) = default;
};

DocInfo doc_info_of(const Document& doc, std::optional<std::string> file_path,
                    std::optional<std::string> tab_id);

// The active document's record: locks doc, file_path inside it and
// active_tab inside that. Fails with "No document open".
DocInfo get_doc_info(AppState& state);

}  // namespace quira::app
