// The Type 1 reader and charstring interpreter on arbitrary bytes (PFA, PFB
// or neither): the cleartext encoding alone, then parse and draw the first
// glyphs at depth 0 and deeper.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fonts/type1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quira::fonts::type1::cleartext_encoding(std::span<const std::uint8_t>(data, size));
  auto font = quira::fonts::Type1Font::parse(std::span<const std::uint8_t>(data, size));
  if (!font) return 0;
  for (std::size_t g = 0; g < std::min<std::size_t>(font->num_glyphs() + 1, 64); ++g)
    (void)font->outline_at_depth(static_cast<std::uint16_t>(g), g % 7 == 3 ? 4 : 0);
  return 0;
}
