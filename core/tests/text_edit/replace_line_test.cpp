// Replacing a whole line: in place when it fits, squeezed (never cut) when
// it does not, re-wrapped or split into lines that push the content below
// down, every failure leaving the document byte for byte as it was.
#include "markup/replace_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "text_edit/codecs.h"
#include "text_edit/editable_streams.h"
#include "text_edit/measure.h"
#include "text_edit/page_text.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;
using quira::testing::TempDir;
using testing::helvetica_page;
using testing::page_content;
using testing::word_tops;

// The same page drawing the content through a form /Fm1 that holds the font.
Document form_page(std::string_view form_content) {
  Document doc = Document::create();
  const ObjectId form = doc.add_object(O::stream(
      {{"Type", O::name("XObject")},
       {"Subtype", O::name("Form")},
       {"BBox", O::array({O::integer(0), O::integer(0), O::integer(400), O::integer(200)})},
       {"Resources",
        O::dict({{"Font", O::dict({{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}})}})}},
      Bytes(form_content.begin(), form_content.end())));
  const ObjectId page = testing::add_page_with(doc, {}, "/Fm1 Do");
  doc.get_object_mut(page)->dict_if()->set("Resources",
                                           O::dict({{"XObject", O::dict({{"Fm1", O::reference(form)}})}}));
  return doc;
}

// "Hello world" at (20, 150), size 10, its box from the baseline's descent.
LineEdit hello_line(std::string_view new_text, double display_x = 20, std::string_view mode = "lineLock") {
  LineEdit e;
  e.old_text = "Hello world";
  e.new_text = new_text;
  e.font_name = "F1";
  e.font_size = 10;
  e.raw_x = 20;
  e.raw_y = 150;
  e.display_x = display_x;
  e.display_y = 150 - 2.07;
  e.display_width = 55;
  e.display_height = 9.25;
  e.mode = mode;
  return e;
}

constexpr std::string_view kHelloPage = "BT /F1 10 Tf 20 150 Td (Hello world) Tj ET BT /F1 10 Tf 20 100 Td (below) Tj ET";

double helvetica_width(std::string_view text, double size) {
  return measure_text_width_cached("Helvetica", text, {}, std::nullopt, size);
}

TEST(ReplaceLineText, EveryFailureLeavesTheDocumentAsItWas) {
  const std::string wide(60, 'W');
  // The old text is drawn at (20, 150) on the forms; "Absent" is looked
  // for at (300, 30), where nothing is drawn.
  struct Case {
    bool in_form;
    std::string form_content;  // the form's content, for in_form
    std::string old_text, new_text, mode;
    std::string message;
  };
  const std::string form_text = "BT /F1 10 Tf 20 150 Td (Hello world) Tj ET";
  const Case cases[] = {
      // Cyrillic needs a new font and the form's text object never ends:
      // nothing can be rewritten in place.
      {true, "BT /F1 10 Tf 20 150 Td (Hello world) Tj", "Hello world", "\xD0\x96", "lineLock",
       "overlay fallback inside a Form XObject is not supported safely"},
      {false, "", "Absent", "Present", "lineLock", "original text could not be removed; replacement was not applied"},
      {true, form_text, "Hello world", wide, "lineLock",
       "line-lock and reflow fallbacks inside a Form XObject are not supported safely"},
      {false, "", "Absent", wide, "lineLock",
       "original text could not be removed; line-lock replacement was not applied"},
      {false, "", "Absent", wide + " " + wide, "reflow",
       "original text could not be removed; reflow replacement was not applied"},
      {true, form_text, "Hello world", "one\ntwo", "lineLock",
       "multiline fallback inside a Form XObject is not supported safely"},
      {false, "", "Absent", "one\ntwo", "reflow",
       "original text could not be removed; multiline replacement was not applied"},
  };
  for (const Case& c : cases) {
    Document doc = c.in_form ? form_page(c.form_content) : helvetica_page(kHelloPage);
    const Bytes before = doc.to_bytes();
    LineEdit e = hello_line(c.new_text, 20, c.mode);
    e.old_text = c.old_text;
    if (c.old_text == "Absent") e.raw_x = 300, e.raw_y = 30;
    try {
      replace_line_text(doc, 0, e);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const PdfError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(doc.to_bytes(), before) << c.message;
  }
}

TEST(ReplaceLineText, FittingTextIsReplacedInPlace) {
  TempDir dir;
  Document doc = helvetica_page(kHelloPage);
  EXPECT_EQ(replace_line_text(doc, 0, hello_line("Hello there")), 1u);
  EXPECT_EQ(content::page_content_stream_ids(doc, doc.page_id(0)).size(), 1u) << "nothing appended";
  EXPECT_EQ(page_content(doc), "BT /F1 10 Tf 20 150 Td [(Hello there) -110] TJ ET BT /F1 10 Tf 20 100 Td (below) Tj ET");
  testing::expect_sound_file(doc, dir);
}

TEST(ReplaceLineText, TooWideTextIsSqueezedNeverCut) {
  const std::string text = "A new line that is much too wide for its room";
  const double w = helvetica_width(text, 10);
  struct Case {
    double ratio;
    std::string scale;
  };
  for (const Case& c : {Case{0.75, "75"}, Case{0.5, "50"}, Case{0.3, "30"}}) {
    TempDir dir;
    Document doc = helvetica_page(kHelloPage);
    // room = 400 - display x - 36
    const double display_x = 400 - 36 - c.ratio * w;
    LineEdit e = hello_line(text, display_x);
    EXPECT_EQ(replace_line_text(doc, 0, e), 1u);
    const std::string content = page_content(doc);
    EXPECT_NE(content.find("/F1 10 Tf\n" + c.scale + " Tz\n1 0 0 1 20 150 Tm\n"), std::string::npos) << content;
    const std::string shown = testing::pdftotext(doc, dir);
    EXPECT_EQ(shown.substr(0, shown.find('\n')), text) << "every typed character is drawn, the old text gone";
    testing::expect_sound_file(doc, dir);
  }
}

TEST(ReplaceLineText, RoomEndsAtTheCropBox) {
  struct Case {
    double display_x;
    std::string new_text;
    std::string expected;  // the fragment's scale and text
  };
  const std::string wide = "Wide words here";
  const Case cases[] = {
      {400, wide, fmt::format("{} Tz\n", format_pdf_number(64 / helvetica_width(wide, 10) * 100))},
      // The room is 1: squeezed to the old line's own width.
      {480, "Anything wider than hello",
       fmt::format("{} Tz\n1 0 0 1 20 150 Tm\n(Anything wider than hello) Tj",
                   format_pdf_number(helvetica_width("Hello world", 10) /
                                     helvetica_width("Anything wider than hello", 10) * 100))},
  };
  for (const Case& c : cases) {
    Document doc = helvetica_page(kHelloPage);
    doc.get_object_mut(doc.page_id(0))
        ->dict_if()
        ->set("CropBox", O::array({O::integer(0), O::integer(0), O::integer(500), O::integer(200)}));
    doc.get_object_mut(doc.page_id(0))
        ->dict_if()
        ->set("MediaBox", O::array({O::integer(0), O::integer(0), O::integer(612), O::integer(200)}));
    EXPECT_EQ(replace_line_text(doc, 0, hello_line(c.new_text, c.display_x)), 1u);
    EXPECT_NE(page_content(doc).find(c.expected), std::string::npos) << page_content(doc);
  }
}

TEST(ReplaceLineText, AddedLinesPushTheContentBelowDown) {
  const auto before = word_tops(helvetica_page(kHelloPage));
  struct Case {
    std::string new_text, mode;
    std::vector<std::string> lines;
  };
  const std::string long_text = "Reflowed words that run on far past the right edge of this small page";
  const Case cases[] = {{"First\nSecond", "lineLock", {"First", "Second"}},
                        {"First\nSecond", "reflow", {"First", "Second"}},
                        {long_text, "reflow", {"Reflowed", "page"}}};
  for (const Case& c : cases) {
    Document doc = helvetica_page(kHelloPage);
    LineEdit e = hello_line(c.new_text, 200, c.mode);  // room 164
    EXPECT_EQ(replace_line_text(doc, 0, e), 1u);
    const auto after = word_tops(doc);
    ASSERT_TRUE(after.count("below") && after.count(c.lines.front()) && after.count(c.lines.back())) << c.new_text;
    const double added = after.at(c.lines.back()) - after.at(c.lines.front());
    EXPECT_GT(added, 0);
    EXPECT_NEAR(std::fmod(added, 12), 0, 0.01) << "lines 1.2 x size apart";
    EXPECT_NEAR(after.at("below") - before.at("below"), added, 0.01) << c.new_text;
    EXPECT_NEAR(after.at(c.lines.front()), before.at("Hello"), 0.01);
    TempDir dir;
    testing::expect_sound_file(doc, dir);
  }
  {  // Over an OCR word nothing moves.
    Document doc = helvetica_page("BT 3 Tr /F1 10 Tf 20 150 Td (Hello world) Tj ET BT /F1 10 Tf 20 100 Td (below) Tj ET");
    EXPECT_EQ(replace_line_text(doc, 0, hello_line("First\nSecond", 200)), 1u);
    EXPECT_NEAR(word_tops(doc).at("below"), before.at("below"), 0.01);
  }
}

// Text written anew keeps the line's font wherever it can show the text
// (a standard font, a font not embedded, one the page inherits), and
// otherwise takes an embedded face, never Helvetica for a serif line.
TEST(ReplaceLineText, WritesAnewInTheLinesOwnFontElseAFaceOfItsKind) {
  struct Case {
    PdfObject font;
    bool inherited;
    std::string new_text, expected;
  };
  Document fonts_doc = Document::create();
  const Case cases[] = {
      {testing::simple_font(fonts_doc, "Times-Roman", "WinAnsiEncoding"), false, "First\nSecond", "/F1 10 Tf"},
      {testing::simple_font(fonts_doc, "ABCDEF+Times-Roman", "WinAnsiEncoding"), false, "First\nSecond",
       "/F1 10 Tf"},
      {O::dict({{"Type", O::name("Font")}, {"Subtype", O::name("TrueType")}, {"BaseFont", O::name("Arial")}}), false,
       "First\nSecond", "/F1 10 Tf"},
      {testing::simple_font(fonts_doc, "Times-Roman", "WinAnsiEncoding"), true, "First\nSecond", "/F1 10 Tf"},
      {testing::simple_font(fonts_doc, "Times-Roman", "WinAnsiEncoding"), false, "\xD0\x96\nSecond", "/CID"},
  };
  for (const Case& c : cases) {
    Document doc = Document::create();
    const ObjectId page = testing::add_page_with(doc, {{"F1", c.font}}, kHelloPage);
    if (c.inherited) {
      PdfObject resources = *doc.get_object(page)->get("Resources");
      doc.get_object_mut(page)->dict_if()->remove("Resources");
      const ObjectId tree = doc.get_object(page)->get("Parent")->as_reference();
      doc.get_object_mut(tree)->dict_if()->set("Resources", resources);
    }
    EXPECT_EQ(replace_line_text(doc, 0, hello_line(c.new_text, 200)), 1u);
    const std::string content = page_content(doc);
    EXPECT_NE(content.find(c.expected), std::string::npos) << c.expected << "\n" << content;
    EXPECT_EQ(content.find("_Quira_Helv"), std::string::npos) << content;
  }
}

// A line set word by word in text objects of their own, out of order and
// between other drawing (as lyrics stand between notes): no word of it is
// left, whether the new text fits or is squeezed.
TEST(ReplaceLineText, ALineSetInPiecesGoesWhole) {
  const std::string pieces =
      "BT /F1 10 Tf 1 0 0 1 20 150 Tm (Hello) Tj ET BT /F1 14 Tf 1 0 0 1 30 170 Tm (X) Tj ET "
      "BT /F1 10 Tf 1 0 0 1 78 150 Tm (there) Tj ET BT /F1 10 Tf 1 0 0 1 47 150 Tm (brave) Tj ET "
      "BT /F1 10 Tf 20 100 Td (below) Tj ET";
  for (const std::string new_text : {"Good morning", "Good morning to every one of you, as wide as can be here"}) {
    TempDir dir;
    Document doc = helvetica_page(pieces);
    const TextLine line = [&] {
      for (const TextLine& l : get_text_lines(doc, 0))
        if (l.text.starts_with("Hello")) return l;
      return TextLine{};
    }();
    ASSERT_EQ(line.text, "Hello brave there");
    EXPECT_EQ(replace_line_text(doc, 0,
                                {line.text, new_text, line.font_name, line.raw_font_size, line.raw_x, line.raw_y,
                                 line.color, line.x, line.y, line.width, line.height, "lineLock"}),
              1u);
    EXPECT_EQ(testing::pdftotext(doc, dir), "X\n" + new_text + "\n\nbelow") << new_text;
  }
}

// A line set at size 1 and scaled up by its text matrix (as distillers
// write) is written anew at the size it shows on the page, where it stood.
TEST(ReplaceLineText, TextWrittenAnewKeepsThePageSizeOfAScaledLine) {
  const std::string scaled =
      "BT /F1 1 Tf 10 0 0 10 20 150 Tm (Hello world) Tj ET BT /F1 10 Tf 20 100 Td (below) Tj ET";
  const std::string wide = "A new line that is much too wide for its room, squeezed";
  for (const std::string& new_text : {wide, std::string("First\nSecond")}) {
    TempDir dir;
    Document doc = helvetica_page(scaled);
    const TextLine line = get_text_lines(doc, 0).front();
    ASSERT_EQ(line.text, "Hello world");
    EXPECT_EQ(replace_line_text(doc, 0,
                                {line.text, new_text, line.font_name, line.raw_font_size, line.raw_x, line.raw_y,
                                 line.color, line.x, line.y, line.width, line.height, "lineLock"}),
              1u);
    const std::vector<testing::WordBox> words = testing::pdftotext_words(doc, dir);
    const auto first = std::find_if(words.begin(), words.end(), [&](const testing::WordBox& w) {
      return new_text.starts_with(w.text);
    });
    ASSERT_NE(first, words.end()) << new_text;
    EXPECT_NEAR(first->x_min, 20, 0.5) << new_text;
    EXPECT_GT(first->y_max - first->y_min, 8) << new_text;  // a size of 10, not 1
  }
}

// Locating the line, measuring, rewriting and writing anew share what the
// page read: whatever way the edit takes, it interprets the page at most
// three times (its spans, its fonts and the fonts of the stream it edits).
TEST(ReplaceLineText, OneEditInterpretsThePageAtMostThreeTimes) {
  struct Case {
    std::string what, content, new_text, mode;
    double display_x;
  };
  const std::string ocr_page = "BT 3 Tr /F1 10 Tf 20 150 Td (Hello world) Tj ET BT /F1 10 Tf 20 100 Td (below) Tj ET";
  const std::string wide = "A new line that is much too wide for its room";
  const Case cases[] = {
      {"in place", std::string(kHelloPage), "Hello there", "lineLock", 20},
      {"squeezed", std::string(kHelloPage), wide, "lineLock", 300},
      {"wrapped", std::string(kHelloPage), wide, "reflow", 300},
      {"two lines", std::string(kHelloPage), "First\nSecond", "lineLock", 200},
      {"emptied", std::string(kHelloPage), "", "lineLock", 20},
      {"over OCR words", ocr_page, "Hello there", "lineLock", 20},
      // Cyrillic needs a new font and the text object never ends: nothing
      // is rewritten in place, the line is removed and written anew.
      {"removed and written anew", "BT /F1 10 Tf 20 150 Td (Hello world) Tj", "\xD0\x96", "lineLock", 20},
  };
  for (const Case& c : cases) {
    Document doc = helvetica_page(c.content);
    const std::uint64_t before = interpretations_begun();
    EXPECT_EQ(replace_line_text(doc, 0, hello_line(c.new_text, c.display_x, c.mode)), 1u) << c.what;
    EXPECT_LE(interpretations_begun() - before, 3u) << c.what;
  }
}

// The scan under an OCR line is erased once, by whichever step wrote the
// new text: each erasure rewrites the scan and wraps the page's content in
// q and Q once more (as the fragment of two lines does too).
TEST(ReplaceLineText, ScannedWordsUnderTheLineAreErasedOnce) {
  const std::pair<std::string, std::string> cases[] = {{"Hello there", "q\nq\n100 0 0 40 0 130 cm\n"},
                                                       {"First\nSecond", "q\nq\nq\n100 0 0 40 0 130 cm\n"}};
  for (const auto& [new_text, start] : cases) {
    Document doc = helvetica_page("BT 3 Tr /F1 10 Tf 20 150 Td (Hello world) Tj ET");
    const ObjectId image = testing::add_scan_image(doc, doc.page_id(0), 0, 130, 100, 40);
    EXPECT_EQ(replace_line_text(doc, 0, hello_line(new_text, 200)), 1u) << new_text;
    EXPECT_TRUE(testing::scan_erased(doc, image)) << new_text;
    EXPECT_TRUE(page_content(doc).starts_with(start)) << new_text << "\n" << page_content(doc);
  }
}

TEST(ShiftContentBelow, TinyDistancesChangeNothing) {
  Document doc = helvetica_page(kHelloPage);
  const Bytes before = doc.to_bytes();
  shift_content_below(doc, 0, 120, 0.005);
  EXPECT_EQ(doc.to_bytes(), before);
  shift_content_below(doc, 0, 120, 10);
  EXPECT_EQ(page_content(doc), "BT /F1 10 Tf 20 150 Td (Hello world) Tj ET BT /F1 10 Tf 20 90 Td (below) Tj ET");
}

}  // namespace
}  // namespace quira::text_edit
