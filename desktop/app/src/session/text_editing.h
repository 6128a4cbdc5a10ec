// The text editor's changes to a page, each one undoable edit of the active
// document with the modify permission: a span replaced (at its operator,
// else blanked and drawn anew, else found and replaced), a line, a block,
// several lines at once, new text written at a point and a run of text
// moved. The standard font choice by name lives here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/page_fonts.h"
#include "session/app_state.h"
#include "text_edit/text_records.h"

namespace quira::app {

using text_edit::Rgb;

// The eleven standard fonts text may be written in, by exact name;
// anything else (Symbol and ZapfDingbats included) is Helvetica.
content::StandardFont map_font_name(std::string_view name);

// The span being edited as the interface holds it; every hint optional.
struct SpanEditRequest {
  std::string old_text;
  std::string new_text;
  std::optional<double> x, y, width, height, font_size;
  std::optional<std::string> font_name;
  std::optional<Rgb> color;
  std::optional<double> raw_x, raw_y, raw_font_size;
};

// One line edit; also an element of commit_line_edits.
struct LineEditPayload {
  std::string old_text;
  std::string new_text;
  std::string font_name;
  double font_size = 0;  // raw, as the stream sets it
  double raw_x = 0, raw_y = 0;
  Rgb color{0, 0, 0};
  double display_x = 0, display_y = 0, display_w = 0, display_h = 0;
  std::optional<std::string> mode;
};

struct BlockEditRequest {
  std::vector<std::string> old_line_texts;
  std::string new_text;
  std::string font_name;
  std::string base_font;
  double font_size = 0;
  Rgb color{0, 0, 0};
  double raw_x = 0, raw_y = 0, leading = 0, block_width = 0;
  std::optional<std::string> mode;
};

struct TextInsertion {
  double x = 0, y = 0;
  std::string text;
  double font_size = 0;
  double max_width = 0;  // 0 or less: no wrapping
  std::optional<Rgb> color;
  std::optional<std::string> font_name;
};

struct TextMoveRequest {
  double old_x = 0, old_y = 0, old_width = 0, old_height = 0;
  double new_page_x = 0, new_page_y = 0;
  std::string text;
  double font_size = 0;
  std::optional<std::string> font_name;
  std::optional<Rgb> color;
  std::optional<double> raw_x, raw_y;
};

// The count of the strategy that answered: 1 changed, 0 nothing matched.
// "Could not remove original text at this position" when the span's text
// stays and there is new text to write.
std::uint64_t edit_text(AppState& state, std::uint64_t page_index, const SpanEditRequest& request);
// Mode "lineLock" when the edit names none.
std::uint64_t edit_text_line(AppState& state, std::uint64_t page_index, const LineEditPayload& edit);
// Mode "reflow" when the request names none.
std::uint64_t edit_text_block(AppState& state, std::uint64_t page_index, const BlockEditRequest& request);
// Top line first (largest display_y, ties in the given order), each with
// its own mode, else `mode`, else "lineLock"; the first failure undoes
// them all. The sum of the counts.
std::uint64_t commit_line_edits(AppState& state, std::uint64_t page_index,
                                const std::vector<LineEditPayload>& edits,
                                const std::optional<std::string>& mode);
void insert_text_at(AppState& state, std::uint64_t page_index, const TextInsertion& insertion);
void move_text_overlay(AppState& state, std::uint64_t page_index, const TextMoveRequest& request);

}  // namespace quira::app
