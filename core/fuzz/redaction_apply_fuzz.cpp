// Applying a full-page redaction to arbitrary files: open, mark the whole
// of the first page (with an overlay, so the font path runs too), apply,
// erase image pixels under the same box, and save. A PdfError is a clean
// refusal; a crash, a hang or any other exception is a fault.
#include <cstddef>
#include <cstdint>

#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira;
  try {
    Document doc = Document::from_bytes(ByteView(data, size));
    if (doc.page_count() == 0) return 0;
    const redaction::Rect page{-1e4, -1e4, 1e4, 1e4};
    try {
      redaction::erase_image_pixels_in(doc, 0, {annotations::Rect{page[0], page[1], page[2], page[3]}});
    } catch (const PdfError&) {
    }
    redaction::Area area;
    area.rect = page;
    area.overlay_text = "Redacted";
    redaction::add_redaction_annotation(doc, 0, area);
    redaction::apply_all_redactions(doc);
    (void)doc.to_bytes();
  } catch (const PdfError&) {
  }
  return 0;
}
