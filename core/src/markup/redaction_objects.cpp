#include "markup/redaction_objects.h"

namespace quira::redaction {

namespace {

// Visits every value inside the object without recursion, dictionaries in
// key order; stream data is not looked at.
template <class Visit>
void walk_values(const PdfObject& root, Visit visit) {
  std::vector<const PdfObject*> stack{&root};
  while (!stack.empty()) {
    const PdfObject* at = stack.back();
    stack.pop_back();
    visit(*at);
    if (const auto* items = at->array_if()) {
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else if (const Dictionary* d = at->dict_if()) {
      for (auto it = d->end(); it != d->begin();) stack.push_back(&(--it)->value);
    }
  }
}

void strip_filters(Dictionary& dict) {
  for (std::string_view key : {"Filter", "DecodeParms", "Length"}) dict.remove(key);
}

// The dictionary of a dictionary or stream object, for change.
Dictionary* dict_of(PdfObject* object) { return object ? object->dict_if() : nullptr; }

}  // namespace

ResCtx page_resource_ctx(const Document& doc, ObjectId page) {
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
        ctx.is_private = !id || count_refs(doc, *id) < 2;
      }
      return ctx;
    }
    const auto parent = node->get("Parent") ? node->get("Parent")->reference_if() : std::nullopt;
    if (!parent) break;
    at = *parent;
  }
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
          Dictionary dict = source->stream_if()->dict;
          strip_filters(dict);
          const ObjectId id = doc.add_object(PdfObject::stream(std::move(dict), m.data));
          insert_xobject_resource(doc, m.holder.value_or(page), m.name, id);
        } else {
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
  std::erase_if(*items, [&](const PdfObject& v) { return v.reference_if() == annotation; });
}

}  // namespace quira::redaction
