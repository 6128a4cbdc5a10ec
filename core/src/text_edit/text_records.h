// The records in which the editor sees a page's text: a span per shown
// string, lines of spans and paragraph blocks of lines. Boxes and page-space
// sizes have y growing upwards; the raw values are in the coordinates of the
// content stream that shows the text, where the in-place editors find the
// operator again. Page text extraction fills them; grouping.h groups them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf/object_id.h"

namespace quira::text_edit {

using Rgb = std::array<double, 3>;  // red, green, blue, 0 to 1

// The box of one drawn character in page space: lower-left and upper-right
// corners. The empty box (lower corner above the upper) stands for a
// character no glyph drew, such as a space written in between two runs;
// it adds nothing to a union.
struct GlyphBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static constexpr GlyphBox empty() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, -inf, -inf};
  }
  bool is_empty() const { return !(x0 <= x1 && y0 <= y1); }
  // Grows to hold the other box; corners that are not numbers are left out.
  void unite(const GlyphBox& other) {
    if (!std::isnan(other.x0)) x0 = std::min(x0, other.x0);
    if (!std::isnan(other.y0)) y0 = std::min(y0, other.y0);
    if (!std::isnan(other.x1)) x1 = std::max(x1, other.x1);
    if (!std::isnan(other.y1)) y1 = std::max(y1, other.y1);
  }
  friend bool operator==(const GlyphBox&, const GlyphBox&) = default;
};

struct TextSpan {
  std::string text;
  std::string font_name;  // resource name selected by Tf
  std::string base_font;  // "Helvetica" when the font names none
  double font_size = 0;   // page space
  double x = 0, y = 0;    // lower-left corner of the box, page space
  double width = 0, height = 0;
  double raw_x = 0, raw_y = 0;  // origin of the string, content-stream space
  double raw_font_size = 0;     // the Tf operand
  Rgb color{0, 0, 0};
  std::size_t index = 0;  // position in the list that produced it
  std::optional<ObjectId> source_stream;  // stream or form that drew it
  bool in_form = false;                   // source_stream is a form's
  bool invisible = false;                 // render mode 3 or 7
  // Byte offsets into text where the glyphs stand a word apart with no
  // space between them (letter spacing); merging writes the spaces in.
  std::vector<std::size_t> word_breaks;
  // Byte offsets of spaces drawn too narrow to part words (word spacing
  // that cancels the space, as some producers kern); merging drops them.
  std::vector<std::size_t> narrow_spaces;
  // Direction of the baseline in counter-clockwise quarter turns: 0 reads
  // left to right, 1 upwards, 2 upside down, 3 downwards. Grouping reads
  // each direction in its own upright frame.
  std::uint8_t quarter_turns = 0;
  // Per byte of text, the box of the character it belongs to (the bytes of
  // one character share it); empty when the span was not read from a page.
  std::vector<GlyphBox> glyph_boxes;

  // Whether glyph_boxes holds a box for every byte of text.
  bool has_glyph_boxes() const { return !text.empty() && glyph_boxes.size() == text.size(); }
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct TextLine {
  std::size_t line_index = 0;
  std::string text;
  std::string font_name, base_font;  // of the first span, as are the fields below
  double x = 0, y = 0, width = 0, height = 0;  // union of the span boxes
  double font_size = 0;
  double raw_x = 0, raw_y = 0, raw_font_size = 0;
  Rgb color{0, 0, 0};
  std::vector<TextSpan> spans;  // in line order

  // At least one span, and every span invisible.
  bool invisible() const;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct TextBlock {
  std::size_t block_index = 0;
  std::string text;  // line_texts joined with "\n"
  std::vector<std::string> line_texts;
  std::string font_name, base_font;  // of the first line, as are the fields below
  double x = 0, y = 0, width = 0, height = 0;  // union of the line boxes
  double leading = 0;                          // baseline to baseline
  double font_size = 0;
  double raw_x = 0, raw_y = 0, raw_font_size = 0;
  Rgb color{0, 0, 0};

  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

}  // namespace quira::text_edit
