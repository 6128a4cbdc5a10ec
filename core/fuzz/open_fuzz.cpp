// The whole open path on arbitrary bytes: Document::from_bytes and the
// first-page read, then a walk of the page tree. A PdfError is a clean
// refusal; a crash, a hang or any other exception is a fault.
#include <cstddef>
#include <cstdint>

#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quira::ByteView input(data, size);
  try {
    quira::Document doc = quira::Document::from_bytes(input);
    (void)doc.page_count();
  } catch (const quira::PdfError&) {
  }
  try {
    quira::Document doc = quira::Document::from_bytes_first_page(input);
    (void)doc.page_count();
  } catch (const quira::PdfError&) {
  }
  return 0;
}
