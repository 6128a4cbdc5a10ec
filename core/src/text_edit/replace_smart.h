// Text edits of one page that rewrite the content that draws the text:
// find and replace over the page's own content, emptying the operators at
// a raw position, and a new line drawn over the page. Each returns 1 when
// it changed the page and 0 when it found nothing to change; failures are
// PdfError. Nothing is kept between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "pdf/document.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

// The page's own content (forms are not searched), joined: the text
// replaced inside string operands read byte for byte; else its codes in
// the font of the first drawn string that holds it; else across
// consecutive operators. Committed as the page's whole content. Runs under
// catch_pdf("edit text"); the inner body throws InvalidPageIndex,
// ObjectNotFound and the interpreter's errors.
std::size_t replace_text_on_page(Document& doc, std::size_t page_index, std::string_view search,
                                 std::string_view replacement);
std::size_t replace_text_on_page_inner(Document& doc, std::size_t page_index, std::string_view search,
                                       std::string_view replacement);

// The operators in the font at the raw position that show the text,
// emptied (keeping their advance) in the stream that draws them, else in
// the page's first stream.
std::size_t blank_ops_at_position_on_page(Document& doc, std::size_t page_index, std::string_view old_text,
                                          std::string_view font_name, double font_size, double raw_x,
                                          double raw_y);

// Where and how an overlay line is drawn: the page-space box of the old
// text (y its bottom) and its raw origin, which is used when the box agrees
// with it.
struct OverlayPlace {
  double x = 0, y = 0, height = 0;
  double font_size = 0;
  double raw_x = 0, raw_y = 0;
};
// The text as a line of its own appended to the page, in the font (else
// _Quira_Helv, added to the page), encoded for that font. Returns 1.
std::size_t replace_text_overlay(Document& doc, std::size_t page_index, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place);

}  // namespace quira::text_edit
