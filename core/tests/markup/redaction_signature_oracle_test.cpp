// Redacting a signed page: every signature goes, but a visible signature's
// look stays on the page, so outside the box the page draws as it did
// (pdftoppm), the text outside the box stays (pdftotext), and the file
// passes qpdf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/page_fonts.h"
#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "redaction_fixtures.h"
#include "redaction_oracles.h"
#include "support/form_fixtures.h"
#include "support/test_support.h"

namespace quira::redaction {
namespace {

using quira::testing::TempDir;
using testing::name;
using testing::reals;
using testing::ref;

constexpr double kSignaturePageHeight = 200;
const Rect kSignatureBox{150, 40, 280, 100};

PdfObject stream(Dictionary d, std::string_view ops) {
  return PdfObject::stream(std::move(d), Bytes(ops.begin(), ops.end()));
}

// Two lines of page text and a signature whose widget draws a framed
// "Signed" stamp at kSignatureBox.
Document signed_page() {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(300, kSignaturePageHeight);
  const ObjectId helv = doc.add_object(content::to_font_dict(content::StandardFont::Helvetica));
  const PdfObject fonts = PdfObject::dict({{"Font", PdfObject::dict({{"F1", ref(helv)}})}});
  Dictionary& p = doc.get_object_mut(page)->as_dict();
  p.set("Resources", fonts);
  p.set("Contents",
        ref(doc.add_object(stream(
            {}, "BT /F1 14 Tf 20 150 Td (Public text) Tj ET BT /F1 14 Tf 20 60 Td (Secret words) Tj ET"))));
  // The BBox is 130 by 60, the same size as the widget's Rect, so the look lands on the page
  // unscaled, moved by (150, 40). The 3 point frame is inset by 1.5, which keeps its outer edge on
  // the box: 1.5 + 127 + 1.5 = 130. The word Signed starts at x 160 on the page.
  const ObjectId look = doc.add_object(stream(
      {{"Type", name("XObject")},
       {"Subtype", name("Form")},
       {"BBox", reals({0, 0, 130, 60})},
       {"Resources", fonts}},
      "0 0 1 rg 0 0 130 60 re f 0 0 0 RG 3 w 1.5 1.5 127 57 re S 1 g BT /F1 12 Tf 10 25 Td (Signed) Tj ET"));
  const ObjectId sig =
      doc.add_object(PdfObject::dict({{"Type", name("Sig")},
                                      {"Filter", name("Adobe.PPKLite")},
                                      {"SubFilter", name("adbe.pkcs7.detached")},
                                      {"Contents", PdfObject::string(std::string(8, '\0'))}}));
  // Field and widget are one dictionary, listed both in the page's Annots and in the form's
  // Fields, and its V entry leads to the signature. Removing the signature therefore touches the
  // page, the form and the object table.
  const ObjectId widget = doc.add_object(PdfObject::dict({{"Type", name("Annot")},
                                                          {"Subtype", name("Widget")},
                                                          {"FT", name("Sig")},
                                                          {"T", PdfObject::string("sig1")},
                                                          {"V", ref(sig)},
                                                          {"F", PdfObject::integer(4)},
                                                          {"P", ref(page)},
                                                          {"Rect", reals({150, 40, 280, 100})},
                                                          {"AP", PdfObject::dict({{"N", ref(look)}})}}));
  doc.get_object_mut(page)->as_dict().set("Annots", PdfObject::array({ref(widget)}));
  const ObjectId form = doc.add_object(
      PdfObject::dict({{"Fields", PdfObject::array({ref(widget)})}, {"SigFlags", PdfObject::integer(3)}}));
  doc.get_object_mut(doc.root())->as_dict().set("AcroForm", ref(form));
  return doc;
}

// Scans the whole object table instead of following the form, so a signature dictionary that
// nothing refers to any more still counts. The widget does not count by itself: its Type is Annot,
// and Sig is only its FT.
bool has_signature(const Document& doc) {
  for (const auto& [id, object] : doc.objects())
    if (object.dict_if() && object.get_name("Type") == std::string_view("Sig")) return true;
  return false;
}

TEST(RedactionSignatureOracle, PageOutsideTheBoxLooksAsBefore) {
  struct Case {
    std::string label;
    Rect box;
    std::vector<std::string> kept_words;
  };
  // The first box covers the Secret line and ends at x 140, short of the signature at 150, which
  // must go all the same. The second cuts off the right part of the stamp from x 230 on, and the
  // word Signed, further left, has to stay readable as page text.
  const Case cases[] = {
      {"beside-signature", {15, 55, 140, 80}, {"Public", "Signed"}},
      {"over-part-of-signature", {230, 30, 290, 110}, {"Public", "Secret", "Signed"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Document doc = signed_page();
    const auto before = dir.file(c.label + "-before.pdf");
    quira::testing::write_file(before, std::string(as_chars(doc.to_bytes())));
    // Marking and applying both change doc in place, so the earlier state has to be on disk before
    // this. The annotation comes first because apply_redactions is given only the page and takes
    // no box.
    add_redaction_annotation(doc, 0, testing::area(c.box));
    apply_redactions(doc, 0);
    EXPECT_FALSE(has_signature(doc));
    const auto after = dir.file(c.label + "-after.pdf");
    quira::testing::write_file(after, std::string(as_chars(doc.to_bytes())));
    testing::expect_qpdf_ok(after);

    const auto theirs_before = testing::render_first_page(before, testing::Renderer::Pdftoppm, 72);
    const auto theirs_after = testing::render_first_page(after, testing::Renderer::Pdftoppm, 72);
    // A stroke cut at the box edge may move a pixel or two of smoothing; a
    // lost signature would differ over thousands.
    EXPECT_LE(testing::pixels_differing_outside(theirs_before, theirs_after, {c.box}, kSignaturePageHeight,
                                                72, 2, 24),
              8u);
    // The fill box covers the area.
    const double inner = (c.box[2] - c.box[0] - 2) * (c.box[3] - c.box[1] - 2);
    // ink_inside leaves out a pixel on each side, and inner allows for that. The first box gives
    // 123 * 23 = 2829 pixels, so more than 2546 must not be white; the tenth to spare allows for
    // rounding and smoothing.
    EXPECT_GT(static_cast<double>(testing::ink_inside(theirs_after, {c.box}, kSignaturePageHeight, 72)),
              0.9 * inner);
    const std::string text = quira::testing::page_text(after, 0);
    for (const std::string& word : c.kept_words) EXPECT_NE(text.find(word), std::string::npos) << text;
    // Only the first box covers the Secret line; in the other case the word is among those that
    // must stay.
    if (c.label == "beside-signature") EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quira::redaction
