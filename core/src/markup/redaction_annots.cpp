/*
 * Removes the annotations of a page that lie under the redaction areas, together with what hangs
 * on them. remove_annotations_under lists the page's annotations, settles the full set to remove,
 * pop-ups included, and then takes them out one at a time. Removing one unhooks it from the page,
 * from its form field and from its pop-up's parent before the object itself goes. The objects it
 * referred to are cleaned up last, because that step relies on reference counts from which the
 * annotation must already be gone. Annotations listed in marks are not chosen.
 */
#include "markup/redaction_annots.h"

#include <algorithm>

#include "markup/form_fields.h"
#include "markup/redaction_marks.h"
#include "markup/redaction_objects.h"

namespace quira::redaction {

namespace {

// A missing page or an Annots entry that is no array gives an empty list. Duplicates stay in; the
// choice below filters them.
std::vector<ObjectId> annotation_ids(const Document& doc, ObjectId page) {
  const PdfObject* node = doc.get_object(page);
  const PdfObject* annots = node && node->dict_if() ? node->get("Annots") : nullptr;
  const PdfObject::Array* items = annots ? doc.resolve(*annots).array_if() : nullptr;
  std::vector<ObjectId> ids;
  if (!items) return ids;
  for (const PdfObject& item : *items)
    if (auto id = item.reference_if()) ids.push_back(*id);
  return ids;
}

const Dictionary* dict_at(const Document& doc, ObjectId id) {
  const PdfObject* object = doc.get_object(id);
  return object ? object->dict_if() : nullptr;
}

bool is_popup(const Dictionary& annot) {
  const PdfObject* subtype = annot.get("Subtype");
  return subtype && subtype->is_name("Popup");
}

std::optional<ObjectId> ref_entry(const Dictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  return v ? v->reference_if() : std::nullopt;
}

// The AcroForm's Fields array (direct or referenced), or null.
PdfObject::Array* acroform_fields(Document& doc) {
  PdfObject* catalog = doc.get_object_mut(doc.root());
  PdfObject* form = catalog && catalog->dict_if() ? catalog->get_mut("AcroForm") : nullptr;
  if (form && form->reference_if()) form = doc.get_object_mut(*form->reference_if());
  PdfObject* fields = form && form->dict_if() ? form->get_mut("Fields") : nullptr;
  if (fields && fields->reference_if()) fields = doc.get_object_mut(*fields->reference_if());
  return fields ? fields->array_if() : nullptr;
}

// The annotations to remove, in Annots order: those under an area, then
// the pop-ups of removed ones.
std::vector<ObjectId> annotations_to_remove(const Document& doc, const std::vector<ObjectId>& ids,
                                            const std::set<ObjectId>& marks, const std::vector<Rect>& areas) {
  std::vector<ObjectId> out;
  std::set<ObjectId> chosen;
  for (ObjectId id : ids) {
    const Dictionary* annot = dict_at(doc, id);
    if (marks.contains(id) || !annot || chosen.contains(id)) continue;
    if (annotation_under(rect_from_annot(*annot), areas)) {
      out.push_back(id);
      chosen.insert(id);
    }
  }
  // A second pass is needed because a pop-up may be listed before its parent, whose fate is not
  // known until the first pass has ended.
  for (ObjectId id : ids) {
    const Dictionary* annot = dict_at(doc, id);
    if (marks.contains(id) || !annot || chosen.contains(id) || !is_popup(*annot)) continue;
    const auto parent = ref_entry(*annot, "Parent");
    if (parent && chosen.contains(*parent)) {
      out.push_back(id);
      chosen.insert(id);
    }
  }
  // A removed annotation's own Popup entry names its pop-up too.
  const std::size_t listed = out.size();
  // The loop appends to the list it reads, so its end is fixed beforehand.
  for (std::size_t i = 0; i < listed; ++i) {
    // Ids enter the list only after dict_at found a dictionary for them, so the dereference holds.
    const auto popup = ref_entry(*dict_at(doc, out[i]), "Popup");
    // The entry could name any object; it is followed only to an annotation of this page that is
    // neither a mark nor already chosen.
    if (popup && !marks.contains(*popup) && !chosen.contains(*popup) &&
        std::find(ids.begin(), ids.end(), *popup) != ids.end()) {
      out.push_back(*popup);
      chosen.insert(*popup);
    }
  }
  return out;
}

// The references of AP, Popup and MK, and those inside the objects they
// name directly.
std::vector<ObjectId> gathered_references(const Document& doc, const Dictionary& annot) {
  std::vector<ObjectId> refs;
  for (std::string_view key : {"AP", "Popup", "MK"}) {
    const PdfObject* v = annot.get(key);
    if (!v) continue;
    collect_refs(*v, refs);
    // When the entry is itself a reference, the appearance streams sit one step further on, in the
    // dictionary it names.
    if (auto id = v->reference_if())
      if (const PdfObject* target = doc.get_object(*id)) collect_refs(*target, refs);
  }
  return refs;
}

void remove_if_unreferenced(Document& doc, ObjectId id) {
  if (doc.get_object(id) && count_refs(doc, id) == 0) doc.remove_object(id);
}

// Two levels of what the annotation alone referred to; the page's orphan
// sweep takes anything deeper.
void clean_up(Document& doc, const std::vector<ObjectId>& refs) {
  for (ObjectId id : refs) {
    const PdfObject* object = doc.get_object(id);
    if (!object || count_refs(doc, id) != 0) continue;
    std::vector<ObjectId> inner;
    // The children are noted before the removal because the object cannot be read afterwards, and
    // they are counted after it so that its references no longer hold them.
    collect_refs(*object, inner);
    doc.remove_object(id);
    for (ObjectId child : inner) remove_if_unreferenced(doc, child);
  }
}

// A field and its widget may share one dictionary, so the field keys FT and T count as well as the
// Subtype.
bool is_widget(const Dictionary& annot) {
  const PdfObject* subtype = annot.get("Subtype");
  return (subtype && subtype->is_name("Widget")) || annot.get("FT") || annot.get("T");
}

// Takes the widget out of its field: the field loses its value, and a
// field left without kids leaves its own parent (or the AcroForm) in turn.
void detach_widget(Document& doc, ObjectId widget) {
  ObjectId child = widget;
  // The cap ends the climb even if the Parent entries form a loop.
  for (int level = 0; level < kMaxFieldLevels; ++level) {
    if (PdfObject::Array* fields = acroform_fields(doc)) forms::remove_references_to(*fields, child);
    const Dictionary* node = dict_at(doc, child);
    // The parent is read before the child is removed below, since its dictionary goes with it. The
    // widget itself is left for remove_annotation to delete.
    const auto parent = node ? ref_entry(*node, "Parent") : std::nullopt;
    if (child != widget) doc.remove_object(child);  // a field left without kids
    PdfObject* field = parent ? doc.get_object_mut(*parent) : nullptr;
    Dictionary* fd = field ? field->dict_if() : nullptr;
    if (!fd) return;
    fd->remove("V");
    fd->remove("DV");
    PdfObject* kids = fd->get_mut("Kids");
    PdfObject::Array* items = kids ? kids->array_if() : nullptr;
    if (!items) return;
    forms::remove_references_to(*items, child);
    if (!items->empty()) return;
    child = *parent;
  }
}

// A pop-up leaving without its parent: the parent no longer names it.
void unlink_popup(Document& doc, const Dictionary& popup, ObjectId id) {
  const auto parent = ref_entry(popup, "Parent");
  PdfObject* owner = parent ? doc.get_object_mut(*parent) : nullptr;
  Dictionary* od = owner ? owner->dict_if() : nullptr;
  // The parent's entry is removed only if it names this pop-up; one that points to another stays.
  if (od && ref_entry(*od, "Popup") == id) od->remove("Popup");
}

bool remove_annotation(Document& doc, ObjectId page, ObjectId id) {
  const Dictionary* found = dict_at(doc, id);
  if (!found) return false;
  // A copy, because the checks below still need the entries while the document is being changed.
  // The references are gathered up front for the same reason.
  const Dictionary annot = *found;
  const std::vector<ObjectId> refs = gathered_references(doc, annot);
  detach_annotation(doc, page, id);
  // This has to precede remove_object, as the climb starts from the widget's Parent entry in the
  // document.
  if (is_widget(annot)) detach_widget(doc, id);
  if (is_popup(annot)) unlink_popup(doc, annot, id);
  doc.remove_object(id);
  clean_up(doc, refs);
  return true;
}

}  // namespace

// Any overlap is enough here, unlike the fifth asked of a glyph. For an annotation starting at x =
// 100, an area ending at 100 merely touches it and does not count, while one ending at 101 does if
// they also overlap in height. A box of almost no size is judged by its centre.
bool annotation_under(const Rect& a, const std::vector<Rect>& areas) {
  const double size = (a[2] - a[0]) * (a[3] - a[1]);
  const double cx = (a[0] + a[2]) / 2, cy = (a[1] + a[3]) / 2;
  return std::any_of(areas.begin(), areas.end(), [&](const Rect& r) {
    if (!(size > 1e-6)) return r[0] <= cx && cx <= r[2] && r[1] <= cy && cy <= r[3];
    const double w = std::min(r[2], a[2]) - std::max(r[0], a[0]);
    const double h = std::min(r[3], a[3]) - std::max(r[1], a[1]);
    return w > 0 && h > 0;
  });
}

std::uint64_t remove_annotations_under(Document& doc, ObjectId page, const std::set<ObjectId>& marks,
                                       const std::vector<Rect>& areas) {
  const std::vector<ObjectId> ids = annotation_ids(doc, page);
  std::uint64_t removed = 0;
  // The list is complete before the first removal, since choosing pop-ups reads entries of
  // annotations that are about to go. An annotation already gone by its turn returns false and is
  // not counted.
  for (ObjectId id : annotations_to_remove(doc, ids, marks, areas))
    if (remove_annotation(doc, page, id)) ++removed;
  return removed;
}

}  // namespace quira::redaction
