// The per-font record of the content interpreter: advance widths by code or
// CID, the cutting of shown strings into codes, the glyph and Unicode maps,
// the parsed embedded program, Type 3 procedures and descriptor style. Built
// once from a font dictionary by extract_font_widths, never failing; shared
// read-only afterwards (font_cache.h). Decoding shown strings is in
// shown_text.h, the ToUnicode reader in to_unicode.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/cmap.h"
#include "fonts/code_ranges.h"
#include "fonts/glyph_map.h"
#include "fonts/standard14.h"
#include "pdf/object.h"

namespace quira {
class Document;
}
namespace quira::fonts {
struct TrueTypeFont;
class CffFont;
class Type1Font;
}  // namespace quira::fonts

namespace quira::graphics {

struct VerticalMetric {
  double w1y = 0;
  double vx = 0;
  double vy = 0;
  friend bool operator==(const VerticalMetric&, const VerticalMetric&) = default;
};

// The embedded program, parsed once per record and shared by its users
// (widths, glyph lookups, the renderer's outlines). At most one is set.
struct FontProgram {
  std::shared_ptr<const fonts::TrueTypeFont> truetype;
  std::shared_ptr<const fonts::CffFont> cff;
  std::shared_ptr<const fonts::Type1Font> type1;
};

struct PdfFontWidths {
  std::uint16_t default_width = 600;
  bool is_cid = false;
  // Per code (simple, Type 3; glyph-space units for Type 3) or per CID (Type0).
  fonts::CodeRanges<std::uint16_t> widths;
  // One character per code; ToUnicode entries replace encoding entries.
  fonts::CodeRanges<char32_t> unicode_by_code;
  // The whole ToUnicode value of codes mapped by bfchar or a bfrange array.
  std::unordered_map<std::uint32_t, std::u32string> text_by_code;
  // The ToUnicode map alone: per code the first character of its value
  // other than U+0000, without the encoding's characters.
  fonts::CodeRanges<char32_t> to_unicode_by_code;
  std::shared_ptr<const Bytes> font_data;  // decoded program; null: none
  std::optional<std::string> encoding_name;
  std::optional<std::string> cmap_name;
  // Type0: the descendant's character collection (/CIDSystemInfo /Ordering).
  std::optional<std::string> ordering;
  std::shared_ptr<const Bytes> cid_to_gid_map;  // at least 2 bytes when set
  std::string base_font;
  glyphmap::FontGlyphMap glyph_map;
  bool is_type3 = false;
  // The glyph names /Differences gives, by code (simple and Type 3 fonts).
  std::unordered_map<std::uint32_t, std::string> difference_names;
  std::map<std::string, Bytes> char_procs;
  std::int64_t flags = 0;
  double italic_angle = 0;
  double font_weight = 0;
  double stem_v = 0;
  std::string font_family;
  fonts::CodeRanges<VerticalMetric> vertical_metrics;
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
  std::array<double, 2> default_vertical{880, -1000};  // vy, w1y
  FontProgram program;
  // Type0 with a CFF program: program widths by CID (0: none).
  std::shared_ptr<const std::vector<std::uint16_t>> cid_program_widths;

  // The record of an unknown font: every code 600 wide, one byte per code.
  static PdfFontWidths default_record() { return {}; }

  // Advance in thousandths of text space (glyph-space units for Type 3) of a
  // code (simple, Type 3) or CID (Type0).
  std::uint16_t char_width(std::uint32_t key) const;
  // The codes of a string shown with a Type0 font, with their byte lengths.
  std::vector<CMap::Code> decode_cid_codes(ByteView bytes) const;
  // Serif, monospace, bold and italic from the descriptor and the names.
  fonts::FontStyleHint style_hints() const;
  // The advance of a glyph of the embedded TrueType program in thousandths
  // of an em; none for a zero advance, an id out of range or no such program.
  std::optional<std::uint32_t> program_glyph_advance(std::uint16_t gid) const;
};

// The record of a font object (a dictionary, or a stream's dictionary).
PdfFontWidths extract_font_widths(const Document& doc, const PdfObject& font);

// Readers the record builder uses, also for other callers.
void extract_descriptor_style(const Document& doc, const PdfObject& font, PdfFontWidths& out);
// The descriptor's /MissingWidth, 0 without one (clamped to 0..65535).
std::uint16_t descriptor_missing_width(const Document& doc, const PdfObject& font);
std::optional<Bytes> extract_embedded_font_data(const Document& doc, const PdfObject& font);

namespace detail {
// The "Type0" path of extract_font_widths.
PdfFontWidths extract_composite_font(const Document& doc, const PdfObject& font);
// Parses the program bytes into `out.program` and gives the glyph program
// the maps are built from (CFF header test first, then sfnt, then Type 1).
glyphmap::GlyphProgram parse_simple_program(PdfFontWidths& out);
// A number read as PDF integers are: reals truncated, saturated, NaN 0.
std::int64_t to_i64(double v);
// What an object is after Document::resolve.
const PdfObject& resolved(const Document& doc, const PdfObject* object);
}  // namespace detail

}  // namespace quira::graphics
