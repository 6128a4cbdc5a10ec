// The white space the ASCIIHex and ASCII85 decoders of this folder skip
// between digits.
#pragma once

#include <cstdint>

namespace quira::filters::detail {

inline bool is_filter_space(std::uint8_t b) {
  return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

}  // namespace quira::filters::detail
