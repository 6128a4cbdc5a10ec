// ZIP packages from arbitrary bytes: the directory is parsed, every entry
// read (inflate capped), and the bytes handed to the PPTX importer. Bad
// input is refused with a PdfError, never a crash or an unbounded read.
#include <cstddef>
#include <cstdint>

#include "convert/pptx_to_pdf.h"
#include "convert/zip_read.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quira::ByteView bytes(data, size);
  try {
    const auto archive = quira::convert::ZipArchive::parse(bytes);
    for (const auto& entry : archive.entries()) {
      try {
        archive.read_file(entry.name);
      } catch (const quira::PdfError&) {
      }
    }
    quira::convert::pptx_to_pdf(bytes, {12, 612, 792, 72, 1.2});
  } catch (const quira::PdfError&) {
  }
  return 0;
}
