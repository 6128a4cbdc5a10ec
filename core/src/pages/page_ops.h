// Page-level edits: rotating a page, building new documents from a page list
// (extract, reorder, split), inserting pages of another document and
// appending a whole document with its outline. New documents carry only the
// version, the Info strings and deep copies of their pages; edits in place
// keep every existing object. Page indices follow collect_page_refs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pages/outline.h"
#include "pdf/document.h"

namespace quira {

namespace page {

// Adds a multiple of 90 degrees (negative too) to the page's effective
// rotation, inherited or its own, and stores the sum in 0..359 on the page.
void rotate_page(Document& doc, std::size_t index, std::int64_t angle);

Document extract_pages(const Document& doc, const std::vector<std::size_t>& indices);
Document reorder_pages(const Document& doc, const std::vector<std::size_t>& order);
// The same order in place: every object stays (outline, forms, labels,
// names, structure tree, the opened-file record, the permission word). Each
// page takes the /Resources, /MediaBox, /CropBox and /Rotate it inherited,
// the root's /Kids lists the pages in the new order under /Parent root, and
// the intermediate nodes go. `order` must be a permutation of the pages. A
// tree past the walk's limits (depth 256, 4,000,000 node visits), or one
// whose leaves are not the pages (shared or cyclic kids), is refused with
// the document unchanged.
void reorder_pages_in_place(Document& doc, const std::vector<std::size_t>& order);
std::vector<Document> split_every(const Document& doc, std::size_t pages_per_chunk);
// Pages before `index` and pages from it on.
std::pair<Document, Document> split_at(const Document& doc, std::size_t index);

// Copies the listed source pages to `position`, `position` + 1, ... of the
// root /Kids (clamped); an index out of range fails there, the pages before
// it staying inserted.
void insert_pages_from(Document& doc, std::size_t position, const Document& source,
                       const std::vector<std::size_t>& indices);
void merge_from(Document& doc, const Document& source);

}  // namespace page

namespace merge {

// Appends every source page and, when the source has an outline, writes the
// target's items followed by the source's (their pages moved past the
// target's) as the new outline.
void append_document_pages(Document& target, const Document& source);
bookmarks::Bookmark bookmark_info_to_bookmark(const bookmarks::BookmarkInfo& info, std::size_t page_offset);
// The entries of the document information dictionary.
Dictionary get_info_dict(const Document& doc);

}  // namespace merge
}  // namespace quira
