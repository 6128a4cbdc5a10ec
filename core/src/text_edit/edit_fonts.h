// The fonts the editor supplies when a page's own cannot show new text:
// Helvetica (WinAnsiEncoding) added to a page or form under a resource
// name, and a system TrueType face embedded as a composite font for the
// text, chosen by the style of the font it stands in for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/cid_embed.h"
#include "fonts/standard14.h"
#include "fonts/system_fonts.h"
#include "pdf/document.h"

namespace quira::graphics {
struct PdfFontWidths;
}

namespace quira::text_edit {

// Adds /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding
// /WinAnsiEncoding under the name to the owner's fonts, unless the name is
// taken. A page without /Resources of its own gets a copy of the inherited
// ones; a form without them a copy of `invoker_resources` (its invoker's),
// so neither loses a font it drew with. A /Resources or /Font of an
// unusable kind changes nothing. ObjectNotFound for a missing owner,
// resources or font dictionary object.
void ensure_helvetica_on_page_as(Document& doc, ObjectId owner, std::string_view resource_name,
                                 const std::optional<PdfObject>& invoker_resources = std::nullopt);

// Where the composite fallback looks: folders searched for the candidate
// file names, and the system lookup by font name.
struct CidFontSearch {
  std::vector<std::string> dirs;
  fonts::SystemFontLocations system;
};
// The usual font folders of Windows, Linux and macOS, and the system lookup.
CidFontSearch default_cid_font_search();

// A system face for the base font (by name when that face has TrueType
// outlines, else by its style's candidate files, else the sans regular
// ones) subset to the text and added to the owner's fonts (the form, else
// the page) as a Type0 font.
// PdfError::Other "No Unicode-capable system font found for CID embedding"
// when no candidate exists; the embedding's own errors unchanged.
fonts::CidEmbedResult embed_cid_fallback_for_text(Document& doc, std::string_view text, std::size_t page_index,
                                                  std::optional<std::string_view> base_font,
                                                  std::optional<ObjectId> owner, const CidFontSearch& search);

// The same with the style given: the face of the base font's name when it
// has TrueType outlines, else the style's candidate files, else the sans
// regular ones.
fonts::CidEmbedResult embed_cid_fallback_in_style(Document& doc, std::string_view text, std::size_t page_index,
                                                  std::optional<std::string_view> base_font,
                                                  const fonts::FontStyleHint& style, std::optional<ObjectId> owner,
                                                  const CidFontSearch& search);

// The kind of face (serif, sans or monospace; bold, italic) that stands in
// for a page's font: the record's own hints, corrected by the names of the
// TeX families (cmr, cmss, cmtt, lmroman, ...), whose descriptors call
// every face symbolic and whose names carry none of the usual words.
fonts::FontStyleHint fallback_style_for(const graphics::PdfFontWidths& font);

}  // namespace quira::text_edit
