// New annotations on a page: the general adder with the appearance streams
// of text markup and ink, the highlight, measurement and link shortcuts, and
// the linking of a new annotation into its page's /Annots that every adder
// shares. Pages and arguments are checked before anything is stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "markup/annotation.h"
#include "pdf/document.h"

namespace quira::annotations {

// The page's id when the index is in range and its object exists:
// InvalidPageIndex or ObjectNotFound otherwise.
ObjectId target_page(const Document& doc, std::size_t page_index);
// Appends a reference to the annotation to the page's /Annots, following an
// indirect array; a page without a usable /Annots gets a new array.
void attach_to_page(Document& doc, ObjectId page, ObjectId annotation);

// A Form XObject over [0 0 width height], the content unfiltered.
PdfObject form_appearance(double width, double height, std::optional<Dictionary> resources,
                          std::string_view content);
// /AP << /N ref >>: the normal appearance entry of an annotation.
PdfObject normal_appearance_entry(ObjectId appearance);
// /Font << /Helv ref >>: the resources of the appearances that show text.
Dictionary helv_resources(ObjectId font);
// Gives the annotation its normal appearance and the Print flag, stores it
// after the appearance, and links it into the page.
ObjectId store_printed_annotation(Document& doc, ObjectId page, Dictionary annotation, ObjectId appearance);

// Stores the annotation (its obj_id ignored), then for text markup a
// graphics state and an appearance, for ink with strokes an appearance.
ObjectId add_annotation(Document& doc, std::size_t page_index, const Annotation& annotation);
// Yellow unless a colour is given; QuadPoints cover the rectangle.
ObjectId add_highlight(Document& doc, std::size_t page_index, Rect rect,
                       std::optional<Rgb> color = std::nullopt);
// A blue Line labelled with the text, its /Rect the end points' box grown by 4.
ObjectId add_line_annotation(Document& doc, std::size_t page_index, double x1, double y1, double x2,
                             double y2, std::string_view label);
// A blue Square labelled with the text.
ObjectId add_area_measurement(Document& doc, std::size_t page_index, Rect rect, std::string_view label);
// A borderless link to an http, https or mailto URI; any other scheme fails
// with "Unsupported link URI scheme: {}".
ObjectId add_link(Document& doc, std::size_t page_index, Rect rect, std::string_view uri);

}  // namespace quira::annotations
