// Text measured and wrapped on the standard 14 metrics the way the office
// importers count it: every UTF-8 byte by the font's width table, the
// fallback width outside 32..126, so a character beyond ASCII counts once
// per byte. Drawing the lines is page_builder's.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "content/page_fonts.h"

namespace quira::convert {

// Width in points: each UTF-8 byte by the font's width table (fallback width
// outside 32..126) times size / 1000.
double text_width(std::string_view text, content::StandardFont font, double size);
// The lines of a plain text wrapped at the width (at least one line): words
// filled greedily; a word wider than the line cut between characters into
// pieces that fit (a single character wider than the line stands alone).
// Stops once `max_lines` lines are made: the rest of a long text costs
// nothing.
std::vector<std::string> wrap_plain(std::string_view text, content::StandardFont font, double size,
                                    double max_width,
                                    std::size_t max_lines = std::numeric_limits<std::size_t>::max());
// The characters of a text with their UTF-8 byte spans.
std::vector<std::string_view> characters(std::string_view text);

}  // namespace quira::convert
