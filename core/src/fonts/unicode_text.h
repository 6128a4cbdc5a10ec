// Small UTF-8 helpers of the font records: splitting text into scalars and
// testing scalar values. Invalid sequences read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quira::fonts {

// Not a surrogate and at most U+10FFFF.
constexpr bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

std::u32string utf8_to_scalars(std::string_view text);
std::optional<char32_t> first_scalar(std::string_view text);
std::string scalars_to_utf8(std::u32string_view text);

}  // namespace quira::fonts
