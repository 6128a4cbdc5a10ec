// The interpreter's seams into colour spaces: the device spaces the colour
// operators select and the conversion of operands to RGBA. Kept apart so the
// colour module can take them over without touching the operator code.
#pragma once

#include <span>

#include "content/paint.h"
#include "content/shared_records.h"

namespace quira::graphics {

// DeviceGray (1), DeviceRGB (3) or DeviceCMYK (4).
SharedColorSpace device_color_space(int components);
// sc, scn, SC and SCN with numbers: the components in the space.
Rgba color_from_components(const SharedColorSpace& space, std::span<const double> components);

}  // namespace quira::graphics
