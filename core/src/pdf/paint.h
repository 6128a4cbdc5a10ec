// The paint values a display-list entry carries besides geometry: RGBA
// colours and the sixteen PDF blend modes. Light on purpose: the rasteriser,
// every consumer of DrawCommand and image decoding (sample colours) include
// it, so it sits in the bottom layer.
#pragma once

#include <cstdint>
#include <string_view>

namespace quira {

// Straight-alpha colour, components nominally 0..1.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A component cut to 0..1; NaN gives 0.
inline double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }

// Codes 0..11 are the separable modes.
enum class BlendMode : std::uint8_t {
  Normal = 0,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity,
};

inline constexpr bool is_separable(BlendMode m) { return static_cast<std::uint8_t>(m) <= 11; }

// BlendMode::from_name: the exact PDF name; any other name (Compatible, a
// lower-case spelling, empty) is Normal.
BlendMode blend_mode_from_name(std::string_view name);

}  // namespace quira
