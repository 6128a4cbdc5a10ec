// The JPEG 2000 adapter of the JPXDecode image filter (OpenJPEG): JP2 files
// and bare codestreams from memory, checked against the image limits from
// the main header before any tile is decoded, delivered as 8-bit samples
// with the alpha channel split off.
#pragma once

#include <cstdint>
#include <optional>

#include "pdf/object.h"
#include "render/image_decoded.h"

namespace quira::image_decode {

// Samples (pixels x components) one JPEG 2000 image may declare: an RGBA or
// CMYK image at the pixel limit. The decoder holds 4 bytes per sample.
inline constexpr std::uint64_t kMaxJpxSamples = 4 * kMaxImagePixels;

struct JpxResult {
  Bytes samples;                // interleaved colour samples, `components` per pixel
  std::optional<Bytes> alpha;   // one byte per pixel
  std::uint32_t components = 0;  // colour channels, alpha excluded
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<JpxResult> decode_jpx(ByteView bytes);
// The interleaving and alpha split of the decoder's samples: t channels per
// pixel of which the last is alpha when `has_alpha`; none when the count of
// samples is no multiple of t.
std::optional<JpxResult> split_jpx_samples(Bytes interleaved, std::uint32_t colour_channels, bool has_alpha);

}  // namespace quira::image_decode
