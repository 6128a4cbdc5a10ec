/*
 * Reads a colour-space name or array into a component count and a conversion to colour. parse
 * resolves references and picks the reader by family name; the ICC and indexed readers call it
 * again for their alternate or base space and capture the result in their convert function. Those
 * inner calls refuse Indexed, so palettes cannot nest.
 */
#include "render/image_colour.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quira::image_decode {
namespace {

using Family = SampleSpace::Family;

std::optional<SampleSpace> parse(const Document& doc, const PdfObject& object, bool allow_indexed);

// The alternate of an ICC-based space by its component count.
SampleSpace icc_alternate(std::int64_t n) {
  return SampleSpace::device(n == 1 ? Family::DeviceGray : n == 4 ? Family::DeviceCMYK : Family::DeviceRGB);
}

std::optional<SampleSpace> parse_icc(const Document& doc, const PdfObject::Array& a) {
  std::int64_t n = 3;
  const PdfObject* alternate = nullptr;
  if (a.size() > 1) {
    const PdfObject& s = doc.resolve(a[1]);
    // A missing or non-integer N counts as 3, which leads to RGB.
    if (const PdfObject* v = s.get("N")) n = doc.resolve(*v).integer_if().value_or(3);
    alternate = s.get("Alternate");
  }
  SampleSpace base = icc_alternate(n);
  // A readable Alternate replaces the space guessed from N; an unreadable one leaves the guess in
  // place.
  if (alternate)
    if (auto parsed = parse(doc, *alternate, false)) base = *parsed;
  SampleSpace s;
  s.family = Family::ICCBased;
  // A count past the limit becomes one more than the limit, so it fits the type yet can still be
  // told apart from an allowed one.
  s.components = static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, kMaxImageComponents + 1));
  s.convert = [base](std::span<const double> c) { return base.to_color(c); };
  return s;
}

std::optional<SampleSpace> parse_indexed(const Document& doc, const PdfObject::Array& a) {
  std::optional<SampleSpace> base =
      a.size() > 1 ? parse(doc, a[1], false) : std::optional(SampleSpace::device(Family::DeviceRGB));
  if (!base) return std::nullopt;
  auto table = std::make_shared<Bytes>();
  if (a.size() > 3) {
    const PdfObject& lookup = doc.resolve(a[3]);
    if (const std::string* s = lookup.string_if())
      table->assign(s->begin(), s->end());
    else if (lookup.is_stream())
      *table = doc.decompress_stream(lookup);
  }
  SampleSpace s;
  s.family = Family::Indexed;
  s.components = 1;
  // A Pattern base has 0 components; at least 1 keeps the division below valid.
  const std::uint32_t n = std::max<std::uint32_t>(base->components, 1);
  s.convert = [base = *base, table, n](std::span<const double> c) -> Rgba {
    const double v = c.empty() ? 0 : c[0];
    // Negative values and NaN select entry 0, fractions are cut off, and huge values are capped
    // before a cast that could not hold them.
    const std::uint64_t index = v > 0 ? (v < 1.8e19 ? static_cast<std::uint64_t>(v) : UINT64_MAX) : 0;
    // Only whole entries count, and an index past them gives opaque black. With an RGB base, index
    // 2 reads bytes 6 to 8, so the table needs at least 9.
    if (index >= table->size() / n) return {0, 0, 0, 1};
    double comps[kMaxImageComponents + 1];
    for (std::uint32_t k = 0; k < n && k <= kMaxImageComponents; ++k) comps[k] = (*table)[index * n + k] / 255.0;
    return base.to_color(std::span<const double>(comps, std::min(n, kMaxImageComponents + 1)));
  };
  return s;
}

std::optional<SampleSpace> parse(const Document& doc, const PdfObject& object, bool allow_indexed) {
  const PdfObject& o = doc.resolve(object);
  if (const std::string* name = o.name_if()) return sample_space_from_name(*name);
  const PdfObject::Array* a = o.array_if();
  if (!a || a->empty()) return std::nullopt;
  const std::string* family = doc.resolve((*a)[0]).name_if();
  if (!family) return std::nullopt;
  if (*family == "ICCBased") return parse_icc(doc, *a);
  if (*family == "Indexed" || *family == "I") return allow_indexed ? parse_indexed(doc, *a) : std::nullopt;
  if (*family == "Pattern") return sample_space_from_name("Pattern");
  return sample_space_from_name(*family);
}

}  // namespace

std::optional<SampleSpace> sample_space_from_name(std::string_view name) {
  if (name == "DeviceGray" || name == "G") return SampleSpace::device(Family::DeviceGray);
  if (name == "DeviceRGB" || name == "RGB") return SampleSpace::device(Family::DeviceRGB);
  if (name == "DeviceCMYK" || name == "CMYK") return SampleSpace::device(Family::DeviceCMYK);
  if (name == "Pattern") {
    SampleSpace s = SampleSpace::device(Family::Pattern);
    // A pattern takes no sample components, so the count from device is overwritten.
    s.components = 0;
    return s;
  }
  return std::nullopt;
}

std::optional<SampleSpace> sample_space_from_object(const Document& doc, const PdfObject& object) {
  return parse(doc, object, true);
}

}  // namespace quira::image_decode
