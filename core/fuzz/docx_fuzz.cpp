// Word-processing XML from arbitrary bytes: the text is read as the
// numbering, style and main parts at once and the blocks are laid out.
// Every input gives a document or a PdfError, in bounded time and depth.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/docx_typeset.h"
#include "convert/docx_to_pdf.h"
#include "convert/import_text.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace docx = quira::convert::docx;
  const std::string xml = quira::convert::import_text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  quira::convert::ImportControl control;
  control.fallback_fonts = quira::text_edit::CidFontSearch{};  // no font search in the fuzzer
  control.fallback_fonts->system.use_fontconfig = false;
  try {
    const auto numbering = docx::read_numbering(xml);
    const auto styles = docx::read_style_numberings(xml);
    docx::layout_blocks(docx::read_document(xml, styles), numbering, control);
  } catch (const quira::PdfError&) {
  }
  return 0;
}
