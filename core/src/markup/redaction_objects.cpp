/*
 * Reads and edits a document's object graph around a redaction run. One walk without recursion
 * underlies both the reference counts, which decide whether a page's resources are private, and
 * the search for reachable objects. Once the engine is done, its mutations are written into the
 * document, XObject names that content no longer uses can be dropped, and objects that lost their
 * last path from the trailer can be removed. Dropping and sweeping judge the document as it then
 * stands, so the mutations must be in place first, and the sweep also needs a reachable set taken
 * before the edits.
 */
#include "markup/redaction_objects.h"

#include <algorithm>
#include <tuple>

namespace quira::redaction {

namespace {

// Visits every value inside the object without recursion, dictionaries in
// key order; stream data is not looked at.
template <class Visit>
void walk_values(const PdfObject& root, Visit visit) {
  // The stack holds pointers into the object, so a visitor must not alter what it walks. The root
  // is visited too: a root that is itself a reference counts as one.
  std::vector<const PdfObject*> stack{&root};
  while (!stack.empty()) {
    const PdfObject* at = stack.back();
    stack.pop_back();
    visit(*at);
    if (const auto* items = at->array_if()) {
      // Children are pushed in reverse so that they come off in stored order: for [a b c], c goes
      // on first and a is visited next.
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else if (const Dictionary* d = at->dict_if()) {
      for (auto it = d->end(); it != d->begin();) stack.push_back(&(--it)->value);
    }
  }
}

// The new data is stored decoded, so a Filter left behind would make readers decode plain bytes,
// and the old Length would no longer fit.
void strip_filters(Dictionary& dict) {
  for (std::string_view key : {"Filter", "DecodeParms", "Length"}) dict.remove(key);
}

// The dictionary of a dictionary or stream object, for change.
Dictionary* dict_of(PdfObject* object) { return object ? object->dict_if() : nullptr; }

}  // namespace

RefIndex::RefIndex(const Document& doc) {
  for (const auto& [id, object] : doc.objects())
    walk_values(object, [&, self = id](const PdfObject& v) {
      // Counts references, not holders: an object that names the target twice adds two. References
      // from an object to itself are left out, as in count_refs, so Redactor::ref_count gives the
      // same answer from either source.
      if (auto ref = v.reference_if(); ref && *ref != self) ++counts_[*ref];
    });
}

std::uint64_t RefIndex::count(ObjectId target) const {
  auto it = counts_.find(target);
  return it == counts_.end() ? 0 : it->second;
}

// Climbs through Parent until a node has Resources and makes that node the holder, where new names
// are entered later. The level cap ends the climb when Parent links form a loop.
ResCtx page_resource_ctx(const Document& doc, ObjectId page, const RefIndex* refs) {
  ObjectId at = page;
  for (int level = 0; level < kMaxResourceLevels; ++level) {
    const PdfObject* node = doc.get_object(at);
    if (!node || !node->dict_if()) break;
    if (const PdfObject* res = node->get("Resources")) {
      ResCtx ctx;
      ctx.holder = at;
      ctx.resources = doc.resolve(*res);
      if (level == 0) {
        const auto id = res->reference_if();
        // A count of 1 is the page's own reference. If another page also names the same Resources
        // object the count is 2 and the context is not private. Inherited resources skip this test
        // and keep the default false, since sibling pages may draw through them.
        ctx.is_private = !id || (refs ? refs->count(*id) : count_refs(doc, *id)) < 2;
      }
      return ctx;
    }
    const auto parent = node->get("Parent") ? node->get("Parent")->reference_if() : std::nullopt;
    if (!parent) break;
    at = *parent;
  }
  // No Resources were found, so there is nothing to share. The page becomes the holder, and
  // insert_xobject_resource creates the dictionary there once a name is entered.
  ResCtx none;
  none.holder = page;
  none.is_private = true;
  return none;
}

std::uint64_t count_in(const PdfObject& object, ObjectId target) {
  std::uint64_t n = 0;
  walk_values(object, [&](const PdfObject& v) {
    if (auto id = v.reference_if(); id && *id == target) ++n;
  });
  return n;
}

std::uint64_t count_refs(const Document& doc, ObjectId target) {
  std::uint64_t n = 0;
  for (const auto& [id, object] : doc.objects())
    if (id != target) n += count_in(object, target);
  return n;
}

void collect_refs(const PdfObject& object, std::vector<ObjectId>& out) {
  walk_values(object, [&](const PdfObject& v) {
    if (auto id = v.reference_if()) out.push_back(*id);
  });
}

PdfObject finish_image(Document& doc, PdfObject image, std::optional<PdfObject> smask) {
  if (!smask) return image;
  const ObjectId mask = doc.add_object(std::move(*smask));
  if (auto* s = image.stream_if()) s->dict.set("SMask", PdfObject::reference(mask));
  return image;
}

// Resources and XObject may each be direct, referenced or absent. Absent ones are created as
// direct dictionaries; referenced ones are changed in the object they point to, so other users of
// that object see the new name too.
void insert_xobject_resource(Document& doc, ObjectId holder, std::string_view name, ObjectId target) {
  Dictionary* node = dict_of(doc.get_object_mut(holder));
  if (!node) return;
  Dictionary* res = nullptr;
  if (const PdfObject* r = node->get("Resources"); r && r->reference_if()) {
    res = dict_of(doc.get_object_mut(*r->reference_if()));
  } else {
    if (!node->get("Resources")) node->set("Resources", PdfObject::dict(Dictionary{}));
    res = dict_of(node->get_mut("Resources"));
  }
  if (!res) return;
  if (const PdfObject* x = res->get("XObject"); x && x->reference_if()) {
    if (Dictionary* xd = dict_of(doc.get_object_mut(*x->reference_if()))) xd->set(name, PdfObject::reference(target));
    return;
  }
  if (!res->get("XObject")) res->set("XObject", PdfObject::dict(Dictionary{}));
  if (Dictionary* xd = dict_of(res->get_mut("XObject"))) xd->set(name, PdfObject::reference(target));
}

void apply_mutation(Document& doc, const Mutation& mutation, ObjectId page) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, AddImage>) {
          PdfObject image = finish_image(doc, m.image, m.smask);
          const ObjectId id = doc.add_object(std::move(image));
          insert_xobject_resource(doc, m.holder.value_or(page), m.name, id);
        } else if constexpr (std::is_same_v<M, ReplaceContent>) {
          PdfObject* object = doc.get_object_mut(m.id);
          if (!object || !object->stream_if()) return;
          strip_filters(object->stream_if()->dict);
          object->stream_if()->data = StreamData(m.data);
        } else if constexpr (std::is_same_v<M, AddForm>) {
          const PdfObject* source = doc.get_object(m.source);
          if (!source || !source->stream_if()) return;
          // The dictionary is copied before add_object and the source pointer is not used
          // afterwards, so nothing depends on stored objects staying in place. The copy keeps
          // entries such as BBox and Resources, while the original form stays unchanged for its
          // other users.
          Dictionary dict = source->stream_if()->dict;
          strip_filters(dict);
          const ObjectId id = doc.add_object(PdfObject::stream(std::move(dict), m.data));
          insert_xobject_resource(doc, m.holder.value_or(page), m.name, id);
        } else {
          // The object keeps its number, so names and references that led to the old image now
          // lead to the new one.
          doc.set_object(m.id, finish_image(doc, m.image, m.smask));
        }
      },
      mutation.change);
}

void detach_annotation(Document& doc, ObjectId page, ObjectId annotation) {
  PdfObject* node = doc.get_object_mut(page);
  if (!node || !node->dict_if()) return;
  PdfObject* annots = node->get_mut("Annots");
  if (annots && annots->reference_if()) annots = doc.get_object_mut(*annots->reference_if());
  auto* items = annots ? annots->array_if() : nullptr;
  if (!items) return;
  // A direct dictionary in the array yields no reference, which never equals an id, so it stays.
  // The annotation object itself is not deleted here; sweep_orphans removes it if nothing else
  // reaches it.
  std::erase_if(*items, [&](const PdfObject& v) { return v.reference_if() == annotation; });
}

namespace {

// Whose resources a node draws with: the referenced resources object, or
// the node holding them directly.
struct ResourceKey {
  ObjectId id;
  // Tells object 7 serving as a Resources dictionary apart from a node 7 that holds its Resources
  // directly.
  bool referenced = false;
  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

std::optional<ResourceKey> own_key(const PdfObject& node, ObjectId id) {
  const PdfObject* res = node.get("Resources");
  if (!res) return std::nullopt;
  if (auto ref = res->reference_if()) return ResourceKey{*ref, true};
  return ResourceKey{id, false};
}

// Makes the same climb as page_resource_ctx, so a page that inherits Resources is matched with the
// ancestor holding them.
std::optional<ResourceKey> page_key(const Document& doc, ObjectId page) {
  ObjectId at = page;
  for (int level = 0; level < kMaxResourceLevels; ++level) {
    const PdfObject* node = doc.get_object(at);
    if (!node || !node->dict_if()) return std::nullopt;
    if (auto key = own_key(*node, at)) return key;
    const PdfObject* parent = node->get("Parent");
    if (!parent || !parent->reference_if()) return std::nullopt;
    at = *parent->reference_if();
  }
  return std::nullopt;
}

bool is_delimiter(std::uint8_t c) {
  return c <= ' ' || c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '%';
}

bool names_it(ByteView content, std::string_view name) {
  const std::string token = "/" + std::string(name);
  auto at = content.begin();
  while (true) {
    at = std::search(at, content.end(), token.begin(), token.end());
    if (at == content.end()) return false;
    at += static_cast<std::ptrdiff_t>(token.size());
    // A delimiter or the end must follow the name: looking for Im1, "/Im10 Do" fails here and the
    // search goes on, while "/Im1 Do" matches. Bytes inside a string or comment match as well, in
    // which case the entry is kept.
    if (at == content.end() || is_delimiter(*at)) return true;
  }
}

// Some content drawing through these resources names `name`.
bool name_in_use(const Document& doc, const ResourceKey& key, std::string_view name) {
  for (ObjectId page : doc.collect_page_refs()) {
    const PdfObject* node = doc.get_object(page);
    const PdfObject* contents = node ? node->get("Contents") : nullptr;
    if (contents && page_key(doc, page) == key && names_it(doc.collect_stream_data(*contents), name)) return true;
  }
  for (const auto& [id, object] : doc.objects()) {
    if (!object.stream_if()) continue;
    const bool drawn = object.get("Subtype") && object.get("Subtype")->is_name("Form");
    if (!drawn && !object.get("PatternType")) continue;
    const auto own = own_key(object, id);
    // A form without Resources draws with those of its caller, which is not known here, so its use
    // of the name counts for every key.
    if ((!own || *own == key) && names_it(doc.decompress_stream(object), name)) return true;
  }
  return false;
}

Dictionary* xobjects_of(Document& doc, ObjectId holder) {
  Dictionary* node = dict_of(doc.get_object_mut(holder));
  PdfObject* res = node ? node->get_mut("Resources") : nullptr;
  if (res && res->reference_if()) res = doc.get_object_mut(*res->reference_if());
  PdfObject* x = res && res->dict_if() ? res->get_mut("XObject") : nullptr;
  if (x && x->reference_if()) x = doc.get_object_mut(*x->reference_if());
  return dict_of(x);
}

}  // namespace

// Call this after apply_mutation: the search reads the content now stored, and the old streams
// would still name the drawings that were dropped.
void drop_unused_names(Document& doc, const std::set<std::pair<std::optional<ObjectId>, std::string>>& names,
                       ObjectId page) {
  for (const auto& [holder_id, name] : names) {
    const ObjectId holder = holder_id.value_or(page);
    const PdfObject* node = doc.get_object(holder);
    const auto key = node ? own_key(*node, holder) : std::nullopt;
    if (!key || name_in_use(doc, *key, name)) continue;
    if (Dictionary* x = xobjects_of(doc, holder)) x->remove(name);
  }
}

std::unordered_set<ObjectId> reachable_objects(const Document& doc) {
  std::unordered_set<ObjectId> seen;
  std::vector<ObjectId> stack;
  collect_refs(PdfObject::dict(doc.trailer), stack);
  stack.push_back(doc.root());
  while (!stack.empty()) {
    const ObjectId id = stack.back();
    stack.pop_back();
    const PdfObject* object = doc.get_object(id);
    // An id is expanded once, which ends cycles such as a page's Parent and that parent's Kids.
    // Missing objects never enter the set.
    if (!object || !seen.insert(id).second) continue;
    collect_refs(*object, stack);
  }
  return seen;
}

void sweep_orphans(Document& doc, const std::unordered_set<ObjectId>& before, std::uint64_t first_new) {
  const std::unordered_set<ObjectId> now = reachable_objects(doc);
  // Ids are gathered first because removing entries during the loop could invalidate it. With
  // first_new 40, an object 9 that was already unreachable stays, while 12, reachable before but
  // not now, and an unreachable 41 both go.
  std::vector<ObjectId> gone;
  for (const auto& [id, object] : doc.objects())
    if (!now.contains(id) && (before.contains(id) || id.id >= first_new)) gone.push_back(id);
  for (ObjectId id : gone) doc.remove_object(id);
}

}  // namespace quira::redaction
