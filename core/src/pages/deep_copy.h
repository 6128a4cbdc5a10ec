// Copying pages, object by object, from one Document into another: every
// object a page reaches gets a fresh number in the target (depth first, in
// key order) and the references are rewritten to match. Page-tree nodes and
// catalogs are never copied; a reference to another page leads to its copy
// only when that page is copied in the same batch. The source never changes.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira {

class Document;

namespace merge {

// Source id -> id of its copy in the target; one map serves one page copy.
using IdMap = std::map<ObjectId, ObjectId>;

// Copies one object and everything it reaches that `ids` does not hold yet;
// references to pages not in `ids` become Null.
ObjectId deep_copy_object(Document& target, const Document& source, ObjectId id, IdMap& ids);
// The rewritten copy of a value, copying what it reaches as above.
PdfObject remap_references(Document& target, const Document& source, const PdfObject& value, IdMap& ids);
// The target's page-tree root, from the catalog's /Pages.
ObjectId get_pages_id(const Document& doc);

// The attributes a page inherits through /Parent, in the order they are
// pushed onto a page that leaves its node.
inline constexpr std::array<std::string_view, 4> kInheritedKeys = {"Resources", "MediaBox", "CropBox", "Rotate"};
// The value an ancestor gives a page for an attribute it lacks itself, or
// null (a /Parent cycle ends the search).
const PdfObject* inherited_value(const Document& doc, const PdfObject& page, std::string_view key);

// Copies of single pages: appended to the target's root /Kids, or inserted
// at a position there (clamped to its length).
void copy_page(Document& target, const Document& source, ObjectId page);
void copy_page_at(Document& target, const Document& source, ObjectId page, std::size_t position);

// A batch of page copies from one source. A page's references to the other
// pages of `listed` lead to their first copies once finish() has run, also
// when that page is copied later; references to any other page are Null.
class PageCopyBatch {
 public:
  PageCopyBatch(Document& target, const Document& source, std::vector<ObjectId> listed);
  ~PageCopyBatch();
  PageCopyBatch(const PageCopyBatch&) = delete;
  PageCopyBatch& operator=(const PageCopyBatch&) = delete;

  // Copies a page to the end of the root /Kids, or at `position` there.
  void append(ObjectId page);
  void insert_at(ObjectId page, std::size_t position);
  // Points the links between copied pages at the copies; a listed page that
  // was never copied (the batch failed before it) leaves Null behind. The
  // destructor runs it too, so a failed batch leaves no unresolved link.
  void finish();

 private:
  struct State;
  void copy(ObjectId page, std::optional<std::size_t> position);
  std::unique_ptr<State> state_;
};

}  // namespace merge
}  // namespace quira
