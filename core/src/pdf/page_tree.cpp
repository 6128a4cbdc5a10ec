#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "pdf/diag.h"
#include "pdf/document.h"

namespace quira {

namespace {

// Deepest page tree walked; real trees are a few levels deep.
constexpr std::size_t kMaxPageTreeDepth = 256;
// Node visits per walk. A tree whose kids share subtrees can otherwise grow
// exponentially with its depth.
constexpr std::size_t kMaxPageTreeVisits = 4'000'000;

constexpr std::string_view kPageTreeLogTarget = "quira_core::page_tree";

}  // namespace

bool is_page_tree_node(const PdfObject& object) {
  if (!object.dict_if()) return false;
  const auto type = object.get_name("Type");
  if (type == "Pages") return true;
  const PdfObject* kids = object.get("Kids");
  return type != "Page" && kids && (kids->is_array() || kids->is_reference());
}

void Document::watch(WatchedObjects* watched, ObjectId id) const {
  if (watched) watched->try_emplace(id, page_tree_view(id));
}

Document::PageTreeView Document::page_tree_view(ObjectId id) const {
  PageTreeView view;
  const PdfObject* object = get_object(id);
  view.present = object != nullptr;
  if (!object || !object->dict_if()) return view;
  view.dict_like = true;
  for (auto [key, slot] : {std::pair{"Type", &view.type}, {"Kids", &view.kids}, {"Pages", &view.pages}})
    if (const auto* value = object->get(key)) *slot = *value;
  return view;
}

// pages_dict, recording the objects it depended on.
std::pair<ObjectId, const PdfObject*> Document::find_pages_root(WatchedObjects* watched) const {
  const Document& doc = *this;
  watch(watched, doc.root());
  const PdfObject* catalog = doc.get_object(doc.root());
  if (!catalog) throw PdfError::object_not_found(doc.root());
  const PdfObject* pages = catalog->dict_if() ? catalog->get("Pages") : nullptr;
  if (!pages) throw PdfError::invalid_structure("Catalog missing /Pages");
  std::optional<ObjectId> id = pages->reference_if();
  if (!id && pages->dict_if()) id = ObjectId{0, 0};  // a direct root is looked up as 0 0
  if (!id) throw PdfError::invalid_structure("/Pages not resolvable");
  watch(watched, *id);
  const PdfObject* node = doc.get_object(*id);
  if (!node) throw PdfError::object_not_found(*id);
  return {*id, node};
}

std::pair<ObjectId, const PdfObject*> Document::pages_dict() const { return find_pages_root(nullptr); }

void Document::walk_page_tree_with_id(ObjectId id, const PdfObject& node, std::vector<ObjectId>& out) const {
  walk_page_tree(id, node, out, nullptr);
}

// Depth first without recursion. A kid that already lies on the path from
// the start node is a /Kids cycle and is skipped.
void Document::walk_page_tree(ObjectId id, const PdfObject& node, std::vector<ObjectId>& out,
                              WatchedObjects* watched) const {
  struct Frame {
    ObjectId id;
    const PdfObject::Array* kids;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  std::size_t visits = 0;

  auto visit = [&](ObjectId node_id, const PdfObject& n) {
    ++visits;
    if (!n.dict_if()) return;
    if (n.get_name("Type") == "Page") {
      out.push_back(node_id);
    } else if (is_page_tree_node(n)) {
      const auto* kids = n.get("Kids");
      if (kids && kids->is_array()) path.push_back({node_id, &kids->as_array()});
    }
  };

  watch(watched, id);
  visit(id, node);
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next >= top.kids->size()) {
      path.pop_back();
      continue;
    }
    auto kid = (*top.kids)[top.next++].reference_if();
    if (!kid) continue;
    watch(watched, *kid);
    const PdfObject* child = get_object(*kid);
    if (!child) continue;
    bool on_path = std::any_of(path.begin(), path.end(), [&](const Frame& f) { return f.id == *kid; });
    if (on_path) {
      diag::warn(kPageTreeLogTarget, fmt::format("page tree cycle at object {} {}", kid->id, kid->gen));
      continue;
    }
    if (path.size() >= kMaxPageTreeDepth || visits >= kMaxPageTreeVisits) {
      diag::warn(kPageTreeLogTarget, "page tree too deep or too large; the rest is skipped");
      return;
    }
    visit(*kid, *child);
  }
}

const std::vector<ObjectId>& Document::collect_page_refs() const {
  if (page_cache_.valid) {
    for (ObjectId id : page_cache_.touched) {
      if (page_tree_view(id) != page_cache_.watched.at(id)) {
        page_cache_.valid = false;
        break;
      }
    }
    page_cache_.touched.clear();
    if (page_cache_.valid) return page_cache_.pages;
  }
  PageCache fresh;
  try {
    auto [id, node] = find_pages_root(&fresh.watched);
    if (is_page_tree_node(*node)) walk_page_tree(id, *node, fresh.pages, &fresh.watched);
  } catch (const PdfError&) {
    // A broken tree reads as a document without pages.
  }
  fresh.valid = true;
  page_cache_ = std::move(fresh);
  return page_cache_.pages;
}

ObjectId Document::page_id(std::size_t index) const {
  const auto& pages = collect_page_refs();
  if (index >= pages.size()) throw PdfError::invalid_page_index(index, pages.size());
  return pages[index];
}

ObjectId Document::add_page(double width, double height) {
  ObjectId root_id = pages_dict().first;
  ObjectId page = add_object(PdfObject::dict({
      {"Type", PdfObject::name("Page")},
      {"Parent", PdfObject::reference(root_id)},
      {"MediaBox", PdfObject::array({PdfObject::real(0), PdfObject::real(0), PdfObject::real(width),
                                     PdfObject::real(height)})},
  }));
  PdfObject* root_node = get_object_mut(root_id);
  if (!root_node) throw PdfError::invalid_structure("Pages object missing");
  if (root_node->dict_if()) {
    if (auto* kids = root_node->get_mut("Kids"); kids && kids->is_array())
      kids->as_array().push_back(PdfObject::reference(page));
    auto count = root_node->get_i64("Count");
    root_node->dict_if()->set("Count", PdfObject::integer(count ? *count + 1 : 1));
  }
  return page;
}

namespace {

// Takes every reference to the page out of a node's /Kids and lowers its
// /Count (not below 0). Returns whether the node held the page.
bool drop_kid(PdfObject& node, ObjectId page) {
  if (!node.dict_if()) return false;
  bool held = false;
  if (auto* kids = node.get_mut("Kids"); kids && kids->is_array()) {
    auto& items = kids->as_array();
    auto removed = std::remove_if(items.begin(), items.end(),
                                  [&](const PdfObject& k) { return k.reference_if() == page; });
    held = removed != items.end();
    items.erase(removed, items.end());
  }
  auto count = node.get_i64("Count");
  node.dict_if()->set("Count", PdfObject::integer(count && *count > 0 ? *count - 1 : 0));
  return held;
}

}  // namespace

// The ids of the Pages nodes from the root down to the first node whose
// /Kids holds the page; just the root when the page is not found below it.
std::vector<ObjectId> Document::parent_chain(ObjectId root_id, ObjectId page) const {
  struct Frame {
    ObjectId id;
    const PdfObject::Array* kids;
    std::size_t next = 0;
  };
  auto kids_of = [&](ObjectId id) -> const PdfObject::Array* {
    const PdfObject* node = get_object(id);
    const PdfObject* kids = node ? node->get("Kids") : nullptr;
    return kids ? kids->array_if() : nullptr;
  };
  std::vector<Frame> path;
  std::unordered_set<std::uint64_t> seen = {root_id.id};
  if (const auto* kids = kids_of(root_id)) path.push_back({root_id, kids});
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next >= top.kids->size()) {
      path.pop_back();
      continue;
    }
    auto kid = (*top.kids)[top.next++].reference_if();
    if (!kid) continue;
    if (*kid == page) {
      std::vector<ObjectId> chain;
      for (const auto& f : path) chain.push_back(f.id);
      return chain;
    }
    const PdfObject* child = get_object(*kid);
    if (!child || !is_page_tree_node(*child) || path.size() >= kMaxPageTreeDepth) continue;
    if (!seen.insert(kid->id).second) continue;
    if (const auto* kids = kids_of(*kid)) path.push_back({*kid, kids});
  }
  return {root_id};
}

void Document::remove_page(std::size_t index) {
  ObjectId page = page_id(index);
  ObjectId root_id = pages_dict().first;
  if (!get_object(root_id)) throw PdfError::invalid_structure("Pages object missing");

  // The page's own parent chain, found from the tree (not from /Parent,
  // which a damaged file may get wrong): each node from the root to the
  // page's parent loses one from /Count.
  std::vector<ObjectId> chain = parent_chain(root_id, page);
  for (ObjectId node_id : chain)
    if (PdfObject* node = get_object_mut(node_id)) drop_kid(*node, page);
  remove_object(page);
}

page::PageInfo Document::page_info(std::size_t index) const {
  return page::PageInfo::from_page_object(resolve_id(page_id(index)), *this);
}

void Document::validate_for_display() const {
  if (trailer.contains("Encrypt")) throw PdfError::not_decrypted();
  if (!collect_page_refs().empty()) return;
  pages_dict();
  throw PdfError::no_pages();
}

}  // namespace quira
