// Replacing one span's text inside one content stream so that a font that
// can show the new text shows it, the rest of the line stays in place, and
// right-to-left and invisible (OCR) text come out right. Four strategies,
// tried in order, each over every operator: only the characters that
// differ rewritten in the operators and fonts that show them, each
// operator keeping its advance; the whole operator re-encoded in its own
// font, keeping its own spaces around the text; a region of one operator
// rewritten, or blanked with the new text drawn after its text object in a
// font that can show it; a run of operators blanked with the same drawing
// after them. Drawn after the text object, as "q BT ... ET Q", the new
// line changes no state, font or position that the rest of the text
// object relies on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text_edit/font_encoding.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

// The span and its replacement, in the stream's own coordinates.
struct FontAwareEdit {
  std::string_view old_text;
  std::string_view new_text;
  double font_size = 0;
  double x = 0, y = 0;              // the span's raw origin
  std::string_view font_name;       // the span's font resource name
  Rgb color{0, 0, 0};
  std::string_view initial_font;    // selected before the stream begins
};

// The strategies in order; the first answer is the new stream, none when
// all fail.
std::optional<std::string> replace_text_font_aware(std::string_view stream, const FontAwareEdit& edit,
                                                   const FontTable& fonts);

// The first strategy alone: only the characters that differ rewritten in
// the operators and fonts that show them, each operator keeping its
// advance; none when the fonts as given cannot do it.
std::optional<std::string> replace_changed_characters(std::string_view stream, const FontAwareEdit& edit,
                                                      const FontTable& fonts);

// Strategy 1: a one-string operator at the span's position showing exactly
// the old text, in the span's font, rewritten in that font ("token Tj", or
// "[token d] TJ" with the width difference d).
std::optional<std::string> replace_whole_operator(std::string_view stream, const FontAwareEdit& edit,
                                                  const FontTable& fonts);
// Strategy 2: the old text found inside one operator on the span's line
// that starts no further right than the span (the nearest start first),
// rewritten in place; when the font cannot show the new text, the region
// is blanked and the new text drawn after the text object.
std::optional<std::string> replace_region_in_operator(std::string_view stream, const FontAwareEdit& edit,
                                                      const FontTable& fonts);
// Strategy 3: a run of operators from the span's position that shows the
// old text together, each blanked, the new text drawn after the text object.
std::optional<std::string> replace_operator_run(std::string_view stream, const FontAwareEdit& edit,
                                                const FontTable& fonts);

}  // namespace quira::text_edit
