// Forms and flattening on arbitrary files: the field listing, a value set
// on the first field (and on a button's name), then the whole document
// flattened and saved. A PdfError is a clean refusal; a crash, a hang or
// any other exception is a fault.
#include <cstddef>
#include <cstdint>

#include "markup/form_fields.h"
#include "pages/flatten.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    quira::Document doc = quira::Document::from_bytes(quira::ByteView(data, size));
    const auto fields = quira::forms::get_form_fields(doc);
    if (!fields.empty()) {
      try {
        quira::forms::set_field_value(doc, fields.front().name, "Yes (\xC3\xA9)");
      } catch (const quira::PdfError&) {
      }
    }
    (void)quira::flatten::flatten_document(doc);
    (void)doc.to_bytes();
  } catch (const quira::PdfError&) {
  }
  return 0;
}
