// Flattening: annotation appearances drawn into the page content as form
// XObjects, then the values of text and choice fields painted in
// Helvetica, then the signatures removed. What draws leaves the page's
// annotations and the form; what draws nothing (links, hidden marks,
// password fields, text the font cannot show) stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "pdf/document.h"

namespace quira::flatten {

// The content resource names: the Helvetica of painted values, and the
// prefix of each drawn appearance (followed by its object number).
inline constexpr std::string_view kFlattenFont = "_FFlat";
inline constexpr std::string_view kAppearancePrefix = "_FFlatAP";

// Annotations drawn on the page. InvalidPageIndex or ObjectNotFound.
std::size_t flatten_annotations(Document& doc, std::size_t page_index);
// Fields painted. A field whose value the font cannot show is left with a
// warning.
std::size_t flatten_forms(Document& doc);
// Both steps over the whole document, after the stale appearances of a form
// that asks viewers to rebuild them are rebuilt; the signatures go too when
// anything was flattened. The first error ends the call.
std::pair<std::size_t, std::size_t> flatten_document(Document& doc);

// Registers the font as _FFlat on the page (its inherited resources pushed
// down first), a new Helvetica when none is given, and returns its id; the
// steps pass their first one on, so a document gets one.
ObjectId ensure_flatten_font(Document& doc, ObjectId page, std::optional<ObjectId> font = std::nullopt);

}  // namespace quira::flatten
