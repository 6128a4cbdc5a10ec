// The tesseract TSV reader and the text layer built from what it accepts:
// the first two bytes choose the image height, the rest is the file. Every
// word must have finite numbers, and the layer must build. Refusals are
// PdfErrors, never crashes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ocr/tesseract_tsv.h"
#include "ocr/text_layer.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t height = (std::uint32_t{data[0]} << 8 | data[1]) * 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    const auto words = quira::ocr::parse_tesseract_tsv(text, height, 300);
    for (const auto& w : words) {
      if (!std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.width) || !std::isfinite(w.height) ||
          w.text.empty())
        std::abort();
    }
    // The words' own text may spell "nan"; only the numbers are checked above.
    (void)quira::ocr::ocr_layer_fragment(words, 0, 0, 612, 792, 90);
  } catch (const quira::PdfError&) {
  }
  return 0;
}
