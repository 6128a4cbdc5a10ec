// Text encoded for a page font and shown with Tj reads back unchanged in
// pdftotext, for each kind of font the editor writes into.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fonts/cid_embed.h"
#include "text_edit/font_encoding.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using testing::record_of;

// Shows the text in the page's font `name` and returns what pdftotext reads.
std::string shown_and_read(Document& doc, ObjectId page, const std::string& name, const std::string& text) {
  const PdfObject& fonts = doc.resolve(*doc.resolve(*doc.get_object(page)->get("Resources")).get("Font"));
  // The table holds this one font, so an encoder that cannot use it has no other font of the page
  // to turn to.
  const FontTable table = {{name, record_of(doc, doc.resolve(*fonts.get(name)))}};
  const StringOperand op = try_encode_with_font(text, name, table);
  // A fallback would return codes meant for another font, while the stream below selects `name`.
  // The function returns a string, so a fatal ASSERT cannot be used here.
  EXPECT_EQ(op.resource_name, name) << text;
  // The operand brings its own delimiters, (caf\351) or <0416>, so none are added around it.
  const std::string content = fmt::format("BT /{} 12 Tf 20 100 Td {} Tj ET\n", name, op.operand);
  // Replaces the page's whole content, so that only this text is there to be read.
  doc.get_object_mut(page)->dict_if()->set("Contents", PdfObject::reference(doc.add_object(
                                                           PdfObject::stream({}, Bytes(content.begin(), content.end())))));
  quira::testing::TempDir dir;
  return testing::pdftotext(doc, dir);
}

// The literal is split after \xAC because a hex escape takes every hex digit that follows: the 1
// and 2 would become part of it.
const std::string kAccentsAndEuro = "Caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC" "12 \xE2\x80\x9Cok\xE2\x80\x9D";

TEST(FontEncodingOracle, StandardWinAnsiFont) {
  Document doc = Document::create();
  ObjectId page = testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}}, "");
  EXPECT_EQ(shown_and_read(doc, page, "F1", kAccentsAndEuro), kAccentsAndEuro);
}

TEST(FontEncodingOracle, EmbeddedSimpleTrueType) {
  Document doc = Document::create();
  ObjectId page = testing::add_page_with(doc, {{"TT", testing::embedded_truetype_font(doc, testing::liberation_sans())}}, "");
  EXPECT_EQ(shown_and_read(doc, page, "TT", kAccentsAndEuro), kAccentsAndEuro);
}

TEST(FontEncodingOracle, MacRomanFont) {
  Document doc = Document::create();
  ObjectId page = testing::add_page_with(doc, {{"M1", testing::simple_font(doc, "Times-Roman", "MacRomanEncoding")}}, "");
  // Has no euro sign, unlike the text above, since Mac Roman has no code for it.
  const std::string text = "Caf\xC3\xA9 na\xC3\xAFve \xC3\x9F\xE2\x84\xA2 \xC3\x85ngstr\xC3\xB6m";
  EXPECT_EQ(shown_and_read(doc, page, "M1", text), text);
}

TEST(FontEncodingOracle, IdentityHFontOfTheCidEmbedder) {
  Document doc = Document::create();
  ObjectId page = testing::add_page_with(doc, {}, "");
  // The Cyrillic word has no codes in WinAnsi or Mac Roman.
  const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC" "5 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const Bytes sans = testing::liberation_sans();
  // Must run before the text is shown, which looks the new font up by name in the page's
  // resources.
  const auto embedded = fonts::embed_cid_type0_for_text_on_owner(doc, sans, text, 0, std::nullopt);
  EXPECT_EQ(shown_and_read(doc, page, embedded.resource_name, text), text);
}

}  // namespace
}  // namespace quira::text_edit
