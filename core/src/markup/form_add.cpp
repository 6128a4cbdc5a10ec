/*
 * Adds a form field to a document as one dictionary that is both field and widget. The catalog and
 * page are checked and the dictionary is built before anything is written; then a form is made if
 * the document has none, and the new object's id is linked twice: into the form's /Fields, where
 * the field tree starts, and into the page's annotations, where viewers look for what to draw. The
 * form's default resources and the text fields' default appearance strings meet in the font name
 * /Helv.
 */
#include "markup/form_add.h"

#include <utility>

#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "markup/annotation_add.h"
#include "markup/form_fields.h"
#include "pdf/text_string.h"

namespace quira::forms {

namespace {

PdfObject text_string(std::string_view text) { return PdfObject::string(text::encode_pdf_text(text)); }

bool writes_appearance_string(FormFieldType type) {
  return type == FormFieldType::Text || type == FormFieldType::ComboBox || type == FormFieldType::ListBox;
}

// A new form dictionary over a new Helvetica font, referenced by the catalog.
void create_form(Document& doc) {
  // Built from the inside out, as ids are needed before they can be named: the form refers to the
  // font, and the catalog to the form.
  const ObjectId font = doc.add_object(content::to_font_dict(content::StandardFont::Helvetica));
  Dictionary form{
      {"Fields", PdfObject::array({})},
      {"DR", PdfObject::dict({{"Font", PdfObject::dict({{"Helv", PdfObject::reference(font)}})}})},
      {"DA", PdfObject::string("/Helv 0 Tf 0 g")},
      {"NeedAppearances", PdfObject::boolean(true)}};
  const ObjectId form_id = doc.add_object(PdfObject::dict(std::move(form)));
  PdfObject* catalog = doc.get_object_mut(doc.root());
  if (!catalog) throw PdfError::object_not_found(doc.root());
  if (Dictionary* d = catalog->dict_if()) d->set("AcroForm", PdfObject::reference(form_id));
}

// Appends to /Fields: the form's own array or the array object it names; a
// form without a usable one gets a new array.
void append_to_fields(Document& doc, ObjectId field) {
  auto at = locate_acroform(doc);
  if (!at) return;
  const PdfObject reference = PdfObject::reference(field);
  Dictionary* form = acroform_mut(doc, *at);
  PdfObject* fields = form->get_mut("Fields");
  // An array object of its own grows in place, and the form keeps its reference to it.
  if (auto shared = fields ? fields->reference_if() : std::nullopt) {
    PdfObject* target = doc.get_object_mut(*shared);
    if (target && target->array_if()) {
      target->array_if()->push_back(reference);
      return;
    }
    form = acroform_mut(doc, *at);
    // Null skips the next test and leads to the set at the end, which replaces a reference that
    // names no array.
    fields = nullptr;
  }
  if (fields && fields->array_if()) {
    fields->array_if()->push_back(reference);
    return;
  }
  form->set("Fields", PdfObject::array({reference}));
}

}  // namespace

std::string_view field_type_name(FormFieldType type) {
  switch (type) {
    case FormFieldType::Text:
      return "Tx";
    case FormFieldType::ComboBox:
    case FormFieldType::ListBox:
      return "Ch";
    case FormFieldType::Signature:
      return "Sig";
    // The button kinds share Btn below, so /FT alone does not tell them apart.
    case FormFieldType::CheckBox:
    case FormFieldType::RadioButton:
    case FormFieldType::PushButton:
      break;
  }
  return "Btn";
}

PdfObject FormField::to_pdf_object(ObjectId page) const {
  Dictionary d;
  d.set("Type", PdfObject::name("Annot"));
  d.set("Subtype", PdfObject::name("Widget"));
  d.set("FT", PdfObject::name(std::string(field_type_name(field_type))));
  d.set("T", text_string(name));
  // Two corners, not a corner and a size: x 100, y 700, width 200 and height 20 give [100 700 300
  // 720].
  d.set("Rect", PdfObject::array({PdfObject::real(x), PdfObject::real(y), PdfObject::real(x + width),
                                  PdfObject::real(y + height)}));
  d.set("P", PdfObject::reference(page));
  if (flags != 0) d.set("Ff", PdfObject::integer(flags));
  if (value) d.set("V", text_string(*value));
  if (default_value) d.set("DV", text_string(*default_value));
  if (tooltip) d.set("TU", text_string(*tooltip));
  if (max_len) d.set("MaxLen", PdfObject::integer(*max_len));
  if (!options.empty()) {
    PdfObject::Array items;
    for (const std::string& option : options) items.push_back(text_string(option));
    d.set("Opt", PdfObject::array(std::move(items)));
  }
  if (writes_appearance_string(field_type))
    d.set("DA", PdfObject::string("/Helv " + content::format_number(font_size) + " Tf 0 g"));
  return PdfObject::dict(std::move(d));
}

ObjectId add_form_field(Document& doc, const FormField& field) {
  const PdfObject* catalog = doc.get_object(doc.root());
  if (!catalog) throw PdfError::object_not_found(doc.root());
  const ObjectId page = annotations::target_page(doc, field.page_index);
  // Built before the first add_object, so a font size that cannot be written throws with the
  // document unchanged.
  PdfObject dict = field.to_pdf_object(page);
  if (!locate_acroform(doc)) create_form(doc);
  const ObjectId id = doc.add_object(std::move(dict));
  append_to_fields(doc, id);
  annotations::attach_to_page(doc, page, id);
  return id;
}

}  // namespace quira::forms
