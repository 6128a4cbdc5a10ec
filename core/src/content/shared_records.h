// Shared, immutable records that graphics states and display-list entries
// hold by reference count: a form or tiling cell that repeats an entry never
// copies an image's pixels or a shading's mesh. The records themselves are
// defined by the modules that parse them (colour spaces, functions,
// shadings); decoded images and SharedImage live in images/image_decoded.h,
// soft masks in content/soft_mask.h.
#pragma once

#include <memory>

#include "images/image_decoded.h"

namespace quira {

class ColorSpace;     // colour spaces and their conversion to RGBA
class Function;       // PDF functions, types 0, 2, 3 and 4
class Shading;        // parsed shadings, mesh triangles included
struct SoftMaskSpec;  // content/soft_mask.h

using SharedColorSpace = std::shared_ptr<const ColorSpace>;
using SharedFunction = std::shared_ptr<const Function>;
using SharedShading = std::shared_ptr<const Shading>;
using SharedSoftMask = std::shared_ptr<const SoftMaskSpec>;

}  // namespace quira
