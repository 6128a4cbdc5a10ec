/*
 * Lists a document's form fields and writes new values into them. Listing walks the form tree,
 * then the pages' annotations, with a set of ids that keeps a widget from being listed twice.
 * Filling takes the first listed field of a name, climbs to the node that owns the value, writes
 * it there and updates the widgets below: a state for buttons, a new appearance for other fields.
 * The one-shot fill searches on every call, while FormFiller keeps an index by name and rebuilds
 * it when the document's revision is not the one it last recorded.
 */
#include "markup/form_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "markup/field_appearance.h"
#include "pdf/text_string.h"

namespace quira::forms {

// Null both when the id has no object and when the object is no dictionary, so callers need a
// single test.
const Dictionary* dict_at(const Document& doc, ObjectId id) {
  const PdfObject* object = doc.get_object(id);
  return object ? object->dict_if() : nullptr;
}

namespace {

// A string entry's text, or none (also for an empty string when asked).
std::optional<std::string> text_at(const Dictionary* d, std::string_view key, bool non_empty) {
  const PdfObject* value = d ? d->get(key) : nullptr;
  const std::string* bytes = value ? value->string_if() : nullptr;
  if (!bytes || (non_empty && bytes->empty())) return std::nullopt;
  return text::decode_pdf_text(*bytes);
}

// The entry of the dictionary when `accept` takes it, else the parent's.
template <class Accept>
const PdfObject* own_or_parent(const Dictionary& d, const Dictionary* parent, std::string_view key,
                               Accept accept) {
  // Looks one level up and no further. An own entry of the wrong type does not hide the parent's:
  // with an integer as the widget's /FT, a name in the parent is still used.
  if (const PdfObject* v = d.get(key); v && accept(*v)) return v;
  if (const PdfObject* v = parent ? parent->get(key) : nullptr; v && accept(*v)) return v;
  return nullptr;
}

// The four numbers in the order they are written, with no sorting of corners: [300 720 100 700]
// comes back as it stands. Another count, or an item that is no number, gives none.
std::optional<std::array<double, 4>> exact_rect(const Dictionary& d) {
  const PdfObject* rect = d.get("Rect");
  const auto* items = rect ? rect->array_if() : nullptr;
  if (!items || items->size() != 4) return std::nullopt;
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*items)[i].number_if();
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// An own /T wins, but an empty one goes straight to the inherited name; without a string there,
// the parent's non-empty /T comes before the inherited one. Names are not joined along the tree: a
// field "city" under "address" is called "city".
std::string record_name(const Dictionary& d, const Dictionary* parent, const std::string& inherited) {
  const PdfObject* own = d.get("T");
  if (own && own->string_if()) {
    if (own->string_if()->empty()) return inherited;
    return text::decode_pdf_text(*own->string_if());
  }
  if (auto from_parent = text_at(parent, "T", true)) return *from_parent;
  return inherited;
}

// Gives none only when /Rect is not four numbers; other entries that are absent or of the wrong
// type leave their defaults. The page index is left to the caller, since the two walks learn the
// page in different ways.
std::optional<FormFieldInfo> read_record(const Document& doc, const Dictionary& d, ObjectId id,
                                         const std::string& inherited) {
  auto rect = exact_rect(d);
  if (!rect) return std::nullopt;
  const PdfObject* parent_entry = d.get("Parent");
  const Dictionary* parent = parent_entry ? doc.resolve(*parent_entry).dict_if() : nullptr;

  FormFieldInfo info;
  info.name = record_name(d, parent, inherited);
  if (const PdfObject* ft = own_or_parent(d, parent, "FT", [](const PdfObject& v) { return v.is_name(); }))
    info.field_type = *ft->name_if();
  if (const PdfObject* v =
          own_or_parent(d, parent, "V", [](const PdfObject& x) { return x.is_string() || x.is_name(); }))
    info.value = v->is_name() ? *v->name_if() : text::decode_pdf_text(*v->string_if());
  // The cast wraps a negative integer to its 32-bit pattern, so a /Ff of -1 reads as 4294967295,
  // with all bits set.
  if (const PdfObject* ff = own_or_parent(d, parent, "Ff", [](const PdfObject& v) { return v.is_integer(); }))
    info.flags = static_cast<std::uint32_t>(*ff->integer_if());
  // Items that are not strings, such as a pair of export value and label, are passed over, so an
  // index in this list can differ from the one in /Opt.
  if (const PdfObject* opt = own_or_parent(d, parent, "Opt", [](const PdfObject& v) { return v.is_array(); }))
    for (const PdfObject& item : *opt->array_if())
      if (item.is_string()) info.options.push_back(text::decode_pdf_text(*item.string_if()));
  info.rect = rect;
  info.object_id = id;
  return info;
}

const PdfObject::Array* fields_array(const Document& doc) {
  auto at = locate_acroform(doc);
  const Dictionary* form = at ? dict_at(doc, at->holder) : nullptr;
  // A form held directly in the catalog has the catalog as its holder, so one more step leads to
  // the form itself.
  if (form && at->in_catalog) {
    const PdfObject* entry = form->get("AcroForm");
    form = entry ? entry->dict_if() : nullptr;
  }
  const PdfObject* fields = form ? form->get("Fields") : nullptr;
  return fields ? doc.resolve(*fields).array_if() : nullptr;
}

// The page's /Annots, held in the page or as an array object of its own.
const PdfObject::Array* annots_array(const Document& doc, ObjectId page) {
  const Dictionary* d = dict_at(doc, page);
  const PdfObject* annots = d ? d->get("Annots") : nullptr;
  return annots ? doc.resolve(*annots).array_if() : nullptr;
}

// Pages by id, and annotations by the first page whose /Annots holds them
// (built on first need: most widgets name their page).
class PageIndex {
 public:
  explicit PageIndex(const Document& doc) : doc_(doc) {
    const std::vector<ObjectId>& pages = doc.collect_page_refs();
    // emplace keeps the first entry, so a page that is listed twice has its lower index.
    for (std::size_t i = 0; i < pages.size(); ++i) of_page_.emplace(pages[i], i);
  }

  std::optional<std::size_t> page(ObjectId id) const {
    auto it = of_page_.find(id);
    return it == of_page_.end() ? std::nullopt : std::optional(it->second);
  }

  std::optional<std::size_t> page_listing(ObjectId annotation) {
    // An empty optional means not built yet, which a document without annotations could not be
    // told from by an empty map. The index is built once and reads the document as it is then, so
    // this object should not outlive a change to it.
    if (!of_annotation_) {
      of_annotation_.emplace();
      const std::vector<ObjectId>& pages = doc_.collect_page_refs();
      for (std::size_t i = 0; i < pages.size(); ++i)
        if (const PdfObject::Array* annots = annots_array(doc_, pages[i]))
          for (const PdfObject& item : *annots)
            if (auto id = item.reference_if()) of_annotation_->emplace(*id, i);
    }
    auto it = of_annotation_->find(annotation);
    return it == of_annotation_->end() ? std::nullopt : std::optional(it->second);
  }

 private:
  const Document& doc_;
  std::unordered_map<ObjectId, std::size_t> of_page_;
  std::optional<std::unordered_map<ObjectId, std::size_t>> of_annotation_;
};

struct PendingNode {
  ObjectId id;
  std::string inherited;
  std::size_t depth = 0;
};

// Pushes the references of an array so that they pop in order.
void push_refs(std::vector<PendingNode>& stack, const PdfObject::Array& items, const std::string& inherited,
               std::size_t depth) {
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (auto id = it->reference_if()) stack.push_back({*id, inherited, depth});
}

// The page of a widget: the one its /P names, else the first whose /Annots
// holds it (/P is optional, and often missing).
std::optional<std::size_t> widget_page(const Dictionary& d, ObjectId id, PageIndex& pages) {
  // A /P that names something other than a listed page falls through to the search of the
  // annotations.
  if (const PdfObject* p = d.get("P"); p && p->reference_if())
    if (auto index = pages.page(*p->reference_if())) return index;
  return pages.page_listing(id);
}

// The terminal fields of the form tree with a /Rect, in listing order:
// visit(dictionary, id, inherited name) for each, until it returns true.
template <class Visit>
void form_walk(const Document& doc, Visit&& visit) {
  const PdfObject::Array* fields = fields_array(doc);
  if (!fields) return;
  std::vector<PendingNode> stack;
  push_refs(stack, *fields, {}, 0);
  std::unordered_set<ObjectId> visited;
  while (!stack.empty()) {
    PendingNode node = std::move(stack.back());
    stack.pop_back();
    const Dictionary* d = dict_at(doc, node.id);
    // The visited set ends loops in /Kids, and a node reachable by two paths is handled once, with
    // the name inherited on the first.
    if (!d || !visited.insert(node.id).second) continue;
    const PdfObject* kids = d->get("Kids");
    if (const auto* items = kids ? doc.resolve(*kids).array_if() : nullptr) {
      // Top fields have depth 0, so the deepest nodes read have depth kMaxFieldDepth - 1, and
      // their kids are not pushed.
      if (node.depth + 1 < kMaxFieldDepth) {
        auto own = text_at(d, "T", true);
        push_refs(stack, *items, own ? *own : node.inherited, node.depth + 1);
      }
      // A node with a /Kids array is never visited itself, even if it has a /Rect; only its
      // descendants can be.
      continue;
    }
    if (d->get("Rect") && visit(*d, node.id, node.inherited)) return;
  }
}

// The widgets of the pages' /Annots that the form walk did not reach, in
// page order: visit(dictionary, id, page index) for each, until it returns
// true.
template <class Visit>
void page_walk(const Document& doc, const std::unordered_set<ObjectId>& seen, Visit&& visit) {
  const std::vector<ObjectId>& pages = doc.collect_page_refs();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfObject::Array* annots = annots_array(doc, pages[i]);
    if (!annots) continue;
    for (const PdfObject& item : *annots) {
      auto id = item.reference_if();
      // The set belongs to the caller, whose visit adds to it during this walk, so an annotation
      // listed on two pages is taken for the first one only.
      if (!id || seen.count(*id)) continue;
      const Dictionary* d = dict_at(doc, *id);
      const PdfObject* subtype = d ? d->get("Subtype") : nullptr;
      if (!subtype || !subtype->is_name("Widget")) continue;
      if (visit(*d, *id, i)) return;
    }
  }
}

// The parent of a field dictionary, when /Parent names one.
std::optional<ObjectId> parent_of(const Dictionary& d) {
  const PdfObject* p = d.get("Parent");
  return p ? p->reference_if() : std::nullopt;
}

// The node whose /V the field's value is: the first up the /Parent chain
// that holds one, else the first that carries the name, else the node.
ObjectId value_owner(const Document& doc, ObjectId id) {
  // For a widget with neither /T nor /V under a parent with /T "Color" and no /V, the first step
  // finds nothing, the second sets named to the parent, and the parent is returned once the chain
  // ends. The step limit also ends a /Parent chain that loops.
  std::optional<ObjectId> named;
  std::optional<ObjectId> current = id;
  for (std::size_t step = 0; current && step < kMaxFieldDepth; ++step) {
    const Dictionary* d = dict_at(doc, *current);
    if (!d) break;
    if (d->get("V")) return *current;
    if (!named && text_at(d, "T", true)) named = current;
    current = parent_of(*d);
  }
  return named.value_or(id);
}

// The terminal nodes (widgets) below a field, itself when it has no kids.
std::vector<ObjectId> widgets_of(const Document& doc, ObjectId field) {
  std::vector<ObjectId> out;
  std::vector<std::pair<ObjectId, std::size_t>> stack{{field, 0}};
  std::unordered_set<ObjectId> visited;
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const Dictionary* d = dict_at(doc, id);
    if (!d || !visited.insert(id).second) continue;
    const PdfObject* kids = d->get("Kids");
    const auto* items = kids ? doc.resolve(*kids).array_if() : nullptr;
    // Only ids whose dictionary was just found are collected, so callers may use the dictionary of
    // a returned id without a null test.
    if (!items) {
      out.push_back(id);
      continue;
    }
    if (depth + 1 >= kMaxFieldDepth) continue;
    for (auto it = items->rbegin(); it != items->rend(); ++it)
      if (auto kid = it->reference_if()) stack.push_back({*kid, depth + 1});
  }
  return out;
}

// True only when /N is a dictionary of states with that key: for one holding Yes and Off, "Yes" is
// found and "Blue" is not.
bool has_appearance_state(const Document& doc, const Dictionary& widget, std::string_view state) {
  const PdfObject* ap = widget.get("AP");
  const Dictionary* ap_dict = ap ? doc.resolve(*ap).dict_if() : nullptr;
  const PdfObject* normal = ap_dict ? ap_dict->get("N") : nullptr;
  const PdfObject* states = normal ? &doc.resolve(*normal) : nullptr;
  return states && states->is_dict() && states->as_dict().contains(state);
}

void set_button_state(Document& doc, ObjectId owner, std::string_view value) {
  // Buttons hold their value as a name, not a string, since it has to match a key of the
  // appearance states.
  doc.get_object_mut(owner)->dict_if()->set("V", PdfObject::name(std::string(value)));
  for (ObjectId widget : widgets_of(doc, owner)) {
    const Dictionary* d = dict_at(doc, widget);
    // In a group whose widgets have the states Red and Blue, the value "Red" turns the first on
    // and sets the second to Off. The value "Off" clears them all without a look at the
    // appearances.
    const bool on = value != "Off" && has_appearance_state(doc, *d, value);
    doc.get_object_mut(widget)->dict_if()->set("AS", PdfObject::name(on ? std::string(value) : "Off"));
  }
}

}  // namespace

// A reference to object 5 gives holder 5 and false; a dictionary written in the catalog gives the
// catalog's id and true. A reference that leads to no dictionary counts as no form.
std::optional<FormLocation> locate_acroform(const Document& doc) {
  const Dictionary* catalog = dict_at(doc, doc.root());
  const PdfObject* entry = catalog ? catalog->get("AcroForm") : nullptr;
  if (!entry) return std::nullopt;
  if (auto id = entry->reference_if()) {
    if (!dict_at(doc, *id)) return std::nullopt;
    return FormLocation{*id, false};
  }
  if (!entry->dict_if()) return std::nullopt;
  return FormLocation{doc.root(), true};
}

Dictionary* acroform_mut(Document& doc, const FormLocation& at) {
  PdfObject* holder = doc.get_object_mut(at.holder);
  if (!holder) return nullptr;
  if (!at.in_catalog) return holder->dict_if();
  PdfObject* entry = holder->get_mut("AcroForm");
  return entry ? entry->dict_if() : nullptr;
}

// Fields of the form tree come first, then widgets found only on pages. That order matters to the
// lookups by name, which take the first match.
std::vector<FormFieldInfo> get_form_fields(const Document& doc) {
  std::vector<FormFieldInfo> out;
  std::unordered_set<ObjectId> seen;
  PageIndex pages(doc);
  form_walk(doc, [&](const Dictionary& d, ObjectId id, const std::string& inherited) {
    auto record = read_record(doc, d, id, inherited);
    if (!record) return false;
    record->page_index = widget_page(d, id, pages);
    seen.insert(id);
    out.push_back(std::move(*record));
    return false;
  });
  page_walk(doc, seen, [&](const Dictionary& d, ObjectId id, std::size_t page) {
    auto record = read_record(doc, d, id, {});
    if (!record) return false;
    record->page_index = page;
    seen.insert(id);
    out.push_back(std::move(*record));
    return false;
  });
  return out;
}

// None stands both for a name that is not found and for a field without a value. The first field
// of the name decides, even if a later one has a value.
std::optional<std::string> get_field_value(const Document& doc, std::string_view name) {
  for (FormFieldInfo& field : get_form_fields(doc))
    if (field.name == name) return std::move(field.value);
  return std::nullopt;
}

namespace {

// A field's id and type: what a fill needs of its listing.
struct NamedField {
  ObjectId id;
  std::string field_type;
};

bool is_named(const Document& doc, const Dictionary& d, const std::string& inherited, std::string_view name) {
  const PdfObject* parent_entry = d.get("Parent");
  const Dictionary* parent = parent_entry ? doc.resolve(*parent_entry).dict_if() : nullptr;
  return record_name(d, parent, inherited) == name;
}

// The first listed field of that name, read where the listing would meet
// it: the walk stops there and looks for no widget's page.
std::optional<NamedField> first_named(const Document& doc, std::string_view name) {
  std::optional<NamedField> found;
  std::unordered_set<ObjectId> seen;
  const auto take = [&](const Dictionary& d, ObjectId id, const std::string& inherited) {
    // The same test by which read_record refuses a widget, made first so that seen holds just the
    // ids the full listing would hold.
    if (!exact_rect(d)) return false;
    seen.insert(id);
    // The name is compared before the record is read, so values and options of other fields are
    // not decoded.
    if (!is_named(doc, d, inherited, name)) return false;
    const std::optional<FormFieldInfo> record = read_record(doc, d, id, inherited);
    if (!record) return false;
    found = NamedField{id, record->field_type};
    return true;
  };
  form_walk(doc, take);
  if (!found)
    page_walk(doc, seen, [&](const Dictionary& d, ObjectId id, std::size_t) { return take(d, id, {}); });
  return found;
}

void fill_field(Document& doc, std::string_view name, ObjectId id, std::string_view field_type,
                std::string_view value) {
  // The checks come before the first write, so a missing object or a signature field throws with
  // the document unchanged.
  if (!dict_at(doc, id)) throw PdfError::object_not_found(id);
  if (field_type == "Sig") throw PdfError::other(fmt::format("Field '{}' is a signature field", name));
  // The value may belong to a parent shared by several widgets; writing it there and updating all
  // widgets below the owner keeps them showing the same value.
  const ObjectId owner = value_owner(doc, id);
  if (field_type == "Btn") {
    set_button_state(doc, owner, value);
    return;
  }
  doc.get_object_mut(owner)->dict_if()->set("V", PdfObject::string(text::encode_pdf_text(value)));
  // The result is not needed here: on false the old appearance has been dropped, and the flag set
  // below asks viewers to build one.
  for (ObjectId widget : widgets_of(doc, owner)) build_text_appearance(doc, widget, value);
  if (auto at = locate_acroform(doc))
    if (Dictionary* form = acroform_mut(doc, *at)) form->set("NeedAppearances", PdfObject::boolean(true));
}

}  // namespace

void set_field_value(Document& doc, std::string_view name, std::string_view value) {
  const std::optional<NamedField> field = first_named(doc, name);
  if (!field) throw PdfError::other(fmt::format("Field '{}' not found", name));
  fill_field(doc, name, field->id, field->field_type, value);
}

const FormFiller::Target* FormFiller::find(std::string_view name) {
  // A change of the document made elsewhere shows as a different revision, and the names are then
  // listed anew. The pointer returned leads into the map and holds until the next rebuild.
  if (revision_ != doc_.revision()) {
    first_of_name_.clear();
    std::vector<FormFieldInfo> fields = get_form_fields(doc_);
    fields_listed_ += fields.size();
    // try_emplace leaves an existing entry alone, so the first field of a repeated name stays, the
    // same one that first_named picks.
    for (FormFieldInfo& field : fields)
      first_of_name_.try_emplace(std::move(field.name), Target{field.object_id, std::move(field.field_type)});
    revision_ = doc_.revision();
  }
  auto it = first_of_name_.find(name);
  return it == first_of_name_.end() ? nullptr : &it->second;
}

// A fill writes values, states and appearances, never what the listing
// reads for names and types (the trees, /T, /FT, /Rect), so the index
// still holds after it.
void FormFiller::set_field_value(std::string_view name, std::string_view value) {
  const Target* target = find(name);
  if (!target) throw PdfError::other(fmt::format("Field '{}' not found", name));
  fill_field(doc_, name, target->id, target->field_type, value);
  // Takes over the revision that the fill's own writes led to, so the next call does not list
  // again. If the fill throws, this line is not reached and the older revision stays for find to
  // compare.
  revision_ = doc_.revision();
}

void remove_references_to(PdfObject::Array& items, ObjectId id) {
  const PdfObject reference = PdfObject::reference(id);
  // Drops each direct reference to the id, repeated ones too, and keeps the order of the rest.
  // remove only moves the kept items forward; erase then shortens the array.
  items.erase(std::remove(items.begin(), items.end(), reference), items.end());
}

}  // namespace quira::forms
