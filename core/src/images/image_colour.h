// The colour spaces of image samples: an image's ColorSpace value parsed by
// the colour-space module (ColorSpace) and wrapped as the SampleSpace that
// sample conversion uses. The one seam between image decoding and colour:
// declared here, below the colour layer, and defined beside the colour
// spaces in content/image_colour.cpp, so image decoding never includes it.
#pragma once

#include <optional>
#include <string_view>

#include "images/image_samples.h"
#include "pdf/document.h"

namespace quira::image_decode {

// ColorSpace::from_name: DeviceGray, DeviceRGB, DeviceCMYK (also "G",
// "RGB", "CMYK") and Pattern; none for any other name.
std::optional<SampleSpace> sample_space_from_name(std::string_view name);
// ColorSpace::from_pdf_object_in (references followed, tint transforms
// parsed); none when it fails.
std::optional<SampleSpace> sample_space_from_object(const Document& doc, const PdfObject& object);

}  // namespace quira::image_decode
