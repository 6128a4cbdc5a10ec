// Erasing image pixels under word boxes for text editing: only images
// change, each box taking the paper colour around it; nothing else of the
// page moves, and a page with nothing to erase is left alone.
#include <gtest/gtest.h>

#include "content/page_content.h"
#include "images/image_decode.h"
#include "markup/redaction_apply.h"
#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::name;

// A 100 x 100 point page whose only content is a 100 x 100 grey scan with
// a black word at columns 20..39, rows 40..49, then a line of text.
struct ScannedPage {
  Document doc = Document::create();
  ObjectId page;
  ObjectId image;

  explicit ScannedPage(bool split_content = false) {
    Bytes grey(100 * 100, 200);
    for (int row = 40; row < 50; ++row)
      for (int col = 20; col < 40; ++col) grey[row * 100 + col] = 0;
    image = doc.add_object(PdfObject::stream(Dictionary{{"Type", name("XObject")},
                                                        {"Subtype", name("Image")},
                                                        {"Width", PdfObject::integer(100)},
                                                        {"Height", PdfObject::integer(100)},
                                                        {"ColorSpace", name("DeviceGray")},
                                                        {"BitsPerComponent", PdfObject::integer(8)}},
                                             std::move(grey)));
    page = doc.add_page(100, 100);
    const Dictionary helvetica{
        {"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}};
    Dictionary& p = doc.get_object_mut(page)->as_dict();
    p.set("Resources", PdfObject::dict(Dictionary{
                           {"XObject", PdfObject::dict(Dictionary{{"Im1", PdfObject::reference(image)}})},
                           {"Font", PdfObject::dict(Dictionary{{"F1", PdfObject::dict(helvetica)}})}}));
    const std::string first = "q 100 0 0 100 0 0 cm /Im1 Do Q";
    const std::string second = "BT /F1 10 Tf 20 52 Td (word) Tj ET";
    if (split_content) {
      p.set("Contents",
            PdfObject::array({PdfObject::reference(stream(first)), PdfObject::reference(stream(second))}));
    } else {
      p.set("Contents", PdfObject::reference(stream(first + "\n" + second)));
    }
  }

  ObjectId stream(const std::string& text) {
    return doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
  }
};

TEST(ImageErase, WordBoxesTakeThePaperColour) {
  ScannedPage s(true);
  const std::vector<ObjectId> old = content::page_content_stream_ids(s.doc, s.page);
  // The word's box in page space: x 20..40, y 50..60; given corner-swapped.
  const RedactionResult r = erase_image_pixels_in(s.doc, 0, {{40, 60, 20, 50}});
  EXPECT_EQ(r.redactions_applied, 1u);
  EXPECT_EQ(r.images_modified, 1u);
  EXPECT_EQ(r.glyphs_removed, 0u);
  EXPECT_EQ(r.tokens_removed, 1u);
  const auto pixels = image_decode::decode_image_inner(s.doc, *s.doc.get_object(s.image), nullptr, 0);
  ASSERT_TRUE(pixels);
  EXPECT_TRUE(
      std::all_of(pixels->pixels.begin(), pixels->pixels.end(), [](std::uint8_t v) { return v == 200; }));

  // One new content stream wrapped in q and Q; the two old ones are gone.
  const std::vector<ObjectId> now = content::page_content_stream_ids(s.doc, s.page);
  ASSERT_EQ(now.size(), 1u);
  const std::string text(as_chars(s.doc.get_object(now[0])->as_stream().data.bytes()));
  EXPECT_TRUE(text.starts_with("q\n") && text.ends_with("\nQ\n")) << text;
  EXPECT_NE(text.find("(word) Tj"), std::string::npos);
  for (ObjectId id : old) EXPECT_FALSE(s.doc.get_object(id));
}

TEST(ImageErase, NothingToEraseLeavesThePageAlone) {
  const std::vector<std::vector<annotations::Rect>> cases = {
      {}, {{10, 10, 10.005, 50}}, {{150, 150, 160, 160}}};
  for (const auto& boxes : cases) {
    ScannedPage s;
    const ObjectTable before = s.doc.objects();
    EXPECT_EQ(erase_image_pixels_in(s.doc, 0, boxes), RedactionResult{});
    EXPECT_EQ(s.doc.objects(), before);
  }
  ScannedPage s;
  EXPECT_THROW(erase_image_pixels_in(s.doc, 1, {{0, 0, 10, 10}}), PdfError);
}

}  // namespace
}  // namespace quira::redaction
