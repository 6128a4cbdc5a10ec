#include "pdf/filters/filters.h"

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/ascii_space.h"

namespace quira::filters {
namespace {

PdfError invalid_character(std::uint8_t b) {
  return PdfError::decompression(fmt::format("Invalid ASCII85 character: 0x{:02X}", b));
}

// Groups above the 32-bit range wrap: unsigned arithmetic is modulo 2^32.
void write_group(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}

}  // namespace

Bytes ascii85_decode(ByteView data) {
  Bytes out;
  out.reserve(data.size() / 5 * 4 + 4);
  std::uint32_t value = 0;
  int digits = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::uint8_t b = data[i];
    if (detail::is_filter_space(b)) continue;
    if (b == '~') {
      if (i + 1 < data.size() && data[i + 1] == '>') break;
      throw invalid_character(b);
    }
    if (b == 'z' && digits == 0) {
      write_group(out, 0, 4);
      continue;
    }
    if (b < '!' || b > 'u') throw invalid_character(b);
    value = value * 85 + static_cast<std::uint32_t>(b - '!');
    if (++digits == 5) {
      write_group(out, value, 4);
      value = 0;
      digits = 0;
    }
  }
  // A last group of n digits (2..4) is padded with 'u' and gives n - 1 bytes;
  // a single digit carries no whole byte and is dropped.
  if (digits >= 2) {
    for (int i = digits; i < 5; ++i) value = value * 85 + 84;
    write_group(out, value, digits - 1);
  }
  return out;
}

}  // namespace quira::filters
