/*
 * Changes the size of pixel planes in two ways. resample_nearest picks one source pixel for each
 * target pixel and checks every read against the source's length when the sizes differ, while
 * downsample_rgb averages whole blocks and reads its planes unchecked, relying on the caller for
 * their size. Neither keeps anything between calls.
 */
#include "images/image_resample.h"

#include <algorithm>

namespace quira::image_decode {

Bytes resample_nearest(ByteView source, std::uint32_t source_width, std::uint32_t source_height,
                       std::uint32_t target_width, std::uint32_t target_height, std::uint32_t channels) {
  const std::uint64_t target_size = std::uint64_t{target_width} * target_height * channels;
  if (source_width == target_width && source_height == target_height) {
    Bytes out(source.begin(), source.end());
    // Only a short source is changed; bytes past target_size stay in the copy.
    if (out.size() < target_size) out.resize(target_size, 255);
    return out;
  }
  Bytes out(target_size, 255);
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0 || channels == 0)
    return out;
  // Source columns once per call rather than once per pixel.
  std::vector<std::uint32_t> columns(target_width);
  for (std::uint32_t j = 0; j < target_width; ++j) {
    // The product is taken in 64 bits and rounded down: 5 columns brought to 2 read columns 0 and
    // 2, and 2 brought to 4 read 0, 0, 1, 1.
    std::uint64_t sx = std::uint64_t{source_width} * j / target_width;
    columns[j] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source_width - 1, sx));
  }
  const std::uint64_t source_row = std::uint64_t{source_width} * channels;
  for (std::uint32_t i = 0; i < target_height; ++i) {
    std::uint64_t sy = std::min<std::uint64_t>(source_height - 1, std::uint64_t{source_height} * i / target_height);
    const std::uint64_t row = sy * source_row;
    std::uint8_t* dst = out.data() + std::uint64_t{i} * target_width * channels;
    for (std::uint32_t j = 0; j < target_width; ++j)
      for (std::uint32_t k = 0; k < channels; ++k) {
        const std::uint64_t index = row + std::uint64_t{columns[j]} * channels + k;
        dst[std::uint64_t{j} * channels + k] = index < source.size() ? source[index] : 255;
      }
  }
  return out;
}

Downsampled downsample_rgb(ByteView rgb, const std::optional<ByteView>& alpha, std::uint32_t width,
                           std::uint32_t height, std::uint32_t factor, AlphaReduction alpha_rule) {
  const std::uint64_t f = factor == 0 ? 1 : factor;
  Downsampled out;
  // Rounded up so that leftover columns get a pixel of their own: width 10 with factor 4 gives 3,
  // the last covering columns 8 and 9.
  out.width = static_cast<std::uint32_t>((width + f - 1) / f);
  out.height = static_cast<std::uint32_t>((height + f - 1) / f);
  const std::uint64_t count_out = std::uint64_t{out.width} * out.height;
  out.rgb.assign(count_out * 3, 0);
  if (alpha) out.alpha.emplace(count_out, 0);
  for (std::uint64_t oy = 0; oy < out.height; ++oy) {
    const std::uint64_t y_begin = oy * f, y_end = std::min<std::uint64_t>(y_begin + f, height);
    for (std::uint64_t ox = 0; ox < out.width; ++ox) {
      const std::uint64_t x_begin = ox * f, x_end = std::min<std::uint64_t>(x_begin + f, width);
      std::uint64_t sum[3] = {0, 0, 0}, weighted[3] = {0, 0, 0};
      std::uint64_t alpha_sum = 0, alpha_max = 0;
      for (std::uint64_t y = y_begin; y < y_end; ++y) {
        const std::uint8_t* src = rgb.data() + (y * width + x_begin) * 3;
        if (alpha) {
          const std::uint8_t* a = alpha->data() + y * width + x_begin;
          for (std::uint64_t x = x_begin; x < x_end; ++x, src += 3, ++a) {
            sum[0] += src[0];
            sum[1] += src[1];
            sum[2] += src[2];
            weighted[0] += std::uint64_t{src[0]} * *a;
            weighted[1] += std::uint64_t{src[1]} * *a;
            weighted[2] += std::uint64_t{src[2]} * *a;
            alpha_sum += *a;
            alpha_max = std::max<std::uint64_t>(alpha_max, *a);
          }
        } else {
          for (std::uint64_t x = x_begin; x < x_end; ++x, src += 3) {
            sum[0] += src[0];
            sum[1] += src[1];
            sum[2] += src[2];
          }
        }
      }
      // Counts the pixels really in the block. Edge blocks are cut at the image border, and
      // dividing by f x f would darken them.
      const std::uint64_t count = std::max<std::uint64_t>(1, (y_end - y_begin) * (x_end - x_begin));
      std::uint8_t* dst = out.rgb.data() + (oy * out.width + ox) * 3;
      for (int c = 0; c < 3; ++c) {
        // Colour is weighted by opacity so that hidden colours do not bleed in: an opaque 255
        // beside a fully transparent 0 gives 255 x 255 / 255 = 255, not 127. A block with no
        // opacity at all takes the plain mean, which also avoids dividing by zero.
        std::uint64_t v = alpha && alpha_sum > 0 ? weighted[c] / alpha_sum : sum[c] / count;
        dst[c] = static_cast<std::uint8_t>(v);
      }
      if (alpha) {
        // A few opaque pixels among transparent ones (thin strokes on a clear
        // ground) keep their opacity instead of fading away.
        std::uint64_t avg = alpha_sum / count;
        // In a 4 x 4 block with one pixel at 255 and the rest at 0, the average is 15 and 60 <
        // 255, so 255 is kept. With five such pixels it is 79, and 316 is not below 255, so 79 is
        // stored.
        const bool keep = alpha_rule == AlphaReduction::KeepThinStrokes && alpha_max >= 200 && 4 * avg < alpha_max;
        std::uint64_t a = keep ? alpha_max : std::min<std::uint64_t>(avg, 255);
        (*out.alpha)[oy * out.width + ox] = static_cast<std::uint8_t>(a);
      }
    }
  }
  return out;
}

}  // namespace quira::image_decode
