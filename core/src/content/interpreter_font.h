// What text showing needs of one font resource: the flags a Text entry
// carries, the recorded name and style, and the decoding of a shown string
// into characters with advances, codes and glyph ids. Reading font programs
// and full width records is the fonts module's; this is the narrow seam the
// interpreter calls through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/cmap.h"
#include "fonts/standard14.h"

namespace quira {

class Document;
class PdfObject;
struct TextState;

namespace text {
struct FontInfo;
}

// One decoded string; the lists are aligned with the characters of text.
struct ShownText {
  std::string text;  // UTF-8
  std::vector<double> advances;
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> glyph_ids;
};

struct TextFont {
  bool composite = false;   // multi-byte codes
  bool type3 = false;
  bool cid_marker = false;  // CID-keyed
  std::optional<CMap> encoding_cmap;
  std::string name;  // recorded font name (BaseFont)
  fonts::FontStyleHint style;

  // Simple fonts: width per code in thousandths of text space (glyph space
  // for Type 3); composite fonts: width per CID.
  std::unordered_map<std::uint32_t, std::uint16_t> widths;
  std::uint16_t default_width = 600;
  double type3_scale = 0.001;     // FontMatrix a of a Type 3 font
  double vertical_advance = -1000;  // w1y of DW2
  bool identity_glyphs = false;   // composite font whose glyph ids are its CIDs
  std::shared_ptr<const text::FontInfo> unicode;

  bool vertical() const { return encoding_cmap && encoding_cmap->wmode == 1; }
};

// The record of a font resource name the resources do not hold: a simple
// font of width 600 throughout.
TextFont default_text_font();
// The font object (dictionary or stream, resolved) read into a record.
// Never fails; anything unusable gives the default record.
TextFont load_text_font(const Document& doc, const PdfObject& font);
// Codes, characters and advances (font size, Tc, Tw for the single-byte
// code 32, and Tz for horizontal fonts applied).
ShownText decode_shown_string(const TextFont& font, std::string_view bytes, const TextState& state);

}  // namespace quira
