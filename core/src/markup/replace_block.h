// Rewriting a paragraph block as one piece of text: the old lines that
// changed are removed from the streams that draw them, the new text is
// wrapped to the block and written in a fragment appended to the page,
// lines kept unchanged at either end stay where they are, and in reflow the
// content below moves by the change in height. When no old line can be
// removed a white box covers the paragraph and the new lines go on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/document.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

// The block as the interface holds it (its first line's raw values, in its
// stream's coordinates), the new text (line feeds separate paragraphs) and
// the mode: "reflow" wraps and moves the content below, "fit" keeps the new
// text's own lines when every old line was found, anything else wraps
// without moving.
struct BlockEdit {
  std::vector<std::string> old_lines;
  std::string_view new_text;
  std::string_view font_name;
  std::string_view base_font;
  double font_size = 0;
  double raw_x = 0, raw_y = 0;
  double leading = 0;  // up to 0.1: 1.2 x the size
  double block_width = 0;
  Rgb color{0, 0, 0};
  std::string_view mode;
};

// 1 when lines were written, or removed and none written, or none needed
// changing; 0 when nothing could be removed or written; for a blank new
// text the number of lines removed, at least 1. A changed line that cannot
// be removed while the others can fails with "original text could not be
// removed; block replacement was not applied" and the document as it was.
// InvalidPageIndex, ObjectNotFound and the errors of the steps.
std::size_t replace_block_text(Document& doc, std::size_t page_index, const BlockEdit& edit);

}  // namespace quira::text_edit
