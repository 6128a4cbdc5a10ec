// The CCITT adapter of the CCITTFaxDecode image filter, with our own Group 3
// (one-dimensional and mixed two-dimensional) and Group 4 decoder: a grey
// plane written row by row from the colour changes the decoder finds, then
// resized to the image and packed to 1-bit rows (0 black, 1 white).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "pdf/object.h"

namespace quira::image_decode {

// Widest coded row: the decoder's positions are 16-bit. A wider Columns
// leaves every row white.
inline constexpr std::uint32_t kMaxCcittColumns = 65'535;

struct CcittParams {
  std::int64_t k = 0;                  // < 0 Group 4, 0 Group 3 1-D, > 0 Group 3 mixed
  std::optional<std::uint32_t> columns;  // > 0, else the image's width
  std::optional<std::uint32_t> rows;     // > 0, else the image's height
  bool black_is_1 = false;
  bool encoded_byte_align = false;
};

// Calls `row` once per decoded row with the ascending positions where the
// colour changes, the first from white to black. Stops at the row limit,
// the end of the data, an end-of-block code or the first undecodable code.
void ccitt_decode_rows(ByteView bytes, std::int64_t k, bool byte_align, std::uint32_t columns,
                       std::uint32_t rows, const std::function<void(std::span<const std::uint32_t>)>& row);

// H rows of ceil(W / 8) bytes; never fails (undecodable rows stay white).
Bytes decode_ccitt(ByteView bytes, const CcittParams& params, std::uint32_t width, std::uint32_t height);

}  // namespace quira::image_decode
