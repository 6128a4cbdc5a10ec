// How wide new text will be before the editor writes it: with a page font's
// own widths where the record carries them, else with the standard-14
// metrics (Helvetica for any other name); truncation with an ellipsis,
// greedy word wrapping, and the page box of a path. Widths are thousandths
// of the font size until scaled by size / 1000. Pure; nothing is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/path.h"
#include "pdf/matrix.h"
#include "text_edit/font_encoding.h"

namespace quira::text_edit {

// Sum of the widths of the codes (cut by the CMap for a composite font, the
// widths keyed by the code's CID; one byte otherwise): the explicit width,
// else the font's default width. Saturates at the 32-bit maximum.
std::uint32_t measure_glyph_bytes_em(std::string_view code_bytes, const graphics::PdfFontWidths& font);

// Width of the text in the named font when the table has it and the font
// has a ToUnicode map or explicit widths: each character encoded alone and
// measured, the default width when it does not encode. Otherwise every
// UTF-8 byte measured in the standard metrics of base_font.
double measure_text_width_cached(std::string_view base_font, std::string_view text, const FontTable& fonts,
                                 std::optional<std::string_view> resource_name, double font_size);

// The same measure for one font whose char-to-code map the caller built
// once, for callers that measure many pieces (wrapping does).
double measure_with_font(const graphics::PdfFontWidths& font, const CharToCodeMap& map, std::string_view text,
                         double font_size);

// The longest prefix that fits max_width together with "..." appended, in
// the standard metrics; the text unchanged when it all fits.
std::string truncate_to_width(std::string_view base_font, std::string_view text, double font_size,
                              double max_width);

// Greedy lines of words (split at white space, joined by single spaces) no
// wider than max_width, a longer word alone on its line; at least one line.
// The text's lines as the user typed them: split at every line feed, an
// empty line kept, one line for text without a line feed.
std::vector<std::string> split_at_line_feeds(std::string_view text);
std::vector<std::string> wrap_text_to_width(std::string_view font_name, std::string_view text, double font_size,
                                            double max_width);
// The same with measure_text_width_cached widths; the font's char-to-code
// map is built once per call.
std::vector<std::string> wrap_text_to_width_cached(const FontTable& fonts, std::optional<std::string_view> resource_name,
                                                   std::string_view base_font, double font_size, double max_width,
                                                   std::string_view text);

// Minimum x, minimum y, maximum x, maximum y of every segment point (curve
// control points included) under the matrix; NaN coordinates are skipped,
// and an axis without a point gives 0.
std::array<double, 4> path_page_bbox(const Path& path, const Matrix& matrix);

}  // namespace quira::text_edit
