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

std::vector<ObjectId> pages_at(const std::vector<ObjectId>& pages, const std::vector<std::size_t>& indices) {
  std::vector<ObjectId> ids;
  for (std::size_t i : indices)
    if (i < pages.size()) ids.push_back(pages[i]);
  return ids;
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
  if (!page || !page->dict_if()) return;
  // Both terms lie in (-360, 360), so the sum cannot overflow.
  const std::int64_t current = PageInfo::from_page_object(*page, doc).normalized_rotation();
  const std::int64_t turned = ((current + angle % 360) % 360 + 360) % 360;
  doc.get_object_mut(id)->dict_if()->set("Rotate", PdfObject::integer(turned));
}

Document extract_pages(const Document& doc, const std::vector<std::size_t>& indices) {
  Document out = Document::create();
  if (indices.empty()) return out;
  const std::vector<ObjectId> pages = doc.collect_page_refs();
  for (std::size_t i : indices)
    if (i >= pages.size()) throw PdfError::invalid_page_index(i, pages.size());
  out.version = doc.version;
  copy_info_strings(out, doc);
  merge::PageCopyBatch batch(out, doc, pages_at(pages, indices));
  for (std::size_t i : indices) batch.append(pages[i]);
  batch.finish();
  return out;
}

Document reorder_pages(const Document& doc, const std::vector<std::size_t>& order) {
  return extract_pages(doc, order);
}

std::vector<Document> split_every(const Document& doc, std::size_t pages_per_chunk) {
  if (pages_per_chunk == 0) throw PdfError::other("pages_per_chunk must be > 0");
  const std::size_t count = doc.page_count();
  std::vector<Document> parts;
  for (std::size_t begin = 0; begin < count;) {
    const std::size_t end = begin + std::min(pages_per_chunk, count - begin);
    parts.push_back(extract_pages(doc, index_run(begin, end)));
    begin = end;
  }
  return parts;
}

std::pair<Document, Document> split_at(const Document& doc, std::size_t index) {
  const std::size_t count = doc.page_count();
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
    const std::size_t at = position > std::numeric_limits<std::size_t>::max() - i ? position : position + i;
    batch.insert_at(pages[indices[i]], at);
  }
  batch.finish();
}

void merge_from(Document& doc, const Document& source) { merge::append_document_pages(doc, source); }

}  // namespace page

namespace merge {

void append_document_pages(Document& target, const Document& source) {
  const std::size_t offset = target.page_count();
  const std::vector<ObjectId> pages = source.collect_page_refs();
  {
    PageCopyBatch batch(target, source, pages);
    for (ObjectId page : pages) batch.append(page);
    batch.finish();
  }
  const auto appended = bookmarks::get_bookmarks(source);
  if (appended.empty()) return;
  std::vector<bookmarks::Bookmark> items;
  for (const auto& info : bookmarks::get_bookmarks(target)) items.push_back(bookmark_info_to_bookmark(info, 0));
  for (const auto& info : appended) items.push_back(bookmark_info_to_bookmark(info, offset));
  bookmarks::set_bookmarks(target, items);
}

bookmarks::Bookmark bookmark_info_to_bookmark(const bookmarks::BookmarkInfo& info, std::size_t page_offset) {
  return bookmarks::to_bookmark(info, page_offset);
}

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
