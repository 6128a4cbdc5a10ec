// The interpreter's calls into colour spaces, pattern paints and shadings:
// the device spaces the colour operators select, operands to RGBA, CS/cs
// names, scn with a pattern, and the shadings of sh and shading patterns.
#include "content/interpreter_colour.h"

#include "content/interpreter.h"
#include "content/shading.h"
#include "pdf/document.h"

namespace quira {

namespace graphics {

// A null space is the device space its operands name; the colour module
// will return its shared DeviceGray, DeviceRGB and DeviceCMYK records.
SharedColorSpace device_color_space(int) { return nullptr; }

Rgba color_from_components(const SharedColorSpace&, std::span<const double> c) {
  auto at = [&c](std::size_t i) { return i < c.size() ? c[i] : 0.0; };
  if (c.size() == 3) return {c[0], c[1], c[2], 1};
  if (c.size() == 4) return {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3]), 1};
  return {at(0), at(0), at(0), 1};
}

}  // namespace graphics

std::optional<SharedColorSpace> ContentStreamInterpreter::resolve_color_space(std::string_view name) const {
  if (name == "G" || name == "DeviceGray") return graphics::device_color_space(1);
  if (name == "RGB" || name == "DeviceRGB") return graphics::device_color_space(3);
  if (name == "CMYK" || name == "DeviceCMYK") return graphics::device_color_space(4);
  if (name == "Pattern") return graphics::device_color_space(0);
  // A named space that is present cannot be read yet: the space stays.
  if (resource_entry("ColorSpace", name)) return std::nullopt;
  return graphics::device_color_space(3);
}

PatternPaint ContentStreamInterpreter::pattern_paint(std::string_view name, std::span<const Token> before) const {
  PatternPaint paint;
  paint.name = std::string(name);
  const PdfObject* pattern = resource_entry("Pattern", name);
  if (!pattern || !pattern->dict_if()) return paint;
  // Shading patterns get the shading's average colour once shadings parse.
  if (pattern->get_i64("PatternType") == 2) return paint;
  if (pattern->get_i64("PaintType") == 2 && !before.empty()) {
    std::vector<double> c;
    for (const auto& token : before) c.push_back(graphics::num_f64(token));
    if (c.size() == 1 || c.size() == 3 || c.size() == 4) paint.color = graphics::color_from_components(nullptr, c);
  }
  return paint;
}

SharedShading ContentStreamInterpreter::lookup_shading(std::string_view name) const {
  const PdfObject* shading = resource_entry("Shading", name);
  return shading && shading->dict_if() ? parse_shading(*shading) : nullptr;
}

SharedShading ContentStreamInterpreter::parse_shading(const PdfObject& shading) const {
  std::optional<Shading> parsed = Shading::parse(*doc_, shading);
  return parsed ? std::make_shared<const Shading>(std::move(*parsed)) : nullptr;
}

}  // namespace quira
