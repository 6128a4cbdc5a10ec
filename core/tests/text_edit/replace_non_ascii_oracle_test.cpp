// Non-ASCII text written by every way the editor writes text (in place,
// overlay, line-lock, several lines, reflow, block) reads back exactly in
// pdftotext, and every file passes qpdf and Ghostscript.
#include <gtest/gtest.h>

#include <functional>

#include "markup/replace_block.h"
#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "text_edit/codecs.h"
#include "text_edit/editable_streams.h"
#include "text_edit/measure.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using quira::testing::TempDir;

// "Hello world" at (20, 150), size 10, in Helvetica, on a 400 x 200 page.
Document hello_page() {
  Document doc = Document::create();
  testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}},
                         "BT /F1 10 Tf 20 150 Td (Hello world) Tj ET");
  return doc;
}

// The box starts at 150 - 2.07, Helvetica's descent of 0.207 at size 10 below the baseline. The
// display x is separate from the raw x of 20, so a writer can be given less room while the old
// text is still found where it is drawn.
LineEdit line_edit(std::string_view text, double display_x, std::string_view mode) {
  return {"Hello world", text, "F1", 10, 20, 150, {0, 0, 0}, display_x, 150 - 2.07, 55, 9.25, mode};
}

// The room that leaves the line at 80 % of its width: squeezed, not cut.
double squeezing_x(const Document& doc, std::string_view text) {
  const double w = measure_text_width_cached("Helvetica", text, page_font_cache(doc, 0), "F1", 10);
  // Solves 400 - 36 - x = 0.8 w for the display x: a w of 100 gives 284, which leaves a room of
  // 80.
  return 400 - 36 - 0.8 * w;
}

TEST(NonAsciiOracle, EveryWriterShowsTheTextItWasGiven) {
  using Writer = std::function<void(Document&, const std::string&)>;
  const std::pair<std::string, Writer> writers[] = {
      {"in place",
       [](Document& doc, const std::string& t) {
         EXPECT_EQ(replace_text_smart(doc, 0, "Hello world", t, 10, 20, 150, "F1", {0, 0, 0}), 1u);
       }},
      {"overlay",
       [](Document& doc, const std::string& t) {
         EXPECT_EQ(replace_text_overlay(doc, 0, t, std::nullopt, std::nullopt, {20, 20, 0, 10, 20, 20}), 1u);
         // The overlay leaves the old words in the page, so they are removed here; the check below
         // that no "Hello" is left depends on it.
         EXPECT_EQ(replace_text_on_page(doc, 0, "Hello world", ""), 1u);
       }},
      {"line-lock",
       [](Document& doc, const std::string& t) {
         EXPECT_EQ(replace_line_text(doc, 0, line_edit(t, squeezing_x(doc, t), "lineLock")), 1u);
       }},
      {"several lines",
       [](Document& doc, const std::string& t) {
         // The line break, not the width, asks for several lines: display x 20 leaves a room of
         // 344.
         EXPECT_EQ(replace_line_text(doc, 0, line_edit(t + "\n" + t, 20, "lineLock")), 1u);
       }},
      {"reflow",
       [](Document& doc, const std::string& t) {
         // Display x 250 leaves a room of 114, too little for three copies side by side, so the
         // text has to wrap.
         EXPECT_EQ(replace_line_text(doc, 0, line_edit(t + " " + t + " " + t, 250, "reflow")), 1u);
       }},
      {"block",
       [](Document& doc, const std::string& t) {
         BlockEdit e;
         e.old_lines = {"Hello world"};
         e.new_text = t;
         e.font_name = "F1";
         e.base_font = "Helvetica";
         e.font_size = 10;
         e.raw_x = 20;
         e.raw_y = 150;
         e.mode = "reflow";
         EXPECT_EQ(replace_block_text(doc, 0, e), 1u);
       }},
  };
  // WinAnsi can encode the first text, while the second is Cyrillic and needs another font. The
  // literal is split before the "e" because a hex escape takes in every hex digit that follows it.
  const std::string texts[] = {"Caf\xC3\xA9 Stra\xC3\x9F" "e 5 \xE2\x82\xAC",
                               "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"};
  for (const std::string& text : texts) {
    for (const auto& [name, write] : writers) {
      TempDir dir;
      Document doc = hello_page();
      write(doc, text);
      // Wrapped lines come back with line breaks, so whitespace is collapsed on both sides; a
      // search, not equality, allows for the writers that draw the text more than once.
      const std::string shown = collapse_ws(testing::pdftotext(doc, dir));
      const std::string typed = collapse_ws(text);
      EXPECT_NE(shown.find(typed), std::string::npos) << name << ": " << shown;
      EXPECT_EQ(shown.find("Hello"), std::string::npos) << name << ": " << shown;
      testing::expect_sound_file(doc, dir);
    }
  }
}

}  // namespace
}  // namespace quira::text_edit
