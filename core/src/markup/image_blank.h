// Pixel work of redaction: blanking the pixels of a decoded image whose
// centres lie under the areas (a fixed colour, or the background sampled
// around each area), re-encoding the result as an image XObject with its
// soft mask, and the small encoders that takes (1-bit packing, zlib, JPEG).
// Which images are blanked is redact_xobjects.h's business.
#pragma once

#include <optional>
#include <vector>

#include "images/image_decoded.h"
#include "markup/redaction_records.h"
#include "pdf/document.h"
#include "pdf/matrix.h"

namespace quira::redaction {

// The quality of re-encoded JPEG images.
inline constexpr int kRedactionJpegQuality = 90;

// The bounding box of the unit square mapped through m.
Rect unit_square_box(const Matrix& m);

// Overwrites the pixels under the rectangles: `fill` bytes, or the upper
// quartile of the ring around each rectangle when there is no fill.
// `m` maps the unit square to page space; a singular m changes nothing.
void blank_pixels(DecodedImage& image, const Matrix& m, const std::vector<Rect>& rects,
                  const std::optional<Rgb>& fill);

// The ring width sampled around a window of this many rows: rows / 6, but
// 2 below 3 and at most 8.
std::uint32_t background_margin(std::uint32_t rows);

struct EncodedImage {
  PdfObject image;
  std::optional<PdfObject> smask;  // linked by finish_image
};
// A stencil, bilevel grey, grey or RGB image XObject; JPEG for grey and
// colour only when `allow_jpeg`.
EncodedImage encode_image(const DecodedImage& image, bool allow_jpeg);

// The object's Filter names DCTDecode (alone or in an array).
bool has_filter(const Document& doc, const PdfObject& image);
// One bit per pixel, rows padded to bytes; a non-zero byte clears its bit.
Bytes pack_stencil(ByteView samples, std::uint32_t width, std::uint32_t height);
// RFC 1950 at level 6.
Bytes zlib(ByteView data);
// Quality kRedactionJpegQuality; none when the encoder fails.
std::optional<Bytes> encode_jpeg(ByteView samples, std::uint32_t width, std::uint32_t height, bool grey);
// One black RGB pixel, unfiltered: what a fully covered image becomes.
PdfObject blank_image_object();

}  // namespace quira::redaction
