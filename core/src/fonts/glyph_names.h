// Fixed glyph-name tables of font programs: the 258 standard Macintosh glyph
// names of the TrueType post table and the 391 standard strings of CFF.
// Generated data (tools/gen_font_tables.py); the font readers use them.
#pragma once

#include <array>
#include <string_view>

namespace quira::fonts {

// Index i is the name of standard Macintosh glyph i (".notdef" ... "dcroat").
extern const std::array<std::string_view, 258> MAC_GLYPH_NAMES;
// Index i is the string of SID i (".notdef" ... "Semibold").
extern const std::array<std::string_view, 391> CFF_STANDARD_STRINGS;

}  // namespace quira::fonts
