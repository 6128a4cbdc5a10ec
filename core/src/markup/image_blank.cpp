/*
 * Blanks image pixels in two steps and encodes the result in the most compact pixel format its
 * samples allow. blank_pixels takes each rectangle back into image space for a window of candidate
 * pixels, then paint_window maps every candidate's centre forward to decide exactly. Pixels are
 * one byte each for a stencil and three for colour, with alpha kept as a separate plane of one
 * byte per pixel. encode_image chooses the colour space from the samples it is given, so it has to
 * run after the blanking.
 */
#include "markup/image_blank.h"

#include <algorithm>
#include <cmath>

#include "markup/path_geometry.h"
#include "pdf/filters/filters.h"
#include "render/jpeg_encode.h"

namespace quira::redaction {

namespace {

using Colour = std::array<std::uint8_t, 3>;

// Encoders take sides below this.
constexpr std::uint32_t kMaxJpegSide = 65536;

// NaN is caught first because clamp would pass it on and converting it to an integer is undefined.
// 0.5 becomes 127.5 and rounds to 128.
std::uint8_t to_byte(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0, 1.0) * 255));
}

struct Window {
  std::uint32_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
  bool empty() const { return col0 >= col1 || row0 >= row1; }
};

// The negated test sends NaN to 0 along with negatives, and comparing with the limit before the
// cast keeps the conversion in range.
std::uint32_t clamp_index(double v, std::uint32_t limit) {
  if (!(v > 0)) return 0;
  return v >= limit ? limit : static_cast<std::uint32_t>(v);
}

// The half-open pixel range that covers the rectangle. All four corners are mapped because a
// rotated or skewed matrix can put the extremes at any of them; corners that are all NaN give an
// empty window.
Window window_of(const DecodedImage& img, const Matrix& inverse, const Rect& r) {
  std::vector<Point> corners{inverse.transform(r[0], r[1]), inverse.transform(r[2], r[1]),
                             inverse.transform(r[0], r[3]), inverse.transform(r[2], r[3])};
  const auto uv = bounds_of(corners);
  if (!uv) return {};
  const double w = img.width, h = img.height;
  // Rows count down from the top while v grows upwards, so the v bounds swap. In an image 50 rows
  // high, v from 0.25 to 0.5 gives rows 25 up to, not including, 38 (37.5 rounded up).
  return {clamp_index(std::floor((*uv)[0] * w), img.width), clamp_index(std::ceil((*uv)[2] * w), img.width),
          clamp_index(std::floor((1 - (*uv)[3]) * h), img.height),
          clamp_index(std::ceil((1 - (*uv)[1]) * h), img.height)};
}

// The upper quartile of each channel over the ring around the window.
Colour sample_background(const DecodedImage& img, const Window& win) {
  const Colour white{255, 255, 255};
  if (img.stencil) return white;
  const std::uint32_t margin = background_margin(win.row1 - win.row0);
  // Compared before subtracting, as an unsigned difference below zero would wrap to a huge index.
  const std::uint32_t c0 = win.col0 > margin ? win.col0 - margin : 0;
  const std::uint32_t r0 = win.row0 > margin ? win.row0 - margin : 0;
  const std::uint32_t c1 = std::min(img.width, win.col1 + margin),
                      r1 = std::min(img.height, win.row1 + margin);
  std::array<std::vector<std::uint8_t>, 3> channels;
  for (std::uint32_t row = r0; row < r1; ++row)
    for (std::uint32_t col = c0; col < c1; ++col) {
      // The window's own pixels stay out of the sample, so what is being covered cannot tint the
      // colour that covers it.
      if (row >= win.row0 && row < win.row1 && col >= win.col0 && col < win.col1) continue;
      const std::uint64_t at = (std::uint64_t(row) * img.width + col) * 3;
      if (at + 3 > img.pixels.size()) continue;
      for (int k = 0; k < 3; ++k) channels[k].push_back(img.pixels[at + k]);
    }
  Colour out = white;
  for (int k = 0; k < 3; ++k) {
    auto& list = channels[k];
    // A window that spans the whole image has no ring around it, and white is used.
    if (list.empty()) return white;
    // Of 8 samples this is index 6, the seventh smallest. A high quantile leans towards light
    // paper rather than the dark text on it. Each channel is ranked by itself, so the result may
    // be a colour no single pixel has.
    const std::size_t q = list.size() * 3 / 4;
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(q), list.end());
    out[k] = list[q];
  }
  return out;
}

void paint_window(DecodedImage& img, const Matrix& m, const Rect& r, const Window& win,
                  const Colour& colour) {
  const std::size_t bytes_per_pixel = img.stencil ? 1 : 3;
  for (std::uint32_t row = win.row0; row < win.row1; ++row)
    for (std::uint32_t col = win.col0; col < win.col1; ++col) {
      // The window is only a bounding box: under rotation it also holds pixels outside the
      // rectangle. Column 0 of 4 has its centre at u = 0.125, row 0 of 4 at v = 0.875.
      const Point p = m.transform((col + 0.5) / img.width, 1 - (row + 0.5) / img.height);
      if (!(p.x >= r[0] && p.x <= r[2] && p.y >= r[1] && p.y <= r[3])) continue;
      const std::uint64_t index = std::uint64_t(row) * img.width + col;
      const std::uint64_t at = index * bytes_per_pixel;
      if (img.stencil) {
        // pack_stencil leaves the bit of a zero byte at 1, which an image mask without a Decode
        // array does not paint.
        if (at < img.pixels.size()) img.pixels[at] = 0;
      } else if (at + 3 <= img.pixels.size()) {
        std::copy(colour.begin(), colour.end(), img.pixels.begin() + static_cast<std::ptrdiff_t>(at));
      }
      // Made opaque so that the cover shows where the image was transparent and the old mask keeps
      // no outline there. Alpha is indexed by pixel, not by byte.
      if (img.alpha && index < img.alpha->size()) (*img.alpha)[index] = 255;
    }
}

Dictionary image_dict(std::uint32_t width, std::uint32_t height) {
  return Dictionary{{"Type", PdfObject::name("XObject")},
                    {"Subtype", PdfObject::name("Image")},
                    {"Width", PdfObject::integer(width)},
                    {"Height", PdfObject::integer(height)}};
}

PdfObject flate_image(Dictionary dict, ByteView data) {
  dict.set("Filter", PdfObject::name("FlateDecode"));
  return PdfObject::stream(std::move(dict), zlib(data));
}

enum class Tone { Colour, Grey, Bilevel };

// The first pixel with unequal channels settles it as colour; bilevel needs every sample at 0 or
// 255. An image without pixels counts as bilevel.
Tone tone_of(const Bytes& rgb) {
  bool bilevel = true;
  for (std::size_t at = 0; at + 3 <= rgb.size(); at += 3) {
    if (rgb[at] != rgb[at + 1] || rgb[at] != rgb[at + 2]) return Tone::Colour;
    bilevel = bilevel && (rgb[at] == 0 || rgb[at] == 255);
  }
  return bilevel ? Tone::Bilevel : Tone::Grey;
}

Bytes first_of_three(const Bytes& rgb) {
  Bytes grey;
  grey.reserve(rgb.size() / 3 + 1);
  for (std::size_t at = 0; at < rgb.size(); at += 3) grey.push_back(rgb[at]);
  return grey;
}

}  // namespace

std::uint32_t background_margin(std::uint32_t rows) {
  const std::uint32_t sixth = rows / 6;
  // 17 rows give 2, 18 give 3, and 48 or more give 8.
  return sixth < 3 ? 2 : std::min<std::uint32_t>(sixth, 8);
}

Rect unit_square_box(const Matrix& m) {
  const std::vector<Point> corners{m.transform(0, 0), m.transform(1, 0), m.transform(0, 1),
                                   m.transform(1, 1)};
  return bounds_of(corners).value_or(Rect{0, 0, 0, 0});
}

void blank_pixels(DecodedImage& img, const Matrix& m, const std::vector<Rect>& rects,
                  const std::optional<Rgb>& fill) {
  const auto inverse = invert(m);
  if (!inverse || img.width == 0 || img.height == 0) return;
  const Rect box = unit_square_box(m);
  std::optional<Colour> fixed;
  if (fill) fixed = Colour{to_byte((*fill)[0]), to_byte((*fill)[1]), to_byte((*fill)[2])};
  for (const Rect& r : rects) {
    if (!overlaps(box, r)) continue;
    const Window win = window_of(img, *inverse, r);
    if (win.empty()) continue;
    // Without a fixed fill the sample is taken from the image as painted so far, so the order of
    // overlapping or adjacent rectangles can affect the colours.
    paint_window(img, m, r, win, fixed ? *fixed : sample_background(img, win));
  }
}

EncodedImage encode_image(const DecodedImage& img, bool allow_jpeg) {
  Dictionary dict = image_dict(img.width, img.height);
  if (img.stencil) {
    dict.set("ImageMask", PdfObject::boolean(true));
    dict.set("BitsPerComponent", PdfObject::integer(1));
    // Returns before the alpha step: a stencil gets no soft mask.
    return {flate_image(std::move(dict), pack_stencil(img.pixels, img.width, img.height)), std::nullopt};
  }
  EncodedImage out;
  const Tone tone = tone_of(img.pixels);
  if (tone == Tone::Bilevel) {
    Bytes dark = first_of_three(img.pixels);
    // pack_stencil clears the bit of a non-zero byte, so black has to become 1 here to end up as
    // bit 0, which is black in DeviceGray. This branch is lossless even when JPEG is allowed.
    for (std::uint8_t& v : dark) v = v < 128 ? 1 : 0;
    dict.set("ColorSpace", PdfObject::name("DeviceGray"));
    dict.set("BitsPerComponent", PdfObject::integer(1));
    out.image = flate_image(std::move(dict), pack_stencil(dark, img.width, img.height));
  } else {
    const bool grey = tone == Tone::Grey;
    const Bytes samples = grey ? first_of_three(img.pixels) : img.pixels;
    dict.set("ColorSpace", PdfObject::name(grey ? "DeviceGray" : "DeviceRGB"));
    dict.set("BitsPerComponent", PdfObject::integer(8));
    std::optional<Bytes> jpeg;
    if (allow_jpeg && img.width < kMaxJpegSide && img.height < kMaxJpegSide)
      jpeg = encode_jpeg(samples, img.width, img.height, grey);
    // A side that is too long or a failed encoder leaves jpeg unset, and the same samples go out
    // Flate-coded instead.
    if (jpeg) {
      dict.set("Filter", PdfObject::name("DCTDecode"));
      out.image = PdfObject::stream(std::move(dict), std::move(*jpeg));
    } else {
      out.image = flate_image(std::move(dict), samples);
    }
  }
  if (img.alpha) {
    Dictionary mask = image_dict(img.width, img.height);
    mask.set("ColorSpace", PdfObject::name("DeviceGray"));
    mask.set("BitsPerComponent", PdfObject::integer(8));
    out.smask = flate_image(std::move(mask), *img.alpha);
  }
  return out;
}

// Answers for DCTDecode alone. The entry and each array item are resolved separately, since either
// may be a reference.
bool has_filter(const Document& doc, const PdfObject& image) {
  const PdfObject* filter = image.get("Filter");
  if (!filter) return false;
  const PdfObject& f = doc.resolve(*filter);
  if (const std::string* n = f.name_if()) return *n == "DCTDecode";
  if (const auto* items = f.array_if())
    return std::any_of(items->begin(), items->end(), [&](const PdfObject& v) {
      const std::string* n = doc.resolve(v).name_if();
      return n && *n == "DCTDecode";
    });
  return false;
}

Bytes pack_stencil(ByteView samples, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t row_bytes = (std::uint64_t(width) + 7) / 8;
  // Starts with all bits set, so row padding and pixels the samples do not reach stay 1. A width
  // of 10 takes 2 bytes per row, and a non-zero sample in column 10 of a wider row would clear
  // 0x20 in byte 1.
  Bytes out(row_bytes * height, 0xFF);
  for (std::uint64_t row = 0; row < height; ++row)
    for (std::uint64_t col = 0; col < width; ++col) {
      const std::uint64_t at = row * width + col;
      if (at >= samples.size()) return out;
      if (samples[at] != 0)
        out[row * row_bytes + col / 8] &= static_cast<std::uint8_t>(~(0x80u >> (col % 8)));
    }
  return out;
}

Bytes zlib(ByteView data) { return filters::encode_flate(data); }

std::optional<Bytes> encode_jpeg(ByteView samples, std::uint32_t width, std::uint32_t height, bool grey) {
  return image_decode::encode_jpeg(samples, width, height,
                                   grey ? image_decode::JpegColour::Grey : image_decode::JpegColour::Rgb,
                                   kRedactionJpegQuality);
}

PdfObject blank_image_object() {
  Dictionary dict = image_dict(1, 1);
  dict.set("ColorSpace", PdfObject::name("DeviceRGB"));
  dict.set("BitsPerComponent", PdfObject::integer(8));
  return PdfObject::stream(std::move(dict), Bytes{0, 0, 0});
}

}  // namespace quira::redaction
