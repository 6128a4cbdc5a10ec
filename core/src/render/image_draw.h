// Drawing a display list's image entry on the canvas: the unit square under
// the entry's CTM becomes the coverage area, every covered device pixel
// looks its sample up through the inverse CTM (nearest or bilinear), and
// images far larger than their device size are box-reduced first.
#pragma once

#include "content/draw_command.h"
#include "render/canvas.h"

namespace quira::renderer {

// Reduction factors beyond this gain nothing and only cost precision.
inline constexpr std::uint32_t kMaxImageReduction = 4096;

void draw_image(Rasterizer& canvas, const DrawCommand::Image& entry);

}  // namespace quira::renderer
