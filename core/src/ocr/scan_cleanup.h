// Scan clean-up before recognition or before a scanned sheet goes into a
// PDF: background whitening, contrast stretch, despeckle, crop to content
// and deskew, in that order, on one 8-bit RGBA working image written out as
// PNG. Reading PNG and JPEG files is the image readers' and the JPEG codec's.
#pragma once

#include <cstdint>

#include "pdf/object.h"

namespace quira::ocr {

// Working images larger than this are refused (the PNG reader's limit);
// deskew's turned image is held to it as well.
inline constexpr std::uint64_t kMaxCleanupPixels = 80'000'000;

struct ScanEnhanceOptions {
  bool deskew = false;
  bool despeckle = false;
  bool stretch_contrast = false;
  bool crop_to_content = false;
  bool whiten_background = false;

  static ScanEnhanceOptions all(bool on) { return {on, on, on, on, on}; }
  bool any() const { return deskew || despeckle || stretch_contrast || crop_to_content || whiten_background; }
};

// An RGBA working image, rows top to bottom.
struct ScanImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

struct CleanPng {
  Bytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// PNG or JPEG (FF D8) bytes to the cleaned image as PNG; with no flag on,
// the input unchanged and unread. The readers' errors pass up unchanged.
Bytes preprocess_scan_image(ByteView bytes, const ScanEnhanceOptions& options);
// PNG in, PNG out with its size in pixels.
CleanPng preprocess_ocr_png(ByteView png, const ScanEnhanceOptions& options);

// The steps on a working image, in place (crop and deskew may resize it).
void whiten_background(ScanImage& image);
void stretch_contrast(ScanImage& image);
void despeckle(ScanImage& image);
void crop_to_content(ScanImage& image);
void deskew(ScanImage& image);

}  // namespace quira::ocr
