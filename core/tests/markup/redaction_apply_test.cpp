// Applying the marks of a page: the new content with its fill boxes and
// overlays, the annotations and fields that go with the areas, signatures
// and thumbnails dropped, and the apply-all loop.
#include "markup/redaction_apply.h"

#include <gtest/gtest.h>

#include "content/page_content.h"
#include "markup/redaction_marks.h"
#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::name;
using testing::reals;

// Gives the bytes of the page's single content stream, and an empty string when there are none or
// several, so comparing against it also checks that the streams were merged into one. The bytes
// are read as stored, without undoing a Filter.
std::string page_text(const Document& doc, ObjectId page) {
  const auto ids = content::page_content_stream_ids(doc, page);
  return ids.size() == 1 ? std::string(as_chars(doc.get_object(ids[0])->as_stream().data.bytes())) : "";
}

Area mark_area(const Rect& r, std::optional<std::string> overlay = std::nullopt, double size = 12) {
  Area a;
  a.rect = r;
  a.overlay_text = std::move(overlay);
  a.overlay_font_size = size;
  return a;
}

TEST(RedactionApply, ContentGetsFillBoxesAndOverlays) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(200, 200);
  add_redaction_annotation(doc, 0, mark_area({10, 20, 110, 70}));
  const RedactionResult r = apply_redactions(doc, 0);
  EXPECT_EQ(r.redactions_applied, 1u);
  // The old content, empty here, stands between q and Q so that its graphics state can't reach the
  // boxes drawn after it. The area's corners 10 20 110 70 become an origin with a width of 100 and
  // a height of 50.
  EXPECT_EQ(page_text(doc, page), "q\n\nQ\nq\n0 0 0 rg\n10 20 100 50 re f\nQ\n");
  EXPECT_FALSE(doc.get_object(page)->get("Annots")->as_array().size());
  // Applying again finds no marks.
  EXPECT_EQ(apply_redactions(doc, 0), RedactionResult{});

  struct OverlayCase {
    Rect rect;
    std::string text;
    double size;
    std::string expected;
  };
  // The expected positions fit a width of half the font size per character: AB at size 10 is 10
  // wide, so it starts at (100 - 10) / 2 = 45. HELLO at 12 would be 30 wide in a 10 wide area, and
  // starts 1 unit from the left edge instead of at -10. The baseline lies 0.35 of the size below
  // the middle: 10 - 3.5 = 6.5 and 10 - 4.2 = 5.8.
  const OverlayCase cases[] = {
      {{0, 0, 100, 20}, "AB", 10, "45 6.5 Td\n(AB) Tj"},
      {{0, 0, 10, 20}, "HELLO", 12, "1 5.8 Td\n(HELLO) Tj"},
      {{0, 0, 100, 20}, "a(b", 10, "(a\\(b) Tj"},
      // Not in WinAnsi: a question mark; é is.
      {{0, 0, 100, 20}, "\xe2\x98\x83\xc3\xa9", 10, "(?\xe9) Tj"},
  };
  for (const OverlayCase& c : cases) {
    Document d = Document::create();
    const ObjectId p = d.add_page(200, 200);
    add_redaction_annotation(d, 0, mark_area(c.rect, c.text, c.size));
    apply_redactions(d, 0);
    const std::string text = page_text(d, p);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // The area is set as a clip before the text begins, so text wider than the area is cut at its
    // edge. The search stops at the slash, which leaves the font's name open.
    EXPECT_NE(text.find(" re W n\nBT\n0 0 0 rg\n/"), std::string::npos) << text;
  }
}

TEST(RedactionApply, ContentSharedWithAnotherPageStays) {
  Document doc = Document::create();
  const ObjectId first = doc.add_page(200, 200), second = doc.add_page(200, 200);
  const std::string text = "0 0 m 100 100 l S";
  const ObjectId shared = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
  const ObjectId own = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
  // Both streams draw the same line through the area, so the first page has two paths to cut, one
  // of them in a stream the other page also uses.
  doc.get_object_mut(first)->as_dict().set(
      "Contents", PdfObject::array({PdfObject::reference(shared), PdfObject::reference(own)}));
  doc.get_object_mut(second)->as_dict().set("Contents", PdfObject::reference(shared));
  add_redaction_annotation(doc, 0, mark_area({0, 0, 50, 50}));
  const RedactionResult r = apply_redactions(doc, 0);
  EXPECT_EQ(r.paths_modified, 2u);
  EXPECT_EQ(r.tokens_removed, 2u);
  // The page gets new content instead of an edited stream. The old stream of its own is then
  // deleted, while the shared one must live on for the second page.
  EXPECT_TRUE(doc.get_object(shared));
  EXPECT_FALSE(doc.get_object(own));
  EXPECT_EQ(page_text(doc, second), text);
}

struct AnnotatedPage {
  Document doc = Document::create();
  ObjectId page = doc.add_page(400, 400);

  // The three standard keys are set after extra arrives and win over the same keys in it. The new
  // id is also put into the page's Annots, which is made on first use.
  ObjectId annot(std::string subtype, const Rect& rect, Dictionary extra = {}) {
    extra.set("Type", name("Annot"));
    extra.set("Subtype", name(std::move(subtype)));
    extra.set("Rect", reals({rect[0], rect[1], rect[2], rect[3]}));
    const ObjectId id = doc.add_object(PdfObject::dict(std::move(extra)));
    PdfObject* annots = doc.get_object_mut(page)->get_mut("Annots");
    if (!annots) {
      doc.get_object_mut(page)->as_dict().set("Annots", PdfObject::array({}));
      annots = doc.get_object_mut(page)->get_mut("Annots");
    }
    annots->as_array().push_back(PdfObject::reference(id));
    return id;
  }
};

// Any overlap is enough, whatever its share: edge goes although the first area covers just a strip
// 10 by 60 units of it. big is far larger than the areas and still goes, and point has no size at
// all.
TEST(RedactionApply, AnnotationsMeetingAnAreaGoWithTheirPopups) {
  AnnotatedPage p;
  const ObjectId mostly = p.annot("Square", {0, 0, 100, 100});   // 60 % inside
  const ObjectId edge = p.annot("Square", {90, 0, 190, 100});    // 10 % inside, centre outside
  const ObjectId big = p.annot("Square", {0, 0, 390, 390});      // centre inside a small area
  const ObjectId point = p.annot("Text", {150, 150, 150, 150});  // no size, inside
  const ObjectId away = p.annot("Square", {300, 300, 310, 310});
  const ObjectId appearance = p.doc.add_object(PdfObject::stream(Dictionary{}, Bytes{'%'}));
  const ObjectId noted =
      p.annot("Text", {20, 20, 30, 30},
              Dictionary{{"AP", PdfObject::dict(Dictionary{{"N", PdfObject::reference(appearance)}})}});
  const ObjectId popup =
      p.annot("Popup", {300, 350, 390, 390}, Dictionary{{"Parent", PdfObject::reference(noted)}});
  // The two annotations name each other, so one of the links can be set only after both ids exist.
  p.doc.get_object_mut(noted)->as_dict().set("Popup", PdfObject::reference(popup));
  // A pop-up under an area whose parent stays: the parent forgets it.
  const ObjectId kept = p.annot("Text", {330, 10, 340, 20});
  const ObjectId lone =
      p.annot("Popup", {50, 50, 60, 60}, Dictionary{{"Parent", PdfObject::reference(kept)}});
  p.doc.get_object_mut(kept)->as_dict().set("Popup", PdfObject::reference(lone));

  add_redaction_annotation(p.doc, 0, mark_area({0, 0, 100, 60}));
  add_redaction_annotation(p.doc, 0, mark_area({140, 140, 200, 200}));
  const RedactionResult r = apply_redactions(p.doc, 0);
  // The objects themselves must be gone, not just their entries in Annots, and appearance goes
  // with the annotation that used it.
  for (ObjectId gone : {mostly, edge, big, point, noted, popup, appearance, lone})
    EXPECT_FALSE(p.doc.get_object(gone)) << gone.id;
  EXPECT_TRUE(p.doc.get_object(away));
  EXPECT_FALSE(p.doc.get_object(kept)->get("Popup"));
  // Eight objects went, but appearance is no annotation, which leaves 7; the two redaction marks
  // are not counted.
  EXPECT_EQ(r.annotations_removed, 7u);
  EXPECT_EQ(p.doc.get_object(p.page)->get("Annots")->as_array(),
            (PdfObject::Array{PdfObject::reference(away), PdfObject::reference(kept)}));
}

TEST(RedactionApply, RemovedWidgetsTakeTheirFieldValuesAndEmptyParents) {
  AnnotatedPage p;
  // The text value sits in the field and not in the widget, so removing the widget alone would
  // leave MARKER in the file.
  const ObjectId field = p.doc.add_object(PdfObject::dict(Dictionary{{"FT", name("Tx")},
                                                                     {"T", PdfObject::string("secret")},
                                                                     {"V", PdfObject::string("MARKER")},
                                                                     {"DV", PdfObject::string("MARKER")}}));
  const ObjectId widget =
      p.annot("Widget", {10, 10, 50, 30}, Dictionary{{"Parent", PdfObject::reference(field)}});
  p.doc.get_object_mut(field)->as_dict().set("Kids", PdfObject::array({PdfObject::reference(widget)}));
  const ObjectId other_field =
      p.doc.add_object(PdfObject::dict(Dictionary{{"FT", name("Tx")}, {"V", PdfObject::string("kept")}}));
  const ObjectId other =
      p.annot("Widget", {300, 300, 350, 320}, Dictionary{{"Parent", PdfObject::reference(other_field)}});
  p.doc.get_object_mut(other_field)->as_dict().set("Kids", PdfObject::array({PdfObject::reference(other)}));
  const ObjectId acroform = p.doc.add_object(PdfObject::dict(Dictionary{
      {"Fields", PdfObject::array({PdfObject::reference(field), PdfObject::reference(other_field)})}}));
  p.doc.get_object_mut(p.doc.root())->as_dict().set("AcroForm", PdfObject::reference(acroform));

  add_redaction_annotation(p.doc, 0, mark_area({0, 0, 100, 100}));
  apply_redactions(p.doc, 0);
  EXPECT_FALSE(p.doc.get_object(widget));
  // The field lost its last kid and goes too, along with its entry in Fields.
  EXPECT_FALSE(p.doc.get_object(field));
  EXPECT_EQ(p.doc.get_object(acroform)->get("Fields")->as_array(),
            PdfObject::Array{PdfObject::reference(other_field)});
  EXPECT_EQ(*p.doc.get_object(other_field)->get("V"), PdfObject::string("kept"));
}

TEST(RedactionApply, ApplyingDropsSignaturesAndThumbnails) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(200, 200);
  const ObjectId thumb = doc.add_object(PdfObject::stream(Dictionary{}, Bytes{1}));
  doc.get_object_mut(page)->as_dict().set("Thumb", PdfObject::reference(thumb));
  const ObjectId sig = doc.add_object(PdfObject::dict(Dictionary{{"Type", name("Sig")}}));
  const ObjectId field =
      doc.add_object(PdfObject::dict(Dictionary{{"FT", name("Sig")}, {"V", PdfObject::reference(sig)}}));
  doc.get_object_mut(doc.root())
      ->as_dict()
      .set("AcroForm",
           PdfObject::dict(Dictionary{{"Fields", PdfObject::array({PdfObject::reference(field)})}}));
  // No marks: nothing changes.
  EXPECT_EQ(apply_all_redactions(doc), RedactionResult{});
  EXPECT_TRUE(doc.get_object(sig));

  // The area lies on an empty spot and the signature field has no widget, so it is the applying
  // itself that drops the signature and the thumbnail.
  add_redaction_annotation(doc, 0, mark_area({150, 150, 160, 160}));
  apply_all_redactions(doc);
  EXPECT_FALSE(doc.get_object(sig));
  EXPECT_FALSE(doc.get_object(field));
  EXPECT_FALSE(doc.get_object(page)->get("Thumb"));
  EXPECT_FALSE(doc.get_object(thumb));
}

TEST(RedactionApply, ApplyAllStopsAtTheFirstFailingPage) {
  Document doc = Document::create();
  const ObjectId first = doc.add_page(200, 200);
  const ObjectId second = doc.add_page(200, 200);
  add_redaction_annotation(doc, 0, mark_area({0, 0, 10, 10}));
  add_redaction_annotation(doc, 1, mark_area({0, 0, 10, 10}, "X"));
  add_redaction_annotation(doc, 1, mark_area({0, 0, 10, 10}));
  // Resources no font can be entered into.
  doc.get_object_mut(second)->as_dict().set("Resources", PdfObject::integer(5));
  EXPECT_THROW(apply_all_redactions(doc), PdfError);
  // The page done before the failure stays redacted; the failing page keeps both marks, even the
  // one without text that needs no font.
  EXPECT_EQ(collect_redaction_annotations(doc, first).size(), 0u);
  EXPECT_EQ(collect_redaction_annotations(doc, second).size(), 2u);
  EXPECT_THROW(apply_redactions(doc, 7), PdfError);
}

}  // namespace
}  // namespace quira::redaction
