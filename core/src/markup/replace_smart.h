// Text edits of one page that rewrite the content that draws the text:
// find and replace over the page's own content, emptying the operators at
// a raw position, and a new line drawn over the page. Each returns 1 when
// it changed the page and 0 when it found nothing to change; failures are
// PdfError. The forms that take a reading of the page read it through that
// reading, which keeps what a step read for the next; the others read the
// page afresh.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <vector>

#include "pdf/document.h"
#include "text_edit/page_reading.h"
#include "text_edit/page_text.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

// The old text found at its raw position in its font, in the stream that
// draws it (else the page's first stream), rewritten as the new text: in
// the operator's own font, extended or helped by a composite fallback when
// it lacks glyphs, else in _Quira_Helv (added to that stream's owner). An
// empty new text removes the old. After a rewrite over an invisible (OCR)
// word the scanned pixels under it are erased. 0 when nothing matched.
// `page` is a reading of `doc`.
std::size_t replace_text_smart(Document& doc, PageReading& page, std::string_view old_text,
                               std::string_view new_text, double font_size, double raw_x, double raw_y,
                               std::string_view font_name, const Rgb& color);
std::size_t replace_text_smart(Document& doc, std::size_t page_index, std::string_view old_text,
                               std::string_view new_text, double font_size, double raw_x, double raw_y,
                               std::string_view font_name, const Rgb& color);

// The text of one span removed: by the positional replacement, else from
// whatever operator draws it at the span's position in any font, else by
// emptying the operators there. Only that occurrence goes; the same text
// elsewhere on the page stays. The removing step's count, 0 when none did.
std::size_t force_blank_text_at_span(Document& doc, PageReading& page, std::string_view old_text,
                                     std::string_view font_name, const Rgb& color, double font_size, double raw_x,
                                     double raw_y);
std::size_t force_blank_text_at_span(Document& doc, std::size_t page_index, std::string_view old_text,
                                     std::string_view font_name, const Rgb& color, double font_size, double raw_x,
                                     double raw_y);

// The first operator drawn at the raw position that shows the text (alone,
// as a run from there, or inside an operator on that baseline starting no
// further right), in any font of any editable stream, emptied there.
// Runs under catch_pdf("edit text"). 1 when it removed it, else 0.
std::size_t remove_text_at_span(Document& doc, PageReading& page, std::string_view old_text, double font_size,
                                double raw_x, double raw_y);

// The text matched in what every editable stream (page content and the
// forms it draws) shows, decoded through its fonts, across TJ elements and
// consecutive operators of a line, and rewritten there in those fonts with
// every other glyph kept in place; else, over the page's own content
// joined, the text replaced inside string operands read byte for byte;
// else its codes in the font of the first drawn string that holds it; else
// across consecutive operators (committed as the page's whole content).
// Runs under catch_pdf("edit text"); the inner body throws
// InvalidPageIndex, ObjectNotFound and the interpreter's errors.
std::size_t replace_text_on_page(Document& doc, std::size_t page_index, std::string_view search,
                                 std::string_view replacement);
std::size_t replace_text_on_page_inner(Document& doc, std::size_t page_index, std::string_view search,
                                       std::string_view replacement);

// The operators in the font at the raw position that show the text,
// emptied (keeping their advance) in the stream that draws them, else in
// the page's first stream.
std::size_t blank_ops_at_position_on_page(Document& doc, PageReading& page, std::string_view old_text,
                                          std::string_view font_name, double font_size, double raw_x,
                                          double raw_y);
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
std::size_t replace_text_overlay(Document& doc, PageReading& page, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place);
// The same with the page's font table as read before a change that left
// the fonts as they were (text operators blanked).
std::size_t replace_text_overlay(Document& doc, std::size_t page_index, FontTable fonts, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place);
std::size_t replace_text_overlay(Document& doc, std::size_t page_index, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place);

// The scanned pixels under invisible-word boxes erased (nothing for none);
// InvalidPageIndex.
void erase_scanned_words(Document& doc, std::size_t page_index, const std::vector<PageRect>& boxes);

// A text drawn and its new place.
struct MovedText {
  std::string_view text;
  std::string_view font_name;
  Rgb color{0, 0, 0};
  double font_size = 0;
  double raw_x = 0, raw_y = 0;       // where the stream draws it
  double x = 0, y = 0, height = 0;  // its page-space box, y its bottom
  double target_raw_x = 0, target_raw_y = 0;
};
// The text removed at its raw position (else at the span, as
// force_blank_text_at_span does) and drawn again as an overlay at the
// target, its box moved by the same offset. The overlay's count.
std::size_t move_text_native(Document& doc, std::size_t page_index, const MovedText& move);

}  // namespace quira::text_edit
