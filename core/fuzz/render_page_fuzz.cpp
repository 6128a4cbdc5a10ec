// Rendering arbitrary files: open, then draw the first pages with their
// annotations at a resolution that keeps each canvas near a million pixels.
// A PdfError is a clean refusal; a crash, a hang or any other exception is
// a fault.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quira::ByteView input(data, size);
  try {
    const quira::Document doc = quira::Document::from_bytes(input);
    const std::size_t pages = std::min<std::size_t>(doc.page_count(), 3);
    for (std::size_t i = 0; i < pages; ++i) {
      try {
        const auto info = doc.page_info(i);
        const double area = std::max(info.width * info.height, 1.0);
        quira::RenderOptions options;
        options.dpi = std::min(72.0, 72.0 * std::sqrt(250'000.0 / area));
        options.supersample = (size & 1) != 0;
        (void)quira::renderer::render_page(doc, i, options);
      } catch (const quira::PdfError&) {
      }
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}
