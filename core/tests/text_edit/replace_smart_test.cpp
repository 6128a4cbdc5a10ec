// Page-level edits that need no pixel erasing: find and replace over the
// page's content (three passes), emptying operators at a raw position and
// the overlay line, read back by pdftotext.
#include "markup/replace_smart.h"

#include <gtest/gtest.h>

#include "content/page_content.h"
#include "pdf/error.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;

std::string stream_text(const Document& doc, ObjectId page) {
  return std::string(as_chars(doc.collect_stream_data(*doc.get_object(page)->get("Contents"))));
}

TEST(ReplaceTextOnPage, ThreePasses) {
  quira::testing::TempDir dir;
  {  // Literal strings, over two streams that become one.
    Document doc = Document::create();
    const ObjectId page = testing::add_page_with(
        doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}}, "BT /F1 12 Tf 20 100 Td (Hello ) Tj");
    const ObjectId second = doc.add_object(O::stream({}, Bytes{' ', '(', 'w', 'o', 'r', 'l', 'd', ')', ' ', 'T', 'j', ' ', 'E', 'T'}));
    auto* contents = doc.get_object_mut(page)->dict_if();
    contents->set("Contents", O::array({*contents->get("Contents"), O::reference(second)}));
    EXPECT_EQ(replace_text_on_page(doc, 0, "world", "there"), 1u);
    EXPECT_EQ(content::page_content_stream_ids(doc, page).size(), 1u);
    EXPECT_EQ(testing::pdftotext(doc, dir), "Hello there");
    EXPECT_EQ(replace_text_on_page(doc, 0, "absent", "x"), 0u);
  }
  {  // Codes of a font whose ToUnicode is not byte for byte.
    Document doc = Document::create();
    const PdfObject font = testing::simple_font(
        doc, "Helvetica", "WinAnsiEncoding",
        testing::to_unicode_cmap({{'a', "0048"}, {'b', "0069"}, {'c', "0021"}, {'d', "0059"}, {'e', "006F"}}));
    const ObjectId page = testing::add_page_with(doc, {{"F1", font}}, "BT /F1 12 Tf 20 100 Td (abc) Tj ET");
    EXPECT_EQ(replace_text_on_page(doc, 0, "Hi", "Yo"), 1u);
    // Only the matched codes change; the one after them keeps its place.
    EXPECT_EQ(stream_text(doc, page), "BT /F1 12 Tf 20 100 Td [(de) (c)] TJ ET");
  }
  {  // Across operators.
    Document doc = Document::create();
    const ObjectId page = testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}},
                                                 "BT /F1 12 Tf 20 100 Td (Hel) Tj 20 0 Td (lo) Tj ET");
    EXPECT_EQ(replace_text_on_page(doc, 0, "Hello", "Hi"), 1u);
    EXPECT_EQ(stream_text(doc, page), "BT /F1 12 Tf 20 100 Td (Hi) Tj 20 0 Td () Tj ET");
  }
  Document empty = Document::create();
  empty.add_page(100, 100);
  EXPECT_EQ(replace_text_on_page(empty, 0, "x", "y"), 0u) << "a page without /Contents";
  EXPECT_THROW(replace_text_on_page(empty, 1, "x", "y"), PdfError);
}

TEST(BlankOpsAtPosition, OnlyTheOperatorsThere) {
  Document doc = Document::create();
  const ObjectId page =
      testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}},
                             "BT /F1 12 Tf 20 100 Td (the) Tj (there) Tj 0 -30 Td (the) Tj ET");
  EXPECT_EQ(blank_ops_at_position_on_page(doc, 0, "the", "F1", 12, 20, 70), 1u);
  EXPECT_EQ(stream_text(doc, page), "BT /F1 12 Tf 20 100 Td (the) Tj (there) Tj 0 -30 Td [-1390] TJ ET");
  quira::testing::TempDir dir;
  EXPECT_EQ(testing::pdftotext(doc, dir), "thethere");
  EXPECT_EQ(blank_ops_at_position_on_page(doc, 0, "the", "F2", 12, 20, 70), 0u);
}

TEST(ReplaceTextOverlay, PlacedEncodedAndOnTop) {
  quira::testing::TempDir dir;
  Document doc = Document::create();
  const ObjectId page = testing::add_page_with(doc, {}, "");
  // Height 0: at the raw origin; é in WinAnsiEncoding, not its UTF-8 bytes.
  EXPECT_EQ(replace_text_overlay(doc, 0, "caf\xC3\xA9", std::nullopt, std::nullopt, {5, 5, 0, 12, 40, 100}), 1u);
  const std::string written = stream_text(doc, page);
  EXPECT_NE(written.find("q\n0 0 0 rg\nBT\n0 Tr\n/_Quira_Helv 12 Tf\n1 0 0 1 40 100 Tm\n(caf\\351) Tj\nET\nQ\n"),
            std::string::npos)
      << written;
  const PdfObject& resources = doc.resolve(*doc.get_object(page)->get("Resources"));
  EXPECT_TRUE(doc.resolve(*resources.get("Font")).get("_Quira_Helv"));
  EXPECT_EQ(testing::pdftotext(doc, dir), "caf\xC3\xA9");

  // A box whose baseline agrees with the raw origin within 0.15 x size:
  // the raw origin; one that does not: the box, lifted by the descent.
  const double bottom = 100 - 0.207 / 0.925 * 10;
  replace_text_overlay(doc, 0, "a", std::nullopt, Rgb{1, 0, 0.5}, {60.5, bottom, 10, 10, 60, 100});
  EXPECT_NE(stream_text(doc, page).find("1 0 0.5 rg\nBT\n0 Tr\n/_Quira_Helv 10 Tf\n1 0 0 1 60 100 Tm\n(a) Tj"),
            std::string::npos);
  replace_text_overlay(doc, 0, "b", std::nullopt, std::nullopt, {200, bottom, 10, 10, 60, 100});
  EXPECT_NE(stream_text(doc, page).find("1 0 0 1 200 100 Tm\n(b) Tj"), std::string::npos) << stream_text(doc, page);
  EXPECT_THROW(replace_text_overlay(doc, 3, "x", std::nullopt, std::nullopt, {}), PdfError);
}

}  // namespace
}  // namespace quira::text_edit
