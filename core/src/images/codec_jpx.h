// The JPEG 2000 adapter of the JPXDecode image filter (OpenJPEG): JP2 files
// and bare codestreams from memory, checked against the image limits from
// the main header before any tile is decoded, delivered as 8-bit samples
// with the alpha channel split off.
#pragma once

#include <cstdint>
#include <optional>

#include "images/image_decoded.h"
#include "pdf/object.h"

namespace quira::image_decode {

// Samples (pixels x components) one JPEG 2000 image may declare: an RGBA or
// CMYK image at the pixel limit. The decoder holds 4 bytes per sample.
inline constexpr std::uint64_t kMaxJpxSamples = 4 * kMaxImagePixels;

// Code blocks the main header may ask for, all resolutions counted: the
// decoder keeps a structure of a few hundred bytes for each block of a
// tile, so a few hundred bytes of code stream asking for millions of tiny
// blocks would take gigabytes. Three components at the pixel limit make
// about 1.3 million blocks of 16 x 16; encoders use 64 x 64 (about 27,000
// per component).
inline constexpr std::uint64_t kMaxJpxCodeBlocks = std::uint64_t{2} << 20;

// Resolution levels a reduced decoding may drop (a factor of 2 each): the
// standard allows 32, and 1/1024 of an image at the pixel limit is smaller
// than any device need.
inline constexpr std::uint32_t kMaxJpxReductionLevels = 10;

struct JpxResult {
  Bytes samples;                // interleaved colour samples, `components` per pixel
  std::optional<Bytes> alpha;   // one byte per pixel
  std::uint32_t components = 0;  // colour channels, alpha excluded
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The factor the decoder applied (a power of two): the size is that of
  // the image's grid at that resolution, ceil(x1 / r) - ceil(x0 / r) wide.
  std::uint32_t reduction = 1;
};

// `reduction` r > 1 decodes the resolution level of the largest power of
// two up to r that the code stream has (its resolution count bounds it).
std::optional<JpxResult> decode_jpx(ByteView bytes, std::uint32_t reduction = 1);

struct JpxHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_reduction = 1;  // largest factor decode_jpx can apply
};
// The main header alone: grid size and the reduction its resolution count
// allows; none when it does not parse or passes the image limits.
std::optional<JpxHeader> read_jpx_header(ByteView bytes);
// The interleaving and alpha split of the decoder's samples: t channels per
// pixel of which the last is alpha when `has_alpha`; none when the count of
// samples is no multiple of t.
std::optional<JpxResult> split_jpx_samples(Bytes interleaved, std::uint32_t colour_channels, bool has_alpha);

}  // namespace quira::image_decode
