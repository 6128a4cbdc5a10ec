// Text redaction: Tj, TJ and the two quote operators glyph by glyph. Each
// glyph gets a box on the page from the font's widths (vertical metrics for
// vertical fonts, the font matrix for Type 3); a covered glyph leaves the
// string and its advance comes back as a TJ number, so that the rest stays
// in place. Marked content that loses a glyph is reported to the run.
#pragma once

#include <string_view>

#include "markup/redaction_records.h"

namespace quira::redaction {

struct Run;
struct Instr;

bool is_text_showing(std::string_view op);
void show_text(Run& run, const Instr& in);

// Whether one glyph box (min x, min y, max x, max y) is covered by a
// rectangle: a fifth of its area overlapped, or its centre inside (a box of
// no area only by its centre).
bool glyph_covered(const Rect& glyph, const std::vector<Rect>& rects);

}  // namespace quira::redaction
