/*
 * Works out a page's effective boxes, rotation and unit from its dictionary and, for inheritable
 * entries, its ancestors. from_page_object starts from the defaults in PageInfo and replaces those
 * for which it finds usable values, so a damaged page still gets a size. Rotation stays unreduced
 * there; the visual sizes reduce it when asked and prefer the crop box to the media box.
 */
#include "pdf/page_info.h"

#include <cmath>
#include <limits>

#include "pdf/document.h"

namespace quira::page {

namespace {

// Ancestors consulted above the page for inherited entries; a /Parent cycle
// ends here.
constexpr int kMaxInheritanceHops = 63;

// Producers write the numbers as indirect objects too
// (/MediaBox [4 0 R 5 0 R 6 0 R 7 0 R]).
std::optional<Box> read_box(const PdfObject& value, const Document& doc) {
  const auto* items = value.array_if();
  // Items past the fourth are ignored; a shorter array gives no box.
  if (!items || items->size() < 4) return std::nullopt;
  Box box{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = doc.resolve((*items)[i]).number_if();
    if (!n) return std::nullopt;
    box[i] = *n;
  }
  return box;
}

std::int64_t round_to_quarter_turn(double v) {
  constexpr std::int64_t kMaxQuarterTurns = std::numeric_limits<std::int64_t>::max() / 90;
  double q = std::round(v / 90.0);  // half away from zero
  // NaN must go first: it fails both range checks below and would reach the integer cast, which is
  // undefined for it. Infinities are caught by the clamps.
  if (std::isnan(q)) return 0;
  if (q >= static_cast<double>(kMaxQuarterTurns)) return kMaxQuarterTurns * 90;
  if (q <= -static_cast<double>(kMaxQuarterTurns)) return -kMaxQuarterTurns * 90;
  // 45 gives 90, -45 gives -90, 44 gives 0 and 450 stays 450.
  return static_cast<std::int64_t>(q) * 90;
}

}  // namespace

std::optional<Box> PageInfo::get_page_box(const PdfObject& page, const Document& doc, std::string_view key) {
  const bool inherited = key == "MediaBox" || key == "CropBox";
  const PdfObject* node = &page;
  for (int hops = 0;; ++hops) {
    if (const auto* value = node->get(key)) {
      const PdfObject& resolved = doc.resolve(*value);
      // The nearest array decides, even if malformed: the climb then ends without a box. A value
      // that is not an array is passed over.
      if (resolved.is_array()) return read_box(resolved, doc);
    }
    if (!inherited || hops >= kMaxInheritanceHops) return std::nullopt;
    const auto* parent = node->get("Parent");
    auto parent_id = parent ? parent->reference_if() : std::nullopt;
    const PdfObject* next = parent_id ? doc.get_object(*parent_id) : nullptr;
    if (!next) return std::nullopt;
    node = next;
  }
}

PageInfo PageInfo::from_page_object(const PdfObject& page, const Document& doc) {
  PageInfo info;
  if (auto media = get_page_box(page, doc, "MediaBox")) info.media_box = *media;

  const PdfObject* node = &page;
  for (int hops = 0; node->dict_if();) {
    if (const auto* rotate = node->get("Rotate")) {
      auto v = doc.resolve(*rotate).number_if();
      // The nearest /Rotate ends the search; one that is not a number counts as 0 and hides any
      // ancestor's.
      info.rotation = v ? round_to_quarter_turn(*v) : 0;
      break;
    }
    const auto* parent = node->get("Parent");
    if (!parent || ++hops >= kMaxInheritanceHops + 1) break;
    node = &doc.resolve(*parent);
  }

  if (const auto* unit = page.get("UserUnit")) {
    auto v = unit->number_if();
    if (v && std::isfinite(*v) && *v > 0) info.user_unit = *v;
  }
  info.crop_box = get_page_box(page, doc, "CropBox");
  info.bleed_box = get_page_box(page, doc, "BleedBox");
  info.trim_box = get_page_box(page, doc, "TrimBox");
  info.art_box = get_page_box(page, doc, "ArtBox");
  // Corners may be stored in either order, hence the absolute difference.
  info.width = std::fabs(info.media_box[2] - info.media_box[0]);
  info.height = std::fabs(info.media_box[3] - info.media_box[1]);
  return info;
}

std::int64_t PageInfo::normalized_rotation() const {
  // The remainder keeps the sign of rotation: -450 gives -90, then 270.
  std::int64_t r = rotation % 360;
  return r < 0 ? r + 360 : r;
}

double PageInfo::visual_width() const {
  const Box& b = crop_box ? *crop_box : media_box;
  auto r = normalized_rotation();
  // A quarter turn swaps the axes: a 612 by 792 box at 90 is 792 wide.
  return r == 90 || r == 270 ? std::fabs(b[3] - b[1]) : std::fabs(b[2] - b[0]);
}

double PageInfo::visual_height() const {
  const Box& b = crop_box ? *crop_box : media_box;
  auto r = normalized_rotation();
  return r == 90 || r == 270 ? std::fabs(b[2] - b[0]) : std::fabs(b[3] - b[1]);
}

}  // namespace quira::page
