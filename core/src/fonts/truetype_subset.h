// Cutting a parsed TrueType font down to the glyphs it must keep, and
// writing the sfnt container of the result. Two cuts: a dense renumbering for
// new embeddings, and one that keeps source glyph ids for extending an
// embedded subset. Composite glyphs bring their components along. Reading
// font files is truetype.h's; building PDF objects is cid_embed.h's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/truetype.h"
#include "pdf/object.h"

namespace quira::fonts {

// One table to assemble: its tag and its bytes.
struct TtfTable {
  std::array<std::uint8_t, 4> tag{};
  Bytes data;
};

struct SubsetResult {
  Bytes program;
  std::map<std::uint16_t, std::uint16_t> glyph_map;  // source glyph id -> new glyph id
};

// The code points of UTF-8 text; an invalid sequence gives U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// The font's Unicode map for cutting and embedding: its cmap, completed
// beyond the BMP from a full-repertoire subtable ((3,10), (0,4) or (0,6))
// when the chosen subtable is a BMP-only one.
std::map<std::uint32_t, std::uint16_t> unicode_cmap(const TrueTypeFont& font);

// Glyph 0, the glyphs of the text and their components, renumbered densely in
// source order. Throws PdfError::Other "Missing head" / "Missing hhea" /
// "Missing maxp", and for a font whose outlines are CFF, not glyf.
SubsetResult subset(const TrueTypeFont& font, std::string_view text);

// Every kept glyph (glyph 0, `glyph_ids` and their components) at its source
// id; the glyphs between are empty. Same errors as subset.
Bytes superset_preserving_gids(const TrueTypeFont& font, std::span<const std::uint16_t> glyph_ids);

// Glyph 0 and every glyph the font's Unicode map reaches, ascending.
std::vector<std::uint16_t> used_glyph_ids(const TrueTypeFont& font);

// True when `font` can stand in for `other` for these glyph ids: same units
// per em, at least as many glyphs, equal glyph data and advances, and at least
// one non-empty glyph compared.
bool is_gid_compatible_superset_of(const TrueTypeFont& font, const TrueTypeFont& other,
                                   std::span<const std::uint16_t> glyph_ids);

// The sfnt file of the tables: data in the given order, directory sorted by tag.
Bytes assemble_ttf(const std::vector<TtfTable>& tables);

}  // namespace quira::fonts
