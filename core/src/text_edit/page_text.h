// A page's text as the editor sees it: one span per non-blank string that
// each editable stream draws (placed with the /Matrix chain of its stream,
// left out when its box lies outside the clip), spans on the page merged
// into runs, lines and paragraph blocks, and the boxes of the invisible
// (OCR) spans that spell a word. Every call interprets each editable stream
// once; nothing is kept.
//
// Text of a form is listed once per way it is reached: inside the stream
// that invokes it, and again from the form's own stream (placed by the
// /Matrix chain alone), unless the caller asks for the drawn text only.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "fonts/font_cache.h"
#include "pdf/document.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

class PageReading;  // text_edit/page_reading.h

// A rectangle in page space: lower-left, upper-right.
struct PageRect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

// Either way each drawing of a form's text is listed once, where the page
// puts it. Editors find that text again in the form's own stream, so it
// names the form as its source (InItsStream); search and extraction skip
// reading the forms alone and name the page stream that draws it (AsDrawn).
enum class FormText { InItsStream, AsDrawn };

struct SpanReading {
  FormText forms = FormText::InItsStream;
  // Font records shared by the calls of a reader that goes through many
  // pages of a document it does not change; none: each call builds its own.
  std::shared_ptr<graphics::InterpretationFontCache> fonts;
};

// In drawing order, then a form's text that no drawing shows (clipped, or
// found only in the form's own reading); index counts from 0 over the
// page. The errors of collect_editable_streams and of the interpreter.
std::vector<TextSpan> get_text_spans_unmerged(const Document& doc, std::size_t page_index,
                                              const SpanReading& reading = {});
// The unmerged spans that touch the crop box (else the media box) widened
// by 1, merged into runs.
std::vector<TextSpan> get_text_spans(const Document& doc, std::size_t page_index,
                                     const SpanReading& reading = {});
std::vector<TextLine> get_text_lines(const Document& doc, std::size_t page_index);
std::vector<TextBlock> get_text_blocks(const Document& doc, std::size_t page_index);

// The padded boxes of the invisible spans on the raw line of (raw_x, raw_y),
// from the first at or right of raw_x, until they hold as many non-space
// characters as the text. Empty on any error.
std::vector<PageRect> invisible_word_boxes(PageReading& page, std::string_view text, double font_size,
                                           double raw_x, double raw_y);
std::vector<PageRect> invisible_word_boxes(const Document& doc, std::size_t page_index, std::string_view text,
                                           double font_size, double raw_x, double raw_y);

}  // namespace quira::text_edit
