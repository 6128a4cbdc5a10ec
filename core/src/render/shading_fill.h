// Painting a DrawCommand::Shading onto the canvas: the area (a path, or the
// current clip for sh), an optional background, then one colour per covered
// device pixel by inverse mapping (function-based, axial, radial), by
// barycentric interpolation over the mesh triangles, or one flat colour.
// Parsing the shading is content/shading.h's; the canvas applies clip,
// soft mask and blend mode to every pixel.
#pragma once

#include "content/draw_command.h"

namespace quira {

class Rasterizer;

namespace renderer {

void fill_shading(Rasterizer& canvas, const DrawCommand::Shading& entry);

}  // namespace renderer
}  // namespace quira
