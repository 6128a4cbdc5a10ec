/*
 * Translates form requests into engine calls and engine records into what the interface lists.
 * Adding a field first builds the engine's description outside any transaction and then writes it
 * inside one. Listing runs the other way and replaces each PDF type by its display name. Changes
 * go through edit_transaction and reads through read_document, and the document is touched only
 * inside their callbacks.
 */
#include "session/forms.h"

#include <algorithm>
#include <cmath>

#include "markup/form_fields.h"
#include "session/edit.h"
#include "session/nan_min.h"
#include "session/read_document.h"

namespace quira::app {
namespace {

constexpr std::uint32_t kRadioFlag = 0x8000;
constexpr std::uint32_t kPushButtonFlag = 0x10000;
// Used in both directions: it tells the two choice kinds apart when listing, and a new combo box
// must carry it or it would be listed as a ListBox.
constexpr std::uint32_t kComboFlag = 0x20000;
constexpr double kTextFontSize = 12;
// A check box's DA asks for automatic size.
constexpr double kCheckBoxFontSize = 0;

}  // namespace

std::string normalize_field_type(std::string_view pdf_type, std::uint32_t flags) {
  if (pdf_type == "Btn") {
    // The push-button bit is tested first, so flags 0x18000, with both bits set, give PushButton;
    // neither bit gives CheckBox.
    if (flags & kPushButtonFlag) return "PushButton";
    if (flags & kRadioFlag) return "RadioButton";
    return "CheckBox";
  }
  if (pdf_type == "Tx") return "Text";
  if (pdf_type == "Ch") return flags & kComboFlag ? "ComboBox" : "ListBox";
  if (pdf_type == "Sig") return "Signature";
  return std::string(pdf_type);
}

forms::FormField form_field_of(const NewField& request) {
  forms::FormField field;
  field.name = request.name;
  field.page_index = request.page_index;
  // Corners may come swapped: x1 = 200 and x2 = 50 give x = 50 and width 150.
  field.x = min_of(request.x1, request.x2);
  field.y = min_of(request.y1, request.y2);
  field.width = std::fabs(request.x2 - request.x1);
  field.height = std::fabs(request.y2 - request.y1);
  if (request.field_type == "checkbox") {
    field.field_type = forms::FormFieldType::CheckBox;
    field.font_size = kCheckBoxFontSize;
  } else if (request.field_type == "combo") {
    field.field_type = forms::FormFieldType::ComboBox;
    field.flags = kComboFlag;
    field.options = request.options;
    field.font_size = kTextFontSize;
  } else {
    field.field_type = forms::FormFieldType::Text;
    field.font_size = kTextFontSize;
  }
  return field;
}

void add_form_field(AppState& state, const NewField& request) {
  const forms::FormField field = form_field_of(request);
  edit_transaction(state, Permission::Modify, [&](Document& doc) { forms::add_form_field(doc, field); });
}

std::vector<FormFieldInfoDto> get_form_fields(AppState& state) {
  return read_document(state, [](const Document& doc) {
    std::vector<FormFieldInfoDto> out;
    for (forms::FormFieldInfo& f : forms::get_form_fields(doc)) {
      std::string type = normalize_field_type(f.field_type, f.flags);
      // Name, value and options are moved out, so f must not be read for them afterwards.
      out.push_back(FormFieldInfoDto{std::move(f.name), std::move(type), std::move(f.value), f.rect, f.flags,
                                     std::move(f.options), f.page_index});
    }
    return out;
  });
}

std::optional<std::string> get_field_value(AppState& state, std::string_view name) {
  return read_document(state, [&](const Document& doc) { return forms::get_field_value(doc, name); });
}

void set_field_value(AppState& state, std::string_view name, std::string_view value) {
  edit_transaction(state, Permission::FillForms,
                   [&](Document& doc) { forms::set_field_value(doc, name, value); });
}

}  // namespace quira::app
