/*
 * Turns packed image samples into RGB bytes, stencil flags or a colour-key alpha plane. All three
 * conversions go row by row through slices cut at the end of the data, so short input gives
 * default values and not reads past the buffer. samples_to_rgb tries its cheapest route first:
 * direct loops for 8-bit samples with the default Decode, then a lookup table for one component of
 * up to 8 bits, then conversion pixel by pixel with a colour cache. The last two get their colours
 * from SampleSpace::to_color.
 */
#include "images/image_samples.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quira::image_decode {
namespace {

std::uint8_t unit_byte(double c) {
  // Clamps to 0..1 and rounds to nearest, so 0.5 gives 128. The argument order of std::max
  // matters: with 0.0 first, a NaN compares false and 0.0 is taken.
  double v = std::min(1.0, std::max(0.0, c)) * 255 + 0.5;
  if (!(v > 0)) return 0;  // NaN
  return static_cast<std::uint8_t>(std::min(255.0, v));
}

bool power_of_two_depth(std::uint8_t b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 16; }

// Reads sample k of one row slice; 0 beyond the slice or for odd depths.
struct RowSamples {
  const std::uint8_t* row;
  std::uint64_t size;  // bytes of the row present in the data
  std::uint8_t bits;

  std::uint32_t at(std::uint64_t k) const {
    switch (bits) {
      case 8: return k < size ? row[k] : 0;
      case 16: {
        std::uint64_t i = k * 2;
        // High byte first. A sample with only one of its two bytes present reads as 0.
        return i + 1 < size ? (std::uint32_t{row[i]} << 8) | row[i + 1] : 0;
      }
      case 1:
      case 2:
      case 4: {
        std::uint64_t bit = k * bits;
        std::uint64_t i = bit / 8;
        if (i >= size) return 0;
        // Samples are packed from the high bit down, and depths 1, 2 and 4 divide 8, so none
        // straddles two bytes. At 2 bits, sample 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4.
        unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        return (row[i] >> shift) & ((1u << bits) - 1);
      }
      default: return 0;
    }
  }
};

// Row y's slice of the data: stride bytes, cut at the end of the data.
RowSamples row_at(ByteView data, std::uint64_t stride, std::uint64_t y, std::uint8_t bits) {
  std::uint64_t start = y * stride;
  // A row wholly past the data gets size 0, so at() never touches its pointer. With stride 10 and
  // 25 bytes, row 2 has 5 bytes and row 3 has none.
  if (start >= data.size()) return {data.data(), 0, bits};
  return {data.data() + start, std::min<std::uint64_t>(stride, data.size() - start), bits};
}

std::uint64_t row_stride(std::uint32_t width, std::uint32_t n, std::uint8_t bits) {
  // Each row is padded to a whole byte: 5 pixels of three 4-bit samples are 60 bits, so 8 bytes.
  return (std::uint64_t{width} * n * bits + 7) / 8;
}

using Family = SampleSpace::Family;

std::vector<double> decode_for(const SampleSpace& space, std::uint32_t n, std::uint8_t bits) {
  if (space.family == Family::Lab)
    return {0, 100, space.lab_range[0], space.lab_range[1], space.lab_range[2], space.lab_range[3]};
  // This range maps a raw sample to itself, so the conversion receives a palette index: at 4 bits,
  // 7 becomes 7 x 15 / 15 = 7.
  if (space.family == Family::Indexed) return {0, static_cast<double>((std::uint64_t{1} << bits) - 1)};
  return default_decode(n);
}

// These three tests choose the direct 8-bit loops, which do not call space.convert. Calibrated and
// ICC-based spaces that match are therefore treated there like the device space with the same
// number of components.
bool is_gray_like(const SampleSpace& s) {
  return s.family == Family::DeviceGray || s.family == Family::CalGray ||
         (s.family == Family::ICCBased && s.components == 1);
}
bool is_rgb_like(const SampleSpace& s) {
  return s.family == Family::DeviceRGB || s.family == Family::CalRGB ||
         (s.family == Family::ICCBased && s.components == 3);
}
bool is_cmyk_like(const SampleSpace& s) {
  return s.family == Family::DeviceCMYK || (s.family == Family::ICCBased && s.components == 4);
}

}  // namespace

SampleSpace SampleSpace::device(Family family) {
  SampleSpace s;
  s.family = family;
  s.components = family == Family::DeviceRGB ? 3 : family == Family::DeviceCMYK ? 4 : 1;
  return s;
}

Rgba SampleSpace::to_color(std::span<const double> c) const {
  // A supplied conversion wins over the family. Without one, families other than RGB, CMYK and
  // Pattern show their first component as grey.
  if (convert) return convert(c);
  auto at = [&](std::size_t i) { return i < c.size() ? c[i] : 0.0; };
  switch (family) {
    case Family::DeviceRGB: return {at(0), at(1), at(2), 1};
    case Family::DeviceCMYK: {
      double k = at(3);
      // Black scales what the other inks leave: cyan 0.2 with black 0.5 gives red 0.8 x 0.5 = 0.4.
      return {(1 - at(0)) * (1 - k), (1 - at(1)) * (1 - k), (1 - at(2)) * (1 - k), 1};
    }
    case Family::Pattern: return {0, 0, 0, 1};
    default: return {at(0), at(0), at(0), 1};
  }
}

std::vector<double> default_decode(std::uint32_t n) {
  std::vector<double> d;
  d.reserve(std::size_t{n} * 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    d.push_back(0);
    d.push_back(1);
  }
  return d;
}

Bytes samples_to_rgb(ByteView data, std::uint32_t width, std::uint32_t height, std::uint8_t bits, std::uint32_t n,
                     const SampleSpace& space, const std::optional<std::vector<double>>& decode_in) {
  n = std::max<std::uint32_t>(n, 1);
  const std::vector<double> defaults = decode_for(space, n, bits);
  // An array with fewer than two numbers per component is ignored as a whole; extra numbers at the
  // end of a longer one are not used.
  const std::vector<double>& decode = decode_in && decode_in->size() >= 2 * std::size_t{n} ? *decode_in : defaults;
  // An explicit array equal to the default, within a small tolerance, still allows the direct
  // loops.
  bool is_default = true;
  for (std::size_t i = 0; i < std::min(decode.size(), defaults.size()); ++i)
    if (std::abs(decode[i] - defaults[i]) >= 1e-9) is_default = false;

  const std::uint64_t pixels = std::uint64_t{width} * height;
  Bytes out(pixels * 3, 0);
  const std::uint64_t stride = row_stride(width, n, bits);

  if (bits == 8 && is_default) {
    if (is_gray_like(space)) {
      for (std::uint64_t y = 0; y < height; ++y) {
        RowSamples row = row_at(data, stride, y, 8);
        std::uint8_t* dst = out.data() + y * width * 3;
        // Pixels past the data are not written and keep the 0 the buffer was filled with, which is
        // black.
        std::uint64_t have = std::min<std::uint64_t>(width, row.size);
        for (std::uint64_t x = 0; x < have; ++x, dst += 3) dst[0] = dst[1] = dst[2] = row.row[x];
      }
      return out;
    }
    if (is_rgb_like(space)) {
      for (std::uint64_t y = 0; y < height; ++y) {
        RowSamples row = row_at(data, stride, y, 8);
        // Only whole triples are copied: 8 bytes left in a row give two pixels, and the rest stay
        // black.
        std::uint64_t whole = std::min<std::uint64_t>(width, row.size / 3);
        std::copy_n(row.row, whole * 3, out.data() + y * width * 3);
      }
      return out;
    }
    if (is_cmyk_like(space)) {
      for (std::uint64_t y = 0; y < height; ++y) {
        RowSamples row = row_at(data, stride, y, 8);
        std::uint8_t* dst = out.data() + y * width * 3;
        for (std::uint64_t x = 0; x < width; ++x, dst += 3) {
          std::uint64_t i = x * 4;
          unsigned c = row.at(i), m = row.at(i + 1), yy = row.at(i + 2), k = row.at(i + 3);
          // The same formula as in to_color, in whole numbers: c 55 and k 127 give 200 x 128 / 255
          // = 100. Missing samples read as 0, meaning no ink, so pixels past the data come out
          // white here.
          dst[0] = static_cast<std::uint8_t>((255 - c) * (255 - k) / 255);
          dst[1] = static_cast<std::uint8_t>((255 - m) * (255 - k) / 255);
          dst[2] = static_cast<std::uint8_t>((255 - yy) * (255 - k) / 255);
        }
      }
      return out;
    }
  }

  const double maxv = static_cast<double>((std::uint64_t{1} << bits) - 1);
  auto color_bytes = [&](std::span<const double> comps, std::uint8_t* dst) {
    Rgba c = space.to_color(comps);
    dst[0] = unit_byte(c.r);
    dst[1] = unit_byte(c.g);
    dst[2] = unit_byte(c.b);
  };

  if (n == 1 && bits <= 8) {
    // At most 256 raw values exist, so each is converted once and the pixels only look up the
    // result.
    const std::size_t entries = std::size_t{1} << bits;
    std::vector<std::uint8_t> table(entries * 3);
    for (std::size_t v = 0; v < entries; ++v) {
      // Maps 0..maxv linearly onto the Decode pair, which may run backwards: at 4 bits with [1 0],
      // sample 3 gives 1 - 3 / 15 = 0.8.
      double comp = decode[0] + static_cast<double>(v) * (decode[1] - decode[0]) / maxv;
      color_bytes(std::span<const double>(&comp, 1), table.data() + v * 3);
    }
    // RowSamples cannot read depths such as 3 or 5, so there every pixel takes the colour of
    // sample 0.
    const bool odd = !power_of_two_depth(bits);
    for (std::uint64_t y = 0; y < height; ++y) {
      RowSamples row = row_at(data, stride, y, bits);
      std::uint8_t* dst = out.data() + y * width * 3;
      for (std::uint64_t x = 0; x < width; ++x, dst += 3) {
        const std::uint8_t* e = table.data() + (odd ? 0 : std::size_t{row.at(x)} * 3);
        dst[0] = e[0];
        dst[1] = e[1];
        dst[2] = e[2];
      }
    }
    return out;
  }

  std::vector<double> comps(n);
  std::vector<std::uint32_t> raw(n);
  // The key must hold all raw samples of a pixel, or two colours could share an entry. Four 16-bit
  // samples just fit into 64 bits; with five the cache is not used.
  const bool keyed = std::uint64_t{n} * bits <= 64;
  std::unordered_map<std::uint64_t, std::array<std::uint8_t, 3>> cache;
  for (std::uint64_t y = 0; y < height; ++y) {
    RowSamples row = row_at(data, stride, y, bits);
    std::uint8_t* dst = out.data() + y * width * 3;
    for (std::uint64_t x = 0; x < width; ++x, dst += 3) {
      std::uint64_t key = 0;
      for (std::uint32_t k = 0; k < n; ++k) {
        raw[k] = row.at(x * n + k);
        // Shifting a 64-bit value by 64 or more is undefined, hence the separate case.
        key = bits >= 64 ? raw[k] : (key << bits) | raw[k];
      }
      if (keyed) {
        auto hit = cache.find(key);
        if (hit != cache.end()) {
          std::copy_n(hit->second.data(), 3, dst);
          continue;
        }
      }
      for (std::uint32_t k = 0; k < n; ++k)
        comps[k] = decode[2 * k] + raw[k] * (decode[2 * k + 1] - decode[2 * k]) / maxv;
      color_bytes(comps, dst);
      // A full cache still answers for the colours it holds; it only takes no new ones.
      if (keyed && cache.size() < kMaxColorCacheEntries) cache.emplace(key, std::array{dst[0], dst[1], dst[2]});
    }
  }
  return out;
}

Bytes stencil_paint_bytes(ByteView data, std::uint32_t width, std::uint32_t height, bool invert) {
  const std::uint64_t stride = (std::uint64_t{width} + 7) / 8;
  Bytes out(std::uint64_t{width} * height, 0);
  const std::uint8_t paint_on = invert ? 1 : 0;
  for (std::uint64_t y = 0; y < height; ++y) {
    RowSamples row = row_at(data, stride, y, 1);
    std::uint8_t* dst = out.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint64_t i = x / 8;
      // The first pixel is the high bit: x = 10 reads byte 1, shifted right by 5. Bits past the
      // data count as 1, so missing pixels are painted only when invert is set.
      std::uint8_t bit = i < row.size ? (row.row[i] >> (7 - x % 8)) & 1 : 1;
      dst[x] = bit == paint_on ? 1 : 0;
    }
  }
  return out;
}

Bytes color_key_alpha(ByteView data, std::uint32_t width, std::uint32_t height, std::uint8_t bits, std::uint32_t n,
                      std::span<const std::int64_t> ranges) {
  n = std::max<std::uint32_t>(n, 1);
  Bytes out(std::uint64_t{width} * height, 255);
  // With too few ranges no pixel is keyed out, and the plane stays fully opaque.
  if (ranges.size() < 2 * std::size_t{n}) return out;
  const std::uint64_t stride = row_stride(width, n, bits);
  for (std::uint64_t y = 0; y < height; ++y) {
    RowSamples row = row_at(data, stride, y, bits);
    std::uint8_t* dst = out.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      bool inside = true;
      for (std::uint32_t k = 0; k < n && inside; ++k) {
        // Raw samples are compared, before any Decode mapping. With 250..255 for three components,
        // 252 255 250 becomes transparent and 252 255 249 stays opaque. Samples past the data read
        // as 0, so ranges that all include 0 clear those pixels.
        std::int64_t v = row.at(x * n + k);
        inside = ranges[2 * k] <= v && v <= ranges[2 * k + 1];
      }
      if (inside) dst[x] = 0;
    }
  }
  return out;
}

}  // namespace quira::image_decode
