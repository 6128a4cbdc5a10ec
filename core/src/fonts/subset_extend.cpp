/*
 * Adds glyphs to the embedded subset of a Type0 font by rebuilding the program from an installed
 * system font. The try functions find both fonts, check that their glyph ids agree and gather the
 * glyphs to keep; extend_type0_font_subset then replaces the program, the widths and the ToUnicode
 * map. Page content isn't rewritten, so its codes must go on selecting the same glyphs, which is
 * why identity mapping is demanded. Each false result comes before the first change to the
 * document.
 */
#include "fonts/subset_extend.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fonts/cid_embed.h"
#include "fonts/font_widths.h"
#include "fonts/truetype_subset.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::fonts {

namespace {

// An embedded program this short cannot hold a usable sfnt directory.
constexpr std::size_t kMinEmbeddedProgramBytes = 33;

// Codes of the record's one-character Unicode map up to `max_code`, with
// their characters; codes above it are never glyph ids here.
std::vector<std::pair<std::uint32_t, char32_t>> unicode_codes(const graphics::PdfFontWidths& record,
                                                              std::uint32_t max_code) {
  std::vector<std::pair<std::uint32_t, char32_t>> out;
  record.unicode_by_code.for_each_range([&](std::uint32_t lo, std::uint32_t hi) {
    // The 64-bit counter lets the loop end even when both bounds are 0xFFFFFFFF, where a 32-bit
    // one would wrap to 0.
    for (std::uint64_t code = lo; code <= hi && code <= max_code; ++code) {
      auto c = static_cast<std::uint32_t>(code);
      if (auto ch = record.unicode_by_code.find(c)) out.emplace_back(c, *ch);
    }
  });
  return out;
}

// Yields an id only when the entry itself is an indirect reference. A direct value counts as
// absent, because the callers need an id to reach the target object.
std::optional<ObjectId> reference_in(const PdfObject& object, std::string_view key) {
  const PdfObject* value = object.get(key);
  return value ? value->reference_if() : std::nullopt;
}

// Returns 0, the missing-glyph id, for an unmapped character, so callers treat 0 as "not in the
// font".
std::uint16_t glyph_in(const std::map<std::uint32_t, std::uint16_t>& cmap, char32_t c) {
  auto it = cmap.find(static_cast<std::uint32_t>(c));
  return it == cmap.end() ? 0 : it->second;
}

}  // namespace

// Swaps in unfiltered bytes and makes the dictionary agree with them. A missing object throws,
// while an object that isn't a stream is left as it is without a report.
void replace_stream_data(Document& doc, ObjectId stream_id, Bytes data) {
  PdfObject* object = doc.get_object_mut(stream_id);
  if (!object) throw PdfError::object_not_found(stream_id);
  Stream* stream = object->stream_if();
  if (!stream) return;
  // Taken before the data is moved into the stream at the end.
  const auto length = static_cast<std::int64_t>(data.size());
  stream->dict.set("Length", PdfObject::integer(length));
  // Length1 is the decoded length of a font program, equal to Length once no filter applies. It is
  // updated only where present, so a ToUnicode stream doesn't gain one.
  if (stream->dict.contains("Length1")) stream->dict.set("Length1", PdfObject::integer(length));
  // The new bytes are plain: a filter left in place would make readers
  // decode them again and get nothing.
  stream->dict.remove("Filter");
  stream->dict.remove("DecodeParms");
  stream->dict.remove("DP");
  stream->data = StreamData(std::move(data));
}

// Tells whether a code is also its CID and its glyph id, so that code 0x0041 draws glyph 65. This
// needs an Identity encoding for the first step and an identity CIDToGIDMap for the second.
bool cid_font_uses_identity_gids(const Document& doc, ObjectId font_id) {
  const PdfObject& font = doc.resolve_id(font_id);
  if (!font.dict_if()) return false;
  const PdfObject* encoding = font.get("Encoding");
  if (!encoding || !(encoding->is_name("Identity-H") || encoding->is_name("Identity-V"))) return false;
  const PdfObject* descendants = font.get("DescendantFonts");
  const auto* items = descendants ? doc.resolve(*descendants).array_if() : nullptr;
  if (!items || items->empty()) return false;
  const PdfObject& first = doc.resolve(items->front());
  if (!first.dict_if()) return true;
  const PdfObject* map = first.get("CIDToGIDMap");
  // PDF defines Identity as the default of an absent CIDToGIDMap.
  if (!map) return true;
  return doc.resolve(*map).is_name("Identity");
}

// Expects glyph ids of system_font that already mean the same glyphs in the embedded program; the
// caller checks this, not this function. The lookups come first and return false while the
// document is still untouched.
bool extend_type0_font_subset(Document& doc, ObjectId font_id, const TrueTypeFont& system_font,
                              std::span<const std::uint16_t> glyphs, const graphics::PdfFontWidths& record,
                              std::string_view text) {
  const PdfObject* font = doc.get_object(font_id);
  if (!font || !font->dict_if()) return false;
  const PdfObject* descendants = font->get("DescendantFonts");
  const auto* items = descendants ? doc.resolve(*descendants).array_if() : nullptr;
  if (!items || items->empty() || !items->front().is_reference()) return false;
  const ObjectId descendant_id = items->front().as_reference();
  auto descriptor_id = reference_in(doc.resolve_id(descendant_id), "FontDescriptor");
  if (!descriptor_id) return false;
  auto program_id = reference_in(doc.resolve_id(*descriptor_id), "FontFile2");
  if (!program_id) return false;
  const auto to_unicode_id = reference_in(*font, "ToUnicode");

  // The changes start here. Program, widths and ToUnicode map must all describe the same set of
  // glyphs, so they are rewritten together.
  replace_stream_data(doc, *program_id, superset_preserving_gids(system_font, glyphs));

  std::set<std::uint16_t> kept(glyphs.begin(), glyphs.end());
  // The set drops duplicates from the caller's list, and glyph 0 joins it because a TrueType
  // program needs its missing glyph.
  kept.insert(0);
  std::map<std::uint16_t, std::uint16_t> identity;
  for (std::uint16_t g : kept) identity.emplace(g, g);
  if (PdfObject* descendant = doc.get_object_mut(descendant_id); descendant && descendant->dict_if()) {
    // Widths are in thousandths of an em: with 2048 units per em, an advance of 1024 becomes 500.
    descendant->dict_if()->set(
        "W", PdfObject::array(build_cid_width_array(system_font, identity, 1000.0 / system_font.units_per_em)));
  }

  // The map is keyed by character and a later write wins. The system font's cmap fills it first,
  // the record's own codes override that, and the characters of the new text come last, so they
  // map to the glyphs looked up for them in the system font.
  const auto cmap = unicode_cmap(system_font);
  CidCharMap char_map;
  for (const auto& [code_point, gid] : cmap)
    if (kept.count(gid)) char_map[code_point] = gid;
  for (const auto& [code, ch] : unicode_codes(record, 0xFFFF))
    char_map[static_cast<std::uint32_t>(ch)] = static_cast<std::uint16_t>(code);
  for (char32_t c : utf8_code_points(text)) {
    if (std::uint16_t g = glyph_in(cmap, c)) char_map[static_cast<std::uint32_t>(c)] = g;
  }
  // Without a ToUnicode reference none is created, and the call still succeeds.
  if (to_unicode_id) {
    std::string cmap_text = generate_tounicode_cmap(char_map);
    replace_stream_data(doc, *to_unicode_id, Bytes(cmap_text.begin(), cmap_text.end()));
  }
  return true;
}

bool try_extend_page_font_subset(Document& doc, std::size_t page_index, std::string_view resource_name,
                                 std::string_view text, const graphics::PdfFontWidths& record) {
  return try_extend_page_font_subset(doc, page_index, resource_name, text, record, default_system_font_locations());
}

// Returns false when the font can't be extended, with the document unchanged, so the caller can
// choose another way. A page index out of range throws instead.
bool try_extend_page_font_subset(Document& doc, std::size_t page_index, std::string_view resource_name,
                                 std::string_view text, const graphics::PdfFontWidths& record,
                                 const SystemFontLocations& where) {
  if (!record.font_data || record.font_data->size() < kMinEmbeddedProgramBytes) return false;

  const std::string& base = record.base_font;
  auto plus = base.find('+');
  // For "ABCDEF+Arial" this looks for "Arial" first, and the full name is tried only if that finds
  // nothing.
  std::optional<Bytes> system_bytes =
      find_system_font_by_name(plus == std::string::npos ? std::string_view(base) : std::string_view(base).substr(plus + 1), where);
  if (!system_bytes) system_bytes = find_system_font_by_name(base, where);
  if (!system_bytes) return false;
  const TrueTypeFont system_font = TrueTypeFont::parse(*system_bytes);

  TrueTypeFont embedded;
  try {
    embedded = TrueTypeFont::parse(*record.font_data);
  } catch (const PdfError&) {
    return false;
  }

  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  const PdfObject& page = doc.resolve_id(pages[page_index]);
  const PdfObject* resources = page.get("Resources");
  if (!resources) return false;
  const PdfObject* fonts = doc.resolve(*resources).get("Font");
  if (!fonts) return false;
  const PdfObject* entry = doc.resolve(*fonts).get(resource_name);
  if (!entry || !entry->is_reference()) return false;
  const ObjectId font_id = entry->as_reference();

  // The document and the record must agree that the font is composite, since the record's codes
  // are used as glyph ids below.
  if (doc.resolve_id(font_id).get_name("Subtype") != "Type0" || !record.is_cid) return false;
  if (!cid_font_uses_identity_gids(doc, font_id)) return false;

  // Glyphs in use: those the program's cmap reaches, the codes the ToUnicode
  // map names, and every glyph the program draws, so content already on the
  // page keeps every glyph it shows.
  std::set<std::uint16_t> in_use;
  for (std::uint16_t g : used_glyph_ids(embedded)) in_use.insert(g);
  for (const auto& [code, ch] : unicode_codes(record, 0xFFFF)) in_use.insert(static_cast<std::uint16_t>(code));
  // Glyph 0 is left out here because the extension adds it itself. Glyphs without outline data,
  // such as a space, count only if one of the two sources above names them.
  for (std::uint32_t g = 1; g < embedded.num_glyphs; ++g) {
    auto data = embedded.glyph_data(static_cast<std::uint16_t>(g));
    if (data && !data->empty()) in_use.insert(static_cast<std::uint16_t>(g));
  }
  const std::vector<std::uint16_t> in_use_list(in_use.begin(), in_use.end());
  // A system font of the same name may number its glyphs differently; codes already on the page
  // would then draw other letters.
  if (!is_gid_compatible_superset_of(system_font, embedded, in_use_list)) return false;

  // Duplicates do no harm, as the extension gathers the list into a set. A character the system
  // font lacks is skipped and doesn't make the call fail.
  std::vector<std::uint16_t> keep = in_use_list;
  const auto cmap = unicode_cmap(system_font);
  for (char32_t c : utf8_code_points(text)) {
    if (std::uint16_t g = glyph_in(cmap, c)) keep.push_back(g);
  }
  return extend_type0_font_subset(doc, font_id, system_font, keep, record, text);
}

}  // namespace quira::fonts
