/*
 * Changes the page structure of the active document, with each change made inside edit_transaction
 * under the permission it names. Work that can fail for outside reasons, such as loading and
 * unlocking a source file, is finished before the transaction begins. Reordering and moving share
 * one path: both take the page count, build or check a full permutation of the page indices, and
 * hand it to reorder_checked.
 */
#include "session/page_assembly.h"

#include <fmt/format.h>

#include <numeric>

#include "pages/page_labels.h"
#include "pages/page_ops.h"
#include "pdf/error.h"
#include "platform/file_read.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/opening.h"

namespace quira::app {
namespace {

// The page count, once the document is there and its word allows assembly.
std::uint64_t assembly_page_count(AppState& state) {
  std::optional<std::uint64_t> count;
  // Starts as the text for an empty session and is replaced by the permission's answer once a
  // document is found. An empty refusal therefore implies that count was set, which the
  // dereference at the end depends on.
  std::optional<std::string> refusal = kNoDocumentOpen;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      refusal = permission_refusal((*doc)->permissions, Permission::Assemble);
      count = (*doc)->page_count();
    }
  }
  if (refusal) fail(*refusal);
  return *count;
}

DocInfo reorder_checked(AppState& state, const std::vector<std::size_t>& order) {
  edit_transaction(
      state, Permission::Assemble, [&](Document& doc) { page::reorder_pages_in_place(doc, order); },
      CacheEmptying::AfterEdit);
  // Read after the transaction has ended, so the record describes the document in its new order.
  return get_doc_info(state);
}

}  // namespace

// Read whole: the pages copied into the open document must not depend on a
// file the user may change or remove once they are in.
Document open_source_file(const std::string& path) {
  Bytes bytes;
  try {
    bytes = read_document_file(path);
  } catch (const FileReadError& e) {
    fail(PdfError::io(e.what()).message());
  }
  // The optional lets the document be built inside the try block and still be used after it.
  std::optional<Document> source;
  try {
    source.emplace(Document::from_bytes(bytes));
  } catch (const PdfError& e) {
    fail(e.message());
  }
  // Ciphertext copied as it stands would give pages of garbage.
  if (!unlock_with_empty_password(*source)) fail("PASSWORD_REQUIRED");
  // Its pages would leave the file's security behind in the copy.
  check_permission(source->permissions, Permission::Assemble);
  return *std::move(source);
}

std::uint64_t remove_page(AppState& state, std::uint64_t index) {
  return edit_transaction(state, Permission::Assemble, [&](Document& doc) {
    doc.remove_page(index);
    return std::uint64_t{doc.page_count()};
  });
}

std::uint64_t insert_blank_page(AppState& state, std::uint64_t position, double width, double height) {
  return edit_transaction(state, Permission::Assemble, [&](Document& doc) {
    // The blank page is made in a one-page document of its own and inserted like a foreign page,
    // because add_page takes no position. Inserting into a document of 5 pages returns 5, whether
    // the page went to the front or the end.
    Document blank = Document::create();
    blank.add_page(width, height);
    page::insert_pages_from(doc, position, blank, {0});
    return std::uint64_t{doc.page_count() - 1};
  });
}

std::uint64_t add_page(AppState& state, double width, double height) {
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    doc.add_page(width, height);
    return std::uint64_t{doc.page_count() - 1};
  });
}

std::uint64_t insert_pdf_pages(AppState& state, const std::string& path, const std::vector<std::uint64_t>& indices,
                               std::uint64_t position) {
  // Opened outside the transaction, so a file that is unreadable, locked or forbidden fails before
  // any edit starts.
  const Document source = open_source_file(path);
  std::vector<std::size_t> pages(indices.begin(), indices.end());
  // An empty list stands for the whole file: a source of 3 pages gives {0, 1, 2}. A list that is
  // not empty goes on in the caller's order, with no check here for repeats.
  if (pages.empty()) {
    pages.resize(source.page_count());
    std::iota(pages.begin(), pages.end(), std::size_t{0});
  }
  return edit_transaction(state, Permission::Assemble, [&](Document& doc) {
    page::insert_pages_from(doc, position, source, pages);
    return std::uint64_t{doc.page_count()};
  });
}

DocInfo merge_pdf(AppState& state, const std::string& path) {
  const Document source = open_source_file(path);
  DocInfo info = edit_transaction(state, Permission::Assemble, [&](Document& doc) {
    page::merge_from(doc, source);
    // The edit callback has only the document at hand, so path and tab stay empty here and are
    // filled in from the session afterwards.
    return doc_info_of(doc, std::nullopt, std::nullopt);
  });
  // The record names the tab the interface shows, as reorder_pages' does.
  info.file_path = *lock_or_recover(*state.file_path);
  info.tab_id = *lock_or_recover(state.active_tab);
  info.is_encrypted = false;
  return info;
}

void set_page_labels(AppState& state, std::int64_t start, const std::string& style) {
  edit_transaction(state, Permission::Modify, [&](Document& doc) { page::set_page_labels(doc, start, style); });
}

DocInfo reorder_pages(AppState& state, const std::vector<std::uint64_t>& order) {
  const std::uint64_t count = assembly_page_count(state);
  if (order.size() != count) fail(fmt::format("Order length {} does not match page count {}", order.size(), count));
  // With the length already equal to the count, ruling out repeats and indices past the end proves
  // that each page occurs once. For 3 pages, {2, 0, 1} passes while {2, 0, 2} fails at its last
  // entry. The range test must stand first, since it guards the read of seen.
  std::vector<bool> seen(count, false);
  for (const std::uint64_t index : order) {
    if (index >= count || seen[index]) fail("Invalid page order: not a permutation");
    seen[index] = true;
  }
  return reorder_checked(state, std::vector<std::size_t>(order.begin(), order.end()));
}

DocInfo move_page(AppState& state, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t count = assembly_page_count(state);
  if (from >= count || to >= count)
    fail(fmt::format("Invalid page indices: from={}, to={}, count={}", from, to, count));
  // Tested after the range check, so equal indices past the end still fail.
  if (from == to) return get_doc_info(state);
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // `to` is the page's index in the finished order. With 5 pages, from 1 to 3, the erase leaves
  // {0, 2, 3, 4} and the insert gives {0, 2, 3, 1, 4}. The erase leaves count - 1 entries, so the
  // largest allowed `to` lands exactly at the end.
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), static_cast<std::size_t>(from));
  return reorder_checked(state, order);
}

}  // namespace quira::app
