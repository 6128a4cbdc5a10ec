// The sfnt readers on arbitrary bytes: the font record, glyf lookups, every
// cmap subtable, post names and the advance and glyph-id helpers. They may
// refuse input but never crash, hang or read outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fonts/truetype.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  try {
    quira::fonts::TrueTypeFont font = quira::fonts::TrueTypeFont::parse(bytes);
    for (std::uint32_t g = 0; g < std::min<std::uint32_t>(font.num_glyphs + 1u, 64); ++g)
      (void)font.glyph_data(static_cast<std::uint16_t>(g));
    (void)font.glyph_id(0x41);
  } catch (const quira::PdfError&) {
  }
  (void)quira::fonts::cmap_subtables(bytes);
  (void)quira::fonts::sfnt_num_glyphs(bytes);
  (void)quira::fonts::post_glyph_name_map(bytes);
  (void)quira::fonts::embedded_glyph_advance(bytes, 1);
  (void)quira::fonts::embedded_glyph_id(bytes, 0x41);
  return 0;
}
