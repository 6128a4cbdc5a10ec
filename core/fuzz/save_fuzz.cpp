// Saving whatever was opened: the file's own bytes through the startxref
// scanner, then open, save, edit and save again, and the packed rewrite
// read back. A saved update must begin with the opened bytes; an unchanged
// signed file must come back as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/source_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quira::ByteView input(data, size);
  auto offset = quira::source::last_startxref(input);
  if (offset && *offset >= size) std::abort();
  (void)quira::source::last_xref_is_stream(input);

  try {
    quira::Document doc = quira::Document::from_bytes(input);
    quira::SaveResult first = doc.write_bytes();
    if (first.mode == quira::SaveMode::Unchanged && doc.source && first.bytes != *doc.source->bytes)
      std::abort();
    doc.set_info("Title", "fuzz");
    quira::SaveResult second = doc.write_bytes();
    if (second.mode == quira::SaveMode::IncrementalUpdate) {
      const quira::Bytes& opened = *doc.source->bytes;
      if (second.bytes.size() < opened.size() || !std::equal(opened.begin(), opened.end(), second.bytes.begin()))
        std::abort();
    }
    (void)quira::Document::from_bytes(doc.to_packed_bytes());
  } catch (const quira::PdfError&) {
  }
  return 0;
}
