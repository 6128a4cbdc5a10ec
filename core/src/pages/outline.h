// The document outline (bookmarks): read into BookmarkInfo trees, written
// whole from Bookmark trees. Titles are PDF text strings both ways; a read
// destination (explicit, named or through a GoTo action) is tied to its
// page. Items are appended and removed in place, so the items left alone
// keep their dictionaries (destinations, actions, open state, style); the
// whole outline can also be replaced.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object_id.h"

namespace quira {

class Document;

namespace bookmarks {

// Deepest outline level read or written; a deeper tree is cut (read) or
// refused (write).
inline constexpr std::size_t kMaxOutlineDepth = 256;

// An item to be written.
struct Bookmark {
  std::string title;  // UTF-8
  std::size_t page_index = 0;
  std::vector<Bookmark> children;
  double top = 0.0;
  bool open = true;  // the sign of the item's /Count

  // Children plus all of their descendants.
  std::size_t count_descendants() const;
};

// An item as read.
struct BookmarkInfo {
  std::string title;                     // UTF-8; empty without a usable /Title
  std::optional<std::size_t> page_index;  // absent when no page could be tied to it
  std::vector<BookmarkInfo> children;
  ObjectId object_id;
  bool open = true;  // false for a negative /Count
};

// The top-level items with their subtrees; empty without a usable outline.
// Never fails: a broken link, a repeated item or the depth limit ends the
// affected list, keeping what was read before.
std::vector<BookmarkInfo> get_bookmarks(const Document& doc);
// Replaces the outline; an empty list removes it. On failure the catalog
// still names the old outline (objects already made stay, unreferenced).
void set_bookmarks(Document& doc, const std::vector<Bookmark>& items);
void clear_bookmarks(Document& doc);
// Appends top-level items after the last one, linking them into the
// outline (made when there is none); the items before are left as they
// are. Gives the new items' ids.
std::vector<ObjectId> append_bookmarks(Document& doc, const std::vector<Bookmark>& items);
// One item appended; "Failed to add bookmark" when the outline read back
// has no top-level item.
ObjectId add_bookmark(Document& doc, Bookmark item);
// Unlinks, at every level, each item whose title is `title` byte for byte
// and whose page is `page_index` (none: items tied to no page), with its
// subtree: siblings are relinked, the counts of its ancestors corrected and
// its objects removed. Items the reader cannot reach (past a cycle or the
// depth limit) are never written. Gives the number of items unlinked.
std::size_t remove_bookmarks(Document& doc, std::string_view title, std::optional<std::size_t> page_index);

// A read item as one to write, its page index moved by `page_offset` (an
// item tied to no page goes to the first page of its block).
Bookmark to_bookmark(const BookmarkInfo& info, std::size_t page_offset);
std::vector<Bookmark> infos_to_bookmarks(const std::vector<BookmarkInfo>& infos);

}  // namespace bookmarks
}  // namespace quira
