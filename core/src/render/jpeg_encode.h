// The JPEG encoder beside the DCTDecode decoder (libjpeg-turbo): grey or
// RGB samples to a baseline JPEG at a given quality. Writers that re-encode
// images (redaction, optimisation) call it; decoding stays in codec_jpeg.h.
#pragma once

#include <cstdint>
#include <optional>

#include "pdf/object.h"

namespace quira::image_decode {

enum class JpegColour : std::uint8_t { Grey, Rgb };

// `samples`: width x height pixels, 1 (grey) or 3 (RGB) bytes each, rows
// first row first. `quality` 1..100 (clamped). None when the encoder fails,
// the size is out of its range or the samples are too few.
std::optional<Bytes> encode_jpeg(ByteView samples, std::uint32_t width, std::uint32_t height,
                                 JpegColour colour, int quality);

}  // namespace quira::image_decode
