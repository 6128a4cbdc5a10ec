// The interpreter's calls into colour spaces, pattern paints and shadings:
// the device spaces the colour operators select, operands to RGBA, CS/cs
// names, scn with a pattern, and the shadings of sh and shading patterns.
#include "content/interpreter_colour.h"

#include <algorithm>
#include <vector>

#include "content/colour_space.h"
#include "content/interpreter.h"
#include "content/shading.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira {

namespace graphics {

// State that an interpreter and its nested ones hold in common through one shared_ptr. A space
// that failed to parse is kept as an empty optional, so a broken object drawn by many forms is not
// parsed again. The parse count includes direct entries, although their results are kept outside
// this struct.
struct ColourCache::Shared {
  std::map<ObjectId, std::optional<SharedColorSpace>> spaces;
  ShadingCache shadings;
  std::size_t space_parses = 0;
};

namespace {

// Stands in for a null space, so the helpers below can take a reference without testing for null
// at each use.
const ColorSpace& gray_space() {
  static const ColorSpace gray{ColorSpace::DeviceGray{}};
  return gray;
}

// Counts the attempt before parsing, so failures count too. A PdfError becomes an empty result
// that the caller can cache; other exceptions pass through.
std::optional<SharedColorSpace> parse_space(const Document& doc, const PdfObject& entry, std::size_t& parses) {
  ++parses;
  try {
    return std::make_shared<const ColorSpace>(ColorSpace::from_pdf_object_in(doc, entry));
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// The entry of a resource category as stored, before its reference is
// followed, so caches can key it by id.
const PdfObject* stored_resource_entry(const Document& doc, const std::optional<PdfObject>& resources,
                                       std::string_view category, std::string_view name) {
  if (!resources) return nullptr;
  const PdfObject& res = doc.resolve(*resources);
  if (!res.dict_if()) return nullptr;
  const PdfObject* group = res.get(category);
  if (!group) return nullptr;
  const PdfObject& resolved_group = doc.resolve(*group);
  if (!resolved_group.dict_if()) return nullptr;
  const PdfObject* entry = resolved_group.get(name);
  // A reference whose target is null counts as a missing entry. The pointer returned is still the
  // unresolved object, which the cache needs to find its id.
  return entry && !doc.resolve(*entry).is_null() ? entry : nullptr;
}

}  // namespace

SharedColorSpace device_color_space(int components) {
  // Function-local statics: repeated colour operators share one record per device space instead of
  // allocating a new one.
  static const SharedColorSpace gray = std::make_shared<const ColorSpace>(ColorSpace::DeviceGray{});
  static const SharedColorSpace rgb = std::make_shared<const ColorSpace>(ColorSpace::DeviceRGB{});
  static const SharedColorSpace cmyk = std::make_shared<const ColorSpace>(ColorSpace::DeviceCMYK{});
  return components == 3 ? rgb : components == 4 ? cmyk : gray;
}

Rgba color_from_components(const SharedColorSpace& space, std::span<const double> components) {
  return color::components_to_color(space ? *space : gray_space(), components);
}

std::optional<Rgba> initial_color(const SharedColorSpace& space) {
  const ColorSpace& cs = space ? *space : gray_space();
  using Family = ColorSpace::Family;
  // Starts with zeros, at least one, even for a space that reports no components. The cases below
  // change what zero would get wrong: four zeros in DeviceCMYK would be white, so the last
  // component becomes 1.
  std::vector<double> c(std::max<std::size_t>(cs.component_count(), 1), 0.0);
  switch (cs.family()) {
    case Family::Pattern: return std::nullopt;
    case Family::DeviceCMYK: c = {0, 0, 0, 1}; break;
    case Family::Separation:
    case Family::DeviceN: std::fill(c.begin(), c.end(), 1.0); break;
    case Family::Lab: {
      const auto& range = std::get<ColorSpace::Lab>(cs.value()).range;
      // Takes the value nearest to 0 inside the range: a range of 10 to 100 gives 10. The min and
      // max put a reversed pair in order first, because std::clamp is undefined when its lower
      // bound exceeds the upper. L stays 0.
      c[1] = std::clamp(0.0, std::min(range[0], range[1]), std::max(range[0], range[1]));
      c[2] = std::clamp(0.0, std::min(range[2], range[3]), std::max(range[2], range[3]));
      break;
    }
    default: break;
  }
  return color::components_to_color(cs, c);
}

ColourCache::ColourCache() : shared_(std::make_shared<Shared>()) {}

// The name-keyed map starts empty, because the same name can stand for another space in the nested
// resources. Ids mean the same object throughout the document, so that part is shared.
ColourCache ColourCache::nested() const {
  ColourCache inner;
  inner.shared_ = shared_;
  return inner;
}

std::optional<SharedColorSpace> ColourCache::space(const Document& doc, std::string_view name,
                                                   const PdfObject& entry) {
  // A reference is keyed by its id and the name is ignored, so two names for one object cost one
  // parse. This works only if callers pass the entry before resolving it.
  if (std::optional<ObjectId> id = entry.reference_if()) {
    auto it = shared_->spaces.find(*id);
    if (it == shared_->spaces.end()) it = shared_->spaces.emplace(*id, parse_space(doc, entry, shared_->space_parses)).first;
    return it->second;
  }
  // The map's transparent comparator lets the string_view be looked up directly; a string is built
  // just on a miss.
  auto it = by_name_.find(name);
  if (it == by_name_.end())
    it = by_name_.emplace(std::string(name), parse_space(doc, entry, shared_->space_parses)).first;
  return it->second;
}

SharedShading ColourCache::shading(const Document& doc, const PdfObject& object) {
  return shared_->shadings.get(doc, object);
}

// Counts parse attempts, failed ones included, over this cache and those sharing its state; the
// shading figure is the size of the shared shading cache.
std::size_t ColourCache::spaces_parsed() const { return shared_->space_parses; }
std::size_t ColourCache::shadings_parsed() const { return shared_->shadings.size(); }

}  // namespace graphics

std::optional<SharedColorSpace> ContentStreamInterpreter::resolve_color_space(std::string_view name) const {
  // Device names and Pattern are matched before the resources, so an entry with one of these names
  // is not consulted.
  if (name == "G" || name == "DeviceGray") return graphics::device_color_space(1);
  if (name == "RGB" || name == "DeviceRGB") return graphics::device_color_space(3);
  if (name == "CMYK" || name == "DeviceCMYK") return graphics::device_color_space(4);
  if (name == "Pattern") {
    static const SharedColorSpace pattern = std::make_shared<const ColorSpace>(ColorSpace::Pattern{});
    return pattern;
  }
  const PdfObject* entry = graphics::stored_resource_entry(*doc_, resources_, "ColorSpace", name);
  // A missing entry falls back to DeviceRGB, while an entry that is present but fails to parse
  // gives an empty result.
  if (!entry) return graphics::device_color_space(3);
  return colour_cache_.space(*doc_, name, *entry);
}

// The name is filled in on each path, even when the pattern is missing, and the colour keeps its
// default unless a branch below finds one. A shading pattern gets the average colour of its
// shading; an uncoloured tiling pattern (PaintType 2) gets its colour from the operands before the
// name.
PatternPaint ContentStreamInterpreter::pattern_paint(std::string_view name, std::span<const Token> before,
                                                     const SharedColorSpace& space) const {
  PatternPaint paint;
  paint.name = std::string(name);
  const PdfObject* pattern = resource_entry("Pattern", name);
  if (!pattern || !pattern->dict_if()) return paint;
  if (pattern->get_i64("PatternType") == 2) {
    const PdfObject* entry = pattern->get("Shading");
    if (SharedShading shading = entry ? parse_shading(*entry) : nullptr) paint.color = shading->average_color();
    return paint;
  }
  if (pattern->get_i64("PaintType") != 2 || before.empty()) return paint;
  std::vector<double> c;
  c.reserve(before.size());
  for (const auto& token : before) c.push_back(graphics::num_f64(token));
  // The components are in the Pattern space's underlying space when it has
  // one; without it their count names a device space.
  const ColorSpace::Pattern* pattern_space =
      space ? std::get_if<ColorSpace::Pattern>(&space->value()) : nullptr;
  if (pattern_space && pattern_space->base) {
    paint.color = color::components_to_color(*pattern_space->base, c);
  } else if (c.size() == 1 || c.size() == 3 || c.size() == 4) {
    // With no underlying space, three operands such as 0.2 0.4 0.6 are read as DeviceRGB. Two
    // operands match no device space and leave the default colour.
    paint.color = graphics::color_from_components(graphics::device_color_space(static_cast<int>(c.size())), c);
  }
  return paint;
}

SharedShading ContentStreamInterpreter::lookup_shading(std::string_view name) const {
  // Uses the stored entry, not the resolved one, so the shading cache sees the reference itself.
  const PdfObject* shading = graphics::stored_resource_entry(*doc_, resources_, "Shading", name);
  return shading ? parse_shading(*shading) : nullptr;
}

SharedShading ContentStreamInterpreter::parse_shading(const PdfObject& shading) const {
  return colour_cache_.shading(*doc_, shading);
}

}  // namespace quira
