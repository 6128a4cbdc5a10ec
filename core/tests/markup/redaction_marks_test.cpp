// Redaction marks as written, listed, counted and read back into areas.
#include "markup/redaction_marks.h"

#include <gtest/gtest.h>

#include "pdf/text_string.h"
#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::reals;

// A dictionary with a single entry, so that a reader is tested with every other field absent.
Dictionary with(std::string_view key, PdfObject value) { return Dictionary{{key, std::move(value)}}; }

TEST(RedactionMarks, AddingWritesTheMarkAndListsItInAnnots) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  Area a;
  // Both corners are swapped on purpose. The mark stores them in this order, and reading it back
  // sorts them into 50, 150, 100, 200.
  a.rect = {100, 200, 50, 150};
  a.fill = {0.5, 0, 1};
  a.overlay_text = "Ré(dacted)";
  a.overlay_font_size = 9;
  a.overlay_color = {1, 0, 0};
  const ObjectId first = add_redaction_annotation(doc, 0, a);
  const ObjectId second = add_redaction_annotation(doc, 0, Area{});
  // A mark takes exactly one new object, so the ids follow each other.
  EXPECT_EQ(second.id, first.id + 1);

  const Dictionary& mark = doc.get_object(first)->as_dict();
  EXPECT_EQ(*mark.get("Subtype"), PdfObject::name("Redact"));
  EXPECT_EQ(*mark.get("F"), PdfObject::integer(4));
  EXPECT_EQ(*mark.get("P"), PdfObject::reference(page));
  EXPECT_EQ(*mark.get("Rect"), reals({100, 200, 50, 150}));  // as given, not normalised
  EXPECT_EQ(*mark.get("IC"), reals({0.5, 0, 1}));
  // Font size and overlay colour have no entries of their own: they travel in this string and are
  // parsed out of it again when areas are read.
  EXPECT_EQ(*mark.get("DA"), PdfObject::string("/Helv 9 Tf 1 0 0 rg"));
  EXPECT_EQ(*mark.get("OverlayText"), PdfObject::string(text::encode_pdf_text("Ré(dacted)")));
  EXPECT_FALSE(mark.get("AP"));
  // Without overlay text neither entry is written, so a size or colour set on such an area would
  // not survive the round trip.
  EXPECT_FALSE(doc.get_object(second)->get("OverlayText"));
  EXPECT_FALSE(doc.get_object(second)->get("DA"));

  const std::vector<Mark> marks = collect_redaction_annotations(doc, page);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].first, first);
  EXPECT_EQ(marks[1].first, second);
  const std::vector<Area> areas = areas_from_annot(marks[0].second);
  // With no QuadPoints in the mark, Rect gives the single area.
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].rect, (Rect{50, 150, 100, 200}));
  EXPECT_EQ(areas[0].overlay_text, "Ré(dacted)");
  EXPECT_EQ(areas[0].overlay_font_size, 9);
  EXPECT_EQ(areas[0].overlay_color, (Rgb{1, 0, 0}));
  EXPECT_FALSE(areas[0].sample_background);
}

TEST(RedactionMarks, IndirectAnnotsAreFollowedWhenAddingAndListing) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  const ObjectId annots = doc.add_object(PdfObject::array({}));
  doc.get_object_mut(page)->as_dict().set("Annots", PdfObject::reference(annots));
  const ObjectId mark = add_redaction_annotation(doc, 0, Area{});
  // The new mark must go into the referenced array. The page keeps its reference, so anything else
  // that points to the array sees the mark too.
  EXPECT_EQ(*doc.get_object(page)->get("Annots"), PdfObject::reference(annots));
  EXPECT_EQ(doc.get_object(annots)->as_array(), PdfObject::Array{PdfObject::reference(mark)});
  EXPECT_EQ(pending_redaction_total(doc), 1u);
}

TEST(RedactionMarks, ListingAndCountingSkipWhatIsNoMark) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  const ObjectId second = doc.add_page(612, 792);
  const Dictionary redact{{"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Redact")}};
  const ObjectId text = doc.add_object(PdfObject::dict(Dictionary{{"Subtype", PdfObject::name("Text")}}));
  const ObjectId mark = doc.add_object(PdfObject::dict(redact));
  // A direct dictionary in Annots is no listed mark.
  doc.get_object_mut(page)->as_dict().set(
      "Annots",
      PdfObject::array({PdfObject::reference(text), PdfObject::dict(redact), PdfObject::reference(mark)}));
  add_redaction_annotation(doc, 1, Area{});
  // Of the three entries, the text annotation fails on its Subtype and the direct dictionary has
  // no object id to be listed under. That leaves one here, and the mark on the second page brings
  // the total to 2.
  EXPECT_EQ(collect_redaction_annotations(doc, page).size(), 1u);
  EXPECT_EQ(pending_redaction_total(doc), 2u);

  // A missing page object fails the listing and counts 0 in the total.
  doc.remove_object(second);
  EXPECT_THROW(collect_redaction_annotations(doc, second), PdfError);
  EXPECT_EQ(pending_redaction_total(doc), 1u);

  // Remembered to show that a bad page index is refused before any object number is used up.
  const std::uint64_t next = doc.next_id;
  try {
    add_redaction_annotation(doc, 2, Area{});
    // Reached when nothing was thrown; FAIL returns from the test, so the handler can't hide it.
    FAIL();
  } catch (const PdfError& e) {
    // The page whose object is gone has left the page list.
    EXPECT_STREQ(e.what(), "Invalid page index: 2 (document has 1 pages)");
  }
  EXPECT_EQ(doc.next_id, next);
}

TEST(RedactionMarks, FieldsFallBackToTheirDefaults) {
  // Missing numbers count as 0: the corners are (10, 20) and (0, 0), which sort to 0, 0, 10, 20.
  EXPECT_EQ(rect_from_annot(with("Rect", reals({10, 20}))), (Rect{0, 0, 10, 20}));
  EXPECT_EQ(rect_from_annot(Dictionary{}), (Rect{0, 0, 0, 0}));
  // Fewer than three components give black, and a fourth is ignored. A component of the wrong type
  // counts as 0 without spoiling its neighbours, so 1, "x", 0 reads as 1, 0, 0.
  EXPECT_EQ(fill_color_from_annot(with("IC", reals({1, 0}))), (Rgb{0, 0, 0}));
  EXPECT_EQ(fill_color_from_annot(with("IC", reals({0.5, 0.5, 0.5, 1}))), (Rgb{0.5, 0.5, 0.5}));
  EXPECT_EQ(fill_color_from_annot(with("IC", PdfObject::array({PdfObject::integer(1), PdfObject::string("x"),
                                                               PdfObject::integer(0)}))),
            (Rgb{1, 0, 0}));

  struct DaCase {
    std::string da;
    double size;
    Rgb colour;
  };
  // Size falls back to 12 when it is 0 or when nothing precedes Tf. Colour needs three numbers
  // before rg and is white otherwise: "1 0 rg" has two. In the fourth case the first rg has an x
  // among its operands, and the valid rg after it is not consulted. Tokens may be split by tabs,
  // line feeds or several spaces.
  const DaCase cases[] = {
      {"/Helv 0 Tf 1 0 0 rg", 12, {1, 0, 0}},
      {"Tf 9 0 0 1 rg", 12, {0, 0, 1}},
      {"1 0 rg", 12, {1, 1, 1}},
      {"/F 10 Tf 0 0 x rg 1 0 0 rg", 10, {1, 1, 1}},
      {"/F\t7.5  Tf\n0.2 0.4 0.6 rg", 7.5, {0.2, 0.4, 0.6}},
  };
  for (const DaCase& c : cases) {
    const Dictionary mark = with("DA", PdfObject::string(c.da));
    EXPECT_EQ(overlay_font_size_from_annot(mark), c.size) << c.da;
    EXPECT_EQ(overlay_color_from_annot(mark), c.colour) << c.da;
  }
  // An entry of the wrong type is treated as absent: no tokens here, and below an area that still
  // exists but has no overlay text.
  EXPECT_EQ(overlay_da_tokens(with("DA", PdfObject::name("x"))), std::vector<std::string>{});
  EXPECT_FALSE(areas_from_annot(with("OverlayText", PdfObject::name("x")))[0].overlay_text);
}

TEST(RedactionMarks, QuadPointsGiveOneAreaPerQuadrilateral) {
  Dictionary mark = with("Rect", reals({0, 0, 500, 500}));
  // Seventeen numbers make two quadrilaterals of eight, and the odd one left over is dropped. Each
  // area is the bounding box of its four points: x from 10 to 60 and y from 20 to 30 for the
  // first. Rect, though far larger, is not used once there are quadrilaterals.
  mark.set("QuadPoints", reals({10, 30, 60, 30, 10, 20, 60, 20, 100, 80, 140, 80, 100, 70, 140, 70, 1}));
  const std::vector<Area> areas = areas_from_annot(mark);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].rect, (Rect{10, 20, 60, 30}));
  EXPECT_EQ(areas[1].rect, (Rect{100, 70, 140, 80}));
}

}  // namespace
}  // namespace quira::redaction
