// The "Type0" path of the font record: the encoding CMap, the first
// descendant's /DW, /W, /DW2, /W2 and /CIDToGIDMap, the glyph map through
// CIDs, and program advances for the CIDs that /W leaves out.
#include "fonts/font_widths.h"

#include <algorithm>
#include <cmath>

#include "fonts/cff.h"
#include "fonts/to_unicode.h"
#include "fonts/truetype.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::graphics {

namespace {

using detail::resolved;

// A /W or /W2 range covers at most this many codes from its first one.
constexpr std::uint64_t kMaxRangeCodes = 65536;

// Only the low 16 bits are kept, so a width of 65537 becomes 1 rather than saturating; negatives
// are raised to 0 first.
std::uint16_t low16_nonneg(double w) { return static_cast<std::uint16_t>(detail::to_i64(std::max(0.0, w)) & 0xFFFF); }

// Saturates where read_w masks: NaN and negatives give 0, and 4294967295 or more gives 0xFFFFFFFF.
// The tests come before the cast because converting an out-of-range double to an integer is
// undefined.
std::uint32_t clamp_code(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Walks /W with a cursor that moves two elements for `c [w1 w2 ...]` and three for `c1 c2 w`. For
// example, `1 [500 600] 10 12 700` sets CID 1 to 500, CID 2 to 600 and CIDs 10 to 12 to 700. An
// entry cut off by the end of the array is dropped.
void read_w(const Document& doc, const PdfObject::Array& w, PdfFontWidths& out) {
  for (std::size_t i = 0; i < w.size();) {
    auto first = doc.resolve(w[i]).number_if();
    if (!first) {
      // A stray element is skipped alone, so reading picks up again at the next number.
      ++i;
      continue;
    }
    const auto c = static_cast<std::uint32_t>(detail::to_i64(*first) & 0xFFFFFFFF);
    if (i + 1 >= w.size()) return;
    const PdfObject& next = doc.resolve(w[i + 1]);
    if (const auto* list = next.array_if()) {
      for (std::size_t k = 0; k < list->size(); ++k) {
        // The CID comes from the position in the list, so a non-number leaves a gap without
        // shifting its neighbours: `5 [500 null 700]` sets CIDs 5 and 7.
        if (auto v = doc.resolve((*list)[k]).number_if())
          out.widths.set(static_cast<std::uint32_t>(c + k), low16_nonneg(*v));
      }
      i += 2;
    } else if (auto c2n = next.number_if()) {
      const auto c2 = static_cast<std::uint32_t>(detail::to_i64(*c2n) & 0xFFFFFFFF);
      if (i + 2 >= w.size()) return;
      if (auto v = doc.resolve(w[i + 2]).number_if(); v && c2 >= c) {
        // kMaxRangeCodes makes the sum 64-bit, so it cannot wrap for a start near the top of the
        // code space. A range 0 to 100000 is cut at 65535.
        const std::uint64_t last = std::min<std::uint64_t>(c2, c + kMaxRangeCodes - 1);
        out.widths.assign(c, static_cast<std::uint32_t>(last), low16_nonneg(*v));
      }
      // All three elements are consumed even when the range is reversed or the width is no number,
      // which keeps the cursor aligned with the next entry.
      i += 3;
    } else {
      i += 2;
    }
  }
}

// Uses the same cursor as read_w, but each code takes three numbers, kept as doubles in file
// order: `c [n1 n2 n3 ...]` takes two elements and `c1 c2 n1 n2 n3` takes five.
void read_w2(const Document& doc, const PdfObject::Array& w2, PdfFontWidths& out) {
  for (std::size_t i = 0; i < w2.size();) {
    auto first = doc.resolve(w2[i]).number_if();
    if (!first) {
      ++i;
      continue;
    }
    const std::uint32_t c = clamp_code(*first);
    if (i + 1 >= w2.size()) return;
    const PdfObject& next = doc.resolve(w2[i + 1]);
    if (const auto* list = next.array_if()) {
      std::vector<double> numbers;
      for (const auto& item : *list)
        if (auto v = doc.resolve(item).number_if()) numbers.push_back(*v);
      // An incomplete last triple is ignored: seven numbers starting at code 10 set codes 10 and
      // 11 only.
      for (std::size_t k = 0; k + 3 <= numbers.size(); k += 3)
        out.vertical_metrics.set(static_cast<std::uint32_t>(c + k / 3), {numbers[k], numbers[k + 1], numbers[k + 2]});
      i += 2;
    } else if (auto c2n = next.number_if()) {
      const std::uint32_t c2 = clamp_code(*c2n);
      std::vector<double> numbers;
      // The size test covers an array that ends inside the entry; the count of three below then
      // fails and nothing is assigned.
      for (std::size_t k = i + 2; k < i + 5 && k < w2.size(); ++k)
        if (auto v = doc.resolve(w2[k]).number_if()) numbers.push_back(*v);
      if (numbers.size() == 3 && c2 >= c) {
        const std::uint64_t last = std::min<std::uint64_t>(c2, std::uint64_t{c} + kMaxRangeCodes - 1);
        out.vertical_metrics.assign(c, static_cast<std::uint32_t>(last), {numbers[0], numbers[1], numbers[2]});
      }
      i += 5;
    } else {
      i += 2;
    }
  }
}

// CID-keyed CFF programs number their glyphs apart from the CIDs: the
// charset gives each glyph's CID, and the widths belong to those.
std::shared_ptr<const std::vector<std::uint16_t>> cff_cid_widths(const fonts::CffFont& cff) {
  auto out = std::make_shared<std::vector<std::uint16_t>>();
  // The cap keeps every glyph index within the 16 bits that glyph_width is given.
  const std::size_t n = std::min<std::size_t>(cff.num_glyphs(), 65536);
  for (std::size_t g = 0; g < n; ++g) {
    // In a program that is not CID-keyed, the glyph index itself serves as the CID.
    std::uint32_t cid = static_cast<std::uint32_t>(g);
    if (cff.is_cid) {
      if (g >= cff.charset.size()) continue;
      cid = cff.charset[g];
    }
    auto w = cff.glyph_width(static_cast<std::uint16_t>(g));
    if (!w) continue;
    const double units = cff.units_per_em;
    // Widths are scaled to 1000 units per em: 1024 in a 2048-unit font becomes 500.
    const std::int64_t scaled = detail::to_i64(std::round(*w * 1000.0 / units));
    const auto low = static_cast<std::uint16_t>(scaled & 0xFFFF);
    // Zero marks a CID without a width in this table, so zero results are not stored. When the
    // charset repeats a CID, the first glyph with a nonzero width wins.
    if (low == 0) continue;
    // The table reaches only as far as the highest CID with a width, so a reader must check its
    // index against the size.
    if (out->size() <= cid) out->resize(cid + 1, 0);
    if ((*out)[cid] == 0) (*out)[cid] = low;
  }
  return out;
}

}  // namespace

// The glyph map needs the CMap, the ordering and the CID-to-GID data together, so those are read
// before the embedded program. Missing or mistyped entries leave the defaults standing.
PdfFontWidths detail::extract_composite_font(const Document& doc, const PdfObject& font) {
  PdfFontWidths out;
  out.is_cid = true;
  // This is the PDF default for /DW and stays unless the descendant gives a number.
  out.default_width = 1000;

  std::shared_ptr<const CMap> cmap;
  const PdfObject& encoding = resolved(doc, font.get("Encoding"));
  if (const std::string* name = encoding.name_if()) {
    out.cmap_name = *name;
    cmap = std::make_shared<const CMap>(CMap::predefined_at_depth(*name, 0));
  } else if (encoding.is_stream()) {
    cmap = std::make_shared<const CMap>(CMap::parse_at_depth(doc.decompress_stream(encoding), 0));
  } else {
    // Any other /Encoding, including none, is read as the identity CMap with writing mode 0. The
    // pointer is therefore set on every path, as the tests at the end require.
    cmap = std::make_shared<const CMap>(CMap::identity(0));
  }

  const PdfObject* descendant = nullptr;
  if (const auto* kids = resolved(doc, font.get("DescendantFonts")).array_if(); kids && !kids->empty()) {
    const PdfObject& d = doc.resolve(kids->front());
    if (d.dict_if()) descendant = &d;
  }
  std::optional<std::string> ordering;
  std::string descendant_subtype;
  if (descendant) {
    if (auto st = descendant->get_name("Subtype")) descendant_subtype = std::string(*st);
    if (const auto* info = resolved(doc, descendant->get("CIDSystemInfo")).dict_if()) {
      const PdfObject* ord = info->get("Ordering");
      if (const std::string* s = ord ? doc.resolve(*ord).string_if() : nullptr) ordering = utf8_lossy(*s);
      out.ordering = ordering;
    }
    if (auto dw = resolved(doc, descendant->get("DW")).number_if()) out.default_width = low16_nonneg(*dw);
    if (const auto* w = resolved(doc, descendant->get("W")).array_if()) read_w(doc, *w, out);
    // A /DW2 with fewer than two elements leaves the defaults, while a non-number inside a long
    // enough one counts as 0.
    if (const auto* dw2 = resolved(doc, descendant->get("DW2")).array_if(); dw2 && dw2->size() >= 2) {
      for (std::size_t k = 0; k < 2; ++k) out.default_vertical[k] = doc.resolve((*dw2)[k]).number_if().value_or(0);
    }
    if (const auto* w2 = resolved(doc, descendant->get("W2")).array_if()) read_w2(doc, *w2, out);
    const PdfObject& map = resolved(doc, descendant->get("CIDToGIDMap"));
    if (map.is_stream()) {
      Bytes bytes = doc.decompress_stream(map);
      // An entry takes two bytes, so shorter data holds no mapping. A name such as /Identity is no
      // stream and leaves the pointer null, which the sfnt branch below treats as identity.
      if (bytes.size() >= 2) out.cid_to_gid_map = std::make_shared<const Bytes>(std::move(bytes));
    }
  }

  extract_to_unicode(doc, font, out);
  extract_descriptor_style(doc, font, out);
  if (auto data = extract_embedded_font_data(doc, font)) out.font_data = std::make_shared<const Bytes>(std::move(*data));

  bool built = false;
  if (out.font_data) {
    const Bytes& data = *out.font_data;
    // Checks the CFF header fields: major version 1, header size at least 4 and offset size 1 to
    // 4. An sfnt already fails on the first byte. The size test must come first because it guards
    // the indexing.
    const bool cff_header = data.size() >= 5 && data[0] == 1 && data[2] >= 4 && data[3] >= 1 && data[3] <= 4;
    std::optional<fonts::CffFont> cff = cff_header ? fonts::CffFont::parse(data) : std::nullopt;
    if (cff) {
      auto shared = std::make_shared<const fonts::CffFont>(std::move(*cff));
      auto map = std::make_shared<const std::map<std::uint16_t, std::uint16_t>>(shared->cid_to_gid);
      // Capped before the cast, since 65536 glyphs would otherwise wrap to a count of 0.
      const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(shared->num_glyphs(), 65535));
      // The program's own CID table decides the glyphs here; a /CIDToGIDMap stream is not
      // consulted.
      out.glyph_map = glyphmap::build_cid(cmap, {glyphmap::CidToGid::Map{map}}, count, glyphmap::ProgramKind::Cff, ordering);
      out.program.cff = std::move(shared);
      built = true;
    } else {
      const std::uint16_t count = fonts::sfnt_num_glyphs(data);
      // A CIDFontType0 font whose data shows no sfnt glyphs is left to the fallback at the end;
      // other subtypes get a map even with a count of 0.
      if (!(descendant_subtype == "CIDFontType0" && count == 0)) {
        glyphmap::CidToGid mapping;
        if (out.cid_to_gid_map)
          mapping.mapping = glyphmap::CidToGid::Table{out.cid_to_gid_map};
        else
          mapping.mapping = glyphmap::CidToGid::Identity{};
        out.glyph_map = glyphmap::build_cid(cmap, std::move(mapping), count, glyphmap::ProgramKind::TrueType, ordering);
        built = true;
      }
    }
    try {
      if (!out.program.cff)
        out.program.truetype = std::make_shared<const fonts::TrueTypeFont>(fonts::TrueTypeFont::parse(data));
    } catch (const PdfError&) {
      // Not an sfnt; a bare CFF program may still give widths below.
    }
    // Program widths are collected only when no /CIDToGIDMap stream redirects the CIDs and the
    // data did not parse as an sfnt.
    if (!out.cid_to_gid_map && !out.program.truetype) {
      if (out.program.cff) {
        out.cid_program_widths = cff_cid_widths(*out.program.cff);
      } else if (auto other = fonts::CffFont::parse(data)) {
        // Data that failed the header test is parsed here for its widths alone; it does not become
        // the font's program.
        out.cid_program_widths = cff_cid_widths(*other);
      }
    }
  }
  if (!built) {
    // Without a program the CID mapping still carries the writing mode, so
    // an Identity-V font of an unknown ordering stays vertical.
    const bool has_table = ordering && CidToUnicode::for_ordering(*ordering) != nullptr;
    // The map is left out only for an identity CMap that is not vertical and whose ordering is
    // absent or has no Unicode table.
    if (has_table || !cmap->is_identity || cmap->wmode == 1)
      out.glyph_map = glyphmap::build_cid(cmap, {glyphmap::CidToGid::Absent{}}, 0, glyphmap::ProgramKind::None, ordering);
  }
  return out;
}

}  // namespace quira::graphics
