/*
 * Cuts a TrueType font down to chosen glyphs and writes the result as a new sfnt file. Both cuts
 * load the source tables through Source, grow the kept set by composite parts, build fresh glyf,
 * loca and hmtx data, and hand these to output_tables and assemble_ttf. subset starts from text
 * and renumbers the glyphs densely, returning the old-to-new map, while superset_preserving_gids
 * starts from ids and leaves each at its place with blanks between. The other functions list the
 * ids a font's cmap reaches and decide whether one font can stand in for another.
 */
#include "fonts/truetype_subset.h"

#include <algorithm>
#include <optional>
#include <set>

#include "fonts/truetype_bytes.h"
#include "pdf/error.h"

namespace quira::fonts {

using sfnt::find_table;
using sfnt::fits;
using sfnt::u16;
using sfnt::u32;

namespace {

// A font holds at most 65535 glyphs (ids 0 to 65534): numGlyphs is 16-bit.
constexpr std::uint32_t kMaxGlyphCount = 0xFFFF;

// Composite glyph flags.
constexpr std::uint16_t kArgsAreWords = 0x0001;
constexpr std::uint16_t kHaveScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHaveXYScale = 0x0040;
constexpr std::uint16_t kHaveTwoByTwo = 0x0080;

void put16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void append32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void append16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
std::array<std::uint8_t, 4> tag_of(std::string_view t) {
  return {static_cast<std::uint8_t>(t[0]), static_cast<std::uint8_t>(t[1]), static_cast<std::uint8_t>(t[2]),
          static_cast<std::uint8_t>(t[3])};
}

// Offsets of the glyph-index fields of a composite glyph description; empty
// for a simple glyph. Stops at the end of the data.
std::vector<std::size_t> component_index_offsets(sfnt::Bytes glyph) {
  std::vector<std::size_t> out;
  if (glyph.size() < 10 || sfnt::i16(glyph, 0) >= 0) return out;
  std::size_t at = 10;
  while (fits(glyph.size(), at, 4)) {
    std::uint16_t flags = u16(glyph, at);
    out.push_back(at + 2);
    // Flags and glyph index take four bytes, then come the arguments and an optional transform:
    // word arguments with an x and y scale give 4 + 4 + 4 = 12 bytes to the next record.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale) at += 2;
    else if (flags & kHaveXYScale) at += 4;
    else if (flags & kHaveTwoByTwo) at += 8;
    if (!(flags & kMoreComponents)) break;
  }
  return out;
}

// The source tables both cuts read, found once.
struct Source {
  // Views into the font's data, so a Source must not outlive the TrueTypeFont it was built from,
  // nor may that data change meanwhile.
  sfnt::Bytes head, hhea, maxp, hmtx, loca, glyf;
  std::size_t num_glyphs = 0, long_metrics = 0;
  bool long_loca = false;

  explicit Source(const TrueTypeFont& font) {
    const sfnt::Bytes file(font.data);
    auto h = find_table(file, "head");
    if (!h) throw PdfError::other("Missing head");
    auto hh = find_table(file, "hhea");
    if (!hh) throw PdfError::other("Missing hhea");
    auto m = find_table(file, "maxp");
    if (!m) throw PdfError::other("Missing maxp");
    head = *h, hhea = *hh, maxp = *m;
    auto g = find_table(file, "glyf");
    // Cutting a CFF-outline font as TrueType would embed a font with no
    // outlines at all: the text would silently vanish.
    if (!g && (find_table(file, "CFF ") || find_table(file, "CFF2")))
      throw PdfError::other("Font has CFF outlines; only glyf outlines can be subset");
    hmtx = find_table(file, "hmtx").value_or(sfnt::Bytes{});
    loca = find_table(file, "loca").value_or(sfnt::Bytes{});
    glyf = g.value_or(sfnt::Bytes{});
    num_glyphs = maxp.size() >= 6 ? u16(maxp, 4) : 0;
    long_metrics = hhea.size() >= 36 ? u16(hhea, 34) : 0;
    long_loca = head.size() >= 52 && u16(head, 50) == 1;
  }

  // The source glyph's bytes; empty for no data.
  sfnt::Bytes glyph(std::size_t s) const {
    if (s >= num_glyphs) return {};
    std::size_t width = long_loca ? 4 : 2;
    auto entry = [&](std::size_t i) -> std::optional<std::size_t> {
      if (!fits(loca.size(), i * width, width)) return std::nullopt;
      return long_loca ? std::size_t{u32(loca, i * 4)} : std::size_t{u16(loca, i * 2)} * 2;
    };
    // If the start entry is missing, the one after it is missing too, so the 0 used here does not
    // pass for a real offset.
    std::size_t start = entry(s).value_or(0);
    auto end = entry(s + 1);
    if (!end || start >= *end || *end > glyf.size()) return {};
    return glyf.subspan(start, *end - start);
  }

  // Appends exactly four bytes, advance and left side bearing, whatever the source form, because
  // the output declares a long metric for each glyph. Past the long metrics the last advance is
  // repeated and the bearing comes from the array behind them: with 3 long metrics, glyph 5 reads
  // its advance at 8 and its bearing at 12 + 4 = 16.
  void append_metric(Bytes& out, std::size_t s) const {
    if (s < long_metrics) {
      if (fits(hmtx.size(), 4 * s, 4)) {
        out.insert(out.end(), hmtx.begin() + static_cast<std::ptrdiff_t>(4 * s),
                   hmtx.begin() + static_cast<std::ptrdiff_t>(4 * s + 4));
      } else {
        append32(out, 0);
      }
      return;
    }
    std::size_t last = long_metrics == 0 ? 0 : 4 * (long_metrics - 1);
    append16(out, fits(hmtx.size(), last, 2) ? u16(hmtx, last) : 0);
    std::size_t lsb = 4 * long_metrics + 2 * (s - long_metrics);
    append16(out, fits(hmtx.size(), lsb, 2) ? u16(hmtx, lsb) : 0);
  }

  // The kept set grown by every component its composites name, transitively;
  // components beyond the glyph count are not glyphs and are left out.
  void add_components(std::set<std::uint16_t>& kept) const {
    std::vector<std::uint16_t> pending(kept.begin(), kept.end());
    while (!pending.empty()) {
      std::uint16_t g = pending.back();
      pending.pop_back();
      sfnt::Bytes data = glyph(g);
      for (std::size_t at : component_index_offsets(data)) {
        std::uint16_t c = u16(data, at);
        // Only newly inserted ids are queued, so composites that name each other or themselves
        // cannot loop.
        if (c < num_glyphs && kept.insert(c).second) pending.push_back(c);
      }
    }
  }
};

std::vector<TtfTable> output_tables(const TrueTypeFont& font, const Source& src, std::uint32_t count, Bytes hmtx,
                                    Bytes loca, Bytes glyf) {
  Bytes head(src.head.begin(), src.head.end());
  // Both cuts write 32-bit offsets, so the format field must say long even if the source was
  // short.
  if (head.size() >= 52) put16(head, 50, 1);
  Bytes hhea(src.hhea.begin(), src.hhea.end());
  // The count must match hmtx, where each glyph has a full four-byte metric.
  if (hhea.size() >= 36) put16(hhea, 34, count);
  Bytes maxp(src.maxp.begin(), src.maxp.end());
  if (maxp.size() >= 6) put16(maxp, 4, count);

  std::vector<TtfTable> tables;
  tables.push_back({tag_of("head"), std::move(head)});
  tables.push_back({tag_of("hhea"), std::move(hhea)});
  tables.push_back({tag_of("maxp"), std::move(maxp)});
  tables.push_back({tag_of("hmtx"), std::move(hmtx)});
  tables.push_back({tag_of("loca"), std::move(loca)});
  tables.push_back({tag_of("glyf"), std::move(glyf)});
  const sfnt::Bytes file(font.data);
  // These are copied unchanged when present. No cmap is written, so glyphs in the result are
  // reached by id.
  for (std::string_view tag : {"OS/2", "name", "post", "cvt ", "fpgm"}) {
    if (auto t = find_table(file, tag)) tables.push_back({tag_of(tag), Bytes(t->begin(), t->end())});
  }
  return tables;
}

// Glyph descriptions are self-delimiting, so trailing zero bytes are only
// alignment: a cut pads each glyph to 4 bytes while its source may be
// 2-aligned, and the same glyph must still compare equal.
bool same_glyph(sfnt::Bytes a, sfnt::Bytes b) {
  auto trim = [](sfnt::Bytes s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == 0) --n;
    return s.first(n);
  };
  sfnt::Bytes x = trim(a), y = trim(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

void pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

}  // namespace

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<std::uint8_t>(text[i]);
    // The lead byte gives the length; 0 marks a continuation byte or an invalid lead.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<std::uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMinOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below the
    // two-byte minimum 0x80.
    if (ok && (cp < kMinOfLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so text after a broken sequence is kept: C3 28 gives U+FFFD and
      // then an opening parenthesis.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::map<std::uint32_t, std::uint16_t> unicode_cmap(const TrueTypeFont& font) {
  std::map<std::uint32_t, std::uint16_t> map = font.cmap;
  if (!map.empty() && map.rbegin()->first > 0xFFFF) return map;
  for (const CmapSubtable& sub : cmap_subtables(font.data)) {
    bool full = (sub.platform_id == 3 && sub.encoding_id == 10) ||
                (sub.platform_id == 0 && (sub.encoding_id == 4 || sub.encoding_id == 6));
    if (!full) continue;
    // Only codes above 0xFFFF are added, so the parsed map still decides below that; just the
    // first full-range subtable is used.
    for (auto it = sub.map.upper_bound(0xFFFF); it != sub.map.end(); ++it) map.insert(*it);
    break;
  }
  return map;
}

SubsetResult subset(const TrueTypeFont& font, std::string_view text) {
  Source src(font);
  const auto cmap = unicode_cmap(font);
  std::set<std::uint16_t> kept{0};
  for (char32_t c : utf8_code_points(text)) {
    auto it = cmap.find(static_cast<std::uint32_t>(c));
    if (it != cmap.end() && it->second != 0) kept.insert(it->second);
  }
  src.add_components(kept);

  SubsetResult result;
  std::uint16_t next = 0;
  // The set is ordered, so ids stay in sequence and 0 stays 0: kept 0, 36, 68 become 0, 1, 2.
  for (std::uint16_t g : kept) result.glyph_map[g] = next++;
  const auto count = static_cast<std::uint32_t>(kept.size());

  Bytes hmtx, loca, glyf;
  for (std::uint16_t s : kept) {
    append32(loca, static_cast<std::uint32_t>(glyf.size()));
    sfnt::Bytes data = src.glyph(s);
    std::size_t start = glyf.size();
    glyf.insert(glyf.end(), data.begin(), data.end());
    // Components follow the renumbering, so accented letters keep their parts.
    for (std::size_t at : component_index_offsets(data)) {
      // Index positions are read from the untouched source while the copy is patched. A component
      // left out by add_components, being beyond the glyph count, becomes glyph 0.
      auto it = result.glyph_map.find(u16(data, at));
      put16(glyf, start + at, it == result.glyph_map.end() ? 0 : it->second);
    }
    pad4(glyf);
    src.append_metric(hmtx, s);
  }
  // One entry beyond the last glyph, since a glyph's end is the next glyph's offset.
  append32(loca, static_cast<std::uint32_t>(glyf.size()));
  result.program = assemble_ttf(output_tables(font, src, count, std::move(hmtx), std::move(loca), std::move(glyf)));
  return result;
}

Bytes superset_preserving_gids(const TrueTypeFont& font, std::span<const std::uint16_t> glyph_ids) {
  Source src(font);
  std::set<std::uint16_t> kept{0};
  for (std::uint16_t g : glyph_ids)
    if (g < kMaxGlyphCount) kept.insert(g);
  src.add_components(kept);
  // In 32 bits: a kept id of 65534 gives 65535 glyphs, not a wrapped count.
  const std::uint32_t count = std::uint32_t{*kept.rbegin()} + 1;

  Bytes hmtx, loca, glyf;
  // Every id up to the highest kept one gets a loca entry and a metric, so ids do not shift:
  // keeping 0 and 5 writes six glyphs, with 1 to 4 empty and of zero width.
  for (std::uint32_t g = 0; g < count; ++g) {
    append32(loca, static_cast<std::uint32_t>(glyf.size()));
    bool real = g < src.num_glyphs && kept.count(static_cast<std::uint16_t>(g)) != 0;
    if (real) {
      sfnt::Bytes data = src.glyph(g);
      glyf.insert(glyf.end(), data.begin(), data.end());
      pad4(glyf);
      src.append_metric(hmtx, g);
    } else {
      append32(hmtx, 0);
    }
  }
  append32(loca, static_cast<std::uint32_t>(glyf.size()));
  return assemble_ttf(output_tables(font, src, count, std::move(hmtx), std::move(loca), std::move(glyf)));
}

std::vector<std::uint16_t> used_glyph_ids(const TrueTypeFont& font) {
  std::set<std::uint16_t> ids{0};
  // Component glyphs that no code maps to are not listed; the cuts add them later.
  for (const auto& [code, gid] : unicode_cmap(font)) ids.insert(gid);
  return {ids.begin(), ids.end()};
}

// Holds when every listed glyph except 0 has the same bytes, trailing zeros aside, and the same
// advance in both fonts, and at least one has an outline. Without that last rule an empty list, or
// one of blanks only, would say nothing about the outlines and still match.
bool is_gid_compatible_superset_of(const TrueTypeFont& font, const TrueTypeFont& other,
                                   std::span<const std::uint16_t> glyph_ids) {
  if (font.units_per_em != other.units_per_em || font.num_glyphs < other.num_glyphs) return false;
  auto advance = [](const TrueTypeFont& f, std::uint16_t g) {
    return g < f.advance_widths.size() ? f.advance_widths[g] : std::uint16_t{0};
  };
  bool any_outline = false;
  for (std::uint16_t g : glyph_ids) {
    if (g == 0) continue;
    auto mine = font.glyph_data(g);
    auto theirs = other.glyph_data(g);
    if (!mine || !theirs) return false;
    if (!same_glyph(*mine, *theirs)) return false;
    if (advance(font, g) != advance(other, g)) return false;
    if (!mine->empty()) any_outline = true;
  }
  return any_outline;
}

Bytes assemble_ttf(const std::vector<TtfTable>& tables) {
  const std::size_t n = tables.size();
  // Finds the largest power of two not above n for the header's search fields: 11 tables give 8
  // and 3, so the fields are 128, 3 and 48.
  std::size_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  if (n == 0) power = 0;
  Bytes out;
  append32(out, 0x00010000);
  append16(out, static_cast<std::uint32_t>(n));
  append16(out, static_cast<std::uint32_t>(16 * power));
  append16(out, static_cast<std::uint32_t>(log2));
  append16(out, static_cast<std::uint32_t>(16 * n - 16 * power));

  struct Placed {
    std::size_t index;
    std::uint32_t offset;
  };
  std::vector<Placed> placed;
  std::size_t offset = 12 + 16 * n;
  for (std::size_t i = 0; i < n; ++i) {
    // Offsets follow the given table order, with sizes rounded up to 4, and must agree with the
    // copying loop at the end, which pads the same way.
    placed.push_back({i, static_cast<std::uint32_t>(offset)});
    offset += (tables[i].data.size() + 3) / 4 * 4;
  }
  // Only the directory is sorted by tag, as the format asks; the table data stays in the order
  // given.
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const Placed& a, const Placed& b) { return tables[a.index].tag < tables[b.index].tag; });
  for (const Placed& p : placed) {
    const TtfTable& t = tables[p.index];
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < t.data.size(); i += 4) {
      std::uint32_t word = 0;
      // The checksum adds big-endian 32-bit words modulo 2^32, a short last word being filled with
      // zeros: a lone final byte 0x12 counts as 0x12000000.
      for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < t.data.size() ? t.data[i + k] : 0);
      sum += word;
    }
    out.insert(out.end(), t.tag.begin(), t.tag.end());
    append32(out, sum);
    append32(out, p.offset);
    append32(out, static_cast<std::uint32_t>(t.data.size()));
  }
  for (const TtfTable& t : tables) {
    out.insert(out.end(), t.data.begin(), t.data.end());
    pad4(out);
  }
  return out;
}

}  // namespace quira::fonts
