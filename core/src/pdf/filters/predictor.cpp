/*
 * Reverses the row prediction applied to data before compression, turning stored differences back
 * into plain bytes. The entry point derives the row width and pixel distance in bytes from the
 * parameters, then hands the data to the TIFF or the PNG routine. Both add bytes that are already
 * decoded, so rows and the bytes within them must be handled from first to last.
 */
#include "pdf/filters/filters.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quira::filters {
namespace {

// Saturates instead of wrapping: a saturated width is larger than any input,
// which is exactly how the true (unbounded) width behaves below.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

// Rounds up without adding 7 first, which would wrap for a saturated count. 10 bits give 1 + 1 = 2
// bytes.
std::uint64_t bits_to_bytes(std::uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

Bytes undo_tiff(ByteView data, std::uint64_t row_width, std::uint64_t colors) {
  Bytes out(data.begin(), data.end());
  for (std::uint64_t start = 0; start < out.size(); start += row_width) {
    std::uint64_t end = std::min<std::uint64_t>(out.size(), start + row_width);
    // Each byte adds the same colour of the pixel to its left, modulo 256. With 3 colors, 10 20 30
    // 1 1 1 becomes 10 20 30 11 21 31.
    for (std::uint64_t i = start + colors; i < end; ++i) out[i] = static_cast<std::uint8_t>(out[i] + out[i - colors]);
    if (end == out.size()) break;
  }
  return out;
}

std::uint8_t paeth(int left, int up, int upper_left) {
  int p = left + up - upper_left;
  int pa = std::abs(p - left);
  int pb = std::abs(p - up);
  int pc = std::abs(p - upper_left);
  // Ties go to left, then up, then upper_left, and the order of the tests matters. For 50, 60, 50
  // the estimate p is 60, the distances are 10, 0, 10, and up wins.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  if (pb <= pc) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(upper_left);
}

// One row, the filter type chosen once: the byte loop is the decoder's
// hot path on large predicted images.
void undo_png_row(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* up, std::uint8_t* cur,
                  std::size_t width, std::size_t dist) {
  const std::size_t lead = std::min(dist, width);  // bytes with no left neighbour
  switch (type) {
    case 1:
      std::copy(raw, raw + lead, cur);
      for (std::size_t i = lead; i < width; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + cur[i - dist]);
      return;
    case 2:
      for (std::size_t i = 0; i < width; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + up[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < lead; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + up[i] / 2);
      // The sum is formed as int, so it can reach 510 before halving without losing its top bit.
      for (std::size_t i = lead; i < width; ++i)
        cur[i] = static_cast<std::uint8_t>(raw[i] + (cur[i - dist] + up[i]) / 2);
      return;
    case 4:
      // With left and upper_left both 0 the choice always equals up[i].
      for (std::size_t i = 0; i < lead; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + paeth(0, up[i], 0));
      for (std::size_t i = lead; i < width; ++i)
        cur[i] = static_cast<std::uint8_t>(raw[i] + paeth(cur[i - dist], up[i], up[i - dist]));
      return;
    default:  // 0, and 5..255 keep the raw bytes
      std::copy(raw, raw + width, cur);
  }
}

Bytes undo_png(ByteView data, std::uint64_t row_width, std::uint64_t distance) {
  Bytes out;
  std::uint64_t stride = row_width + 1;  // the filter-type byte, then the row
  std::uint64_t full_rows = data.size() / stride;
  out.reserve(data.size());
  if (full_rows > 0) {
    const std::size_t width = static_cast<std::size_t>(row_width);  // fits: a full row lies in data
    const std::size_t dist = static_cast<std::size_t>(std::min<std::uint64_t>(distance, width));
    // The first row has no row above it and is predicted from zeros.
    Bytes zero_row(width, 0);
    out.resize(static_cast<std::size_t>(full_rows) * width);
    for (std::uint64_t r = 0; r < full_rows; ++r) {
      const std::uint8_t* in = data.data() + r * stride;
      std::uint8_t* cur = out.data() + r * width;
      const std::uint8_t* up_row = r == 0 ? zero_row.data() : cur - width;
      undo_png_row(in[0], in + 1, up_row, cur, width, dist);
    }
  }
  // A last incomplete row keeps its bytes after the type byte unchanged.
  std::size_t rest = static_cast<std::size_t>(full_rows * stride);
  // With row_width 3 and 10 bytes of data, two full rows use 8 bytes, byte 8 is the type byte and
  // only byte 9 is copied. A remainder of one byte adds nothing.
  if (data.size() - rest > 1) out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(rest + 1), data.end());
  return out;
}

}  // namespace

Bytes undo_predictor(ByteView data, const PredictorParams& params) {
  // Turning away zero parameters here also keeps row_width above 0, which the row loop of
  // undo_tiff needs in order to advance.
  if (params.predictor <= 1 || params.colors == 0 || params.bits_per_component == 0 || params.columns == 0) {
    return Bytes(data.begin(), data.end());
  }
  std::uint64_t pixel_bits = saturating_mul(params.colors, params.bits_per_component);
  // 100 columns of 3 colors at 8 bits give 24 bits a pixel, a row of 300 bytes and a distance of
  // 3.
  std::uint64_t row_width = bits_to_bytes(saturating_mul(params.columns, pixel_bits));
  if (params.predictor == 2) {
    if (params.bits_per_component != 8) return Bytes(data.begin(), data.end());
    return undo_tiff(data, row_width, params.colors);
  }
  return undo_png(data, row_width, std::max<std::uint64_t>(1, bits_to_bytes(pixel_bits)));
}

}  // namespace quira::filters
