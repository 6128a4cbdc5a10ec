// Resampling of decoded image planes: nearest-neighbour resizing of one-byte
// planes (masks, CCITT planes) and whole-factor box reduction of RGB images
// with optional alpha (large images drawn small, signature images).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/object.h"

namespace quira::image_decode {

// Target width x target height pixels of `channels` bytes each; missing
// source bytes read as 255. Equal sizes copy the source, padding a short
// one with 255.
Bytes resample_nearest(ByteView source, std::uint32_t source_width, std::uint32_t source_height,
                       std::uint32_t target_width, std::uint32_t target_height, std::uint32_t channels = 1);

struct Downsampled {
  Bytes rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Bytes> alpha;
};

// How a block's alpha is reduced: kept at its largest value where a few
// nearly opaque pixels stand among transparent ones (thin strokes stay
// opaque), or the plain average (the block's true coverage).
enum class AlphaReduction { KeepThinStrokes, Average };

// Box average over factor x factor blocks (factor 0 counts as 1). The caller
// guarantees width x height x 3 RGB bytes and width x height alpha bytes.
Downsampled downsample_rgb(ByteView rgb, const std::optional<ByteView>& alpha, std::uint32_t width,
                           std::uint32_t height, std::uint32_t factor,
                           AlphaReduction alpha_rule = AlphaReduction::KeepThinStrokes);

}  // namespace quira::image_decode
