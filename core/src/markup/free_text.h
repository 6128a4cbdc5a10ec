// Free-text annotations: a pale yellow box with an amber border and the
// text in black Helvetica, wrapped to the box and cut where the box ends,
// written with its font and appearance stream and linked to the page.
#pragma once

#include <cstddef>
#include <string_view>

#include "markup/annotation.h"
#include "pdf/document.h"

namespace quira::annotations {

// The appearance box and text placement for one rectangle and font size.
struct FreeTextGeometry {
  double width = 0;   // at least two font sizes
  double height = 0;  // at least 1.4 font sizes
  double padding = 0;
  double line_height = 0;
  double wrap_width = 0;
  double first_baseline = 0;
};
FreeTextGeometry free_text_geometry(const Rect& rect, double font_size);

// Objects in the order font, appearance, annotation. The text is kept whole
// in /Contents; the appearance shows it in WinAnsiEncoding, and a character
// that encoding lacks fails before anything is stored.
ObjectId add_free_text(Document& doc, std::size_t page_index, Rect rect, std::string_view text,
                       double font_size);

}  // namespace quira::annotations
