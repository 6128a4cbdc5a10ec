// The document outline (bookmarks): read into BookmarkInfo trees, written
// whole from Bookmark trees. Titles are PDF text strings both ways; a read
// destination (explicit, named or through a GoTo action) is tied to its
// page. Writing never edits an item in place: it replaces the outline.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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
// Appends one top-level item (rewriting the whole outline); gives its id.
ObjectId add_bookmark(Document& doc, Bookmark item);

// A read item as one to write, its page index moved by `page_offset` (an
// item tied to no page goes to the first page of its block).
Bookmark to_bookmark(const BookmarkInfo& info, std::size_t page_offset);
std::vector<Bookmark> infos_to_bookmarks(const std::vector<BookmarkInfo>& infos);

}  // namespace bookmarks
}  // namespace quira
