/*
 * Builds ColorSpace values from PDF objects and turns colour components into RGBA. parse_plain
 * reads an object as stored; parse_in resolves references through the Document and hands names and
 * families without a branch of their own to parse_plain. Both carry a nesting depth that ends
 * loops of references, and replace many missing entries with defaults. Conversion enters at
 * components_to_color, which recurses into base and alternate spaces while handing one scratch
 * buffer down. Tint functions overwrite that buffer, so their outputs are copied out before the
 * next level runs.
 */
#include "content/colour_space.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "content/function.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira {
namespace {

PdfError invalid_object() { return PdfError::invalid_structure("Invalid color space object"); }

SharedColorSpace share(ColorSpace cs) { return std::make_shared<const ColorSpace>(std::move(cs)); }

// N arrives as a 64-bit integer from the file. A bare cast would wrap, turning 4294967299 into a
// plausible 3, while clamping gives 2147483647.
std::int32_t saturate_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Counts other than 1 and 4 end up as RGB, also 0, 2 and negative ones; with N 2 the blue
// component is then missing and reads as 0.
ColorSpace alternate_for_n(std::int64_t n) {
  if (n == 1) return ColorSpace(ColorSpace::DeviceGray{});
  if (n == 4) return ColorSpace(ColorSpace::DeviceCMYK{});
  return ColorSpace(ColorSpace::DeviceRGB{});
}

// "Gamma", "Matrix", ... of a calibration dictionary (or a stream's), as stored.
const PdfObject* dict_entry(const PdfObject* dict, std::string_view key) {
  // Accepts null, so callers can pass an array element that may not exist without testing it
  // first.
  return dict && dict->dict_if() ? dict->get(key) : nullptr;
}

// Works entry by entry: defaults {1, 1, 1} and an array holding 2.2, a name and 1.8 give {2.2, 1,
// 1.8}. A short array leaves the tail at its defaults, and surplus entries are ignored.
template <std::size_t N>
std::array<double, N> extract_fixed(const PdfObject* object, const std::array<double, N>& defaults) {
  std::array<double, N> out = defaults;
  const PdfObject::Array* arr = object ? object->array_if() : nullptr;
  if (!arr) return out;
  for (std::size_t i = 0; i < N && i < arr->size(); ++i)
    if (std::optional<double> v = (*arr)[i].number_if()) out[i] = *v;
  return out;
}

ColorSpace parse_plain(const PdfObject& object, int depth);

// An underlying space that does not parse is left out: the pattern space
// itself stays usable for coloured patterns.
template <typename Parse>
SharedColorSpace pattern_base(const PdfObject* base, Parse parse) {
  if (!base) return nullptr;
  try {
    ColorSpace space = parse(*base);
    // A pattern cannot serve as the underlying space of another pattern, so this case is treated
    // like a missing base.
    if (space.family() == ColorSpace::Family::Pattern) return nullptr;
    return share(std::move(space));
  } catch (const PdfError&) {
    // This also swallows the error for too deep nesting: a loop that runs through a pattern base
    // ends in a null base instead of failing the whole space.
    return nullptr;
  }
}

// The fallback covers only an absent element. One that is present but invalid throws, and the
// enclosing space fails with it.
ColorSpace nested_plain(const PdfObject::Array& arr, std::size_t index, ColorSpace fallback, int depth) {
  return index < arr.size() ? parse_plain(arr[index], depth + 1) : fallback;
}

ColorSpace parse_plain(const PdfObject& object, int depth) {
  // The outermost object has depth 0, so with a limit of 8 the levels 0 to 8 are parsed and a
  // tenth throws. This bounds the recursion.
  if (depth > color::kMaxColorSpaceNesting) throw invalid_object();
  if (const std::string* name = object.name_if()) return ColorSpace::from_name(*name);
  const PdfObject::Array* arr = object.array_if();
  if (!arr || arr->empty()) throw invalid_object();
  const std::string* family = (*arr)[0].name_if();
  if (!family) throw PdfError::invalid_structure("Color space array must start with a name");
  const PdfObject* second = arr->size() > 1 ? &(*arr)[1] : nullptr;
  if (*family == "Lab") {
    ColorSpace::Lab lab;
    lab.white_point = color::extract_white_point(second);
    lab.range = color::extract_f64_4(dict_entry(second, "Range"), lab.range);
    return ColorSpace(lab);
  }
  if (*family == "CalRGB") {
    ColorSpace::CalRGB cal;
    cal.white_point = color::extract_white_point(second);
    cal.gamma = color::extract_f64_3(dict_entry(second, "Gamma"), cal.gamma);
    cal.matrix = color::extract_f64_9(dict_entry(second, "Matrix"), cal.matrix);
    return ColorSpace(cal);
  }
  if (*family == "CalGray") {
    ColorSpace::CalGray cal;
    cal.white_point = color::extract_white_point(second);
    // Gamma is a single number here, where CalRGB has an array of three.
    if (const PdfObject* g = dict_entry(second, "Gamma"); g && g->number_if()) cal.gamma = *g->number_if();
    return ColorSpace(cal);
  }
  if (*family == "Indexed") {
    ColorSpace::Indexed idx;
    idx.base = share(nested_plain(*arr, 1, ColorSpace(ColorSpace::DeviceRGB{}), depth));
    // Going through uint32 keeps the low 32 bits, so 4294967295 is stored as -1.
    if (arr->size() > 2 && (*arr)[2].integer_if())
      idx.hival = static_cast<std::int32_t>(static_cast<std::uint32_t>(*(*arr)[2].integer_if()));
    // Without a Document only a string can supply the table. Otherwise it stays empty, and with a
    // base that has components every index then converts to black.
    if (arr->size() > 3 && (*arr)[3].string_if()) {
      const std::string& s = *(*arr)[3].string_if();
      idx.lookup.assign(s.begin(), s.end());
    }
    return ColorSpace(std::move(idx));
  }
  if (*family == "ICCBased") {
    std::int64_t n = 3;
    // An unresolved reference is no dictionary, so n stays 3 for it. The alternate follows from n
    // alone in this parser; parse_in also honours the stream's Alternate.
    if (const PdfObject* v = dict_entry(second, "N"); v && v->integer_if()) n = *v->integer_if();
    return ColorSpace(ColorSpace::ICCBased{saturate_i32(n), share(alternate_for_n(n))});
  }
  // The tint transform stays null, here and for DeviceN below, because functions are parsed only
  // with a Document. tint_to_color then takes its grey fallback.
  if (*family == "Separation") {
    ColorSpace::Separation sep;
    sep.colorant = second && second->name_if() ? *second->name_if() : "All";
    sep.alternate = share(nested_plain(*arr, 2, ColorSpace(ColorSpace::DeviceGray{}), depth));
    return ColorSpace(std::move(sep));
  }
  if (*family == "DeviceN") {
    ColorSpace::DeviceN dn;
    if (const PdfObject::Array* names = second ? second->array_if() : nullptr)
      for (const PdfObject& n : *names)
        if (const std::string* s = n.name_if()) dn.colorants.push_back(*s);
    // Entries that are not names were skipped above and do not count towards the limit, nor later
    // towards component_count.
    if (dn.colorants.size() > color::kMaxColorants) throw invalid_object();
    dn.alternate = share(nested_plain(*arr, 2, ColorSpace(ColorSpace::DeviceRGB{}), depth));
    return ColorSpace(std::move(dn));
  }
  if (*family == "Pattern") {
    auto parse = [depth](const PdfObject& o) { return parse_plain(o, depth + 1); };
    return ColorSpace(ColorSpace::Pattern{pattern_base(second, parse)});
  }
  // A device space may also be written as an array holding just its name; from_name accepts that
  // and throws for unknown families.
  return ColorSpace::from_name(*family);
}

ColorSpace parse_in(const Document& doc, const PdfObject& object, int depth);

ColorSpace nested_in(const Document& doc, const PdfObject::Array& arr, std::size_t index, ColorSpace fallback,
                     int depth) {
  return index < arr.size() ? parse_in(doc, arr[index], depth + 1) : fallback;
}

// An absent function gives null, which tint_to_color answers with its grey fallback.
SharedFunction tint_at(const Document& doc, const PdfObject::Array& arr, std::size_t index) {
  return index < arr.size() ? Function::parse_shared(doc, arr[index]) : nullptr;
}

// An ICC stream's /Range: numbers only, at most a pair per component.
std::vector<double> icc_range(const Document& doc, const PdfObject* stream, std::int64_t n) {
  std::vector<double> range;
  const PdfObject* entry = stream && stream->dict_if() ? stream->get("Range") : nullptr;
  const PdfObject::Array* items = entry ? doc.resolve(*entry).array_if() : nullptr;
  if (!items || n <= 0) return range;
  // The count is capped before it is used, so a huge N cannot ask for a huge range: N 3 wants 6
  // numbers, N 1000000 wants 64.
  const std::size_t wanted = 2 * std::min<std::size_t>(static_cast<std::size_t>(n), color::kMaxColorants);
  for (std::size_t i = 0; i < items->size() && range.size() < wanted; ++i) {
    const auto v = doc.resolve((*items)[i]).number_if();
    // One bad number discards the whole range, since skipping it would shift every later pair by
    // one.
    if (!v || !std::isfinite(*v)) return {};
    range.push_back(*v);
  }
  // All or nothing: five numbers for N 3 give an empty range, and lookup_span then uses 0..1.
  return range.size() == wanted ? range : std::vector<double>{};
}

ColorSpace parse_in(const Document& doc, const PdfObject& object, int depth) {
  if (depth > color::kMaxColorSpaceNesting) throw invalid_object();
  const PdfObject& obj = doc.resolve(object);
  const PdfObject::Array* arr = obj.array_if();
  const std::string* family = arr && !arr->empty() ? doc.resolve((*arr)[0]).name_if() : nullptr;
  // Bare names are converted by parse_plain, which also throws the fitting error for empty arrays
  // and for arrays that do not start with a name.
  if (!family) return parse_plain(obj, depth);
  // Gives the resolved element, or null past the end of the array, so the branches below can test
  // for presence and type in one condition.
  auto element = [&](std::size_t i) -> const PdfObject* { return i < arr->size() ? &doc.resolve((*arr)[i]) : nullptr; };
  if (*family == "I" || *family == "Indexed") {
    ColorSpace::Indexed idx;
    idx.base = share(nested_in(doc, *arr, 1, ColorSpace(ColorSpace::DeviceRGB{}), depth));
    if (const PdfObject* h = element(2); h && h->integer_if())
      idx.hival = static_cast<std::int32_t>(static_cast<std::uint32_t>(*h->integer_if()));
    // The table may be a string or a stream, and a stream has to be decompressed before its bytes
    // can be indexed.
    if (const PdfObject* t = element(3)) {
      if (const std::string* s = t->string_if()) idx.lookup.assign(s->begin(), s->end());
      else if (t->is_stream()) idx.lookup = doc.decompress_stream(*t);
    }
    return ColorSpace(std::move(idx));
  }
  if (*family == "DeviceN") {
    ColorSpace::DeviceN dn;
    if (const PdfObject* names = element(1); names && names->array_if())
      for (const PdfObject& n : *names->array_if())
        if (const std::string* s = doc.resolve(n).name_if()) dn.colorants.push_back(*s);
    if (dn.colorants.size() > color::kMaxColorants) throw invalid_object();
    dn.alternate = share(nested_in(doc, *arr, 2, ColorSpace(ColorSpace::DeviceRGB{}), depth));
    dn.tint_transform = tint_at(doc, *arr, 3);
    return ColorSpace(std::move(dn));
  }
  if (*family == "ICCBased") {
    const PdfObject* stream = element(1);
    std::int64_t n = 3;
    if (stream && stream->dict_if())
      if (const PdfObject* v = stream->get("N"); v && doc.resolve(*v).integer_if()) n = *doc.resolve(*v).integer_if();
    // A given Alternate takes precedence over the choice by N, and one that does not parse fails
    // the whole space instead of falling back to it.
    const PdfObject* alt = stream && stream->dict_if() ? stream->get("Alternate") : nullptr;
    ColorSpace alternate = alt ? parse_in(doc, *alt, depth + 1) : alternate_for_n(n);
    return ColorSpace(ColorSpace::ICCBased{saturate_i32(n), share(std::move(alternate)), icc_range(doc, stream, n)});
  }
  if (*family == "Separation") {
    ColorSpace::Separation sep;
    const PdfObject* name = element(1);
    sep.colorant = name && name->name_if() ? *name->name_if() : "All";
    sep.alternate = share(nested_in(doc, *arr, 2, ColorSpace(ColorSpace::DeviceGray{}), depth));
    sep.tint_transform = tint_at(doc, *arr, 3);
    return ColorSpace(std::move(sep));
  }
  if (*family == "Pattern") {
    // Passing the depth on keeps a pattern base under the same limit as the other nested spaces.
    auto parse = [&doc, depth](const PdfObject& o) { return parse_in(doc, o, depth + 1); };
    return ColorSpace(ColorSpace::Pattern{pattern_base(element(1), parse)});
  }
  // The depth is passed unchanged because this is still the same object, not a nested one.
  return parse_plain(obj, depth);
}

double component(std::span<const double> c, std::size_t i) { return i < c.size() ? c[i] : 0.0; }

// Outputs a tint transform must give for its result to be used.
std::size_t needed_outputs(const ColorSpace& alternate) {
  // At least 1, so that an empty function result is never taken as a colour, even when the
  // alternate is a Pattern with 0 components.
  return std::max<std::size_t>(alternate.component_count(), 1);
}

Rgba lab_to_rgb(const ColorSpace::Lab& lab, std::span<const double> c) {
  const double l = component(c, 0), a = component(c, 1), b = component(c, 2);
  const auto& [xw, yw, zw] = lab.white_point;
  // Undoes the CIE L*a*b* encoding: L* 100 with a* and b* 0 gives fy = fx = fz = 1, hence x, y and
  // z equal to the white point.
  double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  double fx3 = fx * fx * fx, fz3 = fz * fz * fz;
  // Near black the cube gives way to a straight line. The tests on fx3 and fz3 and the one on l
  // mark the same point, as 903.3 × 0.008856 is about 7.9996, so they must be changed together.
  double x = xw * (fx3 > 0.008856 ? fx3 : (116 * fx - 16) / 903.3);
  double y = yw * (l > 7.9996 ? fy * fy * fy : l / 903.3);
  double z = zw * (fz3 > 0.008856 ? fz3 : (116 * fz - 16) / 903.3);
  return color::xyz_to_rgb(lab.white_point, x, y, z);
}

// What a lookup byte's 0..255 spans for component i of the base space:
// L* 0..100 and a*, b* over /Range for Lab, /Range for ICCBased, else 0..1.
std::pair<double, double> lookup_span(const ColorSpace& base, std::size_t i) {
  if (const auto* lab = std::get_if<ColorSpace::Lab>(&base.value())) {
    // The stored range holds only a* and b*, so component 1 reads entries 0 and 1, and component 2
    // reads entries 2 and 3.
    if (i == 0) return {0, 100};
    if (i <= 2) return {lab->range[2 * (i - 1)], lab->range[2 * (i - 1) + 1]};
  }
  // The bound check matters because the range may be empty, or stop at 32 pairs when N is larger;
  // components beyond it span 0..1.
  if (const auto* icc = std::get_if<ColorSpace::ICCBased>(&base.value()); icc && 2 * i + 1 < icc->range.size())
    return {icc->range[2 * i], icc->range[2 * i + 1]};
  return {0, 1};
}

Rgba indexed_to_rgb(const ColorSpace::Indexed& idx, std::span<const double> c, std::vector<double>& scratch) {
  double v = component(c, 0);
  // Converting a double outside the integer's range is undefined, so large values saturate first.
  // Negative values and NaN fail both tests and select entry 0; 2.7 is cut to entry 2.
  std::uint64_t index = 0;
  if (v >= 18446744073709551615.0) index = std::numeric_limits<std::uint64_t>::max();
  else if (v > 0) index = static_cast<std::uint64_t>(v);
  const std::size_t n = idx.base->component_count();
  std::uint64_t end;
  // end is one past the entry's last byte, (index + 1) × n. With an RGB base, index 2 needs 9
  // bytes, so a table of 8 gives black. The overflow checks keep a saturated index from wrapping
  // back into the table.
  if (__builtin_add_overflow(index, 1, &end) || __builtin_mul_overflow(end, n, &end) || idx.lookup.size() < end)
    return {0, 0, 0, 1};
  const std::uint8_t* entry = idx.lookup.data() + index * n;
  std::array<double, color::kMaxColorants> small{};
  std::vector<double> large;
  std::span<double> values;
  if (n <= small.size()) {
    values = std::span<double>(small.data(), n);
  } else {
    // Reached when an ICCBased base declares more than 32 components. The check above has already
    // bounded n by the size of the table.
    large.resize(n);
    values = large;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto [lo, hi] = lookup_span(*idx.base, i);
    // Byte 128 over a span of -100..100 gives -100 + 128 / 255 × 200, about 0.39.
    values[i] = lo + entry[i] / 255.0 * (hi - lo);
  }
  // The values live outside scratch, so a base with a tint transform is free to overwrite that
  // buffer.
  return color::components_to_color(*idx.base, values, scratch);
}

}  // namespace

ColorSpace ColorSpace::from_name(std::string_view name) {
  // The short names are the abbreviations PDF allows in inline images. Matching is exact,
  // including case.
  if (name == "G" || name == "DeviceGray") return ColorSpace(DeviceGray{});
  if (name == "RGB" || name == "DeviceRGB") return ColorSpace(DeviceRGB{});
  if (name == "CMYK" || name == "DeviceCMYK") return ColorSpace(DeviceCMYK{});
  if (name == "Pattern") return ColorSpace(Pattern{});
  throw PdfError::invalid_structure("Unknown color space: " + std::string(name));
}

ColorSpace ColorSpace::from_pdf_object(const PdfObject& object) { return parse_plain(object, 0); }

ColorSpace ColorSpace::from_pdf_object_in(const Document& doc, const PdfObject& object) {
  return parse_in(doc, object, 0);
}

std::size_t ColorSpace::component_count() const {
  switch (family()) {
    case Family::DeviceGray: case Family::CalGray: case Family::Indexed: case Family::Separation: return 1;
    case Family::DeviceRGB: case Family::CalRGB: case Family::Lab: return 3;
    case Family::DeviceCMYK: return 4;
    // n can be negative as read from the file; cast directly to size_t it would become an enormous
    // count.
    case Family::ICCBased: return static_cast<std::size_t>(std::max<std::int32_t>(std::get<ICCBased>(value_).n, 0));
    case Family::DeviceN: return std::get<DeviceN>(value_).colorants.size();
    case Family::Pattern: return 0;
  }
  return 0;
}

namespace color {

Rgba components_to_color(const ColorSpace& space, std::span<const double> c) {
  std::vector<double> scratch;
  return components_to_color(space, c, scratch);
}

// c must not point into scratch, because a tint transform writes its outputs there while c is its
// input.
Rgba components_to_color(const ColorSpace& space, std::span<const double> c, std::vector<double>& scratch) {
  const ColorSpace::Value& v = space.value();
  switch (space.family()) {
    // Device values are not clamped here, unlike those of the calibrated spaces, so components
    // outside 0..1 give colours outside it.
    case ColorSpace::Family::DeviceGray: {
      double g = component(c, 0);
      return {g, g, g, 1};
    }
    case ColorSpace::Family::DeviceRGB: return {component(c, 0), component(c, 1), component(c, 2), 1};
    case ColorSpace::Family::DeviceCMYK: {
      // Black scales what the other inks leave: cyan 0.2 with black 0.5 gives red 0.8 × 0.5 = 0.4.
      double k = component(c, 3);
      return {(1 - component(c, 0)) * (1 - k), (1 - component(c, 1)) * (1 - k), (1 - component(c, 2)) * (1 - k), 1};
    }
    case ColorSpace::Family::CalGray: {
      const auto& cal = std::get<ColorSpace::CalGray>(v);
      double a = clamp01(component(c, 0));
      // A linear grey is returned as it stands. Sent through xyz_to_rgb it would get the sRGB
      // curve, and 0.5 would come out near 0.74.
      if (std::fabs(cal.gamma - 1) < 1e-6) return {a, a, a, 1};
      double t = std::pow(a, cal.gamma);
      return xyz_to_rgb(cal.white_point, cal.white_point[0] * t, cal.white_point[1] * t, cal.white_point[2] * t);
    }
    case ColorSpace::Family::CalRGB: {
      const auto& cal = std::get<ColorSpace::CalRGB>(v);
      double a = clamp01(component(c, 0)), b = clamp01(component(c, 1)), cc = clamp01(component(c, 2));
      static constexpr std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
      // Only gamma and matrix decide this shortcut; the white point is not consulted. The clamped
      // components are then taken as RGB directly.
      bool plain = true;
      for (double g : cal.gamma) plain = plain && std::fabs(g - 1) < 1e-6;
      for (std::size_t i = 0; i < 9; ++i) plain = plain && std::fabs(cal.matrix[i] - kIdentity[i]) < 1e-6;
      if (plain) return {a, b, cc, 1};
      a = std::pow(a, cal.gamma[0]);
      b = std::pow(b, cal.gamma[1]);
      cc = std::pow(cc, cal.gamma[2]);
      // The matrix is stored component by component, so X takes entries 0, 3 and 6, not the first
      // three.
      const auto& m = cal.matrix;
      return xyz_to_rgb(cal.white_point, m[0] * a + m[3] * b + m[6] * cc, m[1] * a + m[4] * b + m[7] * cc,
                        m[2] * a + m[5] * b + m[8] * cc);
    }
    case ColorSpace::Family::Lab: return lab_to_rgb(std::get<ColorSpace::Lab>(v), c);
    case ColorSpace::Family::ICCBased:
      // Components go to the alternate unchanged; n and the range play no part here.
      return components_to_color(*std::get<ColorSpace::ICCBased>(v).alternate, c, scratch);
    case ColorSpace::Family::Indexed: return indexed_to_rgb(std::get<ColorSpace::Indexed>(v), c, scratch);
    case ColorSpace::Family::Separation: {
      const auto& sep = std::get<ColorSpace::Separation>(v);
      // The None colorant leaves no mark, hence alpha 0. It is tested first so that the tint
      // transform cannot give it a colour.
      if (sep.colorant == "None") return {0, 0, 0, 0};
      return tint_to_color(sep.tint_transform.get(), *sep.alternate, c, scratch);
    }
    case ColorSpace::Family::DeviceN: {
      const auto& dn = std::get<ColorSpace::DeviceN>(v);
      return tint_to_color(dn.tint_transform.get(), *dn.alternate, c, scratch);
    }
    // A pattern has no colour of its own, so opaque black stands in.
    case ColorSpace::Family::Pattern: return {0, 0, 0, 1};
  }
  return {0, 0, 0, 1};
}

Rgba tint_to_color(const Function* tint, const ColorSpace& alternate, std::span<const double> c,
                   std::vector<double>& scratch) {
  if (tint) {
    tint->eval_into(c, scratch);
    // A function with too few outputs is ignored instead of padded: three outputs for a CMYK
    // alternate lead to the grey below.
    if (scratch.size() >= needed_outputs(alternate)) {
      // The nested conversion may reuse the scratch buffer itself. Left
      // uninitialised: only the copied values are read, and zeroing the
      // whole array cost a tenth of a shading fill that converts per pixel.
      std::array<double, kMaxColorants> small;
      std::vector<double> large;
      std::span<const double> values;
      if (scratch.size() <= small.size()) {
        std::copy(scratch.begin(), scratch.end(), small.begin());
        values = std::span<const double>(small.data(), scratch.size());
      } else {
        large = scratch;
        values = large;
      }
      return components_to_color(alternate, values, scratch);
    }
  }
  // Without a usable function the strongest colorant sets the darkness: tints 0.2 and 0.7 give
  // grey 0.3. Starting at 0 makes an empty input white.
  double t = 0;
  for (double v : c)
    if (v > t) t = v;  // NaN compares false and is ignored
  t = clamp01(t);
  return {1 - t, 1 - t, 1 - t, 1};
}

// Scales each axis so that the source white lands on the sRGB white, then applies the XYZ to
// linear sRGB matrix and the sRGB transfer curve.
Rgba xyz_to_rgb(const ColorSpace::WhitePoint& wp, double x, double y, double z) {
  // An axis whose white value is zero, negative or tiny is left unscaled, which avoids dividing by
  // it.
  double xa = wp[0] > 1e-9 ? 0.9505 * x / wp[0] : x;
  double ya = wp[1] > 1e-9 ? y / wp[1] : y;
  double za = wp[2] > 1e-9 ? 1.089 * z / wp[2] : z;
  double lin[3] = {3.2406 * xa - 1.5372 * ya - 0.4986 * za, -0.9689 * xa + 1.8758 * ya + 0.0415 * za,
                   0.0557 * xa - 0.204 * ya + 1.057 * za};
  // Negative values from colours outside the gamut take the linear branch, so pow never sees them,
  // and the clamp then sets them to 0.
  for (double& v : lin) v = clamp01(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
  return {lin[0], lin[1], lin[2], 1};
}

ColorSpace::WhitePoint extract_white_point(const PdfObject* dict) {
  ColorSpace::WhitePoint out = ColorSpace::kDefaultWhitePoint;
  const PdfObject* wp = dict_entry(dict, "WhitePoint");
  const PdfObject::Array* arr = wp ? wp->array_if() : nullptr;
  // An array with fewer than three entries is ignored as a whole, whereas extract_fixed would use
  // the entries it has.
  if (!arr || arr->size() < 3) return out;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::optional<double> v = (*arr)[i].number_if()) out[i] = *v;
  return out;
}

// These three give callers outside this file access to extract_fixed, which is local to it.
std::array<double, 3> extract_f64_3(const PdfObject* o, const std::array<double, 3>& d) { return extract_fixed(o, d); }
std::array<double, 4> extract_f64_4(const PdfObject* o, const std::array<double, 4>& d) { return extract_fixed(o, d); }
std::array<double, 9> extract_f64_9(const PdfObject* o, const std::array<double, 9>& d) { return extract_fixed(o, d); }

}  // namespace color
}  // namespace quira
