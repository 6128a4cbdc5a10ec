/*
 * Resolves a page's /Annots, held directly or in an array object, either to copy its entries out
 * as Annotation values or to delete one. Both uses go through annots_of, which follows one
 * reference and reports the object holding the array. Deletion finishes its checks before it
 * changes anything.
 */
#include "markup/annotation_list.h"

#include <algorithm>

#include "markup/form_fields.h"

namespace quira::annotations {

namespace {

// The page's /Annots array: its own, or the array object it refers to.
struct AnnotsArray {
  // Null when there is no usable array, even if holder is set.
  const PdfObject::Array* items = nullptr;
  std::optional<ObjectId> holder;  // the array object when /Annots is indirect
};

AnnotsArray annots_of(const Document& doc, const PdfObject& page) {
  const PdfObject* annots = page.get("Annots");
  if (!annots) return {};
  if (auto id = annots->reference_if()) {
    const PdfObject* target = doc.get_object(*id);
    return {target ? target->array_if() : nullptr, *id};
  }
  return {annots->array_if(), std::nullopt};
}

// /Type may be missing, but one other than Annot is refused; /Subtype is required.
bool is_annotation_object(const PdfObject* object) {
  if (!object || !object->dict_if()) return false;
  const auto type = object->get_name("Type");
  return object->get_name("Subtype") && (!type || *type == "Annot");
}

}  // namespace

std::vector<Annotation> get_annotations(const Document& doc, std::size_t page_index) {
  const PdfObject* page = doc.get_object(doc.page_id(page_index));
  std::vector<Annotation> out;
  // A missing page object yields an empty list here, whereas remove_annotation throws.
  if (!page || !page->dict_if()) return out;
  const AnnotsArray annots = annots_of(doc, *page);
  if (!annots.items) return out;
  for (const PdfObject& item : *annots.items) {
    std::optional<Annotation> annotation;
    if (auto id = item.reference_if()) {
      const PdfObject* object = doc.get_object(*id);
      annotation = Annotation::from_pdf_object(object ? *object : Document::shared_null(), *id);
    } else {
      // A direct entry has no object id, so remove_annotation cannot address it.
      annotation = Annotation::from_pdf_object(item, std::nullopt);
    }
    if (annotation) out.push_back(std::move(*annotation));
  }
  return out;
}

void remove_annotation(Document& doc, std::size_t page_index, ObjectId annotation) {
  const ObjectId page = doc.page_id(page_index);
  const PdfObject* page_object = doc.get_object(page);
  if (!page_object) throw PdfError::object_not_found(page);
  const PdfObject reference = PdfObject::reference(annotation);
  const AnnotsArray annots = page_object->dict_if() ? annots_of(doc, *page_object) : AnnotsArray{};
  const bool held =
      annots.items && std::find(annots.items->begin(), annots.items->end(), reference) != annots.items->end();
  if (!held || !is_annotation_object(doc.get_object(annotation)))
    throw PdfError::object_not_found(annotation);

  PdfObject* holder =
      annots.holder ? doc.get_object_mut(*annots.holder) : doc.get_object_mut(page)->get_mut("Annots");
  // Not null, because held already required the same array to exist.
  PdfObject::Array& items = *holder->array_if();
  forms::remove_references_to(items, annotation);
  // An emptied array object stays, since the page still refers to it.
  if (items.empty() && !annots.holder) doc.get_object_mut(page)->dict_if()->remove("Annots");
  doc.remove_object(annotation);
}

}  // namespace quira::annotations
