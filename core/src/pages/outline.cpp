/*
 * Reads, writes, extends and prunes the outline tree that a PDF catalog names under Outlines.
 * Reading follows First and Next links into nested lists that carry each item's object id, and
 * writing turns nested lists back into linked dictionaries. Appending and removing both start from
 * such a read, then patch links and counts of the existing objects through the ids it found.
 * Replacing builds a new tree beside the old one and points the catalog at it as the last step.
 */
#include "pages/outline.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::bookmarks {

namespace {

// Null when the catalog or the key is missing; a value held by reference is followed to the object
// it names.
const PdfObject* catalog_entry(const Document& doc, std::string_view key) {
  const PdfObject* catalog = doc.get_object(doc.root());
  const PdfObject* value = catalog ? catalog->get(key) : nullptr;
  return value ? &doc.resolve(*value) : nullptr;
}

// Every name of a name tree with its value, the first of equal names
// winning. Kids are walked with a visited set and the depth limit.
std::map<std::string, const PdfObject*> read_name_tree(const Document& doc, const PdfObject* root) {
  // The values point into the document's own objects, so the map is good only while those stay
  // unchanged.
  std::map<std::string, const PdfObject*> names;
  std::unordered_set<const PdfObject*> visited;
  std::vector<std::pair<const PdfObject*, std::size_t>> stack;
  if (root) stack.push_back({root, 0});
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // Nodes are told apart by address, so a kid that leads back to a node already read is dropped
    // here and the walk ends.
    if (!node->dict_if() || !visited.insert(node).second) continue;
    if (const auto* pairs = node->get("Names"); pairs && pairs->array_if()) {
      const auto& items = *pairs->array_if();
      // Names is a flat list of key, value, key, value. With 5 entries the pairs (0,1) and (2,3)
      // are read and the lone fifth is ignored.
      for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (const auto* key = items[i].string_if()) names.try_emplace(*key, &items[i + 1]);
    }
    const auto* kids = node->get("Kids");
    if (!kids || !kids->array_if() || depth + 1 >= kMaxOutlineDepth) continue;
    const auto& items = *kids->array_if();
    // Pushed last to first, so the stack hands the kids back in document order; the rule that the
    // first of equal names wins depends on it.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({&doc.resolve(*it), depth + 1});
  }
  return names;
}

// Reads sibling chains. Every item is read once: a link back to an item
// already read ends the list it appears in.
class OutlineReader {
 public:
  // Maps each page object to its zero-based position; a page listed twice keeps the first one.
  explicit OutlineReader(const Document& doc) : doc_(doc) {
    const auto& pages = doc.collect_page_refs();
    for (std::size_t i = 0; i < pages.size(); ++i) page_index_.try_emplace(pages[i], i);
  }

  // Walks one list by a loop and goes down to children by recursion. The visited set is shared by
  // all levels, so a child link to an ancestor ends as surely as a Next link that loops.
  std::vector<BookmarkInfo> read_siblings(ObjectId first, std::size_t depth) {
    std::vector<BookmarkInfo> items;
    std::optional<ObjectId> next = first;
    while (next && visited_.insert(*next).second) {
      const PdfObject* item = doc_.get_object(*next);
      if (!item) break;
      BookmarkInfo info;
      info.object_id = *next;
      // Cleared before the item is looked at, so an item that is no dictionary or has no Next is
      // still listed and then ends the list.
      next.reset();
      if (item->dict_if()) {
        if (const auto* title = item->get("Title"); title && title->string_if())
          info.title = text::decode_pdf_text(*title->string_if());
        info.page_index = page_of_item(*item);
        // The sign of Count holds the open state: negative is closed, and a missing or zero Count
        // reads as open.
        info.open = item->get_i64("Count").value_or(0) >= 0;
        const auto* child = item->get("First");
        // The top list has depth 0, so at most kMaxOutlineDepth levels are read, the same limit
        // the writers check with tree_depth.
        if (child && child->is_reference() && depth + 1 < kMaxOutlineDepth)
          info.children = read_siblings(child->as_reference(), depth + 1);
        if (const auto* link = item->get("Next")) next = link->reference_if();
      }
      items.push_back(std::move(info));
    }
    return items;
  }

 private:
  std::optional<std::size_t> page_of_item(const PdfObject& item) {
    // Dest takes precedence: when it is present the action is not tried, even if Dest leads to no
    // page.
    if (const auto* dest = item.get("Dest")) return page_of_destination(doc_.resolve(*dest));
    const auto* action = item.get("A");
    // The shared null object stands in for a missing action, so the test on S needs no separate
    // branch.
    const PdfObject& a = action ? doc_.resolve(*action) : Document::shared_null();
    const auto* target = a.get_name("S") == "GoTo" ? a.get("D") : nullptr;
    return target ? page_of_destination(doc_.resolve(*target)) : std::nullopt;
  }

  // An explicit destination, or a name (catalog /Dests) or string (the
  // /Dests name tree) that stands for one.
  std::optional<std::size_t> page_of_destination(const PdfObject& dest) {
    if (const auto* name = dest.name_if()) {
      const PdfObject* dests = catalog_entry(doc_, "Dests");
      const PdfObject* value = dests ? dests->get(*name) : nullptr;
      return value ? page_of_explicit(doc_.resolve(*value)) : std::nullopt;
    }
    if (const auto* key = dest.string_if()) {
      // The name tree is read at the first string destination and kept, so an outline with many of
      // them walks it once.
      if (!named_) {
        const PdfObject* names = catalog_entry(doc_, "Names");
        const PdfObject* tree = names ? names->get("Dests") : nullptr;
        named_ = read_name_tree(doc_, tree ? &doc_.resolve(*tree) : nullptr);
      }
      auto it = named_->find(*key);
      // The value found is taken as an explicit destination only. A name that stands for another
      // name gives no page, which also rules out endless lookups.
      return it != named_->end() ? page_of_explicit(doc_.resolve(*it->second)) : std::nullopt;
    }
    return page_of_explicit(dest);
  }

  // [page /XYZ ...] or a dictionary holding one under /D.
  std::optional<std::size_t> page_of_explicit(const PdfObject& dest) {
    const PdfObject* array = &dest;
    if (dest.dict_if()) {
      const auto* d = dest.get("D");
      array = d ? &doc_.resolve(*d) : nullptr;
    }
    const auto* items = array ? array->array_if() : nullptr;
    // The page must be a reference in the first element; an empty array or a plain page number
    // there gives no page.
    auto page = items && !items->empty() ? items->front().reference_if() : std::nullopt;
    auto it = page ? page_index_.find(*page) : page_index_.end();
    if (it == page_index_.end()) return std::nullopt;
    return it->second;
  }

  const Document& doc_;
  std::unordered_map<ObjectId, std::size_t> page_index_;
  std::unordered_set<ObjectId> visited_;
  // Unset means not read yet, which differs from a tree that was read and held no names.
  std::optional<std::map<std::string, const PdfObject*>> named_;
};

// Levels of nesting: 0 for an empty list, 2 for an item with one child. It uses its own stack, so
// even a tree too deep for the recursive builder can be measured before that builder runs.
std::size_t tree_depth(const std::vector<Bookmark>& items) {
  std::size_t deepest = 0;
  std::vector<std::pair<const std::vector<Bookmark>*, std::size_t>> stack{{&items, 1}};
  while (!stack.empty()) {
    auto [list, depth] = stack.back();
    stack.pop_back();
    if (list->empty()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& item : *list) stack.push_back({&item.children, depth + 1});
  }
  return deepest;
}

// Takes the next object number and stores null under it, so other objects can refer to the id
// before its content exists.
ObjectId reserve(Document& doc) {
  ObjectId id{doc.next_id++, 0};
  doc.set_object(id, PdfObject::null());
  return id;
}

// Writes one list of items under `parent`; numbers are taken for the whole
// list before any child.
std::vector<ObjectId> build_outline_items(Document& doc, const std::vector<Bookmark>& items, ObjectId parent,
                                          const std::vector<ObjectId>& pages) {
  // An item's Next needs the id of a sibling not written yet, and its children need its own id as
  // Parent, hence the numbers come first.
  std::vector<ObjectId> ids;
  for (std::size_t i = 0; i < items.size(); ++i) ids.push_back(reserve(doc));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Bookmark& item = items[i];
    if (item.page_index >= pages.size()) throw PdfError::invalid_page_index(item.page_index, pages.size());
    // The nulls in the XYZ destination leave the viewer's horizontal position and zoom as they
    // are; only the page and the top are set.
    Dictionary dict{
        {"Title", PdfObject::string(text::encode_pdf_text(item.title))},
        {"Parent", PdfObject::reference(parent)},
        {"Dest", PdfObject::array({PdfObject::reference(pages[item.page_index]), PdfObject::name("XYZ"),
                                   PdfObject::null(), PdfObject::real(item.top), PdfObject::null()})},
    };
    if (i > 0) dict.set("Prev", PdfObject::reference(ids[i - 1]));
    if (i + 1 < items.size()) dict.set("Next", PdfObject::reference(ids[i + 1]));
    if (!item.children.empty()) {
      auto children = build_outline_items(doc, item.children, ids[i], pages);
      auto count = static_cast<std::int64_t>(children.size());
      dict.set("First", PdfObject::reference(children.front()));
      dict.set("Last", PdfObject::reference(children.back()));
      // A closed item gets a negative Count, which read_siblings turns back into open = false.
      dict.set("Count", PdfObject::integer(item.open ? count : -count));
    }
    doc.set_object(ids[i], PdfObject::dict(std::move(dict)));
  }
  return ids;
}

// The outline root the catalog names, made and named when there is none
// usable (a broken root holds nothing the reader could list).
ObjectId outline_root(Document& doc) {
  const PdfObject* catalog = doc.get_object(doc.root());
  if (!catalog || !catalog->dict_if()) throw PdfError::object_not_found(doc.root());
  const PdfObject* outlines = catalog->get("Outlines");
  // Only a reference to a dictionary counts as usable, matching get_bookmarks, which ignores an
  // outline root stored directly in the catalog.
  if (const auto id = outlines ? outlines->reference_if() : std::nullopt) {
    const PdfObject* root = doc.get_object(*id);
    if (root && root->dict_if()) return *id;
  }
  const ObjectId root = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Outlines")}}));
  doc.get_object_mut(doc.root())->dict_if()->set("Outlines", PdfObject::reference(root));
  return root;
}

// Throws instead of returning null. The reader also lists items that are no dictionaries, so a
// change to one of those ends here.
Dictionary& item_dict(Document& doc, ObjectId id) {
  PdfObject* object = doc.get_object_mut(id);
  if (!object || !object->dict_if())
    throw PdfError::invalid_structure("Outline item " + std::to_string(id.id) + " is not a dictionary");
  return *object->dict_if();
}

// Sets the entry to a reference, or removes it for none.
void set_link(Document& doc, ObjectId holder, std::string_view key, std::optional<ObjectId> target) {
  Dictionary& dict = item_dict(doc, holder);
  if (target) {
    dict.set(key, PdfObject::reference(*target));
  } else {
    dict.remove(key);
  }
}

// A missing or non-integer Count reads as 0.
std::int64_t count_of(const Dictionary& dict) {
  const PdfObject* count = dict.get("Count");
  return count && count->is_integer() ? count->as_i64() : 0;
}

// Moves a /Count towards 0 by the visible items its holder lost; removed
// when nothing is left to count.
void lower_count(Document& doc, ObjectId holder, std::int64_t lost) {
  if (lost == 0) return;
  Dictionary& dict = item_dict(doc, holder);
  std::int64_t value = count_of(dict);
  // The sign is kept so that an open item does not turn closed or the reverse: 5 losing 2 becomes
  // 3, -5 losing 2 becomes -3, and 2 losing 3 stops at 0.
  value = value > 0 ? std::max<std::int64_t>(value - lost, 0) : std::min<std::int64_t>(value + lost, 0);
  if (value == 0) {
    dict.remove("Count");
  } else {
    dict.set("Count", PdfObject::integer(value));
  }
}

// The items an open item shows below it, as its /Count says.
std::int64_t shown_below(const Document& doc, ObjectId id) {
  // A closed item gives 0, because nothing below it is visible and so its owner loses nothing more
  // when it goes.
  const PdfObject* item = doc.get_object(id);
  const std::int64_t count = item && item->dict_if() ? item->get_i64("Count").value_or(0) : 0;
  return count > 0 ? count : 0;
}

// Works from the list read earlier and not from the links in the document, and takes the whole
// subtree whether or not the items below match.
void remove_subtree(Document& doc, const BookmarkInfo& info) {
  for (const BookmarkInfo& child : info.children) remove_subtree(doc, child);
  doc.remove_object(info.object_id);
}

// Removes the matching items of one list of `owner` (the root or an item)
// and below; the visible items the owner lost.
class Pruner {
 public:
  // The title is held as a view, so the caller's text must outlive the pruner.
  Pruner(Document& doc, std::string_view title, std::optional<std::size_t> page)
      : doc_(doc), title_(title), page_(page) {}

  // Handles children before their owner's count. If an open item with Count 3 loses two visible
  // children, its Count becomes 1 and 2 is passed up; a closed one with Count -3 becomes -1 and
  // passes up nothing.
  std::int64_t prune(ObjectId owner, const std::vector<BookmarkInfo>& items) {
    std::int64_t lost = 0;
    std::vector<bool> kept(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      const BookmarkInfo& item = items[k];
      // The page must be equal too. No page given matches only items for which the reader found no
      // page, not items on any page.
      kept[k] = !(item.title == title_ && item.page_index == page_);
      if (kept[k]) {
        // Read before lower_count, which may remove the Count and make an open item look closed.
        const bool open = shown_below(doc_, item.object_id) > 0;
        const std::int64_t below = prune(item.object_id, item.children);
        lower_count(doc_, item.object_id, below);
        if (open) lost += below;
      } else {
        // The item itself plus what it shows: an open item with Count 4 costs its owner 5, a
        // closed one costs 1.
        lost += 1 + shown_below(doc_, item.object_id);
      }
    }
    // Links are moved before objects are removed, so the kept items do not point at removed ones
    // in between.
    relink(owner, items, kept);
    for (std::size_t k = 0; k < items.size(); ++k)
      if (!kept[k]) {
        remove_subtree(doc_, items[k]);
        ++removed_;
      }
    return lost;
  }

  std::size_t removed() const { return removed_; }

 private:
  // Joins the kept items around each run of removed ones.
  void relink(ObjectId owner, const std::vector<BookmarkInfo>& items, const std::vector<bool>& kept) {
    std::optional<ObjectId> before;
    // With A, B, C, D and B and C removed, A's Next becomes D and D's Prev becomes A. A run at the
    // start or end moves the owner's First or Last instead, and if the whole list goes, both are
    // dropped.
    for (std::size_t k = 0; k < items.size();) {
      if (kept[k]) {
        before = items[k++].object_id;
        continue;
      }
      while (k < items.size() && !kept[k]) ++k;
      const std::optional<ObjectId> after =
          k < items.size() ? std::optional(items[k].object_id) : std::nullopt;
      if (before) {
        set_link(doc_, *before, "Next", after);
      } else {
        set_link(doc_, owner, "First", after);
      }
      if (after) {
        set_link(doc_, *after, "Prev", before);
      } else {
        set_link(doc_, owner, "Last", before);
      }
    }
  }

  Document& doc_;
  std::string_view title_;
  std::optional<std::size_t> page_;
  // Counts matching items; descendants that go with one are not searched or counted.
  std::size_t removed_ = 0;
};

}  // namespace

// The item itself is left out: two children, one of them with a child of its own, give 3.
std::size_t Bookmark::count_descendants() const {
  std::size_t n = 0;
  for (const auto& child : children) n += 1 + child.count_descendants();
  return n;
}

// Gives an empty list when any step from the catalog to the first item is missing. Each call makes
// a new reader, as its visited set serves one walk only.
std::vector<BookmarkInfo> get_bookmarks(const Document& doc) {
  const PdfObject* catalog = doc.get_object(doc.root());
  const PdfObject* outlines = catalog ? catalog->get("Outlines") : nullptr;
  auto root_id = outlines ? outlines->reference_if() : std::nullopt;
  const PdfObject* root = root_id ? doc.get_object(*root_id) : nullptr;
  const PdfObject* first = root && root->dict_if() ? root->get("First") : nullptr;
  if (!first || !first->is_reference()) return {};
  return OutlineReader(doc).read_siblings(first->as_reference(), 0);
}

// The catalog is changed last, so a bad depth or page index throws while it still names the former
// outline. Objects of that outline stay in the document.
void set_bookmarks(Document& doc, const std::vector<Bookmark>& items) {
  if (items.empty()) {
    clear_bookmarks(doc);
    return;
  }
  if (tree_depth(items) > kMaxOutlineDepth)
    throw PdfError::other("Outline nested deeper than " + std::to_string(kMaxOutlineDepth) + " levels");
  const std::vector<ObjectId> pages = doc.collect_page_refs();
  // Reserved ahead of the items because they name it as Parent; its dictionary can be written only
  // once the first and last ids are known.
  const ObjectId root = reserve(doc);
  const auto top = build_outline_items(doc, items, root, pages);
  std::size_t count = 0;
  for (const auto& item : items) count += 1 + item.count_descendants();
  doc.set_object(root, PdfObject::dict({{"Type", PdfObject::name("Outlines")},
                                        {"First", PdfObject::reference(top.front())},
                                        {"Last", PdfObject::reference(top.back())},
                                        {"Count", PdfObject::integer(static_cast<std::int64_t>(count))}}));
  PdfObject* catalog = doc.get_object_mut(doc.root());
  if (!catalog) throw PdfError::object_not_found(doc.root());
  if (auto* dict = catalog->dict_if()) dict->set("Outlines", PdfObject::reference(root));
}

// Only the catalog's entry goes; the outline objects themselves stay in the document.
void clear_bookmarks(Document& doc) {
  PdfObject* catalog = doc.get_object_mut(doc.root());
  if (catalog && catalog->dict_if()) catalog->dict_if()->remove("Outlines");
}

// Returns the ids of the new top-level items, without their children.
std::vector<ObjectId> append_bookmarks(Document& doc, const std::vector<Bookmark>& items) {
  if (items.empty()) return {};
  if (tree_depth(items) > kMaxOutlineDepth)
    throw PdfError::other("Outline nested deeper than " + std::to_string(kMaxOutlineDepth) + " levels");
  // Read before anything is added, so that the last entry is the old end of the list.
  const std::vector<BookmarkInfo> existing = get_bookmarks(doc);
  const std::vector<ObjectId> pages = doc.collect_page_refs();
  const ObjectId root = outline_root(doc);
  const std::vector<ObjectId> added = build_outline_items(doc, items, root, pages);
  if (existing.empty()) {
    set_link(doc, root, "First", added.front());
  } else {
    // Joined to the last item the reader reached, not to the one the root names as Last. If that
    // item's Next led back into the list, it is overwritten here.
    set_link(doc, existing.back().object_id, "Next", added.front());
    set_link(doc, added.front(), "Prev", existing.back().object_id);
  }
  set_link(doc, root, "Last", added.back());
  std::int64_t shown = 0;
  for (const Bookmark& item : items) shown += static_cast<std::int64_t>(1 + item.count_descendants());
  Dictionary& root_dict = item_dict(doc, root);
  // When no items could be read, an old Count on the root describes nothing and is ignored.
  const std::int64_t before = existing.empty() ? 0 : count_of(root_dict);
  root_dict.set("Count", PdfObject::integer(std::max<std::int64_t>(before, 0) + shown));
  return added;
}

// Reads the outline back after adding and throws if the reader finds no items at all.
ObjectId add_bookmark(Document& doc, Bookmark item) {
  const std::vector<ObjectId> added = append_bookmarks(doc, {std::move(item)});
  if (get_bookmarks(doc).empty()) throw PdfError::other("Failed to add bookmark");
  return added.front();
}

std::size_t remove_bookmarks(Document& doc, std::string_view title, std::optional<std::size_t> page_index) {
  const std::vector<BookmarkInfo> items = get_bookmarks(doc);
  // Returning here keeps outline_root from creating an empty root in a document without bookmarks.
  // Past this point it finds the same root the items were read from.
  if (items.empty()) return 0;
  const ObjectId root = outline_root(doc);
  Pruner pruner(doc, title, page_index);
  const std::int64_t lost = pruner.prune(root, items);
  // Fetched only after pruning, which changes the root's links and other objects. A Count of 6
  // with 2 lost becomes 4; one that would reach 0 or less is removed.
  Dictionary& root_dict = item_dict(doc, root);
  const std::int64_t count = count_of(root_dict);
  if (count - lost > 0) {
    root_dict.set("Count", PdfObject::integer(count - lost));
  } else {
    root_dict.remove("Count");
  }
  return pruner.removed();
}

// With an offset of 10, page 3 becomes 13, and an item without a page lands on 10. The object id
// is dropped and top keeps its default, so writing the result makes new items.
Bookmark to_bookmark(const BookmarkInfo& info, std::size_t page_offset) {
  Bookmark item;
  item.title = info.title;
  item.page_index = info.page_index.value_or(0) + page_offset;
  item.open = info.open;
  for (const auto& child : info.children) item.children.push_back(to_bookmark(child, page_offset));
  return item;
}

// An offset of 0 keeps the page numbers, so a list that was read can be edited and given to
// set_bookmarks for the same document.
std::vector<Bookmark> infos_to_bookmarks(const std::vector<BookmarkInfo>& infos) {
  std::vector<Bookmark> items;
  for (const auto& info : infos) items.push_back(to_bookmark(info, 0));
  return items;
}

}  // namespace quira::bookmarks
