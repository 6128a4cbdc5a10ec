// PNG encoding of RGBA images: 8-bit RGBA, or for page images grey, RGB or
// RGBA, whichever is the smallest that holds every pixel exactly; one zlib
// IDAT chunk, no ancillary chunks; rows of one colour use the Sub filter,
// all others none.
// Chunk framing is ours; deflate and the CRC-32 and Adler-32 checksums are
// zlib's. Reading PNG files for embedding lives with the image readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pdf/object.h"

namespace quira::renderer {

// Appends length, type, data and the CRC of type and data.
void write_png_chunk(Bytes& out, const char (&type)[5], ByteView data);

// Rows past the end of a short pixel buffer are written as zeros.
// Throws PdfError::Other with zlib's message when the compressor fails.
Bytes encode_png(std::uint32_t width, std::uint32_t height, ByteView pixels);
// The same pixels with the fewest channels that hold them: grey when every
// pixel is opaque grey, RGB when opaque, else RGBA. A page of grey text
// goes to the compressor as a quarter of its RGBA bytes.
Bytes encode_page_png(std::uint32_t width, std::uint32_t height, ByteView pixels);

// One row of an image as the encoder takes it: a row of one colour as
// that colour alone, any other as its bytes, so that an image need not be
// held whole in one buffer (a page of paper is a list of flat rows).
struct PngRow {
  bool flat = false;
  std::array<std::uint8_t, 4> colour{};  // of a flat row
  const std::uint8_t* bytes = nullptr;   // of any other, `held` of them;
  std::size_t held = 0;                  // the rest of the row is zeros
  // The fewest bytes per pixel that hold the row: 1 when it is opaque
  // grey, 3 when opaque, else 4.
  std::uint8_t channels = 4;
};

// The row of `row_bytes` bytes of which `held` (at most as many) are at
// `bytes`, flat when it is whole, two pixels wide or more, and one colour.
// A row that is not flat keeps pointing into `bytes`.
PngRow png_row(const std::uint8_t* bytes, std::size_t held, std::size_t row_bytes);
// The row of one colour.
PngRow png_flat_row(const std::array<std::uint8_t, 4>& colour);

// The same file encode_page_png writes for the pixels these rows describe.
Bytes encode_png_rows(std::uint32_t width, std::span<const PngRow> rows);

}  // namespace quira::renderer
