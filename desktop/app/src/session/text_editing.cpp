/*
 * Turns the editor's requests into calls of the text_edit and content engines, filling in defaults
 * and running each change inside one edit_transaction. The engine's count of changes comes back to
 * the caller, except for insertion and moving, which return nothing. Only a span edit has several
 * strategies: edit_span tries them in turn and stops at the first that answers. Some engine
 * records hold views, so the strings behind them have to live until the engine call returns.
 */
#include "session/text_editing.h"

#include <algorithm>
#include <array>
#include <compare>
#include <numeric>
#include <utility>

#include "content/text_stamp.h"
#include "markup/replace_block.h"
#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "strings/ascii_space.h"
#include "text_edit/page_text.h"

namespace quira::app {
namespace {

constexpr const char* kDefaultFontResource = "F1";
constexpr const char* kLineLock = "lineLock";
constexpr const char* kReflow = "reflow";
constexpr double kDefaultOverlaySize = 12;
constexpr double kInsertedLineHeight = 1.2;
constexpr Rgb kBlack{0, 0, 0};

// The values follow the field order of LineEdit. The mode stays a view, so its string must outlive
// the returned edit.
text_edit::LineEdit line_edit_of(const LineEditPayload& e, std::string_view mode) {
  return text_edit::LineEdit{e.old_text, e.new_text,  e.font_name, e.font_size, e.raw_x,     e.raw_y,
                             e.color,    e.display_x, e.display_y, e.display_w, e.display_h, mode};
}

// The blank-and-overlay strategy of edit_text; none when it did not answer.
std::optional<std::size_t> blank_and_overlay(Document& doc, std::size_t page, const SpanEditRequest& r,
                                             double raw_x, double raw_y,
                                             const std::optional<double>& raw_size, const std::string& font,
                                             const Rgb& color) {
  const double size = raw_size.value_or(kDefaultOverlaySize);
  // Located before the blanking below, while the old text is still on the page to be found. An
  // all-blank new text gets no boxes, which skips erase_scanned_words.
  const std::vector<text_edit::PageRect> boxes =
      is_ascii_blank(r.new_text) ? std::vector<text_edit::PageRect>{}
                                 : text_edit::invisible_word_boxes(doc, page, r.old_text, size, raw_x, raw_y);
  const std::size_t removed =
      text_edit::force_blank_text_at_span(doc, page, r.old_text, font, color, size, raw_x, raw_y);
  if (removed > 0 && !boxes.empty()) text_edit::erase_scanned_words(doc, page, boxes);
  // A new text of only spaces is not empty, so it too fails here when nothing was removed; going
  // on would draw the new text over the old.
  if (removed == 0 && !r.new_text.empty())
    throw CommandError("Could not remove original text at this position");
  // Nothing to draw for an empty text: the removal answers, else the
  // page's find and replace does.
  if (r.new_text.empty()) return removed > 0 ? std::optional<std::size_t>(removed) : std::nullopt;
  // x, y and height are read unchecked: edit_span calls this only once it has seen them set.
  const text_edit::OverlayPlace place{*r.x, *r.y, *r.height, size, raw_x, raw_y};
  const std::size_t drawn = text_edit::replace_text_overlay(doc, page, r.new_text, font, color, place);
  return drawn > 0 ? std::optional<std::size_t>(drawn) : std::nullopt;
}

// Each raw value falls back to its display counterpart on its own: raw_x 100 with no raw_y and y
// 700 gives (100, 700). A strategy that answers 0 or none passes the span on to the next.
std::size_t edit_span(Document& doc, std::size_t page, const SpanEditRequest& r) {
  const std::optional<double> raw_x = r.raw_x ? r.raw_x : r.x;
  const std::optional<double> raw_y = r.raw_y ? r.raw_y : r.y;
  const std::optional<double> raw_size = r.raw_font_size ? r.raw_font_size : r.font_size;
  const std::string font = r.font_name.value_or(kDefaultFontResource);
  const Rgb color = r.color.value_or(kBlack);
  if (raw_x && raw_y && raw_size) {
    const std::size_t n = text_edit::replace_text_smart(doc, page, r.old_text, r.new_text, *raw_size, *raw_x,
                                                        *raw_y, font, color);
    if (n > 0) return n;
  }
  // raw_x and raw_y have values here, since they fall back to the x and y just tested. raw_size
  // may still be missing, and the overlay then uses kDefaultOverlaySize.
  if (r.x && r.y && r.width && r.height) {
    if (auto n = blank_and_overlay(doc, page, r, *raw_x, *raw_y, raw_size, font, color)) return *n;
  }
  return text_edit::replace_text_on_page(doc, page, r.old_text, r.new_text);
}

// Indices of the edits, top line first; equal heights keep their order and
// unusual values sort by the total order of doubles.
std::vector<std::size_t> top_down_order(const std::vector<LineEditPayload>& edits) {
  std::vector<std::size_t> order(edits.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // strong_order rather than a plain > because a NaN would break the strict weak ordering
  // stable_sort requires. Heights 700, 720, 700 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(edits[a].display_y, edits[b].display_y) > 0;
  });
  return order;
}

}  // namespace

content::StandardFont map_font_name(std::string_view name) {
  using content::StandardFont;
  static constexpr std::array<std::pair<std::string_view, StandardFont>, 11> kNamed = {{
      {"Helvetica-Bold", StandardFont::HelveticaBold},
      {"Helvetica-Oblique", StandardFont::HelveticaOblique},
      {"Helvetica-BoldOblique", StandardFont::HelveticaBoldOblique},
      {"Times-Roman", StandardFont::TimesRoman},
      {"Times-Bold", StandardFont::TimesBold},
      {"Times-Italic", StandardFont::TimesItalic},
      {"Times-BoldItalic", StandardFont::TimesBoldItalic},
      {"Courier", StandardFont::Courier},
      {"Courier-Bold", StandardFont::CourierBold},
      {"Courier-Oblique", StandardFont::CourierOblique},
      {"Courier-BoldOblique", StandardFont::CourierBoldOblique},
  }};
  for (const auto& [known, font] : kNamed)
    if (known == name) return font;
  // Plain Helvetica has no row, so it ends here together with the empty name from insert_text_at.
  // Case and prefixes count: "courier" or "ABCDEF+Courier" is Helvetica too.
  return StandardFont::Helvetica;
}

std::uint64_t edit_text(AppState& state, std::uint64_t page_index, const SpanEditRequest& request) {
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    return static_cast<std::uint64_t>(edit_span(doc, page_index, request));
  });
}

std::uint64_t edit_text_line(AppState& state, std::uint64_t page_index, const LineEditPayload& edit) {
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    // The string value_or returns lives until this whole expression ends, which covers the engine
    // call; keeping the LineEdit in a variable first would leave its mode dangling.
    return static_cast<std::uint64_t>(
        text_edit::replace_line_text(doc, page_index, line_edit_of(edit, edit.mode.value_or(kLineLock))));
  });
}

std::uint64_t edit_text_block(AppState& state, std::uint64_t page_index, const BlockEditRequest& r) {
  const std::string mode = r.mode.value_or(kReflow);  // the edit only views it
  const text_edit::BlockEdit edit{r.old_line_texts,
                                  r.new_text,
                                  r.font_name,
                                  r.base_font,
                                  r.font_size,
                                  r.raw_x,
                                  r.raw_y,
                                  r.leading,
                                  r.block_width,
                                  r.color,
                                  mode};
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    return static_cast<std::uint64_t>(text_edit::replace_block_text(doc, page_index, edit));
  });
}

std::uint64_t commit_line_edits(AppState& state, std::uint64_t page_index,
                                const std::vector<LineEditPayload>& edits,
                                const std::optional<std::string>& mode) {
  const std::string call_mode = mode.value_or(kLineLock);
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    std::uint64_t total = 0;
    for (std::size_t k : top_down_order(edits)) {
      const LineEditPayload& e = edits[k];
      // Both arms name a string that outlives the call, the edit's own or call_mode, so the view
      // stays valid. A count of 0 does not stop the loop.
      total += text_edit::replace_line_text(doc, page_index, line_edit_of(e, e.mode ? *e.mode : call_mode));
    }
    return total;
  });
}

void insert_text_at(AppState& state, std::uint64_t page_index, const TextInsertion& insertion) {
  content::TextBlock block;
  block.text = insertion.text;
  block.x = insertion.x;
  block.y = insertion.y;
  block.font_size = insertion.font_size;
  block.font = map_font_name(insertion.font_name.value_or(""));
  block.color = insertion.color.value_or(kBlack);
  block.line_height = kInsertedLineHeight;
  block.max_width = insertion.max_width > 0 ? insertion.max_width : 0;  // NaN too: no wrapping
  edit_transaction(state, Permission::Modify,
                   [&](Document& doc) { content::add_text(doc, page_index, block); });
}

void move_text_overlay(AppState& state, std::uint64_t page_index, const TextMoveRequest& r) {
  const double raw_x = r.raw_x.value_or(r.old_x);
  const double raw_y = r.raw_y.value_or(r.old_y);
  text_edit::MovedText move;
  move.text = r.text;
  // Both arms are made views by hand: value_or would build a temporary string that dies with this
  // statement, and a view of it would dangle.
  move.font_name = r.font_name ? std::string_view(*r.font_name) : std::string_view(kDefaultFontResource);
  move.color = r.color.value_or(kBlack);
  move.font_size = r.font_size;
  move.raw_x = raw_x;
  move.raw_y = raw_y;
  move.x = r.old_x;
  move.y = r.old_y;
  move.height = r.old_height;
  // The shift is measured in page positions and added to the raw position unscaled: old_x 100,
  // new_page_x 130 and raw_x 50 give 80. Without raw_x the target is new_page_x itself.
  move.target_raw_x = raw_x + (r.new_page_x - r.old_x);
  move.target_raw_y = raw_y + (r.new_page_y - r.old_y);
  edit_transaction(state, Permission::Modify,
                   [&](Document& doc) { text_edit::move_text_native(doc, page_index, move); });
}

}  // namespace quira::app
