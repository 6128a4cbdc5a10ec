// The CFF reader and the Type 2 interpreter on arbitrary bytes: parse, then
// measure and draw the first glyphs. Hostile charstrings must end quickly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fonts/cff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto font = quira::fonts::CffFont::parse(std::span<const std::uint8_t>(data, size));
  if (!font) return 0;
  std::vector<quira::fonts::PathSeg> out;
  for (std::size_t g = 0; g < std::min<std::size_t>(font->num_glyphs() + 1, 64); ++g) {
    auto gid = static_cast<std::uint16_t>(g);
    (void)font->glyph_width(gid);
    out.clear();
    (void)font->append_outline(gid, out, 0, 0, 0);
  }
  for (std::uint32_t code : {0u, 65u, 194u, 255u, 256u}) (void)font->std_code_to_gid(code);
  return 0;
}
