/*
 * Edits pages in two ways: by copying them through merge::PageCopyBatch, or by changing the given
 * document's own objects. Splitting and the copying reorder reduce to extract_pages with a list of
 * indices, while insertion and whole-document appending run a batch on an existing target. A batch
 * is built with the source pages it will need, fed page by page and then finished. The in-place
 * reorder copies no pages; it does its checks first and only then rewrites the pages and the root
 * node.
 */
#include "pages/page_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "pages/deep_copy.h"
#include "pdf/error.h"
#include "pdf/page_info.h"

namespace quira {

namespace {

// The string entries of the source's Info, bytes unchanged, as the new
// document's Info (taking the first free number); other values are dropped.
void copy_info_strings(Document& out, const Document& source) {
  Dictionary info;
  try {
    // This throws when /Info refers to an object that does not exist; the new document then simply
    // goes without an Info.
    info = merge::get_info_dict(source);
  } catch (const PdfError&) {
    return;
  }
  Dictionary strings;
  for (const auto& entry : info)
    if (entry.value.is_string()) strings.set(entry.key, entry.value);
  if (strings.empty()) return;
  out.trailer.set("Info", PdfObject::reference(out.add_object(PdfObject::dict(std::move(strings)))));
}

// Keeps order and repeats but skips indices out of range without an error. insert_pages_from
// relies on that: it passes unchecked indices here and reports a bad one only when its own loop
// reaches it.
std::vector<ObjectId> pages_at(const std::vector<ObjectId>& pages, const std::vector<std::size_t>& indices) {
  std::vector<ObjectId> ids;
  for (std::size_t i : indices)
    if (i < pages.size()) ids.push_back(pages[i]);
  return ids;
}

// The page-tree walk's limits, as the document's own walk.
constexpr std::size_t kMaxTreeDepth = 256;
constexpr std::size_t kMaxTreeVisits = 4'000'000;

struct TreeShape {
  std::vector<ObjectId> leaves;     // in reading order
  std::vector<ObjectId> interiors;  // /Pages nodes under the root
};

// The leaves and interior nodes below the root, depth first; throws past
// the limits, so a partial walk never rewrites the tree.
TreeShape walk_tree(const Document& doc, ObjectId root) {
  TreeShape shape;
  struct Frame {
    const PdfObject::Array* kids;
    std::size_t next;
  };
  // Gives null for a missing node and for one whose /Kids is absent or not an array; the root is
  // then refused, while a lower node just adds no leaves.
  auto kids_of = [&](ObjectId id) -> const PdfObject::Array* {
    const PdfObject* node = doc.get_object(id);
    const PdfObject* kids = node ? node->get("Kids") : nullptr;
    return kids ? kids->array_if() : nullptr;
  };
  const PdfObject::Array* top = kids_of(root);
  if (!top) throw PdfError::invalid_structure("page tree root has no /Kids");
  std::vector<Frame> stack{{top, 0}};
  std::size_t visits = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.kids->size()) {
      stack.pop_back();
      continue;
    }
    // `next` is advanced before anything is pushed, because push_back may reallocate the stack and
    // leave `frame` dangling.
    const auto id = (*frame.kids)[frame.next++].reference_if();
    if (!id) continue;
    // Each reference followed counts as a visit, repeats included, so a cycle among the nodes ends
    // in this throw instead of an endless loop.
    if (++visits > kMaxTreeVisits || stack.size() > kMaxTreeDepth)
      throw PdfError::invalid_structure("page tree too deep or too large to reorder");
    const PdfObject* node = doc.get_object(*id);
    if (node && is_page_tree_node(*node)) {
      shape.interiors.push_back(*id);
      if (const PdfObject::Array* kids = kids_of(*id)) stack.push_back({kids, 0});
    } else {
      // A reference to a missing object also lands here, since only an existing page tree node
      // counts as interior.
      shape.leaves.push_back(*id);
    }
  }
  return shape;
}

std::vector<std::size_t> index_run(std::size_t begin, std::size_t end) {
  std::vector<std::size_t> run;
  for (std::size_t i = begin; i < end; ++i) run.push_back(i);
  return run;
}

}  // namespace

namespace page {

void rotate_page(Document& doc, std::size_t index, std::int64_t angle) {
  if (angle % 90 != 0) throw PdfError::other(fmt::format("Invalid rotation angle {}, must be a multiple of 90", angle));
  const ObjectId id = doc.page_id(index);
  const PdfObject* page = doc.get_object(id);
  // A page that is not a dictionary is left alone without an error, which also lets the write
  // below use dict_if unchecked.
  if (!page || !page->dict_if()) return;
  // Both terms lie in (-360, 360), so the sum cannot overflow.
  const std::int64_t current = PageInfo::from_page_object(*page, doc).normalized_rotation();
  // The remainder of a negative sum is negative, so 360 is added and the remainder taken again: 0
  // turned by -90 gives -90, then 270; 270 turned by 180 gives 450, then 90.
  const std::int64_t turned = ((current + angle % 360) % 360 + 360) % 360;
  doc.get_object_mut(id)->dict_if()->set("Rotate", PdfObject::integer(turned));
}

Document extract_pages(const Document& doc, const std::vector<std::size_t>& indices) {
  Document out = Document::create();
  if (indices.empty()) return out;
  const std::vector<ObjectId> pages = doc.collect_page_refs();
  // All indices are checked before the first copy, so pages_at drops nothing here and the batch
  // sees the whole list.
  for (std::size_t i : indices)
    if (i >= pages.size()) throw PdfError::invalid_page_index(i, pages.size());
  out.version = doc.version;
  copy_info_strings(out, doc);
  merge::PageCopyBatch batch(out, doc, pages_at(pages, indices));
  for (std::size_t i : indices) batch.append(pages[i]);
  batch.finish();
  return out;
}

// Unlike the in-place version, `order` need not be a permutation: pages left out are dropped, and
// a repeated index is appended again.
Document reorder_pages(const Document& doc, const std::vector<std::size_t>& order) {
  return extract_pages(doc, order);
}

void reorder_pages_in_place(Document& doc, const std::vector<std::size_t>& order) {
  const std::vector<ObjectId> pages = doc.collect_page_refs();
  std::vector<bool> seen(pages.size(), false);
  if (order.size() != pages.size()) throw PdfError::other("Invalid page order: not a permutation");
  for (std::size_t index : order) {
    // With the lengths equal, refusing out-of-range and repeated indices is enough to prove a
    // permutation: for three pages {2, 0, 1} passes, while {2, 0, 2} fails at the second 2.
    if (index >= pages.size() || seen[index]) throw PdfError::other("Invalid page order: not a permutation");
    seen[index] = true;
  }
  const ObjectId root = merge::get_pages_id(doc);
  const TreeShape shape = walk_tree(doc, root);
  // The interior nodes are deleted at the end, so the walk must first find exactly the pages that
  // collect_page_refs lists, in the same order.
  if (shape.leaves != pages) throw PdfError::invalid_structure("page tree kids are shared or cyclic; not reordered");
  // What each page inherits, read before any /Parent changes.
  std::vector<std::vector<std::pair<std::string_view, PdfObject>>> inherited(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfObject* page = doc.get_object(pages[i]);
    // This is the last check that refuses the document, and it comes before the first write. It
    // also lets the second loop use dict_if on each page unchecked.
    if (!page || !page->dict_if()) throw PdfError::invalid_structure("page is not a dictionary");
    for (std::string_view key : merge::kInheritedKeys) {
      // A page's own entry wins over an inherited one, so only missing keys are collected.
      if (page->get(key)) continue;
      if (const PdfObject* value = merge::inherited_value(doc, *page, key)) inherited[i].emplace_back(key, *value);
    }
  }
  PdfObject::Array kids;
  kids.reserve(pages.size());
  for (std::size_t index : order) kids.push_back(PdfObject::reference(pages[index]));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Dictionary* page = doc.get_object_mut(pages[i])->dict_if();
    for (auto& [key, value] : inherited[i]) page->set(key, std::move(value));
    page->set("Parent", PdfObject::reference(root));
  }
  Dictionary* node = doc.get_object_mut(root)->dict_if();
  node->set("Kids", PdfObject::array(std::move(kids)));
  node->set("Count", PdfObject::integer(static_cast<std::int64_t>(pages.size())));
  // Removed last, when the pages' /Parent and the root's /Kids have already been pointed away from
  // these nodes.
  for (ObjectId interior : shape.interiors) doc.remove_object(interior);
}

std::vector<Document> split_every(const Document& doc, std::size_t pages_per_chunk) {
  if (pages_per_chunk == 0) throw PdfError::other("pages_per_chunk must be > 0");
  const std::size_t count = doc.page_count();
  std::vector<Document> parts;
  for (std::size_t begin = 0; begin < count;) {
    // Taking the minimum against the pages left keeps the sum from overflowing or passing `count`:
    // 7 pages in chunks of 3 give the runs 0 to 3, 3 to 6 and 6 to 7, ends excluded.
    const std::size_t end = begin + std::min(pages_per_chunk, count - begin);
    parts.push_back(extract_pages(doc, index_run(begin, end)));
    begin = end;
  }
  return parts;
}

std::pair<Document, Document> split_at(const Document& doc, std::size_t index) {
  const std::size_t count = doc.page_count();
  // Both parts must receive at least one page, so 0 and the page count itself are refused.
  if (index == 0 || index >= count)
    throw PdfError::other(fmt::format("Split index {} out of range for {} pages", index, count));
  Document first = extract_pages(doc, index_run(0, index));
  Document second = extract_pages(doc, index_run(index, count));
  return {std::move(first), std::move(second)};
}

void insert_pages_from(Document& doc, std::size_t position, const Document& source,
                       const std::vector<std::size_t>& indices) {
  const std::vector<ObjectId> pages = source.collect_page_refs();
  merge::PageCopyBatch batch(doc, source, pages_at(pages, indices));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] >= pages.size()) throw PdfError::invalid_page_index(indices[i], pages.size());
    // Adding `i` keeps the copies in listed order: position 2 with three indices uses 2, 3 and 4.
    // Where the sum would overflow, the plain position is used, so it cannot wrap round to the
    // front.
    const std::size_t at = position > std::numeric_limits<std::size_t>::max() - i ? position : position + i;
    batch.insert_at(pages[indices[i]], at);
  }
  batch.finish();
}

void merge_from(Document& doc, const Document& source) { merge::append_document_pages(doc, source); }

}  // namespace page

namespace merge {

void append_document_pages(Document& target, const Document& source) {
  // Must be read before the pages are appended, as it is the index the first source page will get:
  // with 5 target pages, a bookmark to source page index 2 moves to 7.
  const std::size_t offset = target.page_count();
  const std::vector<ObjectId> pages = source.collect_page_refs();
  {
    PageCopyBatch batch(target, source, pages);
    for (ObjectId page : pages) batch.append(page);
    batch.finish();
  }
  // The target's items stay as they are; the source's follow them.
  std::vector<bookmarks::Bookmark> items;
  for (const auto& info : bookmarks::get_bookmarks(source))
    items.push_back(bookmark_info_to_bookmark(info, offset));
  bookmarks::append_bookmarks(target, items);
}

bookmarks::Bookmark bookmark_info_to_bookmark(const bookmarks::BookmarkInfo& info, std::size_t page_offset) {
  return bookmarks::to_bookmark(info, page_offset);
}

// Gives an empty dictionary when /Info is absent, is not a reference or leads to something other
// than a dictionary. It throws only when the referenced object does not exist, so callers that can
// do without Info must catch that.
Dictionary get_info_dict(const Document& doc) {
  const PdfObject* entry = doc.trailer.get("Info");
  auto id = entry ? entry->reference_if() : std::nullopt;
  if (!id) return {};
  const PdfObject* info = doc.get_object(*id);
  if (!info) throw PdfError::object_not_found(*id);
  const Dictionary* dict = info->dict_if();
  return dict ? *dict : Dictionary{};
}

}  // namespace merge
}  // namespace quira
