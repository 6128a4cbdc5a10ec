// The glyph lookup that falls back to the platform's TrueType reader
// (FreeType), whose character-to-glyph rules are its own.
#include "fonts/truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "pdf/error.h"

namespace quira::fonts {

namespace {

std::optional<std::uint16_t> platform_glyph_id(std::span<const std::uint8_t> font, std::uint32_t code_point) {
  std::vector<std::uint8_t> copy(font.begin(), font.end());
  if (copy.size() >= 4 && copy[0] == 't' && copy[1] == 'r' && copy[2] == 'u' && copy[3] == 'e') {
    copy[0] = 0, copy[1] = 1, copy[2] = 0, copy[3] = 0;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  std::optional<std::uint16_t> result;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, copy.data(), static_cast<FT_Long>(copy.size()), 0, &face) == 0) {
    FT_UInt gid = FT_Get_Char_Index(face, code_point);
    if (gid != 0 && gid <= 0xFFFF) result = static_cast<std::uint16_t>(gid);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return result;
}

}  // namespace

std::optional<std::uint16_t> embedded_glyph_id(std::span<const std::uint8_t> font, std::uint32_t code_point) {
  try {
    TrueTypeFont parsed = TrueTypeFont::parse(font);
    if (std::uint16_t gid = parsed.glyph_id(code_point); gid != 0) return gid;
  } catch (const PdfError&) {
    // The platform reader may still read what ours refuses.
  }
  return platform_glyph_id(font, code_point);
}

}  // namespace quira::fonts
