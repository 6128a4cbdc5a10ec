// Stream filters: pure functions over byte buffers, one filter per call.
// Callers walk a stream's /Filter chain and undo predictors themselves;
// image codecs (DCT, JPX, CCITT) pass through unchanged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/object.h"

namespace quira::filters {

// Output cap of the Flate, LZW and run-length decoders, per call.
inline constexpr std::size_t kMaxDecodedBytes = 400'000'000;

struct PredictorParams {
  std::uint64_t predictor = 1;
  std::uint64_t colors = 1;
  std::uint64_t bits_per_component = 8;
  std::uint64_t columns = 1;
};

// Decodes through one named filter (long name or abbreviation).
Bytes decode(std::string_view name, ByteView data);
Bytes decode_flate(ByteView data);
Bytes lzw_decode_with_early_change(ByteView data, int early_change);
// Reverses a PNG (10..15) or TIFF (2) predictor; never fails.
Bytes undo_predictor(ByteView data, const PredictorParams& params);

Bytes encode(std::string_view name, ByteView data);
// One zlib stream at level 6.
Bytes encode_flate(ByteView data);

}  // namespace quira::filters
