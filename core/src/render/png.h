// PNG encoding of RGBA page images: 8-bit RGBA, one zlib IDAT chunk, no
// ancillary chunks; rows of one colour use the Sub filter, all others none. Chunk framing is ours; deflate and the CRC-32
// and Adler-32 checksums are zlib's. Reading PNG files for embedding lives
// with the image readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/object.h"

namespace quira::renderer {

// Appends length, type, data and the CRC of type and data.
void write_png_chunk(Bytes& out, const char (&type)[5], ByteView data);

// Rows past the end of a short pixel buffer are written as zeros.
// Throws PdfError::Other with zlib's message when the compressor fails.
Bytes encode_png(std::uint32_t width, std::uint32_t height, ByteView pixels);

}  // namespace quira::renderer
