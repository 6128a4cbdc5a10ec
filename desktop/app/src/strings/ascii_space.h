// ASCII white space (" \t\n\v\f\r") in text the user or the system gave:
// settings, addresses, extracted page text.
#pragma once

#include <string_view>

namespace quira::app {

inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// True for the empty text too.
inline bool is_ascii_blank(std::string_view text) {
  return text.find_first_not_of(kAsciiSpace) == std::string_view::npos;
}

inline std::string_view trim_ascii_space(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace quira::app
