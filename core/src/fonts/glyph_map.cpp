/*
 * Maps the character codes of a font to glyph ids and to characters. For simple fonts build_simple
 * works out all 256 codes in advance, with a search order that depends on the kind of program, and
 * lookups then only read the tables. For composite fonts build_cid merely stores the CMap and the
 * CID mapping, and each lookup goes from code to CID to glyph. Glyph names link the two sides:
 * SimpleFontSpec supplies them from /Differences and the base encoding, and the programs are
 * searched by name or by the character the name stands for.
 */
#include "fonts/glyph_map.h"

#include <algorithm>

#include "fonts/cff.h"
#include "fonts/type1.h"
#include "fonts/unicode_text.h"

namespace quira::glyphmap {

namespace {

// A name that stands for several characters counts by its first one, because the maps hold a
// single character per code.
std::optional<char32_t> name_unicode(std::string_view name) {
  auto text = encodings::glyph_name_to_string(name);
  if (!text) return std::nullopt;
  return fonts::first_scalar(*text);
}

// The first subtable in file order with this platform and encoding.
const fonts::CmapSubtable* find_subtable(const std::vector<fonts::CmapSubtable>& subtables, std::uint16_t platform,
                                         std::uint16_t encoding) {
  for (const auto& s : subtables)
    if (s.platform_id == platform && s.encoding_id == encoding) return &s;
  return nullptr;
}

std::optional<std::uint16_t> lookup(const fonts::CmapSubtable* s, std::uint32_t code) {
  // Accepting null lets callers list subtables the font may not have.
  if (!s) return std::nullopt;
  auto it = s->map.find(code);
  if (it == s->map.end()) return std::nullopt;
  return it->second;
}

// A symbolic font tries its code directly in the cmap first. Otherwise the glyph name leads,
// through Unicode subtables, the post table and a glyph id given by the name itself. Direct codes
// come again at the end for fonts whose names lead nowhere.
std::optional<std::uint16_t> truetype_gid(const SimpleFontSpec& font_spec, const GlyphProgram::TrueType& tt,
                                          std::uint32_t code, const fonts::CmapSubtable* s30,
                                          const fonts::CmapSubtable* s10) {
  auto counts = [&](std::optional<std::uint16_t> g) {
    // Glyph 0 is the missing-glyph shape, so it counts as a miss and the search continues. A glyph
    // count of 0 means unknown and sets no upper limit.
    return g && *g >= 1 && (tt.num_glyphs == 0 || *g < tt.num_glyphs);
  };
  auto try_codes = [&](std::initializer_list<std::pair<const fonts::CmapSubtable*, std::uint32_t>> order)
      -> std::optional<std::uint16_t> {
    for (auto [sub, c] : order)
      if (auto g = lookup(sub, c); counts(g)) return g;
    return std::nullopt;
  };
  const bool has_subtables = !tt.subtables.empty();
  if (font_spec.is_symbolic() && has_subtables) {
    // Symbol subtables often place their codes at 0xF000 and up, so code 0x41 is looked up as
    // 0x41, then as 0xF041, then in the (1, 0) subtable.
    if (auto g = try_codes({{s30, code}, {s30, 0xF000 + code}, {s10, code}})) return g;
  }
  if (auto name = font_spec.glyph_name(code)) {
    if (auto u = name_unicode(*name)) {
      for (const auto& s : tt.subtables) {
        // Any platform 0 subtable counts as Unicode, as do the Windows encodings 1 and 10; they
        // are searched in file order until one gives a usable glyph.
        bool unicode_table = s.platform_id == 0 || (s.platform_id == 3 && (s.encoding_id == 1 || s.encoding_id == 10));
        if (!unicode_table) continue;
        if (auto g = lookup(&s, static_cast<std::uint32_t>(*u)); counts(g)) return g;
      }
    }
    if (auto it = tt.post_names.find(std::string(*name)); it != tt.post_names.end() && counts(it->second))
      return it->second;
    if (auto g = encodings::glyph_name_to_gid(*name); counts(g)) return g;
  }
  if (has_subtables) return try_codes({{s30, 0xF000 + code}, {s30, code}, {s10, code}});
  return std::nullopt;
}

// The name from the font dictionary comes before the program's own encoding, which serves only
// codes whose name is absent or finds no glyph.
std::optional<std::uint16_t> cff_gid(const SimpleFontSpec& font_spec, const fonts::CffFont& cff, std::uint32_t code) {
  if (auto name = font_spec.glyph_name(code)) {
    if (auto it = cff.glyph_names.find(std::string(*name)); it != cff.glyph_names.end()) return it->second;
    // This id comes from the name and not from the font, so it has to be checked against the glyph
    // count.
    if (auto g = encodings::glyph_name_to_gid(*name); g && *g < cff.num_glyphs()) return g;
    if (auto u = name_unicode(*name)) {
      if (auto it = cff.unicode_to_gid.find(*u); it != cff.unicode_to_gid.end()) return it->second;
    }
  }
  if (code < 256) {
    if (auto it = cff.code_to_gid.find(static_cast<std::uint8_t>(code)); it != cff.code_to_gid.end()) return it->second;
  }
  return std::nullopt;
}

// A Type 1 font's glyphs by the first Unicode character of their names; the
// first name in sorted order wins, so the choice is deterministic.
std::unordered_map<char32_t, std::uint16_t> type1_by_unicode(const fonts::Type1Font& font) {
  std::unordered_map<char32_t, std::uint16_t> out;
  for (const auto& [name, gid] : font.name_to_gid)
    if (auto u = name_unicode(name)) out.emplace(*u, gid);
  return out;
}

std::optional<std::uint16_t> type1_named(const fonts::Type1Font& font, std::string_view name) {
  auto it = font.name_to_gid.find(std::string(name));
  if (it == font.name_to_gid.end()) return std::nullopt;
  return it->second;
}

// Codes that the font dictionary leaves without a character (a symbolic
// program with its own built-in encoding, as TeX fonts are) stand for the
// name of the glyph they draw, as text extraction reads them.
void name_unmapped_codes(FontGlyphMap& map, const GlyphProgram& program) {
  const auto* t1 = std::get_if<GlyphProgram::Type1>(&program.program);
  const auto* cff = std::get_if<GlyphProgram::Cff>(&program.program);
  // Only Type 1 and CFF programs carry the names used here; for other kinds the map stays
  // unchanged.
  if (!(t1 && t1->font) && !(cff && cff->font)) return;
  // Turns the name table round to find a name by glyph id. The views point into the CFF font,
  // which must outlive this function's loop; of several names for one glyph the first one met is
  // kept.
  std::unordered_map<std::uint16_t, std::string_view> cff_names;
  if (cff && cff->font)
    for (const auto& [name, gid] : cff->font->glyph_names) cff_names.emplace(gid, name);
  for (std::uint32_t code = 0; code < 256; ++code) {
    const auto gid = map.gid_for_code(code);
    // Characters already set from the font dictionary are never replaced, and a code without a
    // glyph stays unmapped.
    if (!gid || map.unicode_for_code(code)) continue;
    std::optional<std::string_view> name;
    if (t1 && t1->font && *gid < t1->font->glyph_names.size()) name = t1->font->glyph_names[*gid];
    if (auto it = cff_names.find(*gid); it != cff_names.end()) name = it->second;
    if (auto u = name ? name_unicode(*name) : std::nullopt) map.set_char(static_cast<std::uint8_t>(code), *u);
  }
}

}  // namespace

// An unknown encoding name is treated like a missing one. Null means that the dictionary gives no
// names at all, and the program's own encoding has to decide.
const encodings::BaseEncoding* SimpleFontSpec::base_encoding() const {
  if (encoding) {
    if (const auto* table = encodings::base_encoding_by_name(*encoding)) return table;
  }
  if (const auto* table = encodings::builtin_encoding_for_base_font(base_font)) return table;
  // A symbolic font with /Differences still gets the standard table, which then names the codes
  // /Differences leaves out.
  if (!is_symbolic() || !differences.empty()) return &encodings::STANDARD_ENCODING;
  return nullptr;
}

// The returned view points into differences or the encoding table, so it must not be kept after
// this object changes or goes away.
std::optional<std::string_view> SimpleFontSpec::glyph_name(std::uint32_t code) const {
  if (auto it = differences.find(code); it != differences.end()) return std::string_view(it->second);
  const auto* table = base_encoding();
  if (!table) return std::nullopt;
  // The mask keeps the index below 256: code 0x141 reads the slot of 0x41.
  std::string_view name = (*table)[code & 0xFF];
  if (name.empty()) return std::nullopt;
  return name;
}

// Reads the tables straight from the bytes without a parsed TrueTypeFont, so glyphs can be mapped
// even when that parser rejects the program.
GlyphProgram GlyphProgram::from_truetype_bytes(std::span<const std::uint8_t> bytes) {
  TrueType tt;
  tt.num_glyphs = fonts::sfnt_num_glyphs(bytes);
  tt.post_names = fonts::post_glyph_name_map(bytes);
  tt.subtables = fonts::cmap_subtables(bytes);
  return GlyphProgram{std::move(tt)};
}

void FontGlyphMap::set_gid(std::uint8_t code, std::uint16_t gid) { gid_by_code_[code] = gid; }
void FontGlyphMap::set_char(std::uint8_t code, char32_t c) { char_by_code_[code] = static_cast<std::int32_t>(c); }

FontGlyphMap build_simple(const SimpleFontSpec& font_spec, const GlyphProgram& program) {
  FontGlyphMap map;
  map.program_kind = program.kind();
  // Characters depend only on the names, so they are set for each named code even when there is no
  // program or no glyph is found.
  for (std::uint32_t code = 0; code < 256; ++code) {
    if (auto name = font_spec.glyph_name(code))
      if (auto u = name_unicode(*name)) map.set_char(static_cast<std::uint8_t>(code), *u);
  }
  auto put = [&](std::uint32_t code, std::optional<std::uint16_t> g) {
    if (g) map.set_gid(static_cast<std::uint8_t>(code), *g);
  };
  if (const auto* tt = std::get_if<GlyphProgram::TrueType>(&program.program)) {
    const auto* s30 = find_subtable(tt->subtables, 3, 0);
    const auto* s10 = find_subtable(tt->subtables, 1, 0);
    for (std::uint32_t code = 0; code < 256; ++code) put(code, truetype_gid(font_spec, *tt, code, s30, s10));
  } else if (const auto* cff = std::get_if<GlyphProgram::Cff>(&program.program); cff && cff->font) {
    for (std::uint32_t code = 0; code < 256; ++code) put(code, cff_gid(font_spec, *cff->font, code));
  } else if (const auto* t1 = std::get_if<GlyphProgram::Type1>(&program.program); t1 && t1->font) {
    const auto& font = *t1->font;
    // An explicit base encoding of a non-symbolic font replaces the
    // program's built-in one, as PDF readers draw it; the program's encoding
    // then only serves codes the named encoding leaves empty.
    const bool named_first = font_spec.encoding && encodings::base_encoding_by_name(*font_spec.encoding) && !font_spec.is_symbolic();
    // Built at the first name that finds no glyph directly and then reused for the remaining
    // codes, so that fonts whose names all match never pay for it.
    std::optional<std::unordered_map<char32_t, std::uint16_t>> by_unicode;
    for (std::uint32_t code = 0; code < 256; ++code) {
      std::optional<std::uint16_t> g;
      // /Differences comes first in both orders below.
      if (auto it = font_spec.differences.find(code); it != font_spec.differences.end()) g = type1_named(font, it->second);
      auto from_program = [&]() -> std::optional<std::uint16_t> {
        auto it = font.encoding.find(code);
        return it == font.encoding.end() ? std::nullopt : type1_named(font, it->second);
      };
      auto name = font_spec.glyph_name(code);
      // Without named_first the program's encoding is asked before the base table. With it, a
      // WinAnsi name is tried first and the program's encoding only if that name has no glyph.
      if (!g && !named_first) g = from_program();
      if (!g && name) g = type1_named(font, *name);
      if (!g && named_first) g = from_program();
      // As a last resort, takes a glyph whose name differs but stands for the same character.
      if (!g && name) {
        if (auto u = name_unicode(*name)) {
          if (!by_unicode) by_unicode = type1_by_unicode(font);
          if (auto it = by_unicode->find(*u); it != by_unicode->end()) g = it->second;
        }
      }
      put(code, g);
    }
  }
  // Must run last, because it looks for codes that have a glyph but no character and so needs both
  // tables filled.
  name_unmapped_codes(map, program);
  return map;
}

FontGlyphMap build_cid(std::shared_ptr<const CMap> cmap, CidToGid cid_to_gid, std::uint16_t num_glyphs,
                       ProgramKind kind, std::optional<std::string_view> ordering) {
  FontGlyphMap map;
  map.program_kind = kind;
  CidMapping cid;
  cid.cid_to_gid = std::move(cid_to_gid);
  // A null CMap becomes an identity one here, which is why the lookups use the pointer without
  // testing it.
  cid.cmap = cmap ? std::move(cmap) : std::make_shared<const CMap>(CMap::identity(0));
  if (ordering) cid.cid_to_unicode = CidToUnicode::for_ordering(*ordering);
  cid.num_glyphs = num_glyphs;
  map.cid = std::move(cid);
  return map;
}

std::optional<std::uint16_t> FontGlyphMap::gid_for_code(std::uint32_t code) const {
  if (!cid) {
    if (code > 255 || gid_by_code_[code] == kNone) return std::nullopt;
    return static_cast<std::uint16_t>(gid_by_code_[code]);
  }
  // Codes of a composite font are not glyph ids or CIDs yet; the CMap has to translate them first.
  return gid_for_cid(cid->cmap->cid_for_code(code));
}

std::optional<std::uint16_t> FontGlyphMap::gid_for_cid(std::uint32_t c) const {
  if (!cid) return std::nullopt;
  std::optional<std::uint32_t> g;
  if (std::holds_alternative<CidToGid::Identity>(cid->cid_to_gid.mapping)) {
    if (c <= 0xFFFF) g = c;
  } else if (const auto* table = std::get_if<CidToGid::Table>(&cid->cid_to_gid.mapping)) {
    // The table holds two bytes per CID, high byte first, so CID 3 reads bytes 6 and 7. The offset
    // is 64-bit to keep a large CID from wrapping, and an entry cut off by the end of the table
    // gives no glyph.
    const std::uint64_t at = std::uint64_t{c} * 2;
    if (table->bytes && at + 1 < table->bytes->size()) g = (*table->bytes)[at] << 8 | (*table->bytes)[at + 1];
  } else if (const auto* m = std::get_if<CidToGid::Map>(&cid->cid_to_gid.mapping)) {
    if (c <= 0xFFFF) {
      // An absent or empty map means identity, whereas a filled map that lacks the CID gives no
      // glyph.
      if (!m->map || m->map->empty()) {
        g = c;
      } else if (auto it = m->map->find(static_cast<std::uint16_t>(c)); it != m->map->end()) {
        g = it->second;
      }
    }
  }
  // A glyph count of 0 means unknown and disables the upper limit.
  if (!g || (cid->num_glyphs != 0 && *g >= cid->num_glyphs)) return std::nullopt;
  return static_cast<std::uint16_t>(*g);
}

std::optional<char32_t> FontGlyphMap::unicode_for_code(std::uint32_t code) const {
  if (code <= 255 && char_by_code_[code] != kNone) return static_cast<char32_t>(char_by_code_[code]);
  if (!cid) return std::nullopt;
  if (cid->cmap->is_unicode) {
    // With a Unicode CMap the code is the character itself. Surrogates, values past the Unicode
    // range and the control characters below 0x20 and from 0x7F to 0x9F give none.
    if (fonts::is_scalar(code) && code >= 0x20 && !(code >= 0x7F && code <= 0x9F)) return static_cast<char32_t>(code);
    return std::nullopt;
  }
  // Otherwise the code becomes a CID and the collection's table gives its character; without a
  // known collection there is none.
  if (cid->cid_to_unicode) return cid->cid_to_unicode->unicode_for_cid(cid->cmap->cid_for_code(code));
  return std::nullopt;
}

}  // namespace quira::glyphmap
