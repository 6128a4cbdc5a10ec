// The reading side of interactive forms: every terminal field of the
// document (reached from the AcroForm's field tree, then stray widgets on
// the pages) as a FormFieldInfo, values read and written by field name, and
// the array operation that drops every reference to one object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/document.h"

namespace quira::forms {

// Levels of /Kids below a /Fields entry (and /Parent steps above a field)
// followed; a deeper or cyclic tree is cut there.
inline constexpr std::size_t kMaxFieldDepth = 64;

struct FormFieldInfo {
  std::string name;        // the partial name, UTF-8
  std::string field_type;  // "Tx", "Btn", "Ch", "Sig" ...; empty when none
  std::optional<std::string> value;
  std::optional<std::array<double, 4>> rect;
  std::uint32_t flags = 0;
  std::vector<std::string> options;
  std::optional<std::size_t> page_index;
  ObjectId object_id;
};

// Never fails; malformed parts of the form are skipped. A widget's page is
// the one its /P names, else the first page whose /Annots holds it.
std::vector<FormFieldInfo> get_form_fields(const Document& doc);
// The value of the first listed field of that name.
std::optional<std::string> get_field_value(const Document& doc, std::string_view name);
// Writes the value on the field that owns it. Buttons take a name and turn
// each widget to that state where it has one, else to /Off; text and choice
// fields take a text string, each widget gets an appearance showing it, and
// viewers are asked to rebuild appearances. The field is found by walking
// the listing's order up to it, without reading the rest of the form or
// any widget's page.
// "Field '{}' not found", ObjectNotFound, or a refusal for signature fields.
void set_field_value(Document& doc, std::string_view name, std::string_view value);

// set_field_value for many fields of one document in a row, each fill
// costing what it changes: names are found in an index of the listing that
// is built on first need and again only when something besides these fills
// has changed the document since.
class FormFiller {
 public:
  explicit FormFiller(Document& doc) : doc_(doc) {}
  void set_field_value(std::string_view name, std::string_view value);
  // The field records the index builds have read so far: what the fills
  // cost in lookups, one listing of the form until something else changes
  // the document.
  std::size_t fields_listed() const { return fields_listed_; }

 private:
  struct Target {
    ObjectId id;
    std::string field_type;
  };
  const Target* find(std::string_view name);

  Document& doc_;
  // The revision the index describes; none before the first build.
  std::optional<std::uint64_t> revision_;
  std::map<std::string, Target, std::less<>> first_of_name_;
  std::size_t fields_listed_ = 0;
};

// The object at the id when it is a dictionary, else null.
const Dictionary* dict_at(const Document& doc, ObjectId id);

// Every reference to exactly this id (number and generation) removed, the
// rest kept in order.
void remove_references_to(PdfObject::Array& items, ObjectId id);

// The document's form dictionary's id when it is an object of its own (for
// one held in the catalog, the catalog's) and whether it is held directly.
struct FormLocation {
  ObjectId holder;
  bool in_catalog = false;
};
std::optional<FormLocation> locate_acroform(const Document& doc);
// The form dictionary at that location.
Dictionary* acroform_mut(Document& doc, const FormLocation& at);

}  // namespace quira::forms
