/*
 * Turns doubles into page-content text and finds or creates the dictionary in which a stamped
 * resource is registered. The resource calls run in order: ensure_own_resources gives the page a
 * direct /Resources if it has none, locate_resource_slot checks the path and returns it as a
 * ResourceSlot, and slot_dictionary or insert_resource walks that slot again. The slot holds an
 * object id and two flags rather than pointers, so each walk looks the dictionary up afresh in the
 * document.
 */
#include "content/stamp_common.h"

#include <charconv>
#include <cmath>

namespace quira::content {

std::string format_number(double value) {
  if (!std::isfinite(value)) throw PdfError::other("Cannot write a non-finite number into page content");
  // The shortest positional form of a double needs at most 326 characters.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

void ensure_own_resources(Document& doc, ObjectId page) {
  const PdfObject* node = doc.get_object(page);
  if (!node) throw PdfError::object_not_found(page);
  if (!node->dict_if() || node->get("Resources")) return;

  // Filled by copy, so the page gets a dictionary separate from the ancestor's. It stays empty
  // when the climb ends without a find.
  Dictionary inherited;
  // Counting starts at 1 because the page itself is the first node, which leaves at most 63
  // ancestors. An ancestor whose /Resources does not resolve to a dictionary is passed over and
  // the climb goes on.
  for (std::size_t examined = 1; examined < kMaxResourceInheritanceNodes; ++examined) {
    const PdfObject* parent = node->get("Parent");
    auto parent_id = parent ? parent->reference_if() : std::nullopt;
    if (!parent_id) break;
    node = doc.get_object(*parent_id);
    if (!node || !node->dict_if()) break;
    if (const PdfObject* resources = node->get("Resources")) {
      if (const Dictionary* found = doc.resolve(*resources).dict_if()) {
        inherited = *found;
        break;
      }
    }
  }
  doc.get_object_mut(page)->dict_if()->set("Resources", PdfObject::dict(std::move(inherited)));
}

ResourceSlot locate_resource_slot(const Document& doc, ObjectId page, std::string_view kind,
                                  const ResourceErrorTexts& texts) {
  const PdfObject* page_object = doc.get_object(page);
  if (!page_object) throw PdfError::object_not_found(page);
  if (!page_object->dict_if()) throw PdfError::invalid_structure(std::string(texts.page_not_dict));

  // Starts as the fully direct case, page then /Resources then kind. Each reference met below
  // moves the holder to its target and clears the flags for the steps already taken, so a page
  // with "/Resources 7 0 R" and a direct /Font yields {7 0, false, true}.
  ResourceSlot slot{page, true, true};
  const Dictionary* resources = nullptr;
  const PdfObject* entry = page_object->get("Resources");
  if (auto id = entry ? entry->reference_if() : std::nullopt) {
    const PdfObject* target = doc.get_object(*id);
    if (!target) throw PdfError::object_not_found(*id);
    resources = target->dict_if();
    if (!resources) throw PdfError::invalid_structure(std::string(texts.resources_ref_not_dict));
    slot = {*id, false, true};
  } else {
    // A missing /Resources fails here just like a direct non-dictionary, which is why
    // ensure_own_resources has to come first.
    resources = entry ? entry->dict_if() : nullptr;
    if (!resources) throw PdfError::invalid_structure(std::string(texts.resources_not_dict));
  }

  const PdfObject* sub = resources->get(kind);
  if (!sub) return slot;
  if (auto id = sub->reference_if()) {
    const PdfObject* target = doc.get_object(*id);
    if (!target) throw PdfError::object_not_found(*id);
    if (!target->dict_if()) throw PdfError::invalid_structure(std::string(texts.kind_ref_not_dict));
    return {*id, false, false};
  }
  if (!sub->dict_if()) throw PdfError::invalid_structure(std::string(texts.kind_not_dict));
  return slot;
}

// Follows no references: locate_resource_slot has already moved the holder past them, so plain
// dict_if calls are enough.
const Dictionary* slot_dictionary(const Document& doc, const ResourceSlot& slot, std::string_view kind) {
  const PdfObject* holder = doc.get_object(slot.holder);
  if (!holder) return nullptr;
  const Dictionary* dict = holder->dict_if();
  if (dict && slot.via_resources_key) {
    const PdfObject* resources = dict->get("Resources");
    dict = resources ? resources->dict_if() : nullptr;
  }
  if (dict && slot.via_kind_key) {
    const PdfObject* sub = dict->get(kind);
    dict = sub ? sub->dict_if() : nullptr;
  }
  return dict;
}

void insert_resource(Document& doc, const ResourceSlot& slot, std::string_view kind, std::string_view name,
                     PdfObject value) {
  PdfObject* holder = doc.get_object_mut(slot.holder);
  Dictionary* dict = holder ? holder->dict_if() : nullptr;
  if (dict && slot.via_resources_key) {
    PdfObject* resources = dict->get_mut("Resources");
    dict = resources ? resources->dict_if() : nullptr;
  }
  if (dict && slot.via_kind_key) {
    if (!dict->get(kind)) dict->set(kind, PdfObject::dict({}));
    dict = dict->get_mut(kind)->dict_if();
  }
  // locate_resource_slot vouched for the path, and nothing ran in between.
  if (!dict) throw PdfError::invalid_structure("Resource dictionary changed while adding an entry");
  dict->set(name, std::move(value));
}

}  // namespace quira::content
