/*
 * Decodes a PNG or JPEG scan into one RGBA buffer, runs the chosen clean-up steps on it in place
 * and encodes the result as PNG. The steps share no state but the image, so each sees what the one
 * before left, and their order matters. Darkness is judged throughout by one integer luminance
 * sum, compared with fixed thresholds. Each new working image is made by blank_image, which checks
 * the pixel limit before allocating and starts out opaque white, so whatever is not filled in
 * reads as paper.
 */
#include "ocr/scan_cleanup.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "content/image_file.h"
#include "images/codec_jpeg.h"
#include "pdf/error.h"
#include "render/png.h"

namespace quira::ocr {

namespace {

// Both thresholds are on the scale of weighted_sum, 0 to 255000: a grey of 180 is the first that
// is not dark, a grey of 240 the first that is not content.
constexpr std::uint32_t kDarkSum = 180000;
constexpr std::uint32_t kContentSum = 240000;
constexpr int kWhitenTolerance = 28;
constexpr std::uint32_t kCropMargin = 8;

// The weights add up to 1000, so a grey of v gives v * 1000 and thresholds compare without
// division. Red 100, green 200, blue 50 gives 29900 + 117400 + 5700 = 153000, which counts as
// dark.
std::uint32_t weighted_sum(const std::uint8_t* p) { return 299u * p[0] + 587u * p[1] + 114u * p[2]; }

// The parameters are 64 bits wide so that the product of two 32-bit sizes cannot overflow.
void check_size(std::uint64_t width, std::uint64_t height) {
  if (width * height > kMaxCleanupPixels)
    throw PdfError::other(fmt::format("Scan image of {} x {} pixels is above the clean-up limit of {} pixels",
                                      width, height, kMaxCleanupPixels));
}

ScanImage blank_image(std::uint32_t width, std::uint32_t height) {
  check_size(width, height);
  return {width, height, Bytes(static_cast<std::size_t>(width) * height * 4, 255)};
}

// Sample `index` of a row of `bits`-deep samples, scaled to 8 bits
// (16-bit samples keep their high byte).
std::uint8_t sample8(const std::uint8_t* row, std::size_t index, unsigned bits) {
  switch (bits) {
    case 8: return row[index];
    case 16: return row[index * 2];
    default: {
      // Narrow samples are packed from the high bit down. With 2 bits, index 5 starts at bit 10,
      // so byte 1 is shifted by 4; a value of 2 becomes 2 * 255 / 3 = 170.
      const std::size_t bit = index * bits;
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      const unsigned value = (row[bit / 8] >> shift) & ((1u << bits) - 1);
      return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
    }
  }
}

// Fills the working image from decoded samples; rows the samples do not
// hold stay opaque white.
void fill_from_samples(ScanImage& image, ByteView samples, unsigned channels, unsigned bits,
                       const Bytes* alpha) {
  const std::size_t width = image.width;
  // Rows are padded to whole bytes: 10 one-bit grey samples take 17 / 8 = 2 bytes.
  const std::size_t row_bytes = (width * channels * bits + 7) / 8;
  const std::size_t alpha_row_bytes = width * (bits == 16 ? 2 : 1);
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* out = image.rgba.data() + y * width * 4;
    // A row counts only if it is there to its last byte, which keeps sample8 inside the buffer.
    const bool have_row = (y + 1) * row_bytes <= samples.size();
    const std::uint8_t* row = have_row ? samples.data() + y * row_bytes : nullptr;
    const bool have_alpha = alpha && (y + 1) * alpha_row_bytes <= alpha->size();
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      if (row && channels >= 3) {
        // Channels past the third are ignored; with fewer than three, the first sample is spread
        // over red, green and blue.
        for (unsigned c = 0; c < 3; ++c) out[c] = sample8(row, x * channels + c, bits);
      } else if (row) {
        out[0] = out[1] = out[2] = sample8(row, x * channels, bits);
      }
      // Alpha is read as one byte per sample unless the colour samples are 16 bits deep.
      if (have_alpha) out[3] = sample8(alpha->data() + y * alpha_row_bytes, x, bits == 16 ? 16 : 8);
    }
  }
}

ScanImage read_jpeg(ByteView bytes) {
  // The reader's header errors pass up unchanged; the size is checked
  // before anything is decoded.
  const images::Image header = images::Image::from_jpeg(Bytes(bytes.begin(), bytes.end()));
  check_size(header.width, header.height);
  const auto decoded = image_decode::decode_jpeg_buffer(bytes);
  if (!decoded) throw PdfError::decompression("Could not decode JPEG image");
  if (decoded->components != 1 && decoded->components != 3)
    throw PdfError::other(fmt::format("Unsupported JPEG with {} components for scan clean-up", decoded->components));
  ScanImage image = blank_image(decoded->width, decoded->height);
  fill_from_samples(image, decoded->samples, decoded->components, 8, nullptr);
  return image;
}

ScanImage read_png(ByteView bytes) {
  const images::Image png = images::Image::from_png(bytes);  // refuses more than kMaxPngPixels
  ScanImage image = blank_image(png.width, png.height);
  const unsigned channels = png.kind == images::ImageKind::Rgb ? 3 : 1;
  fill_from_samples(image, png.data, channels, png.bits_per_component, png.alpha ? &*png.alpha : nullptr);
  return image;
}

ScanImage read_scan(ByteView bytes) {
  // The length test guards the two reads; anything without the JPEG marker goes to the PNG reader,
  // whose error then reports unknown formats.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return read_jpeg(bytes);
  return read_png(bytes);
}

// Halves away from zero, as std::round.
long long round_half_away(double v) { return std::llround(v); }

}  // namespace

// Takes the mean of the four corner pixels as the paper colour and turns white each pixel whose
// three channels all lie within the tolerance of it. Corners of 200, 204, 196 and 200 give 200, so
// 172 to 228 becomes 255. Alpha is kept; in an image one pixel wide or high, corners coincide and
// count more than once.
void whiten_background(ScanImage& image) {
  if (image.width == 0 || image.height == 0) return;
  const std::size_t w = image.width, h = image.height;
  const std::size_t corners[4] = {0, w - 1, (h - 1) * w, (h - 1) * w + w - 1};
  int background[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    int sum = 0;
    for (std::size_t corner : corners) sum += image.rgba[corner * 4 + c];
    background[c] = sum / 4;
  }
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    std::uint8_t* p = image.rgba.data() + i;
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - background[c]) <= kWhitenTolerance;
    if (near) p[0] = p[1] = p[2] = 255;
  }
}

void stretch_contrast(ScanImage& image) {
  if (image.rgba.empty()) return;
  std::uint32_t low = 255, high = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint32_t luminance = weighted_sum(image.rgba.data() + i) / 1000;
    low = std::min(low, luminance);
    high = std::max(high, luminance);
  }
  // A single luminance leaves no range to stretch, and the division below would be by zero.
  if (high <= low) return;
  std::uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    // With low 50 and high 200, 125 maps to 127.5 and rounds to 128. A single channel can lie
    // outside the luminance range, as 30 does here, giving -34, hence the clamp.
    const double scaled = (static_cast<double>(v) - low) / (static_cast<double>(high) - low) * 255.0;
    table[v] = static_cast<std::uint8_t>(std::clamp<long long>(round_half_away(scaled), 0, 255));
  }
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) image.rgba[i + c] = table[image.rgba[i + c]];
}

// Whitens dark pixels with at most one dark neighbour among the eight around them, so a lone dot
// and a pair both vanish. The outermost pixels are counted as neighbours but not changed, which
// keeps the 3 x 3 window inside the image.
void despeckle(ScanImage& image) {
  const std::size_t w = image.width, h = image.height;
  if (w < 3 || h < 3) return;
  std::vector<std::uint8_t> dark(w * h);
  // The mask is fixed before any pixel is changed; otherwise removing one speck would alter the
  // counts of those visited later.
  for (std::size_t i = 0; i < w * h; ++i) dark[i] = weighted_sum(image.rgba.data() + i * 4) < kDarkSum;
  for (std::size_t y = 1; y + 1 < h; ++y) {
    for (std::size_t x = 1; x + 1 < w; ++x) {
      if (!dark[y * w + x]) continue;
      int neighbours = 0;
      for (std::size_t ny = y - 1; ny <= y + 1; ++ny)
        for (std::size_t nx = x - 1; nx <= x + 1; ++nx) neighbours += dark[ny * w + nx];
      // The window includes the pixel itself, so one is taken off.
      if (neighbours - 1 <= 1) {
        std::uint8_t* p = image.rgba.data() + (y * w + x) * 4;
        p[0] = p[1] = p[2] = 255;
      }
    }
  }
}

void crop_to_content(ScanImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return;
  std::uint32_t min_x = w, min_y = h, max_x = 0, max_y = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (weighted_sum(image.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4) >= kContentSum) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  // min_x still at its start value means no content was found, and a blank sheet is left whole.
  if (min_x == w) return;
  // Compared before subtracting, as unsigned values would wrap below zero. Content from x 20 to 59
  // in a width of 100 gives x0 = 12, x1 = 67 and a new width of 56.
  const std::uint32_t x0 = min_x > kCropMargin ? min_x - kCropMargin : 0;
  const std::uint32_t y0 = min_y > kCropMargin ? min_y - kCropMargin : 0;
  const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t{max_x} + kCropMargin, w - 1);
  const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{max_y} + kCropMargin, h - 1);
  const std::uint32_t new_w = x1 - x0 + 1, new_h = y1 - y0 + 1;
  // Cuts only when both the width and the height shrink.
  if (new_w >= w || new_h >= h) return;
  ScanImage cut = blank_image(new_w, new_h);
  for (std::uint32_t y = 0; y < new_h; ++y) {
    const std::uint8_t* from = image.rgba.data() + ((static_cast<std::size_t>(y0) + y) * w + x0) * 4;
    std::copy(from, from + static_cast<std::size_t>(new_w) * 4, cut.rgba.data() + static_cast<std::size_t>(y) * new_w * 4);
  }
  image = std::move(cut);
}

namespace {

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Scores how well the dark pixels gather into rows once turned by `angle`: the sum of squared
// deviations from the mean row count. Level text lines leave full and empty rows and score high.
// Eight dark pixels over four rows score 0 as 2, 2, 2, 2 but 48 as 8, 0, 0, 0.
double profile_score(const ScanImage& image, double angle) {
  const double s = std::sin(radians(angle)), c = std::cos(radians(angle));
  const double cx = image.width * 0.5, cy = image.height * 0.5;
  std::vector<std::uint64_t> rows(image.height, 0);
  const long long last = static_cast<long long>(image.height) - 1;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (weighted_sum(image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4) >= kDarkSum)
        continue;
      const double turned = (x - cx) * s + (y - cy) * c + cy;
      // Pixels turned past the top or bottom count in the edge row, so the total is the same at
      // each angle.
      rows[static_cast<std::size_t>(std::clamp(round_half_away(turned), 0LL, last))] += 1;
    }
  }
  double total = 0;
  for (auto n : rows) total += static_cast<double>(n);
  const double mean = total / image.height;
  double score = 0;
  for (auto n : rows) score += (static_cast<double>(n) - mean) * (static_cast<double>(n) - mean);
  return score;
}

// Clamped first, since converting a double outside the target's range is undefined.
std::uint32_t span_size(double span) {
  return static_cast<std::uint32_t>(std::clamp(std::ceil(span), 0.0, 4294967295.0));
}

// Turns the image about its centre, in the same direction as profile_score, onto a sheet that
// holds all four turned corners. A 1000 x 1000 image at 3 degrees needs 1050.97 pixels a side, so
// 1051.
ScanImage rotated(const ScanImage& image, double angle) {
  const double s = std::sin(radians(angle)), c = std::cos(radians(angle));
  const double cx = image.width * 0.5, cy = image.height * 0.5;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool first = true;
  for (double x : {-cx, cx}) {
    for (double y : {-cy, cy}) {
      const double tx = x * c - y * s, ty = x * s + y * c;
      min_x = first ? tx : std::min(min_x, tx);
      max_x = first ? tx : std::max(max_x, tx);
      min_y = first ? ty : std::min(min_y, ty);
      max_y = first ? ty : std::max(max_y, ty);
      first = false;
    }
  }
  ScanImage out = blank_image(span_size(max_x - min_x), span_size(max_y - min_y));
  for (std::uint32_t dy = 0; dy < out.height; ++dy) {
    for (std::uint32_t dx = 0; dx < out.width; ++dx) {
      // Goes from each output pixel back to its source by the inverse turn and takes the nearest
      // pixel; mapping forwards would leave holes.
      const double xx = dx + min_x, yy = dy + min_y;
      const long long sx = round_half_away(xx * c + yy * s + cx);
      const long long sy = round_half_away(-xx * s + yy * c + cy);
      if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
      const std::uint8_t* from = image.rgba.data() + (static_cast<std::size_t>(sy) * image.width + sx) * 4;
      std::copy(from, from + 4, out.rgba.data() + (static_cast<std::size_t>(dy) * out.width + dx) * 4);
    }
  }
  return out;
}

}  // namespace

void deskew(ScanImage& image) {
  if (image.height == 0) return;
  double best_angle = 0.0, best_score = 0.0;
  // Tries 13 angles from -3 to 3 degrees in half-degree steps. Only a strictly higher score wins,
  // so ties keep the earlier angle and an image without dark pixels stays at 0.
  for (int step = 0; step <= 12; ++step) {
    const double angle = -3.0 + 0.5 * step;
    const double score = profile_score(image, angle);
    if (score > best_score) {
      best_score = score;
      best_angle = angle;
    }
  }
  if (std::fabs(best_angle) < 0.25) return;
  image = rotated(image, best_angle);
}

Bytes preprocess_scan_image(ByteView bytes, const ScanEnhanceOptions& options) {
  if (!options.any()) return Bytes(bytes.begin(), bytes.end());
  ScanImage image = read_scan(bytes);
  // Whitening comes before the crop for a reason: paper of grey 230 is below kContentSum and would
  // count as content until whitened.
  if (options.whiten_background) whiten_background(image);
  if (options.stretch_contrast) stretch_contrast(image);
  if (options.despeckle) despeckle(image);
  if (options.crop_to_content) crop_to_content(image);
  if (options.deskew) deskew(image);
  return renderer::encode_png(image.width, image.height, image.rgba);
}

CleanPng preprocess_ocr_png(ByteView png, const ScanEnhanceOptions& options) {
  if (!options.any()) {
    const images::Image image = images::Image::from_png(png);
    return {Bytes(png.begin(), png.end()), image.width, image.height};
  }
  Bytes cleaned = preprocess_scan_image(png, options);
  // Read back for its size, as cropping and deskewing may have changed it.
  const images::Image image = images::Image::from_png(cleaned);
  return {std::move(cleaned), image.width, image.height};
}

}  // namespace quira::ocr
