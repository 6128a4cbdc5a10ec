// Document tabs: the active tab's document lives in the session fields;
// every other tab is a TabSnapshot holding its own document with its undo
// history, path, signatures, cloud origin and flags. Storing, loading and
// installing tabs, and the tab commands built on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/doc_info.h"

namespace quira::app {

struct TabInfo {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> file_path;
  std::uint64_t page_count = 0;
  bool is_active = false;
  bool dirty = false;
  friend bool operator==(const TabInfo&, const TabInfo&) = default;
};

struct UnsavedTab {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> file_path;
  bool is_active = false;
  friend bool operator==(const UnsavedTab&, const UnsavedTab&) = default;
};

// Makes a stored tab active. Its document is checked before any session
// field changes, so a failure leaves the session as it was.
DocInfo load_tab_snapshot(AppState& state, const std::string& tab_id);
// Makes a freshly built document the active document of a new tab, with
// its own cloud origin (none for a local file).
DocInfo install_doc_as_new_tab(AppState& state, Document doc, std::optional<std::string> file_path,
                               std::optional<CloudSource> cloud_origin);

DocInfo switch_tab(AppState& state, const std::string& tab_id);
std::optional<DocInfo> close_tab(AppState& state, const std::string& tab_id);
std::optional<DocInfo> close_document(AppState& state);
DocInfo create_new(AppState& state);
std::vector<TabInfo> get_tabs(AppState& state);
std::vector<UnsavedTab> get_unsaved_tabs(AppState& state);
bool is_document_dirty(AppState& state);

}  // namespace quira::app
