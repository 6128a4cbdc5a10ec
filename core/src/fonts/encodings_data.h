// Internal to the encodings module: the glyph-list table behind agl_lookup,
// sorted by the bytes of the names so it can be searched without allocating.
#pragma once

#include <array>
#include <string_view>

namespace quira::encodings::detail {

struct AglEntry {
  std::string_view name;
  char32_t code_point;
};

extern const std::array<AglEntry, 369> AGL_TABLE;

}  // namespace quira::encodings::detail
