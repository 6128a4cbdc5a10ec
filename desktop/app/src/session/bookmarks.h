// The document outline as the interface edits it: listed as a tree, one
// item appended at the end of the top level, the items of a title and page
// removed with their subtrees, or the whole outline cleared. The changes
// are undoable edits made in place: every other item keeps its dictionary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/outline.h"
#include "session/app_state.h"

namespace quira::app {

std::vector<bookmarks::BookmarkInfo> get_bookmarks(AppState& state);
// The page index is the engine's to check ("Invalid page index: ...").
void add_bookmark(AppState& state, const std::string& title, std::uint64_t page_index);
// Every item at every level whose title is `title` exactly and whose page
// is `page_index` (absent: items without a page), with its descendants;
// one undo step also when nothing matched.
void delete_bookmark(AppState& state, const std::string& title, std::optional<std::uint64_t> page_index);
void clear_bookmarks(AppState& state);

}  // namespace quira::app
