// Moving everything drawn below a height by rewriting y coordinates where
// they stand: path points, rectangles, cm translations and the text line
// position, after an edit changed how tall a block is. One byte scan and
// one output buffer; every byte not rewritten is kept.
#pragma once

#include <string>
#include <string_view>

namespace quira::text_edit {

// Values strictly below threshold_y (stream coordinates) become v - dy,
// written in the editor's number form: the y operands of m, l, c, v, y and
// re, the vertical translation of cm and Tm, and the text line position,
// which Td, TD and T* move relatively: a line move that crosses the
// threshold takes dy off or back on (T* becomes "0 n Td" then). Quote
// operators, inline images, forms and shading extents are not adjusted.
std::string shift_content_y_below(std::string_view stream, double threshold_y, double dy);

}  // namespace quira::text_edit
