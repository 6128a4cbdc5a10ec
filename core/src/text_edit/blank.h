// Removing a span's text from a content stream before it is drawn again
// elsewhere: the text-show operators that draw it at the span's position
// are found by font, position and text, and each becomes an operator that
// shows nothing but keeps the advance, so what follows stays in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_edit/font_encoding.h"
#include "text_edit/text_ops.h"

namespace quira::text_edit {

// How far, in stream units, an operator's line origin may lie from a span
// of the given size and still be taken for it: 0.15 of the size, at least 1.5.
double position_tolerance(double font_size);

// Whether the operator's line origin lies within the tolerance of (x, y) on both axes.
bool op_at_position(const DecodedTextOp& op, double x, double y, double tolerance);

// The operators on the baseline of y (within the tolerance) that start no
// further right than x + tolerance, in the font when one is given: the one
// starting nearest x first, as the span starting at x is drawn by the last
// operator that starts before it; equal starts keep stream order.
std::vector<std::size_t> ops_starting_before(const std::vector<DecodedTextOp>& ops, double x, double y,
                                             double tolerance, std::optional<std::string_view> font_name);

// The operators on the baseline of y (within the tolerance) that start
// further right than x + tolerance, in any font, nearest first.
std::vector<std::size_t> ops_starting_after(const std::vector<DecodedTextOp>& ops, double x, double y,
                                            double tolerance);

// What a removed operator becomes: "[-w] TJ", w being its advance in the
// font table's widths (adjustments included), or "() Tj" when the table
// lacks the font or the advance is 0.
std::string blanked_operator(const DecodedTextOp& op, const FontTable& fonts);

// The operators in the given font within the tolerance of (x, y) that show
// the text, blanked: the first that shows it alone; else the first run of
// consecutive operators that shows it together; else every operator from
// the first such candidate to the last. None when there is no candidate.
std::optional<std::string> blank_text_ops_at_position(std::string_view stream, const FontTable& fonts,
                                                      std::string_view font_name, double font_size, double x,
                                                      double y, std::string_view text);

// The one occurrence of the text drawn at (x, y), whatever its font: an
// operator there showing it alone, else a run of operators from there,
// else the text inside an operator on that baseline that starts no further
// right than x (that region only). None when no operator draws it there.
std::optional<std::string> remove_text_at_span_in_stream(std::string_view stream, const FontTable& fonts,
                                                         std::string_view initial_font, double font_size, double x,
                                                         double y, std::string_view text);

}  // namespace quira::text_edit
