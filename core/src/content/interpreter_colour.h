// The interpreter's seams into colour spaces: the shared device spaces the
// colour operators select, operands to RGBA, the colour a space starts with,
// and the parsed colour spaces and shadings one interpretation reuses. The
// name lookups themselves are ContentStreamInterpreter members.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content/shared_records.h"
#include "pdf/object.h"
#include "pdf/paint.h"

namespace quira {

class Document;

namespace graphics {

// The shared DeviceGray (1), DeviceRGB (3) or DeviceCMYK (4) record; any
// other count gives DeviceGray.
SharedColorSpace device_color_space(int components);
// sc, scn, SC and SCN with numbers: the components in the space (a null
// space is DeviceGray, the initial one).
Rgba color_from_components(const SharedColorSpace& space, std::span<const double> components);
// The colour CS and cs set with the space: no ink for Separation and DeviceN
// (every tint 1), black for the other spaces (Lab's a and b kept in their
// range); none for Pattern, whose selection leaves the colour alone.
std::optional<Rgba> initial_color(const SharedColorSpace& space);

// Colour spaces and shadings parsed once per interpretation. Objects given
// by reference are kept by id and shared with the nested form and pattern
// interpreters; named spaces whose resource entry is direct are kept by
// name for this interpreter alone, whose resources never change.
class ColourCache {
 public:
  ColourCache();
  // The cache of a nested interpreter: the id-keyed part shared.
  ColourCache nested() const;

  // The space of a ColorSpace resource entry (as stored, unresolved); none
  // when it does not parse. Failures are kept too.
  std::optional<SharedColorSpace> space(const Document& doc, std::string_view name, const PdfObject& entry);
  // A shading dictionary or stream (as stored); null when it does not parse.
  SharedShading shading(const Document& doc, const PdfObject& object);

  std::size_t spaces_parsed() const;
  std::size_t shadings_parsed() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::map<std::string, std::optional<SharedColorSpace>, std::less<>> by_name_;
};

}  // namespace graphics
}  // namespace quira
