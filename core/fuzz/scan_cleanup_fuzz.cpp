// Scan clean-up on any bytes: the first byte holds the five flags, the rest
// is read as a PNG or JPEG file. Accepted images come back as a PNG that
// reads again; refusals are PdfErrors, never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content/image_file.h"
#include "ocr/scan_cleanup.h"
#include "pdf/error.h"

namespace {

// Large images are valid but only slow the fuzzer down.
constexpr std::uint64_t kMaxFuzzPixels = 1 << 18;

bool small_enough(quira::ByteView bytes) {
  try {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
      const auto header = quira::images::Image::from_jpeg(quira::Bytes(bytes.begin(), bytes.end()));
      return std::uint64_t{header.width} * header.height <= kMaxFuzzPixels;
    }
  } catch (const quira::PdfError&) {
    return true;
  }
  if (bytes.size() < 24) return true;
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  return std::uint64_t{be32(16)} * be32(20) <= kMaxFuzzPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const quira::ByteView image(data + 1, size - 1);
  if (!small_enough(image)) return 0;
  quira::ocr::ScanEnhanceOptions options;
  options.deskew = flags & 1;
  options.despeckle = flags & 2;
  options.stretch_contrast = flags & 4;
  options.crop_to_content = flags & 8;
  options.whiten_background = flags & 16;
  try {
    const quira::Bytes out = quira::ocr::preprocess_scan_image(image, options);
    if (options.any()) {
      const auto again = quira::images::Image::from_png(out);
      if (again.width == 0 || again.height == 0) std::abort();
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}
