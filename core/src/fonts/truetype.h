// Reading TrueType and OpenType (sfnt) font files: the table directory,
// metrics, advances, the Unicode cmap, post glyph names and glyf data.
// Subsetting and embedding build on this record; drawing outlines is the
// renderer's. Only TrueTypeFont::parse reports errors; the free functions
// degrade to empty results on damaged data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quira::fonts {

// No font maps more characters than Unicode has code points. Bounds the work
// and memory of hostile cmaps whose segments or groups overlap or repeat.
inline constexpr std::size_t kMaxCmapCodes = 0x110000;

struct TableRecord {
  std::array<std::uint8_t, 4> tag{};
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  friend bool operator==(const TableRecord&, const TableRecord&) = default;
};

struct TrueTypeFont {
  std::string name;
  std::vector<std::uint16_t> advance_widths;  // per glyph id, font units
  std::map<std::uint32_t, std::uint16_t> cmap;  // code point -> glyph id
  std::vector<std::uint8_t> data;               // the whole file ("true" tag replaced)
  std::vector<TableRecord> tables;              // directory in file order
  std::uint16_t units_per_em = 1000;
  std::int16_t ascender = 0;
  std::int16_t descender = 0;
  std::uint16_t num_glyphs = 0;

  // Throws PdfError::Other on a file that is not a usable sfnt.
  static TrueTypeFont parse(std::span<const std::uint8_t> bytes);

  // 0 when the code point is not mapped.
  std::uint16_t glyph_id(std::uint32_t code_point) const;
  // The glyph's glyf bytes (empty for a glyph without outline), a view into
  // `data`; none without head/loca/glyf or for an id out of range.
  std::optional<std::span<const std::uint8_t>> glyph_data(std::uint16_t gid) const;
};

struct CmapSubtable {
  std::map<std::uint32_t, std::uint16_t> map;
  std::uint16_t platform_id = 0;
  std::uint16_t encoding_id = 0;
};

// Chooses one subtable of a cmap table ((3,1) first, else the last (0,*)).
std::map<std::uint32_t, std::uint16_t> parse_cmap(std::span<const std::uint8_t> cmap,
                                                  std::uint16_t num_glyphs);
// `subtable` runs from the subtable's start to the end of the cmap table.
void parse_cmap_format4(std::span<const std::uint8_t> subtable, std::uint16_t num_glyphs,
                        std::map<std::uint32_t, std::uint16_t>& map);
void parse_cmap_format12(std::span<const std::uint8_t> subtable, std::uint16_t num_glyphs,
                         std::map<std::uint32_t, std::uint16_t>& map);
// Every readable, non-empty subtable of the font's cmap, in record order.
std::vector<CmapSubtable> cmap_subtables(std::span<const std::uint8_t> font);
// maxp numGlyphs, 0 when there is none.
std::uint16_t sfnt_num_glyphs(std::span<const std::uint8_t> font);
// Glyph name -> glyph id from post versions 1.0 and 2.0; a name shared by
// several glyphs gives the highest id.
std::map<std::string, std::uint16_t> post_glyph_name_map(std::span<const std::uint8_t> font);
// The font's own cmap first, then the platform's outline reader (face 0).
std::optional<std::uint16_t> embedded_glyph_id(std::span<const std::uint8_t> font, std::uint32_t code_point);
// Advance in thousandths of an em; none for a zero advance or a bad id.
std::optional<std::uint32_t> embedded_glyph_advance(std::span<const std::uint8_t> font, std::uint16_t gid);

}  // namespace quira::fonts
