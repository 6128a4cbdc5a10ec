// Replacing one visual line of a page with typed text: in place when it
// fits the room to the page's right edge, else squeezed horizontally to the
// room, never cut (line-lock), or re-wrapped (reflow); text with line feeds
// becomes several lines. A line of several fonts keeps them: a change inside
// one run is made to that run alone. Text that cannot stay in its stream is removed at its position and
// written again in a fragment appended to the page, and the content below
// moves down by the lines added. A failed edit leaves the document as it
// was: the call works against a copy it puts back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pdf/document.h"
#include "pdf/matrix.h"
#include "text_edit/page_reading.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

inline constexpr double kLineRightMargin = 36;
inline constexpr double kLineFallbackRightEdge = 612;
inline constexpr double kLineLeading = 1.2;   // times the font size

// One line edit: the line as last read (its text, font and raw origin, in
// its stream's coordinates), the new text (line feeds separate lines), the
// colour for text written anew, the line's page-space box and the mode
// ("reflow", else line-lock).
struct LineEdit {
  std::string_view old_text;
  std::string_view new_text;
  std::string_view font_name;
  double font_size = 0;
  double raw_x = 0, raw_y = 0;
  Rgb color{0, 0, 0};
  double display_x = 0, display_y = 0, display_width = 0, display_height = 0;
  std::string_view mode;
};

// The strategy's count (the in-place count, the overlay's, or 1). Errors:
// the Form XObject and "original text could not be removed" texts of each
// fallback, and those of the steps; every failure restores the document.
std::size_t replace_line_text(Document& doc, std::size_t page_index, const LineEdit& edit);

// Where a fragment appended to the page (drawn in default page space) must
// start to put text where the unscaled span of the old text at the raw
// origin begins: the raw origin unless the span's page origin differs by
// more than 0.25. Never fails.
Point appended_text_origin(PageReading& page, std::string_view old_text, double font_size, double raw_x,
                           double raw_y);

// The three operands of an rg or RG operator for the colour.
std::string rgb_operands(const Rgb& color);

// Everything of every editable stream below the page-space height y moved
// down by dy (nothing for |dy| < 0.01); y taken into each stream's
// coordinates by the inverse of its matrix.
void shift_content_below(Document& doc, std::size_t page_index, double y, double dy);

}  // namespace quira::text_edit
