// The page text model against poppler's words on pages that Ghostscript
// and cairo wrote: every word lies in a span that holds it, and every span
// stands where poppler sees a word.
#include <gtest/gtest.h>

#include "text_edit/page_text.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using testing::WordBox;

constexpr double kSlack = 0.5;

// Lines in two faces and sizes, a second column and a rotated line.
constexpr std::string_view kMixedLinesPostScript =
    "/LiberationSans findfont 12 scalefont setfont\n"
    "72 700 moveto (The quick brown fox) show\n"
    "72 684 moveto (jumps over the lazy dog.) show\n"
    "/LiberationSerif-Bold findfont 18 scalefont setfont\n"
    "72 640 moveto (Bold heading here) show\n"
    "340 640 moveto (Right column) show\n"
    "/LiberationSans findfont 10 scalefont setfont\n"
    "gsave 500 300 translate 90 rotate 0 0 moveto (turned words) show grestore\n"
    "showpage\n";

bool holds(const TextSpan& s, const WordBox& w, double page_height) {
  // pdftotext measures y from the top. Across the line its boxes span each
  // font's own ascent and descent, ours the standard metrics, so across the
  // line only the word's middle must lie inside; along it the whole word.
  const double y0 = page_height - w.y_max, y1 = page_height - w.y_min;
  const double mx = (w.x_min + w.x_max) / 2, my = (y0 + y1) / 2;
  const bool along_x = s.width >= s.height;
  const bool x_ok = along_x ? w.x_min >= s.x - kSlack && w.x_max <= s.x + s.width + kSlack
                            : mx >= s.x - kSlack && mx <= s.x + s.width + kSlack;
  const bool y_ok = along_x ? my >= s.y - kSlack && my <= s.y + s.height + kSlack
                            : y0 >= s.y - kSlack && y1 <= s.y + s.height + kSlack;
  return s.text.find(w.text) != std::string::npos && x_ok && y_ok;
}

bool overlaps(const TextSpan& s, const WordBox& w, double page_height) {
  const double y0 = page_height - w.y_max, y1 = page_height - w.y_min;
  return w.x_max > s.x && w.x_min < s.x + s.width && y1 > s.y && y0 < s.y + s.height;
}

TEST(PageTextOracle, SpansAgreeWithPopplersWords) {
  for (testing::Producer producer : {testing::Producer::Ghostscript, testing::Producer::Cairo}) {
    SCOPED_TRACE(producer == testing::Producer::Ghostscript ? "gs" : "cairo");
    quira::testing::TempDir dir;
    const auto file = testing::page_made_by(producer, std::string(kMixedLinesPostScript), dir);
    const std::vector<WordBox> words = testing::pdftotext_words_of(file);
    const Document doc = Document::from_bytes(as_bytes(quira::testing::read_file(file)));
    const double height = doc.page_info(0).height;
    const std::vector<TextSpan> spans = get_text_spans(doc, 0);
    ASSERT_EQ(words.size(), 16u);
    for (const WordBox& w : words) {
      bool found = false;
      for (const TextSpan& s : spans) found = found || holds(s, w, height);
      if (!found) {
        std::string listed;
        for (const TextSpan& s : spans)
          listed += "\n  " + s.text + " " + std::to_string(s.x) + " " + std::to_string(s.y) + " " +
                    std::to_string(s.width) + " " + std::to_string(s.height);
        ADD_FAILURE() << w.text << " at " << w.x_min << " " << w.y_min << "-" << w.y_max << " in none of" << listed;
      }
    }
    for (const TextSpan& s : spans) {
      bool seen = false;
      for (const WordBox& w : words) seen = seen || overlaps(s, w, height);
      EXPECT_TRUE(seen) << s.text << " at " << s.x << " " << s.y;
    }
    const auto blocks = get_text_blocks(doc, 0);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].text, "The quick brown fox\njumps over the lazy dog.");
  }
}

// Gaps between words and within them, each line judged by pdftotext.
TEST(PageTextOracle, WordGapsReadAsPdftotextReadsThem) {
  const std::string_view contents[] = {
      "BT /H 10 Tf 50 100 Td [(aa) -120 (bb) -80 (cc)] TJ ET",
      // letters drawn one by one, spaced apart: words only at the wider gaps
      "BT /H 10 Tf 50 100 Td [(C) -200 (O) -200 (N) -200 (T) -200 (E) -200 (N) -200 (T) -200 (S)] TJ ET",
      "BT /H 10 Tf 50 100 Td [(a) -200 (b) -300 (c) -200 (d) -300 (e)] TJ ET",
      "BT /H 10 Tf 50 100 Td [(a) -200 (b) -250 (c) -200 (d)] TJ ET",
      "BT /H 10 Tf 50 100 Td [(a) -450 (b) -450 (c)] TJ ET",
      "BT /H 10 Tf 50 100 Td [(normal) -300 (C) -200 (O) -200 (N)] TJ ET",
      // an italic correction before a face of other metrics
      "BT /T 10 Tf 50 100 Td (name) Tj ET BT /H 10 Tf 68.5 100 Td (\\)) Tj ET",
      // a logo's lowered E kerned back between its T and X, a raised star
      // right after the text: no gap opens after the E
      "BT /H 12 Tf 50 100 Td (T) Tj ET BT /H 12 Tf 55.33 97.4 Td (E) Tj ET "
      "BT /H 12 Tf 61.83 100 Td (X Project) Tj ET BT /H 8 Tf 110.514 103 Td (*) Tj ET",
      // slanted glyphs: the slant leaves the gaps between words as drawn
      "BT /H 10 Tf 1 0 .25 1 50 100 Tm [(Creating) -250 (a) -250 (book)] TJ ET",
  };
  for (std::string_view content : contents) {
    SCOPED_TRACE(content);
    Document doc = Document::create();
    testing::add_page_with(doc,
                           {{"H", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")},
                            {"T", testing::simple_font(doc, "Times-Roman", "WinAnsiEncoding")}},
                           content);
    const auto lines = get_text_lines(doc, 0);
    ASSERT_EQ(lines.size(), 1u);
    quira::testing::TempDir dir;
    EXPECT_EQ(lines[0].text, testing::pdftotext(doc, dir));
  }
}

}  // namespace
}  // namespace quira::text_edit
