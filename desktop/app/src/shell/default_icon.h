// The default window icon, made at build time from the icon's master
// drawing (desktop/app/icons): 32 x 32 pixels of 8-bit RGBA.
#pragma once

#include <array>
#include <cstdint>

namespace quira::app::shell {

constexpr int kIconSize = 32;
using DefaultIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

extern const DefaultIcon kDefaultWindowIcon;

}  // namespace quira::app::shell
