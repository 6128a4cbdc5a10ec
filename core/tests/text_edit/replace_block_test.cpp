// Rewriting a paragraph: unchanged lines kept, changed ones removed and
// written anew, reflow moving what follows, the wrap width, blank text,
// the white-box fallback, right-to-left and fallback fonts, and a line that
// cannot be removed refusing the whole edit.
#include "markup/replace_block.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "text_edit/bidi.h"
#include "text_edit/codecs.h"
#include "text_edit/measure.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;
using quira::testing::TempDir;
using testing::page_content;
using testing::word_tops;

// Three lines 12 apart from (20, 150) at size 10, and "below" at y 80.
constexpr std::string_view kParagraph =
    "BT /F1 10 Tf 20 150 Td (First line here) Tj ET\n"
    "BT /F1 10 Tf 20 138 Td (Second line here) Tj ET\n"
    "BT /F1 10 Tf 20 126 Td (Third line here) Tj ET\n"
    "BT /F1 10 Tf 20 80 Td (below) Tj ET";

// One page, 200 high, with F1 as Helvetica in WinAnsiEncoding. The width is a parameter because
// the wrap depends on the distance from a line's start to the page's right edge.
Document paragraph_page(std::string_view content = kParagraph, double width = 400) {
  Document doc = Document::create();
  const ObjectId page =
      testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}}, content);
  doc.get_object_mut(page)->dict_if()->set(
      "MediaBox", O::array({O::integer(0), O::integer(0), O::real(width), O::integer(200)}));
  return doc;
}

// Describes kParagraph as drawn: the same three lines, font and size, with (20, 150) as the first
// baseline. With leading 0 the step is 1.2 x 10 = 12, the spacing of the page itself, so a
// rewritten line k lands on 150 - 12k, where the old one stood. Change kParagraph and these values
// together.
BlockEdit paragraph_edit(std::string_view new_text, std::string_view mode = "reflow") {
  BlockEdit e;
  e.old_lines = {"First line here", "Second line here", "Third line here"};
  e.new_text = new_text;
  e.font_name = "F1";
  e.base_font = "Helvetica";
  e.font_size = 10;
  e.raw_x = 20;
  e.raw_y = 150;
  e.leading = 0;  // up to 0.1: 1.2 x size
  e.block_width = 80;
  e.mode = mode;
  return e;
}

TEST(ReplaceBlockText, UnchangedTextChangesNothing) {
  Document doc = paragraph_page();
  const Bytes before = doc.to_bytes();
  // The stray spaces around the first two lines must not count as a change. The result is 1 even
  // though nothing is written, so the byte comparison is what shows that the page was left alone.
  EXPECT_EQ(replace_block_text(doc, 0, paragraph_edit("First line here \n Second line here\nThird line here")), 1u);
  EXPECT_EQ(doc.to_bytes(), before);
}

TEST(ReplaceBlockText, OnlyTheChangedLineIsRewritten) {
  TempDir dir;
  Document doc = paragraph_page();
  EXPECT_EQ(replace_block_text(doc, 0, paragraph_edit("First line here\nSecond line now\nThird line here")), 1u);
  const std::string content = page_content(doc);
  EXPECT_NE(content.find("(First line here) Tj"), std::string::npos);
  EXPECT_NE(content.find("(Third line here) Tj"), std::string::npos);
  EXPECT_EQ(content.find("(Second line here)"), std::string::npos);
  // A kept line still has its own Td operator, while a new one is placed by a Tm matrix, so this
  // pattern can match only rewritten text. The second baseline is 150 - 12 = 138.
  EXPECT_NE(content.find("1 0 0 1 20 138 Tm\n(Second line now) Tj"), std::string::npos) << content;
  EXPECT_EQ(testing::pdftotext(doc, dir), "First line here\nSecond line now\nThird line here\n\nbelow");
  testing::expect_sound_file(doc, dir);
}

TEST(ReplaceBlockText, AnAddedLineMovesTheContentBelowOnlyInReflow) {
  const double before = word_tops(paragraph_page()).at("below");
  for (const std::string mode : {"reflow", "fit", "keep"}) {
    Document doc = paragraph_page();
    EXPECT_EQ(
        replace_block_text(doc, 0, paragraph_edit("First line here\nSecond line here\nThird line here\nFourth", mode)),
        1u);
    const auto after = word_tops(doc);
    // Tops grow down the page, so +12 means "below" went down by one line. The fourth line has its
    // baseline at 150 - 36 = 114, above the 80 of "below", so it has a place in the other two
    // modes as well.
    EXPECT_NEAR(after.at("below") - before, mode == "reflow" ? 12 : 0, 0.01) << mode;
    EXPECT_NEAR(after.at("Fourth") - after.at("Third"), 12, 0.01) << mode;
    EXPECT_NE(page_content(doc).find("(First line here) Tj"), std::string::npos) << "the kept lines stay";
  }
}

TEST(ReplaceBlockText, WrapsToTheRoomBeforeThePageEdge) {
  // A page 612 wide: at x 500 the room is 76, at x 560 four sizes (40).
  const std::string text = "aaa bbb ccc ddd eee fff ggg hhh";
  // At 500 there are 112 units to the edge, and the expected 76 leaves 36 of them free. The same
  // margin at 560 would leave 612 - 560 - 36 = 16, less than four sizes, so 40 applies.
  for (const double x : {500.0, 560.0}) {
    const std::string content = fmt::format("BT /F1 10 Tf {} 150 Td (xy) Tj ET", x);
    Document doc = paragraph_page(content, 612);
    BlockEdit e = paragraph_edit(text);
    e.old_lines = {"xy"};
    e.raw_x = x;
    // Wider than either room, so a wrap at 76 or 40 must come from the page edge and not from the
    // block.
    e.block_width = 300;
    EXPECT_EQ(replace_block_text(doc, 0, e), 1u);
    const double room = x == 500 ? 76 : 40;
    // The expected lines come from the library's own wrapping, so this checks the width used and
    // the placing of each line, not the wrapping rule.
    const std::vector<std::string> lines = wrap_text_to_width("Helvetica", text, 10, room);
    ASSERT_GT(lines.size(), 1u);
    const std::string written = page_content(doc);
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_NE(written.find(fmt::format("1 0 0 1 {} {} Tm\n({}) Tj", format_pdf_number(x),
                                         format_pdf_number(150 - 12.0 * static_cast<double>(k)), lines[k])),
                std::string::npos)
          << x << " " << lines[k] << "\n" << written;
  }
}

TEST(ReplaceBlockText, BlankTextRemovesTheLines) {
  TempDir dir;
  Document doc = paragraph_page();
  // The count here is one per removed line, unlike the 1 returned when text is written.
  EXPECT_EQ(replace_block_text(doc, 0, paragraph_edit(" \n  ")), 3u);
  EXPECT_EQ(testing::pdftotext(doc, dir), "below");
}

TEST(ReplaceBlockText, LinesThatCannotBeRemovedAreCoveredByAPaddedWhiteBox) {
  for (const std::string text : {"Covered anew", "   "}) {
    Document doc = paragraph_page();
    BlockEdit e = paragraph_edit(text);
    // None of the three is on the page, which leads to the box. When just some are missing, the
    // edit is refused, as the next test shows.
    e.old_lines = {"Not on", "the page", "at all"};
    e.block_width = 100;
    // Both texts expect the same box: its height follows the three old lines, not the single new
    // line or the blank text.
    EXPECT_EQ(replace_block_text(doc, 0, e), 1u);
    // pad 1.5: x 20 - 1.5; bottom 150 - 2 x 12 - 2.5 - 1.5; width 100 + 3; height 3 x 12 + 2.5 + 3.
    EXPECT_NE(page_content(doc).find("q\n1 1 1 rg\n18.5 122 103 41.5 re\nf\n0 0 0 rg\n"), std::string::npos)
        << page_content(doc);
  }
}

TEST(ReplaceBlockText, ALineThatCannotBeRemovedRefusesTheEdit) {
  Document doc = paragraph_page();
  const Bytes before = doc.to_bytes();
  BlockEdit e = paragraph_edit("First line now\nGone line too\nThird line here");
  // The first line is on the page and changed too, so it could be removed by itself. The byte
  // comparison at the end shows that no such partial edit remains.
  e.old_lines = {"First line here", "Gone line", "Third line here"};
  try {
    replace_block_text(doc, 0, e);
    // ADD_FAILURE records the failure without leaving the test, so the byte comparison still runs.
    ADD_FAILURE() << "the edit went through";
  } catch (const PdfError& error) {
    EXPECT_EQ(std::string(error.what()), "original text could not be removed; block replacement was not applied");
  }
  EXPECT_EQ(doc.to_bytes(), before);
}

TEST(ReplaceBlockText, RightToLeftAndFallbackFontsReadBack) {
  struct Case {
    std::string line;
    std::string marker;  // in the written content
    std::string read;    // what pdftotext makes of it
  };
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // shin lamed vav final-mem
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  // The ActualText is UTF-16BE after the mark FEFF, one unit per letter in logical order: the
  // UTF-8 pair D7 A9 becomes 05E9.
  const Case cases[] = {
      // Glyphs in visual order, the logical text as ActualText; pdftotext
      // takes the ActualText and lays it out right to left itself, between
      // an embedding mark and its end, as it does with glyphs.
      {hebrew, "/ActualText <FEFF05E905DC05D505DD>",
       "\xE2\x80\xAB" + bidi_logical_to_visual(hebrew) + "\xE2\x80\xAC"},
      {cyrillic, "/CID", cyrillic},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Document doc = paragraph_page();
    EXPECT_EQ(replace_block_text(doc, 0, paragraph_edit("First line here\n" + c.line + "\nThird line here")), 1u);
    EXPECT_NE(page_content(doc).find(c.marker), std::string::npos) << page_content(doc);
    EXPECT_EQ(testing::pdftotext(doc, dir), "First line here\n" + c.read + "\nThird line here\n\nbelow");
    // WinAnsiEncoding has neither Hebrew nor Cyrillic letters, so F1 cannot show these lines and
    // an embedded composite font has to appear.
    EXPECT_NE(testing::pdffonts(doc, dir).find("CID TrueType"), std::string::npos);
    testing::expect_sound_file(doc, dir);
  }
}

}  // namespace
}  // namespace quira::text_edit
