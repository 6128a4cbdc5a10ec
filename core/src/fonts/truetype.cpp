/*
 * Turns raw sfnt bytes into a TrueTypeFont record and answers glyph questions from it. parse
 * copies the bytes, checks the version and the three required tables, then fills in metrics,
 * advances, the code map and the name. glyph_id reads that map, while glyph_data walks the table
 * directory of the stored copy again and returns a view that lives no longer than the record's
 * data. The two free functions take plain bytes: sfnt_num_glyphs reads one count without a parse,
 * and embedded_glyph_advance parses anew at each call and turns failure into none.
 */
#include "fonts/truetype.h"

#include <algorithm>
#include <cmath>

#include "fonts/truetype_bytes.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::fonts {

using sfnt::find_table;
using sfnt::fits;
using sfnt::u16;
using sfnt::u32;

namespace {

// Platforms 0 and 3 hold big-endian UTF-16; for others each byte becomes the code point of the
// same value, so 0xE9 gives U+00E9.
std::string decode_name(sfnt::Bytes s, std::uint16_t platform) {
  std::string out;
  if (platform != 0 && platform != 3) {
    for (std::uint8_t b : s) append_utf8(out, b);
    return out;
  }
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    char32_t unit = (char32_t{s[i]} << 8) | s[i + 1];
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < s.size()) {
      char32_t low = (char32_t{s[i]} << 8) | s[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; a surrogate without its
        // partner falls through and becomes U+FFFD.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit);
  }
  if (i < s.size()) out += '\0';
  return out;
}

std::string font_name(std::optional<sfnt::Bytes> table) {
  if (!table || table->size() < 6) return "Unknown";
  sfnt::Bytes t = *table;
  std::size_t count = u16(t, 2);
  std::size_t string_offset = u16(t, 4);
  // Name id 4 (full name) is searched through all records before id 1 (family); a record whose
  // string leaves the table is passed over, not fatal.
  for (std::uint16_t wanted : {std::uint16_t{4}, std::uint16_t{1}}) {
    for (std::size_t r = 0; r < count && fits(t.size(), 6 + 12 * r, 12); ++r) {
      std::size_t at = 6 + 12 * r;
      if (u16(t, at + 6) != wanted) continue;
      std::size_t length = u16(t, at + 8);
      std::size_t start = string_offset + u16(t, at + 10);
      if (!fits(t.size(), start, length)) continue;
      return decode_name(t.subspan(start, length), u16(t, at));
    }
  }
  return "Unknown";
}

}  // namespace

TrueTypeFont TrueTypeFont::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12) throw PdfError::other("Font data too short");
  TrueTypeFont font;
  font.data.assign(bytes.begin(), bytes.end());
  std::vector<std::uint8_t>& d = font.data;
  // Only the copy is changed, and before the version is read, so the rest of the code and later
  // readers of data see 0x00010000.
  if (d[0] == 't' && d[1] == 'r' && d[2] == 'u' && d[3] == 'e') {
    d[0] = 0, d[1] = 1, d[2] = 0, d[3] = 0;
  }
  std::uint32_t version = u32(d, 0);
  if (version != 0x00010000 && version != 0x4F54544F) throw PdfError::other("Not a TrueType/OpenType font");

  const sfnt::Bytes file(d);
  std::size_t records = sfnt::record_count(file);
  font.tables.reserve(records);
  for (std::size_t r = 0; r < records; ++r) {
    std::size_t at = 12 + 16 * r;
    TableRecord rec;
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(at), 4, rec.tag.begin());
    rec.offset = u32(file, at + 8);
    rec.length = u32(file, at + 12);
    font.tables.push_back(rec);
  }

  auto head = find_table(file, "head");
  if (!head) throw PdfError::other("Missing 'head' table");
  auto hhea = find_table(file, "hhea");
  if (!hhea) throw PdfError::other("Missing 'hhea' table");
  auto maxp = find_table(file, "maxp");
  if (!maxp) throw PdfError::other("Missing 'maxp' table");

  font.units_per_em = head->size() >= 20 ? u16(*head, 18) : 1000;
  font.ascender = hhea->size() >= 6 ? sfnt::i16(*hhea, 4) : 0;
  font.descender = hhea->size() >= 8 ? sfnt::i16(*hhea, 6) : 0;
  font.num_glyphs = maxp->size() >= 6 ? u16(*maxp, 4) : 0;
  std::size_t long_metrics = hhea->size() >= 36 ? u16(*hhea, 34) : 0;

  auto hmtx = find_table(file, "hmtx");
  font.advance_widths.resize(font.num_glyphs);
  for (std::size_t g = 0; g < font.num_glyphs; ++g) {
    // A long metric is four bytes with the advance first, hence the offset 4 * g. Glyphs past the
    // long metrics, or past the end of hmtx, repeat the advance before them, which needs ascending
    // order.
    if (g < long_metrics && hmtx && hmtx->size() >= 4 * g + 2) {
      font.advance_widths[g] = u16(*hmtx, 4 * g);
    } else {
      font.advance_widths[g] = g == 0 ? 0 : font.advance_widths[g - 1];
    }
  }

  if (auto cmap = find_table(file, "cmap")) font.cmap = parse_cmap(*cmap, font.num_glyphs);
  font.name = font_name(find_table(file, "name"));
  return font;
}

std::uint16_t TrueTypeFont::glyph_id(std::uint32_t code_point) const {
  auto it = cmap.find(code_point);
  return it == cmap.end() ? 0 : it->second;
}

std::optional<std::span<const std::uint8_t>> TrueTypeFont::glyph_data(std::uint16_t gid) const {
  if (gid >= num_glyphs) return std::nullopt;
  const sfnt::Bytes file(data);
  auto head = find_table(file, "head");
  auto loca = find_table(file, "loca");
  auto glyf = find_table(file, "glyf");
  if (!head || !loca || !glyf) return std::nullopt;
  bool long_offsets = head->size() >= 52 && u16(*head, 50) == 1;
  std::size_t g = gid;
  std::size_t start = 0, end = 0;
  if (long_offsets) {
    if (loca->size() < 4 * g + 8) return std::nullopt;
    start = u32(*loca, 4 * g);
    end = u32(*loca, 4 * g + 4);
  } else {
    if (loca->size() < 2 * g + 4) return std::nullopt;
    start = std::size_t{u16(*loca, 2 * g)} * 2;
    end = std::size_t{u16(*loca, 2 * g + 2)} * 2;
  }
  // Equal offsets pass and give an empty view, which callers can tell from none.
  if (end < start || end > glyf->size()) return std::nullopt;
  return glyf->subspan(start, end - start);
}

std::uint16_t sfnt_num_glyphs(std::span<const std::uint8_t> font) {
  std::size_t n = sfnt::record_count(font);
  for (std::size_t r = 0; r < n; ++r) {
    if (!sfnt::tag_is(font, r, "maxp")) continue;
    std::size_t offset = u32(font, 12 + 16 * r + 8);
    // A maxp record that does not fit is skipped here and the search goes on, unlike find_table,
    // which stops at the first match.
    if (fits(font.size(), offset, 6)) return u16(font, offset + 4);
  }
  return 0;
}

std::optional<std::uint32_t> embedded_glyph_advance(std::span<const std::uint8_t> font, std::uint16_t gid) {
  TrueTypeFont parsed;
  try {
    parsed = TrueTypeFont::parse(font);
  } catch (const PdfError&) {
    return std::nullopt;
  }
  if (gid >= parsed.advance_widths.size() || parsed.advance_widths[gid] == 0) return std::nullopt;
  double units = parsed.units_per_em <= 1 ? 1.0 : parsed.units_per_em;
  // An advance of 1229 at 2048 units per em gives 600.1, rounded to 600.
  double scaled = std::round(parsed.advance_widths[gid] * 1000.0 / units);
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 65535.0));
}

}  // namespace quira::fonts
