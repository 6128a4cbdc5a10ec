// Bounds-checked big-endian reads and table-directory walking shared by the
// sfnt and CFF readers. Internal to the font files; every read returns 0 or
// none instead of touching bytes outside the span.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quira::fonts::sfnt {

using Bytes = std::span<const std::uint8_t>;

// True when [offset, offset + size) lies inside a span of `length` bytes,
// without overflowing.
inline bool fits(std::size_t length, std::size_t offset, std::size_t size) {
  return offset <= length && size <= length - offset;
}
inline std::uint8_t u8(Bytes b, std::size_t at) { return at < b.size() ? b[at] : 0; }
inline std::uint16_t u16(Bytes b, std::size_t at) {
  if (!fits(b.size(), at, 2)) return 0;
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::int16_t i16(Bytes b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }
inline std::uint32_t u32(Bytes b, std::size_t at) {
  if (!fits(b.size(), at, 4)) return 0;
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// The number of complete 16-byte directory records: numTables, cut to what
// the file holds.
inline std::size_t record_count(Bytes font) {
  if (font.size() < 12) return 0;
  return std::min<std::size_t>(u16(font, 4), (font.size() - 12) / 16);
}
inline bool tag_is(Bytes font, std::size_t record, std::string_view tag) {
  std::size_t at = 12 + 16 * record;
  for (std::size_t i = 0; i < 4; ++i)
    if (font[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
  return true;
}

// The first directory record with the tag decides; a table reaching past the
// end of the file counts as absent.
inline std::optional<Bytes> find_table(Bytes font, std::string_view tag) {
  std::size_t n = record_count(font);
  for (std::size_t r = 0; r < n; ++r) {
    if (!tag_is(font, r, tag)) continue;
    std::size_t offset = u32(font, 12 + 16 * r + 8);
    std::size_t length = u32(font, 12 + 16 * r + 12);
    if (!fits(font.size(), offset, length)) return std::nullopt;
    return font.subspan(offset, length);
  }
  return std::nullopt;
}

}  // namespace quira::fonts::sfnt
