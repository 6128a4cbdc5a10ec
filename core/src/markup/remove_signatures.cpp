#include "markup/remove_signatures.h"

#include <algorithm>
#include <set>
#include <vector>

namespace quira::signatures {

namespace {

bool is_signature(const PdfObject& object) {
  const Dictionary* d = object.dict_if();
  const PdfObject* type = d ? d->get("Type") : nullptr;
  return type && type->is_name("Sig");
}

// The array of a direct array value or of the array object it refers to.
PdfObject::Array* array_at(Document& doc, PdfObject* value) {
  if (value && value->reference_if()) value = doc.get_object_mut(*value->reference_if());
  return value ? value->array_if() : nullptr;
}

void drop_references(PdfObject::Array* items, const std::set<ObjectId>& ids) {
  if (!items) return;
  std::erase_if(*items, [&](const PdfObject& v) {
    const auto id = v.reference_if();
    return id && ids.contains(*id);
  });
}

PdfObject* acroform_of(Document& doc) {
  PdfObject* catalog = doc.get_object_mut(doc.root());
  PdfObject* form = catalog && catalog->dict_if() ? catalog->get_mut("AcroForm") : nullptr;
  if (form && form->reference_if()) form = doc.get_object_mut(*form->reference_if());
  return form && form->dict_if() ? form : nullptr;
}

}  // namespace

std::uint64_t remove_signatures(Document& doc) {
  std::set<ObjectId> signatures;
  for (const auto& [id, object] : doc.objects())
    if (is_signature(object)) signatures.insert(id);
  if (signatures.empty()) return 0;

  std::set<ObjectId> fields;
  std::vector<ObjectId> removal(signatures.begin(), signatures.end());
  for (const auto& [id, object] : doc.objects()) {
    const Dictionary* d = object.dict_if();
    const PdfObject* v = d ? d->get("V") : nullptr;
    const auto target = v ? v->reference_if() : std::nullopt;
    if (!target || !signatures.contains(*target)) continue;
    fields.insert(id);
    const PdfObject* ap = d->get("AP");
    const PdfObject* normal = ap && ap->dict_if() ? ap->get("N") : nullptr;
    if (const auto n = normal ? normal->reference_if() : std::nullopt) removal.push_back(*n);
    removal.push_back(id);
  }

  for (ObjectId page : std::vector<ObjectId>(doc.collect_page_refs())) {
    PdfObject* node = doc.get_object_mut(page);
    if (node && node->dict_if()) drop_references(array_at(doc, node->get_mut("Annots")), fields);
  }
  if (PdfObject* form = acroform_of(doc)) drop_references(array_at(doc, form->get_mut("Fields")), fields);
  for (ObjectId id : removal) doc.remove_object(id);
  doc.source.reset();
  return signatures.size();
}

}  // namespace quira::signatures
