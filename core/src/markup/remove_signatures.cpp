/*
 * Deletes signature dictionaries together with the fields that hold them, working from ids
 * collected up front. Two scans of the object table finish before the first change, so no object
 * is removed while the table is being walked. Pages come next: where the look is kept, the
 * appearances are drawn while the widgets and their Annots entries still exist, and then those
 * entries are dropped. Objects go last, except the appearance streams the page content now uses.
 */
#include "markup/remove_signatures.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "content/page_content.h"
#include "markup/appearance_content.h"
#include "pdf/diag.h"
#include "pdf/error.h"

namespace quira::signatures {

namespace {

constexpr std::string_view kLog = "quira_core::signatures";

bool is_signature(const PdfObject& object) {
  const Dictionary* d = object.dict_if();
  const PdfObject* type = d ? d->get("Type") : nullptr;
  return type && type->is_name("Sig");
}

// The array of a direct array value or of the array object it refers to.
PdfObject::Array* array_at(Document& doc, PdfObject* value) {
  // Follows one reference and yields the stored array itself, so edits reach the document. A null
  // or non-array value ends as null, which drop_references accepts.
  if (value && value->reference_if()) value = doc.get_object_mut(*value->reference_if());
  return value ? value->array_if() : nullptr;
}

void drop_references(PdfObject::Array* items, const std::set<ObjectId>& ids) {
  if (!items) return;
  // Only references are compared; an element held directly in the array stays.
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

// Draws the visible signature widgets of the page into its content and
// returns the appearance streams that now belong to the page.
std::set<ObjectId> keep_look_on_page(Document& doc, ObjectId page, const std::set<ObjectId>& fields) {
  std::set<ObjectId> kept;
  const PdfObject* node = doc.get_object(page);
  const PdfObject* entry = node && node->dict_if() ? node->get("Annots") : nullptr;
  const PdfObject::Array* annots = entry ? doc.resolve(*entry).array_if() : nullptr;
  if (!annots) return kept;
  std::string fragment;
  // Loops over a copy because appearance_fragment receives the document for changing, and the
  // array belongs to that document. The widget is copied below for the same reason.
  for (const PdfObject& item : PdfObject::Array(*annots)) {
    const auto id = item.reference_if();
    const PdfObject* object = id && fields.contains(*id) ? doc.get_object(*id) : nullptr;
    const Dictionary* widget = object ? object->dict_if() : nullptr;
    if (!widget || annotations::hidden_annotation(*widget)) continue;
    const Dictionary copy = *widget;
    const auto rect = annotations::annotation_rect(copy);
    const auto form = annotations::appearance_stream_id(doc, copy);
    if (!rect || !form || kept.contains(*form)) continue;
    try {
      if (auto drawn = annotations::appearance_fragment(doc, page, *form, *rect, kKeptSignaturePrefix)) {
        fragment += *drawn;
        // Recorded only after the drawing succeeded, so a stream that could not be drawn is still
        // deleted with its field.
        kept.insert(*form);
      }
    } catch (const PdfError& e) {
      // Broken page resources cost the look, not the removal.
      diag::warn(kLog, "A signature's look could not stay on its page: " + e.message());
    }
  }
  if (!fragment.empty()) content::append_to_page_contents(doc, page, as_bytes(fragment));
  return kept;
}

}  // namespace

std::uint64_t remove_signatures(Document& doc, SignatureLook look) {
  std::set<ObjectId> signatures;
  for (const auto& [id, object] : doc.objects())
    if (is_signature(object)) signatures.insert(id);
  if (signatures.empty()) return 0;

  std::set<ObjectId> fields;
  std::vector<ObjectId> removal(signatures.begin(), signatures.end());
  for (const auto& [id, object] : doc.objects()) {
    const Dictionary* d = object.dict_if();
    const PdfObject* v = d ? d->get("V") : nullptr;
    // Only a V that refers to a collected id makes an object a signature field.
    const auto target = v ? v->reference_if() : std::nullopt;
    if (!target || !signatures.contains(*target)) continue;
    fields.insert(id);
    const PdfObject* ap = d->get("AP");
    const PdfObject* normal = ap && ap->dict_if() ? ap->get("N") : nullptr;
    if (const auto n = normal ? normal->reference_if() : std::nullopt) removal.push_back(*n);
    removal.push_back(id);
  }

  std::set<ObjectId> kept;
  for (ObjectId page : std::vector<ObjectId>(doc.collect_page_refs())) {
    // Must come before the Annots entries are dropped, since the widgets to draw are found through
    // them.
    if (look == SignatureLook::KeepOnPage) kept.merge(keep_look_on_page(doc, page, fields));
    PdfObject* node = doc.get_object_mut(page);
    if (node && node->dict_if()) drop_references(array_at(doc, node->get_mut("Annots")), fields);
  }
  if (PdfObject* form = acroform_of(doc)) drop_references(array_at(doc, form->get_mut("Fields")), fields);
  // A kept stream is now used by page content, so deleting it would leave that content without its
  // form.
  for (ObjectId id : removal)
    if (!kept.contains(id)) doc.remove_object(id);
  doc.source.reset();
  return signatures.size();
}

}  // namespace quira::signatures
