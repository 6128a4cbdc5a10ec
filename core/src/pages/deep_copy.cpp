#include "pages/deep_copy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::merge {

namespace {

// Ancestors above a page searched for inherited attributes, as for the
// page geometry; a /Parent cycle ends here.
constexpr int kMaxInheritanceHops = 63;

// A decision that waits until more is copied is written as a reference of
// this generation, which no copied object holds otherwise (every copy gets
// generation 0); its number indexes the batch's list of pending links.
constexpr std::uint16_t kPlaceholderGen = 65535;

bool has_type(const PdfObject* object, std::string_view type) {
  return object && object->dict_if() && object->get_name("Type") == type;
}

// A link whose target is decided later: a reference to another page (known
// once the batch is done) or a /Parent (kept when the parent is copied in
// the same page copy, else dropped).
struct Pending {
  enum class Kind { PageLink, Parent };
  Kind kind;
  ObjectId source;
};

struct Placeholders {
  std::vector<Pending> entries;
  std::vector<ObjectId> parent_holders;  // target objects holding /Parent placeholders
  std::vector<ObjectId> link_holders;    // target objects holding page-link placeholders

  PdfObject make(Pending pending) {
    entries.push_back(pending);
    return PdfObject::reference({entries.size() - 1, kPlaceholderGen});
  }
  const Pending* find(const PdfObject& value, Pending::Kind kind) const {
    auto id = value.reference_if();
    if (!id || id->gen != kPlaceholderGen || id->id >= entries.size()) return nullptr;
    const Pending& p = entries[id->id];
    return p.kind == kind ? &p : nullptr;
  }
};

// Replaces the placeholders of one kind inside a value with what `resolve`
// gives for them; nothing from `resolve` drops a dictionary entry (an array
// element becomes Null).
template <class Resolve>
void replace_placeholders(PdfObject& root, const Placeholders& ph, Pending::Kind kind, Resolve resolve) {
  auto replacement = [&](const PdfObject& value) -> std::optional<std::optional<PdfObject>> {
    const Pending* p = ph.find(value, kind);
    if (!p) return std::nullopt;
    return resolve(*p);
  };
  if (auto r = replacement(root)) root = r->value_or(PdfObject::null());
  std::vector<PdfObject*> stack{&root};
  while (!stack.empty()) {
    PdfObject* node = stack.back();
    stack.pop_back();
    if (auto* items = node->array_if()) {
      for (auto& item : *items) {
        if (auto r = replacement(item)) item = r->value_or(PdfObject::null());
        stack.push_back(&item);
      }
    } else if (auto* dict = node->dict_if()) {
      std::vector<std::string> dropped;
      for (auto& entry : *dict) {
        auto r = replacement(entry.value);
        if (r && *r) entry.value = std::move(**r);
        if (r && !*r) dropped.push_back(entry.key);
      }
      for (const auto& key : dropped) dict->remove(key);
      for (auto& entry : *dict) stack.push_back(&entry.value);
    }
  }
}

// The pages of one batch: those listed for copying and the first copy of
// each made so far.
struct PageLinks {
  std::unordered_set<ObjectId> listed;
  std::map<ObjectId, ObjectId> copies;
};

// What a rewritten value holds that must be resolved later.
struct Holds {
  bool parent = false;
  bool link = false;
};

// One page copy's walk. The work list holds one frame per object being
// rewritten; a reference met in a frame either resolves at once or starts
// a new frame, which is finished before the next reference of its parent:
// numbers are handed out in pre-order without recursion. Each frame copies
// a distinct source object, so the list never outgrows the source.
class Copier {
 public:
  Copier(Document& target, const Document& source, IdMap& ids, Placeholders& ph, const PageLinks* links)
      : target_(target), source_(source), ids_(ids), ph_(ph), links_(links) {}

  ObjectId copy_object(ObjectId id) {
    if (auto it = ids_.find(id); it != ids_.end()) return it->second;
    const PdfObject* object = source_.get_object(id);
    if (!object) throw PdfError::object_not_found(id);
    ObjectId fresh = take_number(id);
    Holds holds;
    target_.set_object(fresh, run(std::make_optional(fresh), *object, holds));
    note_holder(fresh, holds);
    return fresh;
  }

  PdfObject rewrite(const PdfObject& value, Holds& holds) { return run(std::nullopt, value, holds); }

  // The /Parent placeholders of this copy: kept when the parent was copied.
  void resolve_parents() {
    for (ObjectId holder : ph_.parent_holders)
      if (PdfObject* object = target_.get_object_mut(holder)) resolve_parents_in(*object);
    ph_.parent_holders.clear();
  }
  void resolve_parents_in(PdfObject& value) {
    replace_placeholders(value, ph_, Pending::Kind::Parent, [&](const Pending& p) -> std::optional<PdfObject> {
      auto it = ids_.find(p.source);
      if (it == ids_.end()) return std::nullopt;
      return PdfObject::reference(it->second);
    });
  }

  void note_holder(ObjectId id, const Holds& holds) {
    if (holds.parent) ph_.parent_holders.push_back(id);
    if (holds.link) ph_.link_holders.push_back(id);
  }

 private:
  struct Slot {
    PdfObject* value;
    bool parent;  // the /Parent of a dictionary that is no page
  };
  struct Frame {
    std::optional<ObjectId> target;  // none for the value rewrite() returns
    std::unique_ptr<PdfObject> object;
    std::vector<Slot> slots;
    std::size_t next = 0;
    Holds holds;
  };

  ObjectId take_number(ObjectId source_id) {
    ObjectId fresh{target_.next_id++, 0};
    ids_[source_id] = fresh;  // before descending, so a cycle ends here
    return fresh;
  }

  Frame make_frame(std::optional<ObjectId> target, const PdfObject& object) {
    Frame frame{target, std::make_unique<PdfObject>(object), {}, 0, {}};
    frame.slots = collect_slots(*frame.object);
    return frame;
  }

  // The references inside a value in the order the copy meets them (keys
  // in order, elements in order, depth first). A page's /Parent and any
  // /Parent that is no reference are dropped here.
  static std::vector<Slot> collect_slots(PdfObject& root) {
    std::vector<Slot> slots;
    std::vector<PdfObject*> stack{&root};
    while (!stack.empty()) {
      PdfObject* node = stack.back();
      stack.pop_back();
      if (node->is_reference()) {
        slots.push_back({node, false});
      } else if (auto* items = node->array_if()) {
        for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
      } else if (auto* dict = node->dict_if()) {
        if (const PdfObject* parent = dict->get("Parent");
            parent && (!parent->is_reference() || has_type(node, "Page")))
          dict->remove("Parent");
        for (auto it = dict->end(); it != dict->begin();) {
          --it;
          if (it->key == "Parent")
            slots.push_back({&it->value, true});
          else
            stack.push_back(&it->value);
        }
      }
    }
    return slots;
  }

  PdfObject run(std::optional<ObjectId> target, const PdfObject& value, Holds& holds) {
    std::vector<Frame> frames;
    frames.push_back(make_frame(target, value));
    while (true) {
      Frame& top = frames.back();
      if (top.next < top.slots.size()) {
        if (auto next = visit(top, top.slots[top.next++])) frames.push_back(std::move(*next));
        continue;
      }
      if (frames.size() == 1) {
        holds = top.holds;
        return std::move(*top.object);
      }
      target_.set_object(*top.target, std::move(*top.object));
      note_holder(*top.target, top.holds);
      frames.pop_back();
    }
  }

  // Rewrites one reference in place; gives the frame of an object met for
  // the first time.
  std::optional<Frame> visit(Frame& frame, Slot slot) {
    const ObjectId r = slot.value->as_reference();
    if (slot.parent) {
      *slot.value = ph_.make({Pending::Kind::Parent, r});
      frame.holds.parent = true;
      return std::nullopt;
    }
    const PdfObject* object = source_.get_object(r);
    if (r == source_.root() || has_type(object, "Catalog") || (object && is_page_tree_node(*object))) {
      *slot.value = PdfObject::null();
      return std::nullopt;
    }
    if (auto it = ids_.find(r); it != ids_.end()) {
      *slot.value = PdfObject::reference(it->second);
      return std::nullopt;
    }
    if (has_type(object, "Page")) {
      *slot.value = page_link(r, frame.holds);
      return std::nullopt;
    }
    if (!object) throw PdfError::object_not_found(r);
    ObjectId fresh = take_number(r);
    *slot.value = PdfObject::reference(fresh);
    return make_frame(fresh, *object);
  }

  // Another page: its copy, a placeholder when it is yet to be copied in
  // this batch, else Null (its content must not come along unlisted).
  PdfObject page_link(ObjectId page, Holds& holds) {
    if (!links_ || !links_->listed.contains(page)) return PdfObject::null();
    if (auto it = links_->copies.find(page); it != links_->copies.end()) return PdfObject::reference(it->second);
    holds.link = true;
    return ph_.make({Pending::Kind::PageLink, page});
  }

  Document& target_;
  const Document& source_;
  IdMap& ids_;
  Placeholders& ph_;
  const PageLinks* links_;
};


// The copy has no /Parent, so what the page inherited goes on the page:
// Resources, MediaBox, CropBox, Rotate in this order, each rewritten after
// everything the page reaches itself.
void push_down_inherited(Copier& copier, const Document& source, ObjectId page, Document& target, ObjectId copy) {
  const PdfObject* original = source.get_object(page);
  if (!original || !original->dict_if()) return;
  for (std::string_view key : kInheritedKeys) {
    if (original->get(key)) continue;
    const PdfObject* value = inherited_value(source, *original, key);
    if (!value) continue;
    Holds holds;
    PdfObject rewritten = copier.rewrite(*value, holds);
    if (PdfObject* target_page = target.get_object_mut(copy); target_page && target_page->dict_if())
      target_page->dict_if()->set(key, std::move(rewritten));
    copier.note_holder(copy, holds);
  }
}

// Lists a copied page under the target's page-tree root.
void attach_page(Document& target, ObjectId page, std::optional<std::size_t> position) {
  const ObjectId root = get_pages_id(target);
  if (PdfObject* copy = target.get_object_mut(page); copy && copy->dict_if())
    copy->dict_if()->set("Parent", PdfObject::reference(root));
  PdfObject* node = target.get_object_mut(root);
  if (!node || !node->dict_if()) return;
  if (auto* kids = node->get_mut("Kids"); kids && kids->is_array()) {
    auto& items = kids->as_array();
    auto at = position ? std::min(*position, items.size()) : items.size();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), PdfObject::reference(page));
  }
  auto count = node->get_i64("Count");
  node->dict_if()->set("Count", PdfObject::integer(count ? *count + 1 : 1));
}

}  // namespace

ObjectId deep_copy_object(Document& target, const Document& source, ObjectId id, IdMap& ids) {
  Placeholders ph;
  Copier copier(target, source, ids, ph, nullptr);
  ObjectId copy = copier.copy_object(id);
  copier.resolve_parents();
  return copy;
}

PdfObject remap_references(Document& target, const Document& source, const PdfObject& value, IdMap& ids) {
  Placeholders ph;
  Copier copier(target, source, ids, ph, nullptr);
  Holds holds;
  PdfObject copy = copier.rewrite(value, holds);
  copier.resolve_parents();
  copier.resolve_parents_in(copy);
  return copy;
}

const PdfObject* inherited_value(const Document& doc, const PdfObject& page, std::string_view key) {
  const PdfObject* node = &page;
  for (int hops = 0; hops < kMaxInheritanceHops; ++hops) {
    const PdfObject* parent = node->get("Parent");
    auto parent_id = parent ? parent->reference_if() : std::nullopt;
    node = parent_id ? doc.get_object(*parent_id) : nullptr;
    if (!node) return nullptr;
    if (const PdfObject* value = node->get(key)) return value;
  }
  return nullptr;
}

ObjectId get_pages_id(const Document& doc) {
  const PdfObject* catalog = doc.get_object(doc.root());
  if (!catalog) throw PdfError::object_not_found(doc.root());
  const PdfObject* pages = catalog->dict_if() ? catalog->get("Pages") : nullptr;
  auto id = pages ? pages->reference_if() : std::nullopt;
  if (!id) throw PdfError::invalid_structure("Missing /Pages in catalog");
  return *id;
}

struct PageCopyBatch::State {
  Document& target;
  const Document& source;
  PageLinks links;
  Placeholders ph;
};

PageCopyBatch::PageCopyBatch(Document& target, const Document& source, std::vector<ObjectId> listed)
    : state_(std::make_unique<State>(State{target, source, {}, {}})) {
  state_->links.listed.insert(listed.begin(), listed.end());
}

PageCopyBatch::~PageCopyBatch() { finish(); }

void PageCopyBatch::append(ObjectId page) { copy(page, std::nullopt); }
void PageCopyBatch::insert_at(ObjectId page, std::size_t position) { copy(page, position); }

void PageCopyBatch::copy(ObjectId page, std::optional<std::size_t> position) {
  State& s = *state_;
  IdMap ids;
  Copier copier(s.target, s.source, ids, s.ph, &s.links);
  ObjectId copy;
  try {
    copy = copier.copy_object(page);
    s.links.copies.try_emplace(page, copy);
    push_down_inherited(copier, s.source, page, s.target, copy);
  } catch (...) {
    copier.resolve_parents();  // what was stored stays, without placeholders
    throw;
  }
  copier.resolve_parents();
  attach_page(s.target, copy, position);
}

void PageCopyBatch::finish() {
  State& s = *state_;
  for (ObjectId holder : s.ph.link_holders) {
    PdfObject* object = s.target.get_object_mut(holder);
    if (!object) continue;
    replace_placeholders(*object, s.ph, Pending::Kind::PageLink, [&](const Pending& p) -> std::optional<PdfObject> {
      auto it = s.links.copies.find(p.source);
      return it == s.links.copies.end() ? PdfObject::null() : PdfObject::reference(it->second);
    });
  }
  s.ph.link_holders.clear();
}

void copy_page(Document& target, const Document& source, ObjectId page) {
  PageCopyBatch batch(target, source, {page});
  batch.append(page);
  batch.finish();
}

void copy_page_at(Document& target, const Document& source, ObjectId page, std::size_t position) {
  PageCopyBatch batch(target, source, {page});
  batch.insert_at(page, position);
  batch.finish();
}

}  // namespace quira::merge
