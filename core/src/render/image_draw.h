// Drawing a display list's image entry on the canvas: the unit square under
// the entry's CTM becomes the coverage area. Upright images give every
// covered device pixel the coverage-weighted average of the samples under
// it (separably, rows then columns); turned or skewed ones are box-reduced
// by a whole factor and sampled through the inverse CTM (nearest or
// bilinear), as are enlarged images that ask for interpolation. Entries whose
// pixels are deferred are decoded here at the size they cover.
#pragma once

#include "content/draw_command.h"
#include "render/canvas.h"

namespace quira {
class Document;
struct RenderContext;  // render/executor.h
}

namespace quira::renderer {

// Reduction factors beyond this gain nothing and only cost precision.
inline constexpr std::uint32_t kMaxImageReduction = 4096;
// Samples per device pixel along one edge that the area average takes
// directly; beyond it the image is box-reduced by a whole factor first, so
// its weight tables stay at most this many entries per device pixel.
inline constexpr double kMaxAreaRatio = 128;

void draw_image(Rasterizer& canvas, const DrawCommand::Image& entry);

// An entry whose pixels are deferred: decoded at the output size it covers
// on this canvas (canvas pixels divided by the context's supersampling),
// then drawn as any other image. Entries wholly off the canvas decode
// nothing.
void draw_deferred_image(Rasterizer& canvas, const DrawCommand::Image& entry, const RenderContext& context);

// A pattern-filled stencil: the clip narrowed to the coverage it would
// paint (to nothing when it does not decode).
void clip_to_stencil(Rasterizer& canvas, const DrawCommand::Image& entry, const Document& doc);

// The entry's pixels in full, for readers of display lists that do not
// render; null when there are none.
SharedImage full_image(const Document& doc, const DrawCommand::Image& entry);

}  // namespace quira::renderer
