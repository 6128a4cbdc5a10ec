#include "images/image_colour.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "content/colour_space.h"

namespace quira::image_decode {
namespace {

using Family = SampleSpace::Family;

// The colour-space families in the order of both enumerations.
static_assert(static_cast<int>(ColorSpace::Family::Pattern) == static_cast<int>(Family::Pattern));

SampleSpace from_color_space(ColorSpace parsed) {
  const Family family = static_cast<Family>(static_cast<int>(parsed.family()));
  if (family == Family::DeviceGray || family == Family::DeviceRGB || family == Family::DeviceCMYK)
    return SampleSpace::device(family);
  SampleSpace s;
  s.family = family;
  // One past the limit still reads as too many, whatever N claims.
  s.components = static_cast<std::uint32_t>(
      std::min<std::size_t>(parsed.component_count(), std::size_t{kMaxImageComponents} + 1));
  if (const auto* lab = std::get_if<ColorSpace::Lab>(&parsed.value())) {
    s.lab_range = lab->range;
  }
  auto space = std::make_shared<const ColorSpace>(std::move(parsed));
  // Tint transforms write into the scratch; one decoding owns its space.
  auto scratch = std::make_shared<std::vector<double>>();
  s.convert = [space, scratch](std::span<const double> c) { return color::components_to_color(*space, c, *scratch); };
  return s;
}

}  // namespace

std::optional<SampleSpace> sample_space_from_name(std::string_view name) {
  try {
    return from_color_space(ColorSpace::from_name(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<SampleSpace> sample_space_from_object(const Document& doc, const PdfObject& object) {
  try {
    return from_color_space(ColorSpace::from_pdf_object_in(doc, object));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quira::image_decode
