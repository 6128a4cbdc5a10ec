// The text importers from arbitrary bytes: the first byte picks CSV, RTF,
// HTML or plain text, the rest is the file. Every input gives a document or
// a PdfError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/other_to_pdf.h"
#include "convert/to_pdf.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // No fallback face: the fuzzer exercises the parsers, not the font search.
  quira::convert::ImportControl control;
  control.fallback_fonts = quira::text_edit::CidFontSearch{};
  control.fallback_fonts->system.use_fontconfig = false;
  const quira::convert::TextToPdfOptions options{12, 612, 792, 72, 1.2};
  try {
    switch (data[0] % 4) {
      case 0: quira::convert::csv_to_pdf(text, options, control); break;
      case 1: quira::convert::rtf_to_pdf(text, options, control); break;
      case 2: quira::convert::html_to_pdf(text, options, control); break;
      default: quira::convert::text_to_pdf(text, options, control); break;
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}
