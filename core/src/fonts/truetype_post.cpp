// Glyph names of the post table (versions 1.0 and 2.0).
#include "fonts/truetype.h"

#include "fonts/glyph_names.h"
#include "fonts/truetype_bytes.h"
#include "pdf/text_string.h"

namespace quira::fonts {

// Works on the raw bytes without TrueTypeFont::parse, so a font lacking head or hhea still gives
// its names. Missing, short or other-version tables give an empty map.
std::map<std::string, std::uint16_t> post_glyph_name_map(std::span<const std::uint8_t> font) {
  using sfnt::u16;
  std::map<std::string, std::uint16_t> names;
  std::optional<sfnt::Bytes> post;
  std::size_t records = sfnt::record_count(font);
  for (std::size_t r = 0; r < records; ++r) {
    if (!sfnt::tag_is(font, r, "post")) continue;
    std::size_t offset = sfnt::u32(font, 12 + 16 * r + 8), length = sfnt::u32(font, 12 + 16 * r + 12);
    if (sfnt::fits(font.size(), offset, length) && length >= 32) post = font.subspan(offset, length);
    break;
  }
  if (!post) return names;
  const sfnt::Bytes t = *post;
  const std::uint32_t version = sfnt::u32(t, 0);

  if (version == 0x00010000) {
    // Version 1.0 stores no names: glyph ids follow the standard list, so the position is the id.
    for (std::size_t i = 0; i < MAC_GLYPH_NAMES.size(); ++i)
      names[std::string(MAC_GLYPH_NAMES[i])] = static_cast<std::uint16_t>(i);
    return names;
  }
  if (version != 0x00020000 || t.size() < 34) return names;
  const std::size_t count = u16(t, 32);
  if (count == 0 || !sfnt::fits(t.size(), 34, 2 * count)) return names;

  std::vector<std::string> strings;
  // Each name is a length byte and that many bytes; the first one cut off by the table's end stops
  // the list, keeping those before it.
  for (std::size_t p = 34 + 2 * count; p < t.size();) {
    std::size_t n = t[p];
    if (!sfnt::fits(t.size(), p + 1, n)) break;
    strings.push_back(utf8_lossy(std::string_view(reinterpret_cast<const char*>(t.data()) + p + 1, n)));
    p += 1 + n;
  }
  for (std::size_t g = 0; g < count; ++g) {
    // An index equal to the standard list's size means the first stored string; one past both
    // lists adds no name.
    std::size_t index = u16(t, 34 + 2 * g);
    if (index < MAC_GLYPH_NAMES.size()) {
      names[std::string(MAC_GLYPH_NAMES[index])] = static_cast<std::uint16_t>(g);
    } else if (index - MAC_GLYPH_NAMES.size() < strings.size()) {
      names[strings[index - MAC_GLYPH_NAMES.size()]] = static_cast<std::uint16_t>(g);
    }
  }
  return names;
}

}  // namespace quira::fonts
