// Image samples to what the renderer draws: 1- to 16-bit samples through the
// Decode array and the colour space to 8-bit RGB, ImageMask bits to paint
// flags, and colour-key ranges to an alpha plane. Colour spaces reach this
// module through SampleSpace, the small seam to the colour-space code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pdf/object.h"
#include "pdf/paint.h"

namespace quira::image_decode {

// Components one image pixel may carry (DeviceN allows 32 colourants); more
// would make per-pixel work unbounded, so such an image is not decoded.
inline constexpr std::uint32_t kMaxImageComponents = 32;
// Distinct colours the general path remembers per call; beyond this each
// pixel is converted afresh, so photographs cannot fill memory with entries.
inline constexpr std::size_t kMaxColorCacheEntries = 1 << 16;

// What sample conversion needs of a colour space: the family (fast paths,
// default Decode), the component count, the Lab range and the conversion.
struct SampleSpace {
  enum class Family : std::uint8_t {
    DeviceGray, DeviceRGB, DeviceCMYK, CalGray, CalRGB, Lab, Indexed, ICCBased, Separation, DeviceN, Pattern,
  };
  Family family = Family::DeviceGray;
  std::uint32_t components = 1;  // ICCBased N, DeviceN names, 0 for Pattern
  std::array<double, 4> lab_range{-100, 100, -100, 100};
  // Components to colour (alpha ignored); empty for the three device spaces,
  // whose formulas are built in.
  std::function<Rgba(std::span<const double>)> convert;

  static SampleSpace device(Family family);
  Rgba to_color(std::span<const double> components_in) const;
};

// The Decode array for n components: [0 1] n times.
std::vector<double> default_decode(std::uint32_t n);

// Exactly width x height x 3 bytes; missing samples read as 0.
Bytes samples_to_rgb(ByteView data, std::uint32_t width, std::uint32_t height, std::uint8_t bits, std::uint32_t n,
                     const SampleSpace& space, const std::optional<std::vector<double>>& decode);
// 1 where the fill colour is painted: bit 0 without invert, bit 1 with it;
// bits beyond the data read as 1.
Bytes stencil_paint_bytes(ByteView data, std::uint32_t width, std::uint32_t height, bool invert);
// 0 where every raw sample lies in its [ranges[2k], ranges[2k+1]], else 255;
// needs at least 2n ranges.
Bytes color_key_alpha(ByteView data, std::uint32_t width, std::uint32_t height, std::uint8_t bits, std::uint32_t n,
                      std::span<const std::int64_t> ranges);

}  // namespace quira::image_decode
