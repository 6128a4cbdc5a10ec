/*
 * Passes the interface's outline requests to the bookmark engine. Listing reads the active
 * document, and each change makes one engine call inside an edit transaction; none of them asks
 * for a particular permission.
 */
#include "session/bookmarks.h"

#include "session/document_read.h"
#include "session/edit.h"

namespace quira::app {

std::vector<bookmarks::BookmarkInfo> get_bookmarks(AppState& state) {
  return with_active_document(state, Permission::None,
                              [](const Document& doc) { return bookmarks::get_bookmarks(doc); });
}

void add_bookmark(AppState& state, const std::string& title, std::uint64_t page_index) {
  bookmarks::Bookmark item;
  item.title = title;
  item.page_index = page_index;
  edit_transaction(state, Permission::None, [&](Document& doc) { bookmarks::add_bookmark(doc, item); });
}

void delete_bookmark(AppState& state, const std::string& title, std::optional<std::uint64_t> page_index) {
  // The index is converted only when present, so that an absent page stays absent and does not
  // turn into page 0.
  const std::optional<std::size_t> page =
      page_index ? std::optional<std::size_t>(static_cast<std::size_t>(*page_index)) : std::nullopt;
  edit_transaction(state, Permission::None,
                   [&](Document& doc) { bookmarks::remove_bookmarks(doc, title, page); });
}

void clear_bookmarks(AppState& state) {
  edit_transaction(state, Permission::None, [](Document& doc) { bookmarks::clear_bookmarks(doc); });
}

}  // namespace quira::app
