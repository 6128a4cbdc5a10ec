// The fontconfig layer of the system font lookup: the best installed match
// for a family and style, as fontconfig sees it. Deciding whether the match
// is acceptable, and reading the file, stay with system_fonts.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/system_fonts.h"

namespace quira::fonts::fontconfig {

struct Match {
  std::string file;
  std::uint32_t face_index = 0;       // face within a collection
  std::vector<std::string> families;  // every family name fontconfig lists
};

// `dirs` empty: the machine's configuration; else a fresh configuration over
// only those folders. None when fontconfig gives nothing.
std::optional<Match> match_family(std::string_view family, FontStyle style, const std::vector<std::string>& dirs);

// The machine's best face for text in a language ("ja", "zh-cn"); none when
// fontconfig's best match does not cover that language.
std::optional<Match> match_language(std::string_view language);

// Faces fontconfig ranks for the characters, best first (the family and
// style asked for leading when installed), each with the characters of the
// list that it shows and no earlier face took; only faces in TrueType form.
// At most kMaxCoveringFaces faces; characters none shows are left out.
inline constexpr std::size_t kMaxCoveringFaces = 16;
struct Covering {
  Match face;
  std::u32string chars;
};
std::vector<Covering> faces_covering(std::u32string_view chars, std::string_view family, FontStyle style,
                                     const std::vector<std::string>& dirs);

}  // namespace quira::fonts::fontconfig
