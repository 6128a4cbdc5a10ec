/*
 * Looks a blend mode name up by linear, case-sensitive comparison against a fixed table.
 */
#include "pdf/paint.h"

#include <array>

namespace quira {

BlendMode blend_mode_from_name(std::string_view name) {
  // Order must match the BlendMode enumerators, since the index is cast to the code: "Screen" at 2
  // gives BlendMode::Screen.
  static constexpr std::array<std::string_view, 16> kNames = {
      "Normal",    "Multiply",   "Screen",    "Overlay", "Darken",     "Lighten",
      "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
      "Hue",       "Saturation", "Color",     "Luminosity"};
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<BlendMode>(i);
  return BlendMode::Normal;
}

}  // namespace quira
