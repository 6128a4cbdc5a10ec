// The colour spaces of image samples: reads an image's ColorSpace value into
// the SampleSpace that sample conversion uses. The one seam between image
// decoding and the colour-space module.
#pragma once

#include <optional>
#include <string_view>

#include "pdf/document.h"
#include "render/image_samples.h"

namespace quira::image_decode {

// DeviceGray, DeviceRGB, DeviceCMYK (also "G", "RGB", "CMYK") and Pattern;
// none for any other name.
std::optional<SampleSpace> sample_space_from_name(std::string_view name);
// A name or colour-space array, references followed; none when unreadable.
std::optional<SampleSpace> sample_space_from_object(const Document& doc, const PdfObject& object);

}  // namespace quira::image_decode
