// PNG encoding of RGBA page images: 8-bit RGBA, no filtering, one zlib IDAT
// chunk, no ancillary chunks. Chunk framing and CRC-32 are ours; deflate is
// zlib's. Reading PNG files for embedding lives with the image readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pdf/object.h"

namespace quira::renderer {

namespace crc32 {

// The reflected ISO 3309 table of the PNG specification, built at compile
// time so it exists exactly once and is shared read-only by every thread.
inline constexpr std::array<std::uint32_t, 256> TABLE = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}();

// Continues a running CRC (pass the previous result; start with 0).
std::uint32_t update(std::uint32_t crc, ByteView data);

}  // namespace crc32

// Appends length, type, data and the CRC of type and data.
void write_png_chunk(Bytes& out, const char (&type)[5], ByteView data);

// Rows past the end of a short pixel buffer are written as zeros.
// Throws PdfError::Other with zlib's message when the compressor fails.
Bytes encode_png(std::uint32_t width, std::uint32_t height, ByteView pixels);

}  // namespace quira::renderer
