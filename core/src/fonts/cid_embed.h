// Embedding new text in a composite font: a Type0 font with Identity-H over
// one CIDFontType2 descendant whose CIDs are the glyph ids of a TrueType
// subset, with its W array and ToUnicode CMap, made a font resource of the
// page or form that shows the text. Choosing the font file and encoding the
// text's codes are the caller's; extending such a font is subset_extend.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fonts/truetype.h"
#include "pdf/object.h"

namespace quira {
class Document;
}

namespace quira::fonts {

// Unicode scalar -> CID.
using CidCharMap = std::map<std::uint32_t, std::uint16_t>;

// Bfchar entries per block of the ToUnicode CMap; the format allows 100.
inline constexpr std::size_t kMaxBfcharPerBlock = 100;

struct CidEmbedResult {
  std::string resource_name;
  CidCharMap char_map;
};

// Adds the font program, descriptor, descendant, ToUnicode and Type0 font
// (numbers N to N + 4) and names it under the owner's fonts (the form given
// by `owner`, else the page). Throws the font's parse and subset errors,
// InvalidPageIndex and ObjectNotFound; added objects stay on failure.
CidEmbedResult embed_cid_type0_for_text_on_owner(Document& doc, ByteView font_bytes, std::string_view text,
                                                 std::size_t page_index, std::optional<ObjectId> owner);

// The W array: runs of consecutive CIDs, each "first [w ...]", widths
// truncated from advance × scale.
PdfObject::Array build_cid_width_array(const TrueTypeFont& font, const std::map<std::uint16_t, std::uint16_t>& glyph_to_cid,
                                       double scale);

// The ToUnicode CMap text; a CID shared by several characters keeps the lowest.
std::string generate_tounicode_cmap(const CidCharMap& char_map);

// Six capital letters from the kept glyph set and the font's name, so that
// different subsets of one font get different tags.
std::string subset_tag(const std::map<std::uint16_t, std::uint16_t>& glyph_map, std::string_view font_name);

// A metric as a PDF integer: truncated toward zero, saturated, NaN as 0.
std::int64_t truncate_to_i64(double v);

}  // namespace quira::fonts
