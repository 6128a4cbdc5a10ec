/*
 * Walks the values nested in one PDF object with an explicit stack, so deep nesting does not use
 * up the call stack; one function lists the references, the other rewrites them in a copy.
 */
#include "pages/ref_walk.h"

namespace quira::compress {

void collect_refs_from_object(const PdfObject& object, std::vector<ObjectId>& out) {
  std::vector<const PdfObject*> stack{&object};
  while (!stack.empty()) {
    const PdfObject* value = stack.back();
    stack.pop_back();
    if (auto id = value->reference_if()) {
      out.push_back(*id);
    } else if (const auto* items = value->array_if()) {
      // Pushed in reverse, so that the last-in, first-out stack hands back the first element
      // first.
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else if (const auto* dict = value->dict_if()) {
      for (auto it = dict->end(); it != dict->begin();) stack.push_back(&(--it)->value);
    }
  }
}

PdfObject remap_obj_refs(const PdfObject& object, const std::map<ObjectId, ObjectId>& map) {
  PdfObject copy = object;
  std::vector<PdfObject*> stack{&copy};
  while (!stack.empty()) {
    PdfObject* value = stack.back();
    stack.pop_back();
    if (auto id = value->reference_if()) {
      // A replacement overwrites one value in place and resizes no container, so the pointers
      // still on the stack stay valid.
      if (auto it = map.find(*id); it != map.end()) *value = PdfObject::reference(it->second);
    } else if (auto* items = value->array_if()) {
      for (auto& item : *items) stack.push_back(&item);
    } else if (auto* dict = value->dict_if()) {
      for (auto& entry : *dict) stack.push_back(&entry.value);
    }
  }
  return copy;
}

}  // namespace quira::compress
