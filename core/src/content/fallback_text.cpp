/*
 * Finds, embeds and uses extra faces for characters a standard font has no code for. The usual
 * path is chars_beyond to collect those characters, embed_fallback_faces to search for faces and
 * put them in the document, then show_with_fallback to write the line. The list of FallbackFace
 * ties the last two steps together: its resource names go into the Tf operators and its maps
 * supply the CIDs, so embedding has to come before writing. The order of that list is also the
 * order of preference.
 */
#include "content/fallback_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "fonts/system_fonts.h"
#include "fonts/unicode_text.h"

namespace quira::content {

namespace {

// The DejaVu face of the standard font's kind: fonts-dejavu-core has all three.
std::string_view kin_family(StandardFont font) {
  switch (font) {
    case StandardFont::TimesRoman:
    case StandardFont::TimesBold:
    case StandardFont::TimesItalic:
    case StandardFont::TimesBoldItalic:
      return "DejaVu Serif";
    case StandardFont::Courier:
    case StandardFont::CourierBold:
    case StandardFont::CourierOblique:
    case StandardFont::CourierBoldOblique:
      return "DejaVu Sans Mono";
    // Every font outside the Times and Courier families ends here.
    default:
      return "DejaVu Sans";
  }
}

fonts::FontStyle style_of(StandardFont font) {
  const std::string_view name = base_font_name(font);
  const bool bold = name.find("Bold") != std::string_view::npos;
  // Both words mean a slanted face, since the Courier names say Oblique where the Times names say
  // Italic.
  const bool italic = name.find("Italic") != std::string_view::npos || name.find("Oblique") != std::string_view::npos;
  if (bold && italic) return fonts::FontStyle::BoldItalic;
  if (bold) return fonts::FontStyle::Bold;
  return italic ? fonts::FontStyle::Italic : fonts::FontStyle::Regular;
}

std::string text_of(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) out += fonts::scalars_to_utf8(std::u32string(1, c));
  return out;
}

}  // namespace

std::u32string chars_beyond(StandardFont font, std::string_view utf8) {
  std::u32string out;
  // Control characters are left out because show_with_fallback writes them as their own byte and
  // needs no face for them.
  for (char32_t c : fonts::utf8_to_scalars(utf8))
    if (c >= 0x20 && !code_for_char(font, c) && out.find(c) == std::u32string::npos) out.push_back(c);
  return out;
}

std::vector<fonts::CoveringFace> faces_covering(std::u32string_view chars, StandardFont font,
                                                const FallbackSearch& search) {
  return fonts::find_faces_covering(chars, kin_family(font), style_of(font), search.fontconfig_dirs);
}

std::u32string chars_uncovered(std::u32string_view chars, const std::vector<fonts::CoveringFace>& faces) {
  std::u32string out;
  for (char32_t c : chars) {
    const bool shown = std::any_of(faces.begin(), faces.end(), [c](const fonts::CoveringFace& face) {
      return face.chars.find(c) != std::u32string::npos;
    });
    if (!shown && out.find(c) == std::u32string::npos) out.push_back(c);
  }
  return out;
}

std::vector<FallbackFace> embed_fallback_faces(Document& doc, std::size_t page_index, std::u32string_view chars,
                                               StandardFont font, const FallbackSearch& search,
                                               std::optional<ObjectId> owner) {
  // The list from the search goes straight to the embedding, so characters no face covers drop out
  // here without an error; chars_uncovered can report them.
  return embed_faces(doc, page_index, faces_covering(chars, font, search), owner);
}

std::vector<FallbackFace> embed_faces(Document& doc, std::size_t page_index,
                                      const std::vector<fonts::CoveringFace>& covering, std::optional<ObjectId> owner) {
  std::vector<FallbackFace> faces;
  for (const fonts::CoveringFace& face : covering) {
    fonts::CidEmbedResult embedded =
        fonts::embed_cid_type0_for_text_on_owner(doc, face.program, text_of(face.chars), page_index, owner);
    // A glyph the face's cmap lacks after all comes out as CID 0: not its.
    std::erase_if(embedded.char_map, [](const auto& entry) { return entry.second == 0; });
    // A face is added even if its map has become empty, so the result matches the covering list
    // entry for entry.
    faces.push_back({std::move(embedded.resource_name), std::move(embedded.char_map)});
  }
  return faces;
}

std::optional<std::pair<const FallbackFace*, std::uint16_t>> face_for(const std::vector<FallbackFace>& faces,
                                                                      char32_t c) {
  // The first face that has the character wins. The pointer returned points into the faces vector
  // and is valid only while that vector is unchanged.
  for (const FallbackFace& face : faces)
    if (auto found = face.char_map.find(c); found != face.char_map.end()) return std::pair{&face, found->second};
  return std::nullopt;
}

std::string show_with_fallback(std::string_view utf8, StandardFont font, std::string_view resource,
                               std::string_view size, const std::vector<FallbackFace>& faces) {
  std::string out;
  std::string run;
  // The caller has already selected the standard font, so a line it can encode in full comes out
  // without a Tf.
  const FallbackFace* current = nullptr;  // null: the standard font
  auto flush = [&] {
    if (!run.empty()) out += "<" + run + "> Tj\n";
    run.clear();
  };
  auto select = [&](const FallbackFace* face) {
    if (face == current) return;
    // The pending run has to be written before the font changes, or it would be drawn in the new
    // font. It also keeps two-digit codes and four-digit CIDs out of the same string.
    flush();
    out += fmt::format("/{} {} Tf\n", face ? std::string_view(face->resource_name) : resource, size);
    current = face;
  };
  // For code 41 in the standard font followed by CID 5 in a face, the output is <41> Tj, the
  // face's Tf, <0005> Tj, then the standard font's Tf.
  for (char32_t c : fonts::utf8_to_scalars(utf8)) {
    std::optional<std::uint8_t> code = c < 0x20 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(c))
                                                : code_for_char(font, c);
    if (code) {
      select(nullptr);
      run += fmt::format("{:02X}", *code);
    } else if (const auto drawn = face_for(faces, c)) {
      select(drawn->first);
      run += fmt::format("{:04X}", drawn->second);
    } else {
      select(nullptr);
      run += fmt::format("{:02X}", static_cast<unsigned>('?'));
    }
  }
  // Going back to the standard font writes out a last face run; the flush after it is for a line
  // that ends in a standard-font run.
  select(nullptr);
  flush();
  return out;
}

}  // namespace quira::content
