// Forms and flattening on arbitrary files: the field listing, a value set
// on the first few fields (a button takes it as a state name), then the
// whole document flattened and saved. A PdfError is a clean refusal; a
// crash, a hang or any other exception is a fault.
#include <cstddef>
#include <cstdint>

#include "markup/form_fields.h"
#include "pages/flatten.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    quira::Document doc = quira::Document::from_bytes(quira::ByteView(data, size));
    // Enough to reach fields on more than one page, few enough to stay fast.
    constexpr std::size_t kFieldsFilled = 8;
    const auto fields = quira::forms::get_form_fields(doc);
    for (std::size_t i = 0; i < fields.size() && i < kFieldsFilled; ++i) {
      try {
        quira::forms::set_field_value(doc, fields[i].name, "Yes (\xC3\xA9)");
      } catch (const quira::PdfError&) {
      }
    }
    (void)quira::flatten::flatten_document(doc);
    (void)doc.to_bytes();
  } catch (const quira::PdfError&) {
  }
  return 0;
}
