// The decoded raster image that image decoding hands to the interpreter,
// the renderer and the redaction engine. Light on purpose: display-list
// consumers include it; decoding itself lives in images/image_decode.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quira {

// Shared read-only once made (SharedImage): repeated forms and tiles hold
// the same pixels.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Not a stencil: RGB, 3 bytes per pixel. A stencil: 1 where painted, 0
  // elsewhere, one byte per pixel. Rows first row first.
  std::vector<std::uint8_t> pixels;
  // Opacity per pixel; absent means opaque. Always absent for a stencil.
  std::optional<std::vector<std::uint8_t>> alpha;
  bool stencil = false;
};

using SharedImage = std::shared_ptr<const DecodedImage>;

namespace image_decode {
// Pixels one image (or any codec frame) may hold; bounds every buffer of
// one decoding: RGB output stays under 240,000,000 bytes.
inline constexpr std::uint64_t kMaxImagePixels = 80'000'000;
}  // namespace image_decode

}  // namespace quira
