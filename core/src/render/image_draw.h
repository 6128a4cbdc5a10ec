// Drawing a display list's image entry on the canvas: the unit square under
// the entry's CTM becomes the coverage area. Upright images give every
// covered device pixel the coverage-weighted average of the samples under
// it (separably, rows then columns); turned or skewed ones are box-reduced
// by a whole factor and sampled through the inverse CTM (nearest or
// bilinear), as are enlarged images that ask for interpolation.
#pragma once

#include "content/draw_command.h"
#include "render/canvas.h"

namespace quira::renderer {

// Reduction factors beyond this gain nothing and only cost precision.
inline constexpr std::uint32_t kMaxImageReduction = 4096;
// Samples per device pixel along one edge that the area average takes
// directly; beyond it the image is box-reduced by a whole factor first, so
// its weight tables stay at most this many entries per device pixel.
inline constexpr double kMaxAreaRatio = 128;

void draw_image(Rasterizer& canvas, const DrawCommand::Image& entry);

}  // namespace quira::renderer
