// New text as the character codes of a page's own fonts, and codes read
// back as text: the font table (resource name to the interpreter's shared
// font record), the char-to-code map inverted from a font's ToUnicode map,
// encoding for one font, the glyph-coverage checks, the choice of font for a
// replacement, code-by-code decoding and the last font a stream selects.
// Pure functions over read-only records; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fonts/font_cache.h"

namespace quira::text_edit {

// Resource names the editor adds to a page when the page's fonts cannot
// show a replacement: a composite font of a system face, and Helvetica
// with WinAnsiEncoding.
inline constexpr std::string_view kCidFallbackFont = "_Quira_CID";
inline constexpr std::string_view kHelveticaFallbackFont = "_Quira_Helv";

// The fonts of the page or form being edited, by resource name; the records
// are those of the interpreter's font caches (FontCache::entries()).
using FontTable = std::map<std::string, graphics::FontRecord, std::less<>>;

// Character to code, the inverse of the font's ToUnicode map. Where several
// codes carry one character the lowest code is kept; a code whose value is
// several characters (a ligature) stands for none of them. Built from at most
// graphics::kMaxToUnicodeEntries codes (the lowest ones), so a range over
// millions of codes costs no more than the ToUnicode reader allows.
using CharToCodeMap = std::unordered_map<char32_t, std::uint32_t>;
CharToCodeMap build_char_to_code_map(const graphics::PdfFontWidths& font);

// The text's codes in the font, or none when one character has no code.
// Composite fonts take the code from the map, else the code point of a
// Unicode-keyed CMap, else the glyph id under an embedded Identity-H/V
// program, written in as many bytes as the CMap's codespace gives it (none
// when the CMap would cut the bytes otherwise); simple fonts take one byte,
// from the map when it is not empty, else the lowest code that the font's
// encoding (with its /Differences) reads as the character.
std::optional<std::string> encode_for_font(std::string_view text, const graphics::PdfFontWidths& font,
                                           const CharToCodeMap& map);

// Whether the font can also draw the text: it encodes, and an embedded
// TrueType program has a glyph for each character (an empty glyph only for
// white space); a simple font's CFF or Type 1 program has the glyph each
// code names, named as the character (a space included). A font without a
// program is trusted to show what it encodes.
bool fw_renders_text(const graphics::PdfFontWidths& font, std::string_view text, const CharToCodeMap& map);
// fw_renders_text of the named font; false when the table lacks the name.
bool font_can_render_text(std::string_view resource_name, std::string_view text, const FontTable& fonts);

// What a replacement shows: the font resource to select with Tf and the
// Tj operand with its delimiters, "<hex>" or "(literal)".
struct StringOperand {
  std::string resource_name;
  std::string operand;
  friend bool operator==(const StringOperand&, const StringOperand&) = default;
};

// The requested font when it renders the text; else the font under
// kCidFallbackFont when the table has it and it encodes the text (named by
// its encoding name, the resource it was added under, when it has one); else kHelveticaFallbackFont with
// the text in WinAnsiEncoding. A character that none of them can show is
// refused (PdfError) rather than written as another glyph. The caller makes
// sure the page has a fallback it gets.
StringOperand try_encode_with_font(std::string_view text, std::string_view resource_name, const FontTable& fonts);

// One character code of a shown string: its bytes as they stand in the
// string, and its text.
using CodeList = std::vector<std::pair<std::string, std::string>>;
// The string's codes (bytes already decoded from literal or hex form): cut
// by the font's CMap for composite fonts, one byte each otherwise; each code
// read through the ToUnicode text, the code's character, the glyph map, else
// U+FFFD. Without the font every byte is the character of its value.
CodeList decode_codes_with_font(std::string_view bytes, std::string_view resource_name, const FontTable& fonts);

// The resource name of the last "/Name number Tf" in the stream bytes: a
// plain byte scan that does not skip strings, comments or inline images.
std::optional<std::string> last_selected_font(std::string_view stream);

}  // namespace quira::text_edit
