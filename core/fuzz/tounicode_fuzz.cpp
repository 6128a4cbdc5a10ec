// The ToUnicode reader on arbitrary bytes. Nothing may crash, and the
// per-code table that many ranges switch on must answer exactly as the
// search of the ranges in file order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fonts/font_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quira::text::ToUnicodeCMap;
  ToUnicodeCMap map = ToUnicodeCMap::parse({data, size});
  ToUnicodeCMap linear;
  linear.ranges = map.ranges;  // never indexed
  for (std::uint32_t code = 0; code <= 0xFFFF; code += 61) {
    auto got = map.decode(static_cast<std::uint16_t>(code));
    if (map.chars.count(static_cast<std::uint16_t>(code))) continue;
    if (got != linear.decode(static_cast<std::uint16_t>(code))) std::abort();
    if (got && got->size() > 4) std::abort();  // a range gives one character
  }
  for (const auto& [code, text] : map.chars)
    if (text.size() > quira::text::kMaxDestinationBytes * 3 / 2) std::abort();
  return 0;
}
