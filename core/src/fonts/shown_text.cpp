/*
 * Turns the bytes of a shown string into four parallel lists: characters, advances, codes and
 * glyph ids. A composite font record splits the bytes into codes, while a simple font takes each
 * byte as a code. Both paths then look up the characters and the glyph, compute one advance for
 * the whole code and hand them to append, which alone grows the lists and so keeps them equally
 * long.
 */
#include "fonts/shown_text.h"

#include "fonts/unicode_text.h"

namespace quira::graphics {

namespace {

std::u32string_view ligature_letters(char32_t c) {
  switch (c) {
    case 0xFB00: return U"ff";
    case 0xFB01: return U"fi";
    case 0xFB02: return U"fl";
    case 0xFB03: return U"ffi";
    case 0xFB04: return U"ffl";
    case 0xFB05: return U"ft";
    case 0xFB06: return U"st";
    default: return {};
  }
}

// The characters of one code: its whole ToUnicode value when it has one,
// else its single mapped character, else U+FFFD.
std::u32string_view characters(const PdfFontWidths& font, std::uint32_t code, char32_t& single) {
  if (auto it = font.text_by_code.find(code); it != font.text_by_code.end()) return it->second;
  if (auto c = font.unicode_by_code.find(code))
    single = *c;
  else if (auto g = font.glyph_map.unicode_for_code(code))
    single = *g;
  else
    single = 0xFFFD;
  // This view points at the caller's variable, so the next call with the same variable changes
  // what it shows; use it up first.
  return {&single, 1};
}

// Shares the advance evenly, so the parts add up to that of the code: "ffi" with advance 9 gives
// 3, 3, 3. Only the first letter carries the code and glyph, so the glyph appears once.
void append(DecodedText& out, std::u32string_view chars, std::uint32_t code, std::uint32_t gid, double advance) {
  const double share = advance / static_cast<double>(chars.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    out.text.push_back(chars[k]);
    out.advances.push_back(share);
    out.codes.push_back(k == 0 ? code : kNoCode);
    out.glyph_ids.push_back(k == 0 ? gid : kNoGlyph);
  }
}

std::uint32_t glyph_of(const PdfFontWidths& font, std::uint32_t code) {
  auto g = font.glyph_map.gid_for_code(code);
  return g ? *g : kNoGlyph;
}

}  // namespace

std::string DecodedText::utf8() const { return fonts::scalars_to_utf8(text); }

DecodedText decode_text_string(ByteView bytes, const PdfFontWidths& font, const TextState& state) {
  const double size = state.font_size, cs = state.char_spacing, ws = state.word_spacing;
  const double h = state.horizontal_scaling / 100.0;
  DecodedText out;
  out.text.reserve(bytes.size());
  out.advances.reserve(bytes.size());
  out.codes.reserve(bytes.size());
  out.glyph_ids.reserve(bytes.size());
  char32_t single = 0;
  if (font.is_cid) {
    const auto& cid_map = font.glyph_map.cid;
    const bool vertical = cid_map && cid_map->cmap->wmode == 1;
    for (const auto& [code, length] : font.decode_cid_codes(bytes)) {
      // Several characters (ligatures of subset fonts) all count, as for
      // simple fonts, so that search and export keep every letter.
      const std::u32string_view chars = characters(font, code, single);
      const std::uint32_t cid = cid_map ? cid_map->cmap->cid_for_code(code) : code;
      // Word spacing belongs to the single-byte code 32 only; a two-byte code 32 gets none.
      const double word = length == 1 && code == 32 ? ws : 0.0;
      double advance;
      if (vertical) {
        auto vm = font.vertical_metrics.find(cid);
        const double w1y = vm ? vm->w1y : font.default_vertical[1];
        // Horizontal scaling stays out of vertical advances. A w1y of -1000 at size 12 moves by
        // -12 before spacing.
        advance = word + (w1y / 1000.0) * size + cs;
      } else {
        advance = (word + (font.char_width(cid) / 1000.0) * size + cs) * h;
      }
      append(out, chars, code, glyph_of(font, code), advance);
    }
    return out;
  }
  // Type 3 widths are in glyph space: the font matrix takes them to text space.
  const double scale = font.is_type3 ? font.font_matrix[0] : 0.001;
  for (std::uint8_t b : bytes) {
    std::u32string_view chars = characters(font, b, single);
    if (chars.size() == 1) {
      if (auto letters = ligature_letters(chars.front()); !letters.empty()) chars = letters;
    }
    // Width 500 at size 12 with spacing 1 and 50 percent scaling: (6 + 1) * 0.5 = 3.5.
    double advance = (font.char_width(b) * scale * size + cs) * h;
    if (b == 32) advance += ws * h;
    append(out, chars, b, glyph_of(font, b), advance);
  }
  return out;
}

}  // namespace quira::graphics
