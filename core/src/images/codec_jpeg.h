// The JPEG adapter of the DCTDecode image filter (libjpeg-turbo): the frame
// is checked against the image pixel limit before anything is decoded, and
// the Adobe APP14 marker of four-component data is reported.
#pragma once

#include <cstdint>
#include <optional>

#include "images/image_decoded.h"
#include "pdf/object.h"

namespace quira::image_decode {

struct JpegResult {
  Bytes samples;  // interleaved, one byte per component
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t components = 0;  // 1, 3 or 4
  bool adobe = false;            // 4 components with an APP14 "Adobe" segment before the scan
};

// Reduction denominators the decoder can apply while decoding (its DCT
// scaling): 1, 2, 4 or 8; other values are taken as the next lower one.
inline constexpr std::uint32_t kMaxJpegReduction = 8;

// `reduction` d > 1 decodes at ceil(width / d) x ceil(height / d), each
// sample averaging its d x d block, for images drawn far smaller than
// their samples.
std::optional<JpegResult> decode_jpeg_buffer(ByteView bytes, std::uint32_t reduction = 1);
// The marker walk behind JpegResult::adobe.
bool has_adobe_marker(ByteView bytes);
// DCTDecode in an image's filter chain: decode, else retry from the first
// FF D8 after offset 0; Adobe data comes back inverted.
std::optional<JpegResult> decode_dct(ByteView bytes, std::uint32_t reduction = 1);

struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The frame size decode_dct would find (same retry), from the headers only;
// none when they do not parse or pass the pixel limit.
std::optional<JpegFrame> read_dct_frame(ByteView bytes);

}  // namespace quira::image_decode
