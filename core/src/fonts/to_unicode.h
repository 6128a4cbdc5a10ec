// The ToUnicode reader of the font records: a light scan of the bfchar and
// bfrange sections of a font's /ToUnicode CMap into the record's two Unicode
// maps. Codes are plain numbers; codespaces and every other operator are
// ignored. Encoding CMaps are cmap.h; plain-text extraction has its own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fonts/font_widths.h"

namespace quira::graphics {

// Entries one ToUnicode stream may add (bfchar and array entries, and
// bfranges). A two-byte code space holds 65,536 codes; four times that
// tolerates redefinitions while bounding memory on hostile streams.
inline constexpr std::size_t kMaxToUnicodeEntries = 4 * 65536;

void extract_to_unicode(const Document& doc, const PdfObject& font, PdfFontWidths& out);
// True (with a warning) when a composite font's /ToUnicode is the name
// /Identity-H or /Identity-V where a stream belongs: producers mean the
// two-byte codes as their own Unicode values.
bool names_identity_to_unicode(const Document& doc, const PdfObject& font);
// Stores text under the code unless it holds nothing but U+0000.
void insert_to_unicode(PdfFontWidths& out, std::uint32_t code, std::u32string_view text);
std::optional<std::u32string> decode_cmap_utf16be_string(std::string_view token);
// The trimmed inside of the next <...> token from pos (which moves past it).
std::optional<std::string_view> read_hex_token_str(std::string_view text, std::size_t& pos);
std::optional<std::uint32_t> read_hex_token(std::string_view text, std::size_t& pos);
// An unsigned 32-bit hexadecimal number: optional "+", then hex digits only.
std::optional<std::uint32_t> parse_hex_number(std::string_view token);

}  // namespace quira::graphics
