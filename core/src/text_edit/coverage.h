// Making a font available for new text before it is written: the page's
// font extended with the missing glyphs when its embedded subset allows it,
// else a system face embedded as a composite font and entered in the
// editor's font table under kCidFallbackFont. Failures are not errors: the
// writer then falls back to Helvetica.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "fonts/cid_embed.h"
#include "pdf/document.h"
#include "text_edit/font_encoding.h"

namespace quira::text_edit {

// The font record the writer uses for an embedded fallback: composite,
// 1000 units wide, each CID reading back as its character (U+FFFD for a
// value that is no scalar), and the resource name as its encoding name.
graphics::FontRecord cid_fallback_record(const fonts::CidEmbedResult& embedded);

// When the named font cannot show the text: its subset extended (the table
// then rebuilt from the page), else a fallback in the style of base_font
// (by default the font's own base font) added to the owner (the form, else
// the page) and to the table. Both steps' errors are dropped. Nothing for
// _Quira_Helv when the Helvetica it stands for has every character.
void cover_text(Document& doc, std::size_t page_index, std::string_view font_name, std::string_view text,
                FontTable& fonts, std::optional<ObjectId> form_owner,
                std::optional<std::string_view> base_font = std::nullopt);

}  // namespace quira::text_edit
