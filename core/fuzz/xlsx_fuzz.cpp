// Spreadsheet XML from arbitrary bytes: the input stands as the worksheet,
// the styles and the shared strings of one package, which is read and
// laid out. Every input gives a document or a PdfError, in bounded time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/xlsx_to_pdf.h"
#include "convert/zip_write.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quira::ByteView xml(data, size);
  quira::convert::ImportControl control;
  control.fallback_fonts = quira::text_edit::CidFontSearch{};  // no font search in the fuzzer
  control.fallback_fonts->system.use_fontconfig = false;
  try {
    quira::ooxml::ZipWriter zip;
    zip.add_file("xl/worksheets/sheet1.xml", xml);
    zip.add_file("xl/styles.xml", xml);
    zip.add_file("xl/sharedStrings.xml", xml);
    zip.add_file("xl/workbook.xml", xml);
    quira::convert::xlsx::xlsx_to_pdf(zip.finish(), control);
  } catch (const quira::PdfError&) {
  }
  return 0;
}
