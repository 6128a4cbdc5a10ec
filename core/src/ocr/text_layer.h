// The invisible text layer of page OCR: recognised words grouped into
// lines, their text narrowed to what the layer's WinAnsi Helvetica can show,
// and written onto the page in text rendering mode 3 over the words of the
// image. Recognition and rendering are page_ocr's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr_engine.h"

namespace quira {

class Document;

namespace ocr {

// The layer's font resource name; its font is Helvetica with WinAnsiEncoding.
inline constexpr std::string_view kOcrFontName = "F_OCR";

// Words with non-blank text, grouped top to bottom into lines of similar
// height that overlap by more than half the smaller height.
std::vector<OcrLine> group_regions_into_lines(const std::vector<OcrTextRegion>& regions);

// UTF-8 text to the layer's single-byte (WinAnsi) string: typographic
// dashes, quotes, bullets, ellipsis and no-break space become ASCII,
// U+00A0..U+00FF stay as their one byte, U+0080..U+009F and everything
// above U+00FF become "?"; then blanks at both ends are trimmed.
std::string sanitize_ocr_text(std::string_view text);

// The content fragment of the layer (without the q/Q the append puts around
// the old content), for a page box x0 y0 x1 y1 and rotation (any multiple
// of 90).
std::string ocr_layer_fragment(const std::vector<OcrTextRegion>& regions, double x0, double y0, double x1,
                               double y1, long long rotation);

// Writes the layer for the words onto the page, adding /F_OCR to the
// resources it uses (an inherited dictionary is copied in first). An
// existing /F_OCR is reused only when it has WinAnsiEncoding.
// InvalidPageIndex or ObjectNotFound; nothing changes then.
void add_ocr_text_layer(Document& doc, std::size_t page_index, const std::vector<OcrTextRegion>& regions);

}  // namespace ocr
}  // namespace quira
