// Extending an embedded composite font in place: when a page's Type0 font
// with identity glyph ids was cut from an installed font with its glyph ids
// kept, its program, W array and ToUnicode CMap are rewritten with the glyphs
// new text needs, leaving object numbers, names and content untouched. New
// embeddings are cid_embed.h's; encoding the new text is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fonts/system_fonts.h"
#include "fonts/truetype.h"
#include "pdf/object.h"

namespace quira {
class Document;
}
namespace quira::graphics {
struct PdfFontWidths;
}

namespace quira::fonts {

// True when the page's font `resource_name` was extended with the glyphs of
// the text; false when this path does not apply. Throws InvalidPageIndex, the
// system font's parse errors and those of the cut and of replace_stream_data.
bool try_extend_page_font_subset(Document& doc, std::size_t page_index, std::string_view resource_name,
                                 std::string_view text, const graphics::PdfFontWidths& record);
// The same, finding the system font in the given places.
bool try_extend_page_font_subset(Document& doc, std::size_t page_index, std::string_view resource_name,
                                 std::string_view text, const graphics::PdfFontWidths& record,
                                 const SystemFontLocations& where);

// Rewrites the program (a gid-preserving cut of `system_font` to `glyphs`),
// the descendant's W and the ToUnicode CMap; false when the font's structure
// does not allow it. Nothing is rolled back on an error.
bool extend_type0_font_subset(Document& doc, ObjectId font_id, const TrueTypeFont& system_font,
                              std::span<const std::uint16_t> glyphs, const graphics::PdfFontWidths& record,
                              std::string_view text);

// True when codes, CIDs and glyph ids of the font coincide.
bool cid_font_uses_identity_gids(const Document& doc, ObjectId font_id);

// New data for a stream: Length (and Length1 when present) follow it, and
// Filter and DecodeParms, which no longer describe it, go. A non-stream is
// left alone; a missing object throws ObjectNotFound.
void replace_stream_data(Document& doc, ObjectId stream_id, Bytes data);

}  // namespace quira::fonts
