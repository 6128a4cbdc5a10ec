// cmap subtable readers (formats 0, 4, 6 and 12) and the choice among them.
#include "fonts/truetype.h"

#include "fonts/truetype_bytes.h"
#include "pdf/diag.h"

namespace quira::fonts {

using sfnt::fits;
using sfnt::u16;
using sfnt::u32;
using CodeMap = std::map<std::uint32_t, std::uint16_t>;

namespace {

constexpr const char* kTarget = "quira_core::fonts";

// Counts the codes a reader visits; once spent, reading stops.
struct CodeBudget {
  std::size_t left = kMaxCmapCodes;
  // The unit that empties the budget still counts as granted, and the warning is given at that
  // moment, so it appears once per budget.
  bool spend() {
    if (left == 0) return false;
    if (--left == 0) diag::warn(kTarget, "cmap maps more codes than Unicode has; the rest is ignored");
    return true;
  }
};

// Walks four parallel arrays of seg_count 16-bit values: end codes at 14, then a two-byte pad,
// start codes, deltas and range offsets. With two segments seg_x2 is 4 and they begin at 14, 20,
// 24 and 28.
void read_format4(sfnt::Bytes s, std::uint16_t num_glyphs, CodeMap& map, CodeBudget& budget) {
  if (s.size() < 14) return;
  std::size_t seg_x2 = u16(s, 6) & ~1u;
  std::size_t seg_count = seg_x2 / 2;
  // Past this check the four arrays lie inside the data; the glyph array behind them is checked at
  // each read.
  if (seg_count == 0 || s.size() < 16 + 4 * seg_x2) return;
  const std::size_t ends = 14, starts = 16 + seg_x2, deltas = 16 + 2 * seg_x2, ranges = 16 + 3 * seg_x2;
  for (std::size_t i = 0; i < seg_count; ++i) {
    std::uint32_t start = u16(s, starts + 2 * i);
    std::uint32_t end = u16(s, ends + 2 * i);
    // A start of 0xFFFF marks the closing segment, and nothing after it is read.
    if (start == 0xFFFF) return;
    if (start > end) continue;
    std::uint16_t delta = u16(s, deltas + 2 * i);
    std::size_t range_at = ranges + 2 * i;
    std::uint16_t range_offset = u16(s, range_at);
    for (std::uint32_t c = start; c <= end; ++c) {
      if (!budget.spend()) return;
      std::uint16_t glyph;
      if (range_offset == 0) {
        // The sum is modulo 65536: code 0x41 with delta 0xFFE3 gives glyph 0x24.
        glyph = static_cast<std::uint16_t>(c + delta);
      } else {
        // The range offset counts from its own field, not from the subtable's start: with offset
        // 4, the second code of a segment reads at range_at + 6.
        std::size_t pos = range_at + range_offset + 2 * std::size_t{c - start};
        if (!fits(s.size(), pos, 2)) continue;
        std::uint16_t stored = u16(s, pos);
        // A stored 0 means no glyph and must be caught before delta is added, which could make it
        // look like a real id.
        if (stored == 0) continue;
        glyph = static_cast<std::uint16_t>(stored + delta);
      }
      if (glyph != 0 && glyph < num_glyphs) map[c] = glyph;
    }
  }
}

void read_format12(sfnt::Bytes s, std::uint16_t num_glyphs, CodeMap& map, CodeBudget& budget) {
  if (s.size() < 16) return;
  std::size_t groups = u32(s, 12);
  for (std::size_t g = 0; g < groups && fits(s.size(), 16 + 12 * g, 12); ++g) {
    std::size_t at = 16 + 12 * g;
    std::uint32_t start = u32(s, at);
    std::uint32_t end = u32(s, at + 4);
    std::uint32_t first_glyph = u32(s, at + 8);
    // Caps a group at 65,536 codes without overflowing 32 bits: start 0x10000 ends at 0x1FFFF at
    // the latest.
    std::uint32_t limit = start > 0xFFFFFFFFu - 65535 ? 0xFFFFFFFFu : start + 65535;
    end = std::min(end, limit);
    if (end < start) continue;
    // The 64-bit counter lets a group ending at 0xFFFFFFFF finish; a 32-bit one would wrap to 0
    // and go on.
    for (std::uint64_t c = start; c <= end; ++c) {
      if (!budget.spend()) return;
      auto glyph = static_cast<std::uint16_t>(first_glyph + static_cast<std::uint32_t>(c - start));
      if (glyph < num_glyphs) map[static_cast<std::uint32_t>(c)] = glyph;
    }
  }
}

void read_format6(sfnt::Bytes s, std::uint16_t num_glyphs, CodeMap& map) {
  if (s.size() < 10) return;
  std::uint32_t first = u16(s, 6);
  std::size_t count = u16(s, 8);
  // The array is taken whole or not at all: a count larger than the data leaves the map unchanged.
  if (count == 0 || !fits(s.size(), 10, 2 * count)) return;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t glyph = u16(s, 10 + 2 * i);
    if (glyph != 0 && glyph < num_glyphs) map[first + static_cast<std::uint32_t>(i)] = glyph;
  }
}

void read_format0(sfnt::Bytes s, std::uint16_t num_glyphs, CodeMap& map) {
  // Six header bytes and 256 glyph bytes make 262, so the loop needs no further check.
  if (s.size() < 262) return;
  for (std::uint32_t c = 0; c < 256; ++c) {
    std::uint8_t glyph = s[6 + c];
    if (glyph != 0 && glyph < num_glyphs) map[c] = glyph;
  }
}

// Formats 4, 6 and 12 always; format 0 only where the caller allows it.
bool read_subtable(sfnt::Bytes s, std::uint16_t num_glyphs, bool with_format0, CodeMap& map,
                   CodeBudget& budget) {
  switch (u16(s, 0)) {
    case 0:
      if (!with_format0) return false;
      read_format0(s, num_glyphs, map);
      return true;
    case 4:
      read_format4(s, num_glyphs, map, budget);
      return true;
    case 6:
      read_format6(s, num_glyphs, map);
      return true;
    case 12:
      read_format12(s, num_glyphs, map, budget);
      return true;
    default:
      return false;
  }
}

}  // namespace

void parse_cmap_format4(std::span<const std::uint8_t> subtable, std::uint16_t num_glyphs, CodeMap& map) {
  CodeBudget budget;
  read_format4(subtable, num_glyphs, map, budget);
}

void parse_cmap_format12(std::span<const std::uint8_t> subtable, std::uint16_t num_glyphs, CodeMap& map) {
  CodeBudget budget;
  read_format12(subtable, num_glyphs, map, budget);
}

CodeMap parse_cmap(std::span<const std::uint8_t> cmap, std::uint16_t num_glyphs) {
  CodeMap map;
  if (cmap.size() < 4) return map;
  std::size_t count = u16(cmap, 2);
  std::optional<std::size_t> chosen;
  for (std::size_t r = 0; r < count && fits(cmap.size(), 4 + 8 * r, 8); ++r) {
    std::size_t at = 4 + 8 * r;
    std::uint16_t platform = u16(cmap, at), encoding = u16(cmap, at + 2);
    if (platform == 3 && encoding == 1) {
      chosen = u32(cmap, at + 4);
      break;
    }
    // A later platform 0 record replaces an earlier one, and a (3,1) record ends the search
    // whatever came before.
    if (platform == 0) chosen = u32(cmap, at + 4);
  }
  if (!chosen || !fits(cmap.size(), *chosen, 2)) return map;
  CodeBudget budget;
  // Format 0 is refused here, so a font whose chosen subtable has it, or another unread format,
  // gets an empty map; no second record is tried.
  read_subtable(cmap.subspan(*chosen), num_glyphs, false, map, budget);
  return map;
}

std::vector<CmapSubtable> cmap_subtables(std::span<const std::uint8_t> font) {
  std::vector<CmapSubtable> out;
  std::size_t records = sfnt::record_count(font);
  std::optional<sfnt::Bytes> cmap;
  for (std::size_t r = 0; r < records; ++r) {
    if (!sfnt::tag_is(font, r, "cmap")) continue;
    std::size_t offset = u32(font, 12 + 16 * r + 8), length = u32(font, 12 + 16 * r + 12);
    // At least four bytes are required so that the subtraction in the record count below cannot
    // wrap.
    if (length >= 4 && fits(font.size(), offset, length)) cmap = font.subspan(offset, length);
    break;
  }
  if (!cmap) return out;
  std::uint16_t num_glyphs = sfnt_num_glyphs(font);
  std::size_t count = std::min<std::size_t>(u16(*cmap, 2), (cmap->size() - 4) / 8);
  // One budget for the whole table: many records may point at one subtable.
  CodeBudget budget;
  for (std::size_t r = 0; r < count; ++r) {
    std::size_t at = 4 + 8 * r;
    std::size_t offset = u32(*cmap, at + 4);
    if (!fits(cmap->size(), offset, 2)) continue;
    CmapSubtable sub;
    sub.platform_id = u16(*cmap, at);
    sub.encoding_id = u16(*cmap, at + 2);
    read_subtable(cmap->subspan(offset), num_glyphs, true, sub.map, budget);
    if (!sub.map.empty()) out.push_back(std::move(sub));
  }
  return out;
}

}  // namespace quira::fonts
