// Colour spaces: reading them from PDF objects and converting components to
// RGBA with fixed formulas (device spaces directly, calibrated and Lab
// spaces through XYZ into sRGB, ICCBased through its alternate, Indexed
// through its table, Separation and DeviceN through their tint transforms).
// No ICC profile is read. Looking names up in resources is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/shared_records.h"
#include "pdf/object.h"
#include "pdf/paint.h"

namespace quira {

class Document;

namespace color {
// Colour spaces nested in each other (Indexed bases, alternates), also
// through references that loop back; deeper nesting is an invalid space.
inline constexpr int kMaxColorSpaceNesting = 8;
// Colorants of one DeviceN space (the PDF implementation limit); more make
// the space invalid, since every conversion is linear in them.
inline constexpr std::size_t kMaxColorants = 32;
}  // namespace color

class ColorSpace {
 public:
  using WhitePoint = std::array<double, 3>;
  static constexpr WhitePoint kDefaultWhitePoint{0.9505, 1.0, 1.089};

  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct CalGray {
    WhitePoint white_point = kDefaultWhitePoint;
    double gamma = 1.0;
  };
  struct CalRGB {
    WhitePoint white_point = kDefaultWhitePoint;
    std::array<double, 3> gamma{1, 1, 1};
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // XA YA ZA XB YB ZB XC YC ZC
  };
  struct Lab {
    WhitePoint white_point = kDefaultWhitePoint;
    std::array<double, 4> range{-100, 100, -100, 100};  // a* and b*: what indexed lookup bytes span
  };
  // Nested spaces are never null; they are shared because spaces are
  // immutable, which makes a copy as good as a deep one.
  struct Indexed {
    std::int32_t hival = 255;  // stored, not used in conversion
    SharedColorSpace base;
    Bytes lookup;
  };
  struct ICCBased {
    std::int32_t n = 3;
    SharedColorSpace alternate;
    // The stream's /Range, a pair per component; empty: 0..1 each. What
    // indexed lookup bytes span.
    std::vector<double> range{};
  };
  struct Separation {
    SharedFunction tint_transform;
    SharedColorSpace alternate;
    std::string colorant;
  };
  struct DeviceN {
    SharedFunction tint_transform;
    SharedColorSpace alternate;
    std::vector<std::string> colorants;
  };
  // The underlying space of uncoloured patterns; null when none is given
  // or it does not parse.
  struct Pattern {
    SharedColorSpace base;
  };

  enum class Family { DeviceGray, DeviceRGB, DeviceCMYK, CalGray, CalRGB, Lab, Indexed, ICCBased, Separation,
                      DeviceN, Pattern };
  using Value = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, CalGray, CalRGB, Lab, Indexed, ICCBased,
                             Separation, DeviceN, Pattern>;

  ColorSpace() = default;  // DeviceGray
  ColorSpace(Value v) : value_(std::move(v)) {}

  // Errors are PdfError::InvalidStructure: "Unknown color space: {}",
  // "Color space array must start with a name", "Invalid color space object".
  static ColorSpace from_name(std::string_view name);
  // References inside the object are not followed.
  static ColorSpace from_pdf_object(const PdfObject& object);
  // Follows references and parses tint transforms.
  static ColorSpace from_pdf_object_in(const Document& doc, const PdfObject& object);

  Family family() const { return static_cast<Family>(value_.index()); }
  const Value& value() const { return value_; }
  // Components a colour in this space has (Pattern 0).
  std::size_t component_count() const;

 private:
  Value value_;
};

namespace color {

// Missing components read as 0. `scratch` is reused for tint transform
// outputs, so converting in a loop allocates nothing once warm.
Rgba components_to_color(const ColorSpace& space, std::span<const double> components,
                         std::vector<double>& scratch);
Rgba components_to_color(const ColorSpace& space, std::span<const double> components);
Rgba tint_to_color(const Function* tint_transform, const ColorSpace& alternate, std::span<const double> components,
                   std::vector<double>& scratch);
Rgba xyz_to_rgb(const ColorSpace::WhitePoint& white_point, double x, double y, double z);

// "WhitePoint" of a dictionary (or a stream's); the default for each entry
// that is missing or no number.
ColorSpace::WhitePoint extract_white_point(const PdfObject* dict);
std::array<double, 3> extract_f64_3(const PdfObject* object, const std::array<double, 3>& defaults);
std::array<double, 4> extract_f64_4(const PdfObject* object, const std::array<double, 4>& defaults);
std::array<double, 9> extract_f64_9(const PdfObject* object, const std::array<double, 9>& defaults);

}  // namespace color
}  // namespace quira
