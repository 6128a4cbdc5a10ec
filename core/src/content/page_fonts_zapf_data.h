// The Unicode values of the ZapfDingbats glyph names (generated table), by
// which text is encoded for that font; sorted by name.
#pragma once

#include <array>
#include <string_view>

namespace quira::content {

struct ZapfGlyph {
  std::string_view name;
  char32_t unicode;
};

extern const std::array<ZapfGlyph, 201> ZAPF_DINGBATS_UNICODE;

}  // namespace quira::content
