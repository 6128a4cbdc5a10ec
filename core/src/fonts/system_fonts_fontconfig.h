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

}  // namespace quira::fonts::fontconfig
