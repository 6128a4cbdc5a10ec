// Text that a standard font cannot encode, drawn all the same: installed
// faces found through fontconfig (the standard font's DejaVu kin first,
// then whatever face fontconfig ranks best for the rest, a CJK face for
// CJK) embedded as composite fonts, and lines shown as runs that switch
// between the standard font and those faces. Choosing and cutting a face
// is the font module's; the standard fonts are page_fonts'.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/page_fonts.h"
#include "fonts/cid_embed.h"
#include "fonts/system_fonts.h"
#include "pdf/document.h"

namespace quira::content {

// Where the faces are looked for: empty, the machine's fontconfig set-up;
// else a set-up that knows only the fonts of these folders (tests give
// their own).
struct FallbackSearch {
  std::vector<std::string> fontconfig_dirs;
};

// One embedded face: its resource name and the CID of each character it shows.
struct FallbackFace {
  std::string resource_name;
  fonts::CidCharMap char_map;
};

// The characters of the UTF-8 text (U+0020 and above) that the standard
// font has no code for, each once, in the order of the text.
std::u32string chars_beyond(StandardFont font, std::string_view utf8);

// The installed faces that show the characters, the standard font's kin
// first, each with the characters it is to show.
std::vector<fonts::CoveringFace> faces_covering(std::u32string_view chars, StandardFont font,
                                                const FallbackSearch& search);

// The characters that none of the faces shows, each once.
std::u32string chars_uncovered(std::u32string_view chars, const std::vector<fonts::CoveringFace>& faces);

// The faces embedded in the fonts of the page (the form `owner` when
// given), cut to their characters. Errors of the embedding.
std::vector<FallbackFace> embed_faces(Document& doc, std::size_t page_index,
                                      const std::vector<fonts::CoveringFace>& faces,
                                      std::optional<ObjectId> owner = std::nullopt);

// Both: a character that no installed face shows is in no face's map.
std::vector<FallbackFace> embed_fallback_faces(Document& doc, std::size_t page_index, std::u32string_view chars,
                                               StandardFont font, const FallbackSearch& search,
                                               std::optional<ObjectId> owner = std::nullopt);

// The face that shows the character and its CID; none when none does.
std::optional<std::pair<const FallbackFace*, std::uint16_t>> face_for(const std::vector<FallbackFace>& faces,
                                                                      char32_t c);

// One line of text as showing operators inside a text object that has
// selected the standard font under `resource` at `size`: runs in the
// standard font as literal strings, runs in a face selected with its own Tf
// and shown as hex CIDs, the standard font selected again after them. A
// character that neither shows becomes "?". Every character keeps its
// place: spaces too.
std::string show_with_fallback(std::string_view utf8, StandardFont font, std::string_view resource,
                               std::string_view size, const std::vector<FallbackFace>& faces);

}  // namespace quira::content
