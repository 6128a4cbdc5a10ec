// New form fields: a FormField description as one merged field and widget
// dictionary, linked into the document's form (created with a shared
// Helvetica resource when missing) and into its page's annotations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace quira::forms {

enum class FormFieldType : std::uint8_t {
  Text,
  CheckBox,
  RadioButton,
  ComboBox,
  ListBox,
  PushButton,
  Signature
};

struct FormField {
  FormFieldType field_type = FormFieldType::Text;
  std::string name;  // UTF-8
  std::size_t page_index = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::string> value;
  std::optional<std::string> default_value;
  std::vector<std::string> options;
  std::optional<std::string> tooltip;
  std::optional<std::uint32_t> max_len;
  double font_size = 12;
  std::uint32_t flags = 0;  // written as given; 0 writes none

  // The field dictionary for that page; texts as PDF text strings. Fails
  // only for a font size without a PDF number form.
  PdfObject to_pdf_object(ObjectId page) const;
};

// "Tx", "Btn", "Ch" or "Sig".
std::string_view field_type_name(FormFieldType type);

// Objects in the order font, form (both only for a document without a
// form), field. The page is checked first; a form or page whose arrays are
// held indirectly is appended to in place.
ObjectId add_form_field(Document& doc, const FormField& field);

}  // namespace quira::forms
