// The OCR engine interface and the records of page OCR: recognised words,
// the lines they are grouped into and one page's result. Engines (the
// tesseract program, cloud services) implement OcrEngine; page OCR and the
// recognition pool only borrow them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira::ocr {

// One recognised word. The frame is the displayed page (crop box turned by
// /Rotate) in points, origin at its lower-left corner, y upwards.
struct OcrTextRegion {
  std::string text;  // UTF-8, as the engine read it
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double confidence = 0;  // 0 to 1
};

// Words sharing one line, sorted left to right, with their union box.
struct OcrLine {
  std::vector<OcrTextRegion> regions;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct OcrPageResult {
  std::vector<OcrTextRegion> regions;  // as the engine returned them
  std::string text;                    // their texts joined by one space
  std::size_t page_index = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The words on a PNG page image rendered at `dpi`; PdfError on failure.
  // The image is only borrowed. Calls may come from several threads.
  virtual std::vector<OcrTextRegion> recognize(ByteView png, std::uint32_t width, std::uint32_t height,
                                               std::uint32_t dpi) const = 0;
  // The language codes the engine is set to use.
  virtual std::vector<std::string> languages() const = 0;
};

}  // namespace quira::ocr
