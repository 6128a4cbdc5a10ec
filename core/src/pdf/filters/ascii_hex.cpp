#include "pdf/filters/filters.h"

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/ascii_space.h"

namespace quira::filters {
namespace {

int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

Bytes ascii_hex_decode(ByteView data) {
  Bytes out;
  out.reserve(data.size() / 2 + 1);
  int high = -1;  // pending first digit of a pair
  for (std::uint8_t b : data) {
    if (detail::is_filter_space(b)) continue;
    if (b == '>') break;
    int value = hex_value(b);
    if (value < 0) throw PdfError::decompression(fmt::format("Invalid hex digit: 0x{:02X}", b));
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  // An odd last digit is the high half of a last byte.
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
  return out;
}

}  // namespace quira::filters
