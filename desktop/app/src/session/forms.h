// The form operations of the session: adding a field (content-modification
// permission) and filling one by name (form-filling permission), each one
// undoable edit, and the two readers. The engine (markup/) walks the field
// tree and writes the dictionaries; this module picks a new field's kind
// and names field types for display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/form_add.h"
#include "session/app_state.h"

namespace quira::app {

// One form field as the interface lists it.
struct FormFieldInfoDto {
  std::string name;
  std::string field_type;  // a display name from normalize_field_type
  std::optional<std::string> value;
  std::optional<std::array<double, 4>> rect;
  std::uint32_t flags = 0;
  std::vector<std::string> options;
  std::optional<std::size_t> page_index;
  bool operator==(const FormFieldInfoDto&) const = default;
};

// "PushButton", "RadioButton", "CheckBox", "Text", "ComboBox", "ListBox" or
// "Signature" from the PDF type and flags; any other type as it is.
std::string normalize_field_type(std::string_view pdf_type, std::uint32_t flags);

// What add_form_field is asked for, the corners in any order.
struct NewField {
  std::string field_type;  // "checkbox", "combo"; anything else is a text field
  std::string name;
  std::size_t page_index = 0;
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  std::vector<std::string> options;  // used by "combo" only
};
// The engine's description of that field: its kind, flags, choices, font
// size and the normalised rectangle.
forms::FormField form_field_of(const NewField& request);

void add_form_field(AppState& state, const NewField& request);
std::vector<FormFieldInfoDto> get_form_fields(AppState& state);
// None when no field has that name or the field has no value.
std::optional<std::string> get_field_value(AppState& state, std::string_view name);
// "Field '{}' not found" when no field has that name.
void set_field_value(AppState& state, std::string_view name, std::string_view value);

}  // namespace quira::app
