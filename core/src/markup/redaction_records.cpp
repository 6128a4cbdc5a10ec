/*
 * Supplies the redaction engine's small shared parts: its initial state, fresh XObject names, the
 * fill for blanked pixels and the number format for content. After construction these parts change
 * nothing but the name counter.
 */
#include "markup/redaction_records.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "markup/redaction_objects.h"
#include "pdf/document.h"

namespace quira::redaction {

Redactor::Redactor(const Document& d, std::vector<Area> a, bool only_images)
    : doc(d), areas(std::move(a)), images_only(only_images) {
  rects.reserve(areas.size());
  for (const Area& area : areas) rects.push_back(area.rect);
}

std::string Redactor::fresh_name(const PdfObject* resources) {
  const PdfObject* entry = resources && resources->dict_if() ? resources->get("XObject") : nullptr;
  const PdfObject& xobjects = entry ? doc.resolve(*entry) : Document::shared_null();
  while (true) {
    // The counter moves on at each try, so this Redactor does not repeat a name even before the
    // document holds it. With QuiraRdX1 taken, a new engine returns QuiraRdX2.
    std::string name = "QuiraRdX" + std::to_string(name_counter++);
    if (!xobjects.dict_if() || !xobjects.get(name)) return name;
  }
}

std::uint64_t Redactor::ref_count(ObjectId id) const { return refs ? refs->count(id) : count_refs(doc, id); }

std::set<ObjectId> Redactor::drawn_twice_in_place() const {
  std::set<ObjectId> out;
  for (ObjectId id : changed_in_place)
    if (auto it = draws.find(id); it != draws.end() && it->second > 1) out.insert(id);
  return out;
}

std::optional<Rgb> Redactor::fill_for(const Rect& bbox) const {
  const Area* first = nullptr;
  bool all_sample = true;
  for (const Area& area : areas) {
    const Rect& r = area.rect;
    // The comparisons are strict, so rectangles that merely share an edge do not overlap.
    if (!(bbox[2] > r[0] && r[2] > bbox[0] && bbox[3] > r[1] && r[3] > bbox[1])) continue;
    if (!first) first = &area;
    all_sample = all_sample && area.sample_background;
  }
  if (!first) return Rgb{0, 0, 0};
  if (all_sample) return std::nullopt;
  return first->fill;
}

std::string fmt_num(double x) {
  if (!std::isfinite(x)) return "0";
  const double r = std::round(x);
  if (std::abs(x - r) < 1e-6) {
    if (r == 0) return std::signbit(r) ? "-0" : "0";
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // Casting a double of 2^63 or more to int64 is undefined, so such values are clamped first.
    if (r >= kLimit) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (r <= -kLimit) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(r));
  }
  // 1.25 prints as 1.2500 and is trimmed to 1.25; 0.00001 prints as 0.0000 and ends as 0.
  std::string text = fmt::format("{:.4f}", x);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace quira::redaction
