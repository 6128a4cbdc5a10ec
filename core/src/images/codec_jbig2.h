// The JBIG2 adapter of the JBIG2Decode image filter (jbig2dec): the embedded
// segment organisation with optional global segments, decoded under a memory
// cap, and the pixel sink that turns the page into the image's 1-bit rows
// (0 black, 1 white) of exactly the image's size.
#pragma once

#include <cstdint>
#include <optional>

#include "pdf/object.h"

namespace quira::image_decode {

// Memory the JBIG2 decoder may hold for one image (page, symbol
// dictionaries, regions): a hostile region size or symbol count fails the
// image instead of exhausting memory. A page at the pixel limit takes 10 MB.
// Pages and regions declared larger than the image pixel limit are refused
// up front.
inline constexpr std::size_t kMaxJbig2DecoderBytes = 128 * 1024 * 1024;

// Symbols a text region may place per byte of its data (an eighth of a bit
// each, far below what encoders reach): the count is read from the segment,
// and the decoder's time grows with it whatever the data holds.
inline constexpr std::uint64_t kMaxJbig2InstancesPerByte = 64;

namespace decode_jbig2 {

// Builds rows of ceil(W / 8) bytes from the decoder's pixels (1 = black).
// Columns at or beyond the page width are white, like rows below the page.
struct Sink {
  Sink(std::uint64_t page_width, std::uint32_t image_width, std::uint32_t image_height);
  void push_pixel(bool black);
  // n groups of 8 pixels of one colour.
  void push_pixel_chunk(bool black, std::uint64_t n);
  void end_row();
  // Completes the missing rows with white and hands over H rows.
  Bytes finish();

  Bytes data;
  Bytes row;
  Bytes blank_row;  // a fresh row: black up to `width`, white beyond
  std::uint64_t x = 0;
  std::uint64_t width = 0;
  std::uint64_t rows = 0;
  std::uint64_t height = 0;
};

}  // namespace decode_jbig2

// H rows of ceil(W / 8) bytes, or none when the decoder fails.
std::optional<Bytes> decode_jbig2_data(ByteView bytes, std::optional<ByteView> globals, std::uint32_t width,
                                       std::uint32_t height);

}  // namespace quira::image_decode
