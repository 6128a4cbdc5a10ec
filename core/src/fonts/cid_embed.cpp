/*
 * Embeds the glyphs a text needs as a composite PDF font and lists that font in the resources of a
 * page or form. The font bytes are parsed and cut to a subset first; the resulting glyph map then
 * feeds the name tag, the widths and the character map, and the character map feeds the ToUnicode
 * text. The PDF objects are added from the font program upward, because each dictionary needs the
 * ids of those it refers to. Entering the font into the owner comes last and works on whichever
 * dictionary really holds the fonts, direct or referenced.
 */
#include "fonts/cid_embed.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fonts/truetype_subset.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::fonts {

namespace {

PdfObject ref(ObjectId id) { return PdfObject::reference(id); }
PdfObject integer(std::int64_t v) { return PdfObject::integer(v); }

bool is_unicode_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The nearest ancestor's /Resources of a page that has none of its own,
// resolved; null when no ancestor has one. The visited set ends /Parent cycles.
const Dictionary* inherited_resources(const Document& doc, const PdfObject& page) {
  std::set<ObjectId> seen;
  const PdfObject* node = &page;
  for (;;) {
    const PdfObject* parent = node->get("Parent");
    auto parent_id = parent ? parent->reference_if() : std::nullopt;
    // A missing or direct /Parent ends the climb as well, since the visited set is keyed by object
    // id.
    if (!parent_id || !seen.insert(*parent_id).second) return nullptr;
    node = doc.get_object(*parent_id);
    if (!node || !node->dict_if()) return nullptr;
    // The first ancestor with a /Resources entry decides the result: if that entry does not
    // resolve to a dictionary, null is returned and the climb does not go on.
    if (const PdfObject* resources = node->get("Resources")) return doc.resolve(*resources).dict_if();
  }
}

// A page that inherits its resources gets a copy of them first, fonts
// included, so that adding the new font neither hides the inherited ones nor
// changes the pages that share them.
void copy_inherited_resources(Document& doc, ObjectId page_id) {
  const PdfObject* page = doc.get_object(page_id);
  if (!page || !page->dict_if() || page->get("Resources")) return;
  const Dictionary* inherited = inherited_resources(doc, *page);
  if (!inherited) return;
  Dictionary copy = *inherited;
  // A /Font held by reference is replaced with a direct copy of its dictionary. If the reference
  // stayed, add_font_resource would follow it and insert the new font into the dictionary that
  // other pages use.
  if (const PdfObject* fonts = copy.get("Font")) {
    if (const Dictionary* font_dict = doc.resolve(*fonts).dict_if()) copy.set("Font", PdfObject::dict(*font_dict));
  }
  // The test above that the page is a dictionary is what lets this chain go without checks.
  doc.get_object_mut(page_id)->dict_if()->set("Resources", PdfObject::dict(std::move(copy)));
}

// Tries the base and then numbered variants: with CID12 and CID12_1 taken, the result is CID12_2.
// An existing entry is therefore not overwritten by the caller's set.
std::string free_name(const Dictionary& fonts, const std::string& base) {
  if (!fonts.contains(base)) return base;
  for (std::size_t k = 1;; ++k) {
    std::string name = fmt::format("{}_{}", base, k);
    if (!fonts.contains(name)) return name;
  }
}

// Puts the font under a name not yet taken into the owner's fonts, the first
// place that applies; nothing is added where a non-dictionary is reached.
std::string add_font_resource(Document& doc, ObjectId owner_id, const std::string& base, ObjectId font_id) {
  // The name handed back is the one actually used, which may differ from the base; the base itself
  // comes back when there is no dictionary to insert into.
  auto insert = [&](Dictionary* fonts) {
    if (!fonts) return base;
    std::string name = free_name(*fonts, base);
    fonts->set(name, ref(font_id));
    return name;
  };
  // For a font dictionary that is an object of its own: the entry goes into that object, so
  // whatever else refers to it sees the new name too.
  auto insert_into_object = [&](ObjectId id) {
    PdfObject* target = doc.get_object_mut(id);
    if (!target) throw PdfError::object_not_found(id);
    return insert(target->dict_if());
  };
  auto insert_into_resources = [&](Dictionary* resources) {
    if (!resources) return base;
    if (!resources->contains("Font")) resources->set("Font", PdfObject::dict({}));
    // Both callers below have already dealt with a referenced /Font, so the entry here is direct:
    // the one just created, or one that was there before.
    return insert(resources->get_mut("Font")->dict_if());
  };

  PdfObject* owner = doc.get_object_mut(owner_id);
  if (!owner) throw PdfError::object_not_found(owner_id);
  Dictionary* owner_dict = owner->dict_if();
  if (!owner_dict) return base;
  const PdfObject* resources = owner_dict->get("Resources");
  // References are followed before direct values are tried, as a reference has no dictionary of
  // its own to insert into. The order is: referenced resources, then referenced fonts, then direct
  // ones.
  if (auto resources_id = resources ? resources->reference_if() : std::nullopt) {
    PdfObject* target = doc.get_object_mut(*resources_id);
    if (!target) throw PdfError::object_not_found(*resources_id);
    Dictionary* dict = target->dict_if();
    if (!dict) return base;
    const PdfObject* fonts = dict->get("Font");
    if (auto fonts_id = fonts ? fonts->reference_if() : std::nullopt) return insert_into_object(*fonts_id);
    return insert_into_resources(dict);
  }
  if (resources && resources->dict_if()) {
    const PdfObject* fonts = resources->get("Font");
    if (auto fonts_id = fonts ? fonts->reference_if() : std::nullopt) return insert_into_object(*fonts_id);
  }
  // Missing resources are created empty here, so the call below finds a dictionary to put /Font
  // in.
  if (!resources) owner_dict->set("Resources", PdfObject::dict({}));
  return insert_into_resources(owner_dict->get_mut("Resources")->dict_if());
}

// The mask keeps the output at exactly four digits; values above FFFF must be split into
// surrogates by the caller.
void append_hex4(std::string& out, std::uint32_t v) { out += fmt::format("{:04X}", v & 0xFFFF); }

}  // namespace

std::int64_t truncate_to_i64(double v) {
  // NaN would fail both comparisons below and reach the cast, which is undefined for NaN and for
  // values outside the integer's range.
  if (std::isnan(v)) return 0;
  constexpr double kHigh = 9223372036854775807.0;  // rounds to 2^63
  if (v >= kHigh) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kHigh) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string subset_tag(const std::map<std::uint16_t, std::uint16_t>& glyph_map, std::string_view font_name) {
  // FNV-1a: a stable 64-bit digest of the font name and the kept glyphs.
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](std::uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
  for (char c : font_name) mix(static_cast<std::uint8_t>(c));
  // The glyph ids go in high byte first and in the map's ascending order, so the order in which
  // glyphs were collected has no effect on the tag. The CIDs are not mixed in.
  for (const auto& [gid, cid] : glyph_map) mix(static_cast<std::uint8_t>(gid >> 8)), mix(static_cast<std::uint8_t>(gid));
  std::string tag;
  // Takes base-26 digits from the low end: a digest of 27 would give B, B and then four times A.
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  return tag;
}

// Sorts the widths by CID and opens a new run at every gap. CIDs 3, 4 and 7 with widths 500, 600
// and 250 become 3 [500 600] 7 [250].
PdfObject::Array build_cid_width_array(const TrueTypeFont& font, const std::map<std::uint16_t, std::uint16_t>& glyph_to_cid,
                                       double scale) {
  std::vector<std::pair<std::uint16_t, std::int64_t>> widths;  // CID, width
  for (const auto& [gid, cid] : glyph_to_cid) {
    // A glyph id beyond the advance table gets width 0 instead of an out-of-range read.
    double advance = gid < font.advance_widths.size() ? font.advance_widths[gid] : 0;
    widths.emplace_back(cid, truncate_to_i64(advance * scale));
  }
  // The input is ordered by glyph id, whereas runs can be found only among neighbours in CID
  // order.
  std::stable_sort(widths.begin(), widths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  PdfObject::Array out;
  PdfObject::Array run;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    bool continues = i > 0 && static_cast<std::uint16_t>(widths[i - 1].first + 1) == widths[i].first;
    if (!continues) {
      if (i > 0) out.push_back(PdfObject::array(std::move(run)));
      // The run has just been moved from, so it is cleared to a known empty state before reuse.
      run.clear();
      out.push_back(integer(widths[i].first));
    }
    run.push_back(integer(widths[i].second));
  }
  // The last run is still open when the loop ends; an empty map has none and yields an empty
  // array.
  if (!widths.empty()) out.push_back(PdfObject::array(std::move(run)));
  return out;
}

std::string generate_tounicode_cmap(const CidCharMap& char_map) {
  std::map<std::uint16_t, std::uint32_t> by_cid;
  for (const auto& [c, cid] : char_map) {
    // Only scalars have a UTF-16 form; ascending order keeps the lowest.
    if (is_unicode_scalar(c)) by_cid.emplace(cid, c);
  }
  std::string out =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo\n"
      "<< /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  auto it = by_cid.begin();
  while (it != by_cid.end()) {
    // The last block takes what remains: 250 entries are written as blocks of 100, 100 and 50,
    // each headed by its own count.
    std::size_t count = std::min<std::size_t>(kMaxBfcharPerBlock, static_cast<std::size_t>(std::distance(it, by_cid.end())));
    out += fmt::format("{} beginbfchar\n", count);
    for (std::size_t i = 0; i < count; ++i, ++it) {
      auto [cid, c] = *it;
      out += '<';
      append_hex4(out, cid);
      out += "> <";
      // Above FFFF the character is written as a surrogate pair: U+1F600 gives D83D and DE00. The
      // low half can be masked from c directly, because subtracting 0x10000 leaves the lowest ten
      // bits as they are.
      if (c > 0xFFFF) {
        append_hex4(out, ((c - 0x10000) >> 10) + 0xD800);
        append_hex4(out, (c & 0x3FF) | 0xDC00);
      } else {
        append_hex4(out, c);
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n";
  return out;
}

// Parsing and subsetting finish before the first object is added, so their errors leave the
// document untouched. The page index and the owner are checked after the font objects exist.
CidEmbedResult embed_cid_type0_for_text_on_owner(Document& doc, ByteView font_bytes, std::string_view text,
                                                 std::size_t page_index, std::optional<ObjectId> owner) {
  TrueTypeFont font = TrueTypeFont::parse(font_bytes);
  SubsetResult cut = subset(font, text);

  const auto cmap = unicode_cmap(font);
  CidEmbedResult result;
  for (char32_t c : utf8_code_points(text)) {
    auto glyph = cmap.find(static_cast<std::uint32_t>(c));
    // A character the font does not map is looked up as glyph 0, and a glyph absent from the
    // subset falls back to CID 0, so every character of the text gets an entry.
    auto it = cut.glyph_map.find(glyph == cmap.end() ? 0 : glyph->second);
    result.char_map[static_cast<std::uint32_t>(c)] = it == cut.glyph_map.end() ? 0 : it->second;
  }

  // Converts font units to thousandths of an em: with 2048 units per em, an advance of 1024
  // becomes 500.
  const double scale = 1000.0 / font.units_per_em;
  const std::int64_t ascent = truncate_to_i64(font.ascender * scale);
  const std::int64_t descent = truncate_to_i64(font.descender * scale);
  // The cap height is estimated as 70 percent of the ascent rather than read from the font.
  const std::int64_t cap_height = truncate_to_i64(static_cast<double>(ascent) * 0.7);
  // The default width, which applies to CIDs that W does not list, is that of glyph 0.
  const std::int64_t dw = font.advance_widths.empty() ? 0 : truncate_to_i64(font.advance_widths[0] * scale);
  // The tag follows the glyph set, so two subsets of one font never share a name.
  const PdfObject base_font = PdfObject::name(subset_tag(cut.glyph_map, font.name) + "+" + font.name);
  // The length has to be taken here, because the next statement moves the program bytes away.
  const std::int64_t program_length = static_cast<std::int64_t>(cut.program.size());

  ObjectId program_id = doc.add_object(PdfObject::stream({{"Length1", integer(program_length)}}, std::move(cut.program)));
  ObjectId descriptor_id = doc.add_object(PdfObject::dict({
      {"Type", PdfObject::name("FontDescriptor")},
      {"FontName", base_font},
      {"Flags", integer(4)},
      {"FontBBox", PdfObject::array({integer(0), integer(descent), integer(1000), integer(ascent)})},
      {"ItalicAngle", integer(0)},
      {"Ascent", integer(ascent)},
      {"Descent", integer(descent)},
      {"CapHeight", integer(cap_height)},
      {"StemV", integer(80)},
      {"FontFile2", ref(program_id)},
  }));
  // With an Identity CIDToGIDMap a CID is used directly as the glyph index in the embedded
  // program, so the W array must be keyed by the subset's numbers and not by the source font's.
  ObjectId descendant_id = doc.add_object(PdfObject::dict({
      {"Type", PdfObject::name("Font")},
      {"Subtype", PdfObject::name("CIDFontType2")},
      {"BaseFont", base_font},
      {"CIDSystemInfo", PdfObject::dict({{"Registry", PdfObject::string("Adobe")},
                                         {"Ordering", PdfObject::string("Identity")},
                                         {"Supplement", integer(0)}})},
      {"FontDescriptor", ref(descriptor_id)},
      {"DW", integer(dw)},
      {"W", PdfObject::array(build_cid_width_array(font, cut.glyph_map, scale))},
      {"CIDToGIDMap", PdfObject::name("Identity")},
  }));
  // Built from the same map that is returned, so the codes the caller writes and the ToUnicode
  // entries agree.
  std::string cmap_text = generate_tounicode_cmap(result.char_map);
  ObjectId to_unicode_id = doc.add_object(PdfObject::stream({}, Bytes(cmap_text.begin(), cmap_text.end())));
  // Identity-H reads each two-byte code as the CID itself, so text shown in this font is written
  // as the char_map values, high byte first.
  ObjectId type0_id = doc.add_object(PdfObject::dict({
      {"Type", PdfObject::name("Font")},
      {"Subtype", PdfObject::name("Type0")},
      {"BaseFont", base_font},
      {"Encoding", PdfObject::name("Identity-H")},
      {"DescendantFonts", PdfObject::array({ref(descendant_id)})},
      {"ToUnicode", ref(to_unicode_id)},
  }));

  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  const ObjectId page_id = pages[page_index];
  const ObjectId owner_id = owner.value_or(page_id);
  if (!doc.get_object(owner_id)) throw PdfError::object_not_found(owner_id);
  // Inherited resources concern a page that is itself the owner; when a form is the owner, the
  // page is left as it is.
  if (owner_id == page_id) copy_inherited_resources(doc, page_id);

  // The base name carries the program's object number, so object 12 suggests CID12.
  result.resource_name = add_font_resource(doc, owner_id, fmt::format("CID{}", program_id.id), type0_id);
  return result;
}

}  // namespace quira::fonts
