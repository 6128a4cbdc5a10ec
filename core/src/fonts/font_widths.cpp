/*
 * Builds the width and character record of one font from its dictionary, then answers width and
 * code lookups from that record. extract_font_widths chooses a path by /Subtype; simple and Type 3
 * fonts are assembled here, Type0 fonts by extract_composite_font. Assembly is a series of writes
 * into one record in which later sources replace earlier ones, so the order of the steps decides
 * the result. The embedded program is parsed after the encoding is known, and the glyph map is
 * then built from both. Width lookups start at the listed widths and end at the default width.
 */
#include "fonts/font_widths.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fonts/cff.h"
#include "fonts/encodings.h"
#include "fonts/to_unicode.h"
#include "fonts/truetype.h"
#include "fonts/type1.h"
#include "fonts/unicode_text.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::graphics {

namespace detail {

// The range tests come before the cast because converting an out-of-range double is undefined. The
// upper bound is 2^63, itself one above the largest result, hence the inclusive comparison. In
// range, -3.7 gives -3.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A missing entry becomes the shared null object, so callers can chain a typed accessor onto the
// result without testing the pointer first.
const PdfObject& resolved(const Document& doc, const PdfObject* object) {
  return object ? doc.resolve(*object) : Document::shared_null();
}

// Fills two results: out.program owns the parsed font, while a returned Cff or Type1 entry only
// points into it. The returned value must therefore not be used after out.program lets go of the
// font. Without font data both stay empty.
glyphmap::GlyphProgram parse_simple_program(PdfFontWidths& out) {
  glyphmap::GlyphProgram program;
  if (!out.font_data) return program;
  const Bytes& data = *out.font_data;
  // Checks the CFF header fields: major version 1, a header of at least 4 bytes and an offset size
  // of 1 to 4. Passing is only a hint; if the parse then fails, the other formats are still tried.
  const bool cff_header = data.size() >= 5 && data[0] == 1 && data[2] >= 4 && data[3] >= 1 && data[3] <= 4;
  if (cff_header) {
    if (auto cff = fonts::CffFont::parse(data)) {
      auto shared = std::make_shared<const fonts::CffFont>(std::move(*cff));
      program.program = glyphmap::GlyphProgram::Cff{shared.get()};
      out.program.cff = std::move(shared);
      return program;
    }
  }
  try {
    out.program.truetype = std::make_shared<const fonts::TrueTypeFont>(fonts::TrueTypeFont::parse(data));
  } catch (const PdfError&) {
    // Not an sfnt our reader takes; the glyph maps may still read its tables.
  }
  auto starts = [&](std::string_view magic) {
    return data.size() >= 4 && std::equal(magic.begin(), magic.end(), data.begin(),
                                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  // The first magic needs its explicit length because it starts with a zero byte. Built from the
  // bare literal the view would be empty, and an empty magic matches any data of four bytes or
  // more.
  if (starts(std::string_view("\0\1\0\0", 4)) || starts("true") || starts("ttcf") || starts("OTTO"))
    return glyphmap::GlyphProgram::from_truetype_bytes(data);
  if (auto t1 = fonts::Type1Font::parse(data)) {
    auto shared = std::make_shared<const fonts::Type1Font>(std::move(*t1));
    program.program = glyphmap::GlyphProgram::Type1{shared.get()};
    out.program.type1 = std::move(shared);
  }
  return program;
}

}  // namespace detail

namespace {

using detail::resolved;
using detail::to_i64;

// Values that the record reads as they stand: a reference counts as absent.
std::optional<std::int64_t> direct_int(const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? v->integer_if() : std::nullopt;
}

std::optional<std::string> direct_name(const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (const std::string* n = v ? v->name_if() : nullptr) return *n;
  return std::nullopt;
}

std::uint16_t clamp_width(double w) {
  return static_cast<std::uint16_t>(std::clamp(std::round(w), 0.0, 65535.0));
}

// /Widths: element i belongs to code first + i while that code is not above last.
void read_widths(const Document& doc, const PdfObject& font, std::uint32_t first, std::uint32_t last,
                 PdfFontWidths& out) {
  const auto* items = resolved(doc, font.get("Widths")).array_if();
  if (!items) return;
  for (std::size_t i = 0; i < items->size(); ++i) {
    // Summed in 64 bits so that a first code near the top of the 32-bit range cannot wrap round
    // and slip under the limit: 4294967295 + 1 stays above every possible last.
    const std::uint64_t code = std::uint64_t{first} + i;
    if (code > last) break;
    const PdfObject& item = doc.resolve((*items)[i]);
    // Integers are clamped, reals rounded and then clamped: 70000 gives 65535 and 500.5 gives 501.
    // An element that is no number leaves this empty, and the code keeps whatever width it had
    // before.
    std::optional<std::uint16_t> w;
    if (auto n = item.integer_if(); n && item.is_integer())
      w = static_cast<std::uint16_t>(std::clamp<std::int64_t>(*n, 0, 65535));
    else if (auto r = item.number_if())
      w = clamp_width(*r);
    if (w) out.widths.set(static_cast<std::uint32_t>(code), *w);
  }
}

// A standard font without /Widths: a glyph /Differences names advances by
// the built-in metrics of that glyph, found at its code in the table the
// metrics follow (the symbolic fonts' own, WinAnsi for the text faces).
void standard_widths_by_name(PdfFontWidths& out) {
  const fonts::FontMetrics* metrics = fonts::FontMetrics::for_standard_font(out.base_font);
  if (!metrics) return;
  const encodings::BaseEncoding* builtin = encodings::builtin_encoding_for_base_font(out.base_font);
  const encodings::BaseEncoding& table = builtin ? *builtin : encodings::WIN_ANSI_ENCODING;
  for (const auto& [code, name] : out.difference_names) {
    if (code > 255) continue;
    // The position of the name in the table is the code under which the metrics know the glyph. If
    // /Differences puts "A" at code 1, WinAnsi holds it at 65, so code 1 gets the width of 65.
    const auto at = std::find(table.begin(), table.end(), std::string_view(name));
    const std::uint32_t metrics_code = static_cast<std::uint32_t>(at - table.begin());
    // A name the table lacks gets the metrics' missing width, replacing the width set earlier for
    // that code.
    out.widths.set(code, at == table.end() ? metrics->missing_width : metrics->code_width(metrics_code));
  }
}

// A symbolic font without an encoding, whose program names no character
// for a code, shows the character of the code's value, as plain text reads
// it (U+0020 to U+00FF; control codes stay unmapped).
void codes_as_characters(PdfFontWidths& out) {
  for (std::uint32_t code = 32; code < 256; ++code)
    if (!out.unicode_by_code.find(code) && !out.glyph_map.unicode_for_code(code)) out.unicode_by_code.set(code, code);
}

// The characters that /Differences names, over those of the base encoding;
// a name the glyph list lacks may spell its own code.
void unicode_from_differences(PdfFontWidths& out) {
  // Runs after the base encoding is stored, because set has to replace those characters. A name
  // without any reading leaves the earlier character in place.
  for (const auto& [code, name] : out.difference_names) {
    if (auto text = encodings::glyph_name_to_string(name)) {
      if (auto c = fonts::first_scalar(*text)) out.unicode_by_code.set(code, *c);
    } else if (auto c = encodings::code_named_glyph(name, code)) {
      out.unicode_by_code.set(code, *c);
    }
  }
}

// Widths are layered as standard metrics, then /Widths or the /Differences names, then the
// program's own advances. Characters are layered as base encoding, /Differences, then ToUnicode.
// Moving a step changes which source wins.
PdfFontWidths simple_font(const Document& doc, const PdfObject& font, std::string_view subtype) {
  const std::uint32_t first = static_cast<std::uint32_t>(direct_int(font, "FirstChar").value_or(0));
  const std::uint32_t last = static_cast<std::uint32_t>(direct_int(font, "LastChar").value_or(255));
  PdfFontWidths out;
  if (auto name = direct_name(font, "BaseFont")) out.base_font = *name;
  // With a /Widths array codes outside /FirstChar../LastChar take the
  // /MissingWidth, as the peers read them; the standard metrics only stand in
  // for unreadable elements inside the range.
  const auto* widths_array = resolved(doc, font.get("Widths")).array_if();
  const bool has_widths = widths_array != nullptr;
  // With first 32 and three elements this is 35, so codes 32 to 34 count as listed.
  const std::uint64_t listed_end = has_widths ? std::uint64_t{first} + widths_array->size() : 0;  // exclusive
  if (const auto* metrics = direct_name(font, "BaseFont") ? fonts::FontMetrics::for_standard_font(out.base_font) : nullptr) {
    // A code inside the range gets its standard width first, which survives only if its /Widths
    // element cannot be read. Codes past the end of the array are left out, so they fall to
    // default_width.
    for (std::uint32_t code = 0; code < 256; ++code)
      if (!has_widths || (code >= first && code <= last && code < listed_end)) out.widths.set(code, metrics->code_width(code));
  }
  const PdfObject& encoding = resolved(doc, font.get("Encoding"));
  if (const std::string* n = encoding.name_if()) {
    out.encoding_name = *n;
  } else if (encoding.is_dict()) {
    if (auto base = direct_name(encoding, "BaseEncoding")) out.encoding_name = *base;
  }
  // Without a /Widths array the record's initial default of 600 stays.
  if (has_widths) out.default_width = descriptor_missing_width(doc, font);
  read_widths(doc, font, first, last, out);
  // Must come before font_spec is filled, which copies the flags read here.
  extract_descriptor_style(doc, font, out);
  if (auto data = extract_embedded_font_data(doc, font)) out.font_data = std::make_shared<const Bytes>(std::move(*data));

  glyphmap::SimpleFontSpec font_spec;
  font_spec.base_font = out.base_font;
  font_spec.encoding = out.encoding_name;
  font_spec.flags = out.flags;
  font_spec.is_truetype = subtype == "TrueType";
  const PdfObject::Array* differences =
      encoding.is_dict() ? resolved(doc, encoding.get("Differences")).array_if() : nullptr;
  if (differences) {
    // A number sets the current code and each name takes it and moves on by one: [65 /A /B 97 /a]
    // names codes 65, 66 and 97. Names before any number start at 0, a negative number counts as
    // 0, and a code named twice keeps the last name.
    std::uint32_t code = 0;
    for (const auto& raw : *differences) {
      const PdfObject& item = doc.resolve(raw);
      if (item.is_integer()) {
        code = static_cast<std::uint32_t>(std::max<std::int64_t>(0, item.as_i64()));
      } else if (const std::string* n = item.name_if()) {
        font_spec.differences[code++] = *n;
      }
    }
  }
  out.difference_names = font_spec.differences;
  if (!font.get("Widths")) standard_widths_by_name(out);
  // The table is null for a symbolic font with neither a usable encoding name nor /Differences;
  // its characters come from the later steps.
  if (const auto* table = font_spec.base_encoding()) {
    for (std::uint32_t code = 0; code < 256; ++code)
      if (auto c = encodings::code_to_unicode(*table, code)) out.unicode_by_code.set(code, *c);
  }
  unicode_from_differences(out);
  extract_to_unicode(doc, font, out);
  const glyphmap::GlyphProgram program = detail::parse_simple_program(out);
  out.glyph_map = glyphmap::build_simple(font_spec, program);
  // Has to follow both the ToUnicode map and the glyph map, since it fills only codes that neither
  // of them gives a character.
  if (!font_spec.base_encoding()) codes_as_characters(out);

  // Producers often write /Widths that disagree with a program without cmap
  // (symbolic subsets); its own advances win unless the two nearly agree.
  if (out.font_data && fonts::cmap_subtables(*out.font_data).empty()) {
    // The bounds are cut to 0..255, so a huge /LastChar cannot lengthen the loop, and a /FirstChar
    // above 255 makes it empty.
    const std::int64_t first2 = std::max<std::int64_t>(0, direct_int(font, "FirstChar").value_or(0));
    const std::int64_t last2 = std::min<std::int64_t>(255, std::max(direct_int(font, "LastChar").value_or(255), first2));
    for (std::int64_t code = first2; code <= last2; ++code) {
      auto gid = out.glyph_map.gid_for_code(static_cast<std::uint32_t>(code));
      if (!gid) continue;
      // Only a parsed TrueType program yields an advance, so a bare CFF program leaves the widths
      // as they are.
      auto advance = out.program_glyph_advance(*gid);
      if (!advance) continue;
      const std::uint32_t a = *advance & 0xFFFF;
      const auto w = out.widths.find(static_cast<std::uint32_t>(code));
      const std::uint32_t diff = w ? (a > *w ? a - *w : *w - a) : 0;
      // The tolerance is a tenth of the advance but at least 20. For an advance of 600 it is 60,
      // so a listed 550 stays and a listed 500 is replaced. A missing or zero width is replaced
      // whatever the difference.
      if (w && *w != 0 && diff <= std::max<std::uint32_t>(20, a / 10)) continue;
      out.widths.set(static_cast<std::uint32_t>(code), static_cast<std::uint16_t>(a));
    }
  }
  return out;
}

// Glyphs of a Type 3 font are content streams, so no font program is parsed and no glyph map
// built; the procedures are stored by glyph name and reached through difference_names.
PdfFontWidths type3_font(const Document& doc, const PdfObject& font) {
  const std::int64_t first = std::max<std::int64_t>(0, direct_int(font, "FirstChar").value_or(0));
  const std::int64_t last = std::max(direct_int(font, "LastChar").value_or(255), first);
  PdfFontWidths out;
  out.is_type3 = true;
  if (auto name = direct_name(font, "BaseFont")) {
    out.base_font = *name;
  } else if (auto fd_name = direct_name(resolved(doc, font.get("FontDescriptor")), "FontName")) {
    out.base_font = *fd_name;
  }
  if (const auto* m = resolved(doc, font.get("FontMatrix")).array_if(); m && m->size() >= 6) {
    for (std::size_t k = 0; k < 6; ++k) {
      auto v = doc.resolve((*m)[k]).number_if();
      // An unreadable element takes its value from the default matrix, 0.001 on the diagonal and 0
      // elsewhere. An array shorter than six leaves the whole default in place.
      out.font_matrix[k] = v ? *v : (k == 0 || k == 3 ? 0.001 : 0.0);
    }
  }
  // Codes of simple fonts are 32-bit keys; a wider /LastChar reads as its low bits.
  read_widths(doc, font, static_cast<std::uint32_t>(first),
              static_cast<std::uint32_t>(std::min<std::int64_t>(last, 0xFFFFFFFF)), out);
  const PdfObject& encoding = resolved(doc, font.get("Encoding"));
  if (encoding.is_dict()) {
    if (const auto* diffs = resolved(doc, encoding.get("Differences")).array_if()) {
      std::uint32_t code = 0;
      for (const auto& raw : *diffs) {
        const PdfObject& item = doc.resolve(raw);
        if (item.is_integer())
          code = static_cast<std::uint32_t>(std::max<std::int64_t>(0, item.as_i64()));
        else if (const std::string* n = item.name_if())
          out.difference_names[code++] = *n;
      }
    }
  }
  if (const auto* procs = resolved(doc, font.get("CharProcs")).dict_if();
      procs && resolved(doc, font.get("CharProcs")).is_dict()) {
    for (const auto& entry : *procs) {
      // Entries that are not streams are skipped, so a name can be in /Differences and still have
      // no procedure.
      const PdfObject& target = doc.resolve(doc.resolve(entry.value));
      if (const auto* stream = target.stream_if())
        out.char_procs[entry.key] = doc.decompress_stream_if_needed(stream->dict, stream->data.view());
    }
  }
  // No base encoding is applied on this path, so these names are the only characters until
  // ToUnicode is read over them.
  unicode_from_differences(out);
  extract_to_unicode(doc, font, out);
  extract_descriptor_style(doc, font, out);
  return out;
}

}  // namespace

// A non-dictionary, a missing /Subtype or an unlisted one yields the default record rather than an
// error.
PdfFontWidths extract_font_widths(const Document& doc, const PdfObject& font) {
  if (!font.dict_if()) return {};
  auto subtype = font.get_name("Subtype");
  if (!subtype) return {};
  if (*subtype == "Type0") return detail::extract_composite_font(doc, font);
  if (*subtype == "Type3") return type3_font(doc, font);
  if (*subtype == "Type1" || *subtype == "MMType1" || *subtype == "TrueType") return simple_font(doc, font, *subtype);
  return {};
}

std::optional<std::uint32_t> PdfFontWidths::program_glyph_advance(std::uint16_t gid) const {
  if (!program.truetype) return std::nullopt;
  const auto& tt = *program.truetype;
  // A zero advance counts as absent, so that callers go on to their next source.
  if (gid >= tt.advance_widths.size() || tt.advance_widths[gid] == 0) return std::nullopt;
  // The floor of 1 prevents a division by zero. An advance of 1229 in a 2048-unit em gives 600.
  const double units = tt.units_per_em <= 1 ? 1.0 : tt.units_per_em;
  return static_cast<std::uint32_t>(std::clamp(std::round(tt.advance_widths[gid] * 1000.0 / units), 0.0, 65535.0));
}

std::uint16_t PdfFontWidths::char_width(std::uint32_t key) const {
  // A listed width is final even when it is 0; only a code without an entry goes on to the
  // fallbacks.
  if (auto w = widths.find(key)) return *w;
  if (is_cid && font_data) {
    // Glyph advances of the program stand in for CIDs that /W leaves out.
    if (!cid_to_gid_map && program.truetype && key < program.truetype->num_glyphs) {
      // Without a /CIDToGIDMap the CID itself serves as the glyph id.
      if (auto a = program_glyph_advance(static_cast<std::uint16_t>(key))) return static_cast<std::uint16_t>(*a);
    }
    if (cid_program_widths && key < cid_program_widths->size() && (*cid_program_widths)[key] != 0)
      return (*cid_program_widths)[key];
    // Tried last, this goes through the glyph map and so honours an explicit CID-to-glyph table.
    if (auto gid = glyph_map.gid_for_cid(key))
      if (auto a = program_glyph_advance(*gid)) return static_cast<std::uint16_t>(*a & 0xFFFF);
  }
  return default_width;
}

std::vector<CMap::Code> PdfFontWidths::decode_cid_codes(ByteView bytes) const {
  if (glyph_map.cid) return glyph_map.cid->cmap->decode(bytes);
  std::vector<CMap::Code> codes;
  codes.reserve(bytes.size() / 2 + 1);
  // Without a CMap, codes are two bytes, high byte first. An odd last byte becomes a one-byte
  // code: 01 02 03 gives 0x0102 with length 2 and 0x03 with length 1.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i + 1 < bytes.size())
      codes.push_back({static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]), 2});
    else
      codes.push_back({bytes[i], 1});
  }
  return codes;
}

}  // namespace quira::graphics
