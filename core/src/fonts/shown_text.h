// Decoding the bytes of a shown string through a font record into text,
// character codes, glyph ids and advances, as the content interpreter's
// text-showing operators need them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_widths.h"
#include "fonts/text_state.h"

namespace quira::graphics {

// Marks the second and later characters of a code that gave several.
inline constexpr std::uint32_t kNoCode = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoGlyph = 0xFFFFFFFF;

// One entry per output character, in order, in all four lists.
struct DecodedText {
  std::u32string text;
  std::vector<double> advances;  // unscaled text space, before the text matrix
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> glyph_ids;

  std::string utf8() const;
};

// Uses the state's font size, Tc, Tw and Tz.
DecodedText decode_text_string(ByteView bytes, const PdfFontWidths& font, const TextState& state);
inline DecodedText decode_text_string(std::string_view bytes, const PdfFontWidths& font, const TextState& state) {
  return decode_text_string(as_bytes(bytes), font, state);
}

}  // namespace quira::graphics
