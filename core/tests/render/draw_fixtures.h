// Helpers of the drawing tests: the paints they use and the pixels read
// back from a canvas, 0 to 255 per channel.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "pdf/object.h"
#include "pdf/paint.h"
#include "render/canvas.h"

namespace quira::testing {

inline constexpr Rgba kWhite{1, 1, 1, 1};
inline constexpr Rgba kRed{1, 0, 0, 1};
inline constexpr Rgba kBlue{0, 0, 1, 1};
inline constexpr std::array<int, 4> kWhitePx{255, 255, 255, 255};

// The RGBA of device pixel (x, y), rows from the top.
inline std::array<int, 4> pixel_at(const Rasterizer& c, int x, int y) {
  auto p = c.pixels().subspan((static_cast<std::size_t>(y) * c.width() + x) * 4, 4);
  return {p[0], p[1], p[2], p[3]};
}

inline PdfObject nums(std::initializer_list<double> v) {
  PdfObject::Array a;
  for (double d : v) a.push_back(PdfObject::real(d));
  return PdfObject::array(std::move(a));
}

}  // namespace quira::testing
