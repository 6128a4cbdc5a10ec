// Replacing, removing and moving the text of one span at its raw position:
// the tolerance, the fonts that make new text showable, the scanned pixels
// under OCR words, text inside forms, and that nothing else on the page goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "content/page_content.h"
#include "markup/replace_smart.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;
using quira::testing::TempDir;
using testing::helvetica_page;
using testing::page_content;

constexpr Rgb kBlack{0, 0, 0};

TEST(ReplaceTextSmart, MatchesWithinTheToleranceOfTheSize) {
  struct Case {
    double size, dy;
    std::size_t expected;
  };
  // max(0.15 x size, 1.5): 1.5 up to size 10, 3 at size 20.
  const Case cases[] = {{10, 1.4, 1}, {10, 1.6, 0}, {10, -1.4, 1}, {20, 2.9, 1}, {20, 3.1, 0}};
  for (const Case& c : cases) {
    TempDir dir;
    Document doc = helvetica_page(fmt::format("BT /F1 {} Tf 20 100 Td (Hello world) Tj ET", c.size));
    EXPECT_EQ(replace_text_smart(doc, 0, "Hello world", "Howdy world", c.size, 20, 100 + c.dy, "F1", kBlack),
              c.expected)
        << c.size << " " << c.dy;
    EXPECT_EQ(testing::pdftotext(doc, dir), c.expected ? "Howdy world" : "Hello world");
  }
  Document doc = helvetica_page("BT /F1 10 Tf 20 100 Td (Hello) Tj ET");
  EXPECT_EQ(replace_text_smart(doc, 0, "Hello", "Hi", 10, 20, 100, "F2", kBlack), 0u) << "another font";
  EXPECT_THROW(replace_text_smart(doc, 1, "Hello", "Hi", 10, 20, 100, "F1", kBlack), PdfError);
}

TEST(ReplaceTextSmart, MissingGlyphsExtendTheSubsetElseAddAFallback) {
  TempDir dir;
  {  // An embedded cut of DejaVu Sans that keeps glyph ids grows in place.
    Document doc = Document::create();
    std::string hex;
    const PdfObject font = testing::identity_dejavu_font(doc, "Hello", hex);
    testing::add_page_with(doc, {{"F1", font}}, "BT /F1 12 Tf 20 100 Td <" + hex + "> Tj ET");
    const std::uint64_t objects_before = doc.next_id;
    EXPECT_EQ(replace_text_smart(doc, 0, "Hello", "H\xC3\xA9llo \xD0\x96", 12, 20, 100, "F1", kBlack), 1u);
    EXPECT_EQ(doc.next_id, objects_before) << "no font was added";
    EXPECT_EQ(testing::pdftotext(doc, dir), "H\xC3\xA9llo \xD0\x96");
    testing::expect_sound_file(doc, dir);
  }
  {  // Helvetica has no Cyrillic and no program to extend: a composite fallback.
    Document doc = helvetica_page("BT /F1 12 Tf 20 100 Td (Hello world) Tj ET");
    EXPECT_EQ(replace_text_smart(doc, 0, "Hello", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 12, 20, 100,
                                 "F1", kBlack),
              1u);
    const std::string fonts = testing::pdffonts(doc, dir);
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(page_content(doc).find("/CID"), std::string::npos) << "selected under the name it was added as";
    EXPECT_EQ(page_content(doc).find("_Quira_CID"), std::string::npos);
    // Drawn after its text object, the new word is a line of its own to pdftotext.
    EXPECT_EQ(testing::pdftotext(doc, dir), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\nworld");
    testing::expect_sound_file(doc, dir);
  }
}

// A scan under an invisible OCR word, "Hello" at (20, 100) size 10.
struct ScannedPage {
  Document doc = Document::create();
  ObjectId image;
  ScannedPage() {
    const ObjectId page = testing::add_page_with(
        doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}},
        "BT 3 Tr /F1 10 Tf 20 100 Td (Hello) Tj ET");
    image = testing::add_scan_image(doc, page, 0, 80, 100, 40);
  }
  bool erased() const { return testing::scan_erased(doc, image); }
};

TEST(ReplaceTextSmart, ErasesScannedPixelsOnlyAfterARewriteOfNewText) {
  {
    ScannedPage scan;
    EXPECT_EQ(replace_text_smart(scan.doc, 0, "Hello", "Howdy", 10, 20, 100, "F1", kBlack), 1u);
    EXPECT_TRUE(scan.erased());
  }
  {  // Nothing matched: nothing erased.
    ScannedPage scan;
    EXPECT_EQ(replace_text_smart(scan.doc, 0, "Hello", "Howdy", 10, 200, 30, "F1", kBlack), 0u);
    EXPECT_FALSE(scan.erased());
  }
  {  // Removing the word is no reason to touch the scan.
    ScannedPage scan;
    EXPECT_EQ(replace_text_smart(scan.doc, 0, "Hello", "", 10, 20, 100, "F1", kBlack), 1u);
    EXPECT_FALSE(scan.erased());
  }
}

TEST(ReplaceTextSmart, TextOnlyInAFormIsEditedInTheForm) {
  TempDir dir;
  Document doc = Document::create();
  const std::string form_content = "BT /F1 12 Tf 20 100 Td (Hello) Tj ET";
  const ObjectId form = doc.add_object(
      O::stream({{"Type", O::name("XObject")},
                 {"Subtype", O::name("Form")},
                 {"BBox", O::array({O::integer(0), O::integer(0), O::integer(400), O::integer(200)})},
                 {"Resources", O::dict({{"Font", O::dict({{"F1", testing::simple_font(doc, "Courier", "WinAnsiEncoding")}})}})}},
                Bytes(form_content.begin(), form_content.end())));
  const ObjectId page = testing::add_page_with(doc, {}, "/Fm1 Do");
  doc.get_object_mut(page)->dict_if()->set(
      "Resources", O::dict({{"XObject", O::dict({{"Fm1", O::reference(form)}})}}));
  EXPECT_EQ(replace_text_smart(doc, 0, "Hello", "Hi \xE2\x82\xAC", 12, 20, 100, "F1", kBlack), 1u);
  EXPECT_EQ(testing::pdftotext(doc, dir), "Hi \xE2\x82\xAC");
  EXPECT_EQ(page_content(doc), "/Fm1 Do") << "the page's own content is untouched";
  EXPECT_EQ(replace_text_on_page(doc, 0, "Hi", "Yo"), 1u) << "page-wide replacement sees the form's text";
  EXPECT_EQ(testing::pdftotext(doc, dir), "Yo \xE2\x82\xAC");
  EXPECT_EQ(page_content(doc), "/Fm1 Do") << "the page's own content is untouched";
  testing::expect_sound_file(doc, dir);

  // A letter Courier lacks: the fallback joins the form's fonts, not the page's.
  EXPECT_EQ(replace_text_smart(doc, 0, "Yo \xE2\x82\xAC", "\xD0\x96", 12, 20, 100, "F1", kBlack), 1u);
  const Dictionary* form_fonts = doc.resolve(*doc.resolve_id(form).get("Resources")).get("Font")->dict_if();
  ASSERT_TRUE(form_fonts);
  EXPECT_TRUE(std::any_of(form_fonts->begin(), form_fonts->end(),
                          [](const auto& entry) { return entry.key.starts_with("CID"); }));
  EXPECT_FALSE(doc.resolve(*doc.get_object(page)->get("Resources")).get("Font"));
  EXPECT_EQ(testing::pdftotext(doc, dir), "\xD0\x96");
  testing::expect_sound_file(doc, dir);
}

// The words pdftotext reads, top to bottom and left to right, each with
// its left edge: "the@20 there@60".
std::string placed_words(const Document& doc) {
  TempDir dir;
  std::vector<testing::WordBox> words = testing::pdftotext_words(doc, dir);
  std::sort(words.begin(), words.end(), [](const testing::WordBox& a, const testing::WordBox& b) {
    return std::pair(std::lround(a.y_min), a.x_min) < std::pair(std::lround(b.y_min), b.x_min);
  });
  std::string out;
  for (const testing::WordBox& w : words)
    out += (out.empty() ? "" : " ") + w.text + "@" + std::to_string(static_cast<int>(std::lround(w.x_min)));
  return out;
}

TEST(ForceBlankTextAtSpan, RemovesOnlyTheOccurrenceAtTheSpan) {
  // The word twice on one line, once inside "there" and once starting a
  // longer string; the two lines in different fonts.
  const std::string content =
      "BT /F1 12 Tf 20 150 Td (the) Tj 40 0 Td (there) Tj ET "
      "BT /F2 12 Tf 20 100 Td (the) Tj 60 0 Td (the end) Tj ET";
  struct Case {
    std::string font;  // what the caller believes the span's font is
    double x, y;
    std::string expected;
  };
  const Case cases[] = {
      {"F1", 20, 150, "there@60 the@20 the@80 end@98"},
      {"F2", 20, 100, "the@20 there@60 the@80 end@98"},  // positional, in its font
      {"F1", 20, 100, "the@20 there@60 the@80 end@98"},  // the caller's font is wrong: still only there
      {"F2", 80, 100, "the@20 there@60 the@20 end@98"},  // the start of a longer string; "end" stays put
  };
  for (const Case& c : cases) {
    Document doc = Document::create();
    testing::add_page_with(doc,
                           {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")},
                            {"F2", testing::simple_font(doc, "Times-Roman", "WinAnsiEncoding")}},
                           content);
    EXPECT_EQ(force_blank_text_at_span(doc, 0, "the", c.font, kBlack, 12, c.x, c.y), 1u) << c.x << " " << c.y;
    EXPECT_EQ(placed_words(doc), c.expected) << c.font << " " << c.x << " " << c.y;
    TempDir dir;
    testing::expect_sound_file(doc, dir);
  }
  Document doc = helvetica_page(content);
  EXPECT_EQ(force_blank_text_at_span(doc, 0, "the", "F1", kBlack, 12, 300, 30), 0u);
}

TEST(MoveTextNative, RemovesAtTheOldPlaceAndDrawsAtTheTarget) {
  TempDir dir;
  Document doc = helvetica_page("BT /F1 12 Tf 20 100 Td (move me) Tj ET BT /F1 12 Tf 20 50 Td (stay) Tj ET");
  const double bottom = 100 - 0.207 * 12;
  EXPECT_EQ(move_text_native(doc, 0, {"move me", "F1", kBlack, 12, 20, 100, 20, bottom, 12 * 0.925, 70, 100}), 1u);
  const auto words = testing::pdftotext_words(doc, dir);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "move");
  EXPECT_NEAR(words[0].x_min, 70, 0.01) << "50 units to the right";
  EXPECT_EQ(words[2].text, "stay");
  EXPECT_NEAR(words[2].x_min, 20, 0.01);
  EXPECT_NE(page_content(doc).find("1 0 0 1 70 100 Tm"), std::string::npos) << "at the target raw origin";
  testing::expect_sound_file(doc, dir);
}

}  // namespace
}  // namespace quira::text_edit
