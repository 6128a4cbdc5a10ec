// The standard 14 fonts as resources for text that the engine adds to pages:
// the fixed enumeration with base-font and resource names, the font
// dictionary written for each, registration on a page under a stable name,
// and the single-byte encoding of Unicode text for those fonts. Composite
// fonts for characters beyond these encodings are the font module's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/document.h"

namespace quira::content {

enum class StandardFont : std::uint8_t {
  Helvetica,
  HelveticaBold,
  HelveticaOblique,
  HelveticaBoldOblique,
  TimesRoman,
  TimesBold,
  TimesItalic,
  TimesBoldItalic,
  Courier,
  CourierBold,
  CourierOblique,
  CourierBoldOblique,
  Symbol,
  ZapfDingbats,
};

inline constexpr std::array<StandardFont, 14> kStandardFonts = {
    StandardFont::Helvetica,       StandardFont::HelveticaBold,        StandardFont::HelveticaOblique,
    StandardFont::HelveticaBoldOblique, StandardFont::TimesRoman,      StandardFont::TimesBold,
    StandardFont::TimesItalic,     StandardFont::TimesBoldItalic,      StandardFont::Courier,
    StandardFont::CourierBold,     StandardFont::CourierOblique,       StandardFont::CourierBoldOblique,
    StandardFont::Symbol,          StandardFont::ZapfDingbats,
};

// Fallback names "PF1" ... "PF100" tried when the preferred name is taken by
// another font; a page holding all of them is refused rather than searched on.
inline constexpr int kMaxFallbackFontNames = 100;

// The Unicode value of a ZapfDingbats glyph name (a1 ... a191), which the
// Adobe Glyph List leaves out.
std::optional<char32_t> zapf_dingbats_unicode(std::string_view name);
// "Helvetica", "Times-BoldItalic", ...
std::string_view base_font_name(StandardFont font);
// "F1" ... "F14": "F" and the position in kStandardFonts counted from 1.
std::string resource_name(StandardFont font);
// True for Symbol and ZapfDingbats, which keep their built-in encodings.
bool is_symbolic(StandardFont font);
// /Type /Font /Subtype /Type1 /BaseFont, and /Encoding /WinAnsiEncoding
// except for the two symbolic fonts.
PdfObject to_font_dict(StandardFont font);

// The resource name under which content on this page selects the font: an
// entry already holding the same font and encoding is reused, otherwise a
// new font object is registered under the preferred name or the first free
// "PF{n}". A shared resource dictionary is changed in place.
// ObjectNotFound, or InvalidStructure when the page's resources are broken
// or no name is free; on failure the page's font resources are unchanged.
std::string ensure_font_on_page(Document& doc, ObjectId page, StandardFont font);

// UTF-8 text as the font's single-byte codes: WinAnsiEncoding, or the
// built-in encoding of Symbol and ZapfDingbats; control characters below
// U+0020 keep their value. A character the encoding cannot show, or bytes
// that are not UTF-8, fail with PdfError::Other naming the character.
std::string encode_for_font(StandardFont font, std::string_view utf8);
// The code of one character (U+0020 and above) in that encoding, or none.
std::optional<std::uint8_t> code_for_char(StandardFont font, char32_t c);

}  // namespace quira::content
