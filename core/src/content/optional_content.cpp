// BDC /OC: which marked-content sequences the document's default
// optional-content configuration hides. XObject /OC entries are not read.
#include "content/interpreter.h"

#include "pdf/document.h"

namespace quira {

namespace {

// Visits only the indirect references of an array. Items written directly have no object id to
// compare and are passed over, and a missing or non-array value visits nothing.
template <typename Fn>
void each_reference(const Document& doc, const PdfObject* array, Fn fn) {
  if (!array) return;
  if (const auto* items = doc.resolve(*array).array_if()) {
    for (const auto& item : *items)
      if (auto id = item.reference_if()) fn(*id);
  }
}

// Each missing or malformed step on the way to the default configuration returns an empty set,
// which hides nothing.
std::set<ObjectId> groups_off(const Document& doc) {
  std::set<ObjectId> off;
  const PdfObject* catalog = doc.get_object(doc.root());
  if (!catalog || !catalog->dict_if()) return off;
  const PdfObject* props = catalog->get("OCProperties");
  if (!props) return off;
  const PdfObject& oc = doc.resolve(*props);
  if (!oc.dict_if()) return off;
  const PdfObject* d_entry = oc.get("D");
  if (!d_entry) return off;
  const PdfObject& d = doc.resolve(*d_entry);
  if (!d.dict_if()) return off;
  const PdfObject* base = d.get("BaseState");
  // The order decides conflicts: base state, then ON, then OFF, so a group in both lists ends up
  // off. With base OFF over groups 5, 6 and 7 and ON holding 6, groups 5 and 7 remain off.
  if (base && base->is_name("OFF")) each_reference(doc, oc.get("OCGs"), [&](ObjectId id) { off.insert(id); });
  each_reference(doc, d.get("ON"), [&](ObjectId id) { off.erase(id); });
  each_reference(doc, d.get("OFF"), [&](ObjectId id) { off.insert(id); });
  return off;
}

std::vector<ObjectId> ocmd_groups(const Document& doc, const PdfObject& ocmd) {
  std::vector<ObjectId> groups;
  const PdfObject* entry = ocmd.get("OCGs");
  if (!entry) entry = ocmd.get("OC");
  if (!entry) return groups;
  if (auto id = entry->reference_if()) return {*id};
  each_reference(doc, entry, [&](ObjectId id) { groups.push_back(id); });
  return groups;
}

}  // namespace

// Whatever cannot be looked up counts as visible.
bool ContentStreamInterpreter::marked_content_hidden(std::span<const Token> operands) {
  if (operands.size() < 2 || !resources_) return false;
  const auto* tag = operands[0].name_if();
  const auto* name = operands[1].name_if();
  if (!tag || *tag != "OC" || !name) return false;
  const PdfObject& resources = doc_->resolve(*resources_);
  if (!resources.dict_if()) return false;
  const PdfObject* properties = resources.get("Properties");
  if (!properties) return false;
  const PdfObject& dict = doc_->resolve(*properties);
  if (!dict.dict_if()) return false;
  const PdfObject* entry = dict.get(*name);
  if (!entry) return false;
  // Taken before resolving, because the off set holds object ids and the resolved dictionary no
  // longer tells its own.
  std::optional<ObjectId> id = entry->reference_if();
  const PdfObject& list = doc_->resolve(*entry);
  // Worked out on first need and kept for later sequences.
  if (!groups_off_) groups_off_ = groups_off(*doc_);
  const auto& off = *groups_off_;
  if (list.dict_if() && list.get_name("Type") == std::optional<std::string_view>("OCMD")) {
    auto groups = ocmd_groups(*doc_, list);
    if (groups.empty()) return false;
    std::string_view policy = list.get_name("P").value_or("AnyOn");
    auto is_off = [&](ObjectId g) { return off.count(g) > 0; };
    // Results mean hidden, so each policy is negated. With one group on and one off, AnyOn and
    // AnyOff show the content, AllOn and AllOff hide it.
    bool any_off = false, any_on = false;
    for (auto g : groups) (is_off(g) ? any_off : any_on) = true;
    if (policy == "AllOn") return any_off;
    if (policy == "AnyOff") return !any_off;
    if (policy == "AllOff") return any_on;
    return !any_on;
  }
  return id && off.count(*id) > 0;
}

}  // namespace quira
