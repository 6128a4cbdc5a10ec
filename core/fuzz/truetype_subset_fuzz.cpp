// Cutting arbitrary sfnt bytes: both reductions (with composites whose
// components point anywhere), the compatibility check, and the rebuild of a
// collection's faces. They may refuse input but never crash or blow up.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fonts/system_fonts.h"
#include "fonts/truetype.h"
#include "fonts/truetype_subset.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)quira::fonts::font_from_collection(bytes, 0);
  (void)quira::fonts::font_from_collection(bytes, 1);
  try {
    quira::fonts::TrueTypeFont font = quira::fonts::TrueTypeFont::parse(bytes);
    auto cut = quira::fonts::subset(font, "Hello \xC3\x85 \xF0\x9F\x98\x80");
    std::vector<std::uint16_t> keep{1, 2, 3, 300};
    for (const auto& [code, gid] : font.cmap) {
      keep.push_back(gid);
      if (keep.size() > 64) break;
    }
    auto wide = quira::fonts::superset_preserving_gids(font, keep);
    quira::fonts::TrueTypeFont narrow = quira::fonts::TrueTypeFont::parse(wide);
    (void)quira::fonts::is_gid_compatible_superset_of(font, narrow, keep);
    (void)quira::fonts::used_glyph_ids(font);
    (void)quira::fonts::TrueTypeFont::parse(cut.program);
  } catch (const quira::PdfError&) {
  }
  return 0;
}
