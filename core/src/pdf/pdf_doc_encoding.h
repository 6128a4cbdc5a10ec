// PDFDocEncoding, the single-byte encoding of text strings, as Unicode code
// points: the object layer decodes and encodes text strings with it. The
// table is generated beside the font layer's encodings
// (fonts/tools/gen_font_tables.py), whose glyph list it is drawn from.
#pragma once

#include <array>

namespace quira::encodings {

// Codes the encoding leaves undefined keep their own value.
extern const std::array<char16_t, 256> PDF_DOC_ENCODING;

}  // namespace quira::encodings
