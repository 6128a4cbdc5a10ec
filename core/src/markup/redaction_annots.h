// The annotations a redaction takes off a page: every annotation whose
// rectangle meets an area (pop-ups of removed ones with them), with what
// they alone refer to; removed form widgets leave their field without a
// value, and a field left without widgets goes too.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "markup/redaction_records.h"
#include "pdf/document.h"

namespace quira::redaction {

// Parent links followed from a removed widget up the field tree.
inline constexpr int kMaxFieldLevels = 64;

// Whether an annotation with this Rect (normalised) lies under an area:
// any overlap of positive area, or for a rectangle of no area, its centre
// inside one (bounds included).
bool annotation_under(const Rect& annot, const std::vector<Rect>& areas);

// Removes the page's annotations under the areas, the marks excepted, and
// returns their number.
std::uint64_t remove_annotations_under(Document& doc, ObjectId page, const std::set<ObjectId>& marks,
                                       const std::vector<Rect>& areas);

}  // namespace quira::redaction
