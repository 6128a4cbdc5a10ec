// Redaction marks: the Redact annotations that wait on a page until it is
// applied. Adding writes the mark's dictionary, listing and counting read
// the marks back, and the readers here turn a mark into the areas the
// apply step removes content under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "markup/redaction_records.h"
#include "pdf/document.h"

namespace quira::redaction {

// Quadrilaterals of one mark's QuadPoints read as areas; a longer list
// falls back to the mark's Rect.
inline constexpr std::size_t kMaxQuadsPerMark = 10'000;

// InvalidPageIndex "Invalid page index: {} (document has {} pages)".
ObjectId page_id_at(const Document& doc, std::size_t page_index);

// Stores a Redact annotation for the area and lists it in the page's
// Annots (followed when it is a reference to an array); InvalidStructure
// when the page's Annots is something else, as the mark would never apply.
ObjectId add_redaction_annotation(Document& doc, std::size_t page_index, const Area& area);

using Mark = std::pair<ObjectId, Dictionary>;
// The page's marks in Annots order; ObjectNotFound for a missing page.
std::vector<Mark> collect_redaction_annotations(const Document& doc, ObjectId page);
// The marks of every page; never fails.
std::uint64_t pending_redaction_total(const Document& doc);

// The mark's fields, each with its default when unusable.
Rgb fill_color_from_annot(const Dictionary& mark);
Rgb overlay_color_from_annot(const Dictionary& mark);
double overlay_font_size_from_annot(const Dictionary& mark);
std::vector<std::string> overlay_da_tokens(const Dictionary& mark);
// Rect read by the mark rule: elements 0 to 3 as numbers, then normalised.
Rect rect_from_annot(const Dictionary& annot);
// One area per quadrilateral of QuadPoints when it holds any, else one
// for the Rect.
std::vector<Area> areas_from_annot(const Dictionary& mark);

}  // namespace quira::redaction
