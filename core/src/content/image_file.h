// PNG and JPEG files read for embedding as image XObjects. PNG files are
// decoded (libpng) to unfiltered samples with palettes expanded, Adam7
// de-interlaced and transparency as an alpha plane; JPEG files are kept
// whole, only their frame header and Adobe marker are read. Drawing images
// and decoding image XObjects are the renderer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pdf/object.h"

namespace quira::images {

// Pixels of one PNG: the renderer's image limit, and what keeps a small
// hostile header from asking for gigabytes before any sample is read.
inline constexpr std::uint64_t kMaxPngPixels = 80'000'000;
// Sample bytes of one decoded PNG (colour and alpha together).
inline constexpr std::uint64_t kMaxPngSampleBytes = 400'000'000;

enum class ImageKind : std::uint8_t {
  Jpeg,  // data is a complete JPEG file, embedded with DCTDecode
  Rgb,   // three colour samples per pixel
  Gray,  // one colour sample per pixel
};

struct Image {
  // Jpeg: the file unchanged. Otherwise the colour samples, rows top to
  // bottom, each row starting on a byte boundary, 16-bit samples big-endian.
  Bytes data;
  // One sample per pixel, same rows and depth as the colour samples.
  std::optional<Bytes> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageKind kind = ImageKind::Rgb;
  std::uint8_t bits_per_component = 8;
  // Jpeg only: colour components of the frame (1, 3 or 4), and whether an
  // Adobe APP14 marker is present, which for four components means the
  // samples are stored inverted (as Adobe applications write CMYK).
  std::uint8_t jpeg_components = 3;
  bool jpeg_adobe_marker = false;

  // Parse errors (offset 0) for files that are not PNG or cannot be read,
  // Decompression for damaged image data. Image data that ends early is no
  // error: the missing rows stay zero.
  static Image from_png(ByteView bytes);
  // Parse errors for a missing signature or frame header.
  static Image from_jpeg(Bytes bytes);

  // The bytes of the image XObject's stream: the JPEG file, or the samples
  // as one zlib stream (FlateDecode).
  Bytes compressed_data() const;
};

}  // namespace quira::images
