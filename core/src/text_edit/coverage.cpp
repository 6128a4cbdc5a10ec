/*
 * Works through the ways to show a text from the least change to the greatest, and stops at the
 * first that succeeds: leave things alone, extend the page's own font, embed a fallback.
 * cover_text reports nothing back; its outcome is seen only in the document and in the caller's
 * font table, which must be the one used for writing afterwards.
 */
#include "text_edit/coverage.h"

#include <algorithm>
#include <memory>

#include "content/page_fonts.h"
#include "fonts/subset_extend.h"
#include "fonts/unicode_text.h"
#include "pdf/error.h"
#include "text_edit/edit_fonts.h"
#include "text_edit/editable_streams.h"

namespace quira::text_edit {

namespace {

bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The pointer is borrowed from the table's record and must be fetched again once the table is
// replaced.
const graphics::PdfFontWidths* entry_of(const FontTable& fonts, std::string_view name) {
  const auto it = fonts.find(name);
  return it == fonts.end() ? nullptr : it->second.get();
}

// Whether the Helvetica the editor adds (WinAnsiEncoding) has every character.
bool helvetica_encodes(std::string_view text) {
  const std::u32string chars = fonts::utf8_to_scalars(text);
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    // Control characters pass without a code.
    return c < 0x20 || content::code_for_char(content::StandardFont::Helvetica, c).has_value();
  });
}

}  // namespace

graphics::FontRecord cid_fallback_record(const fonts::CidEmbedResult& embedded) {
  graphics::PdfFontWidths record;
  record.is_cid = true;
  record.default_width = 1000;
  record.encoding_name = embedded.resource_name;
  // The map runs from character to CID; the record needs the opposite direction, to read written
  // codes back as text.
  for (const auto& [c, cid] : embedded.char_map) {
    const char32_t shown = is_scalar(c) ? static_cast<char32_t>(c) : U'\uFFFD';
    record.to_unicode_by_code.set(cid, shown);
    record.unicode_by_code.set(cid, shown);
  }
  return std::make_shared<const graphics::PdfFontWidths>(std::move(record));
}

void cover_text(Document& doc, std::size_t page_index, std::string_view font_name, std::string_view text,
                FontTable& fonts, std::optional<ObjectId> form_owner, std::optional<std::string_view> base_font) {
  if (text.empty() || font_can_render_text(font_name, text, fonts)) return;
  // Must come before the embedding below, which would otherwise add a font for a name that is
  // merely not in the table yet.
  if (font_name == kHelveticaFallbackFont && !fonts.count(font_name) && helvetica_encodes(text)) return;
  const graphics::PdfFontWidths* own = entry_of(fonts, font_name);
  if (own) {
    try {
      if (fonts::try_extend_page_font_subset(doc, page_index, font_name, text, *own)) {
        fonts = page_font_cache(doc, page_index);
        if (font_can_render_text(font_name, text, fonts)) return;
        // The assignment replaced the records, so the old pointer may dangle, and own is still
        // used for the style below.
        own = entry_of(fonts, font_name);
      }
    } catch (const std::exception&) {
      // The fonts the page has are left to show what they can.
    }
  }
  std::optional<std::string_view> base = base_font;
  fonts::FontStyleHint style = base ? fonts::FontStyleHint::from_base_font(*base) : fonts::FontStyleHint{};
  // A base font given by the caller decides name and style alone; the font's own record is asked
  // only without one.
  if (!base && own) {
    style = fallback_style_for(*own);
    if (!own->base_font.empty()) base = own->base_font;
  }
  try {
    const fonts::CidEmbedResult embedded =
        embed_cid_fallback_in_style(doc, text, page_index, base, style, form_owner, default_cid_font_search());
    // Entered only after the embedding succeeded, replacing an earlier fallback under the same
    // name.
    fonts[std::string(kCidFallbackFont)] = cid_fallback_record(embedded);
  } catch (const std::exception&) {
    // Helvetica is the writer's last resort.
  }
}

}  // namespace quira::text_edit
