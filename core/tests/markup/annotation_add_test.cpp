// Adding annotations: object order, dictionaries and appearance content of
// markup, ink, lines, links, free text and stamps; linking to the page; the
// refusals that must leave the document unchanged.
#include "markup/annotation_add.h"

#include <gtest/gtest.h>

#include <string>

#include "markup/annotation_list.h"
#include "markup/free_text.h"
#include "markup/stamp.h"
#include "pdf/text_string.h"

namespace quira::annotations {
namespace {

// Builds a document of empty 612 by 792 pages. Tests read next_id afterwards instead of assuming
// which numbers the pages took.
Document pages(std::size_t count) {
  Document doc = Document::create();
  for (std::size_t i = 0; i < count; ++i) doc.add_page(612, 792);
  return doc;
}

// A missing object records a failure and yields the shared null object, so the test carries on to
// its other checks instead of dereferencing a null pointer.
const PdfObject& object(const Document& doc, ObjectId id) {
  const PdfObject* o = doc.get_object(id);
  EXPECT_TRUE(o) << id.debug_text();
  return o ? *o : Document::shared_null();
}

// Returns a default ObjectId both when the key is missing and when the value is direct, so a
// comparison with a real id fails in either case.
ObjectId ref_at(const PdfObject& holder, std::string_view key) {
  const PdfObject* v = holder.get(key);
  return v && v->reference_if() ? *v->reference_if() : ObjectId{};
}

// The normal appearance of an annotation and its content text.
ObjectId appearance_of(const Document& doc, ObjectId annot) {
  const PdfObject* ap = object(doc, annot).get("AP");
  return ap ? ref_at(*ap, "N") : ObjectId{};
}
// Compares the decoded bytes, so the expectations do not depend on how the stream is stored.
std::string content_of(const Document& doc, ObjectId stream) {
  const Bytes bytes = doc.decompress_stream(object(doc, stream));
  return std::string(bytes.begin(), bytes.end());
}

PdfObject reals(std::initializer_list<double> values) {
  PdfObject::Array items;
  for (double v : values) items.push_back(PdfObject::real(v));
  return PdfObject::array(std::move(items));
}

// Works only while /Annots is a direct array on the page, because a reference is not followed
// here. Tests with an indirect array read the array object themselves.
const PdfObject::Array& annots_of_page(const Document& doc, std::size_t index) {
  return object(doc, doc.page_id(index)).get("Annots")->as_array();
}

TEST(AnnotationAdd, HighlightObjectsInOrderWithTheirContent) {
  Document doc = pages(1);
  // Ids are handed out in sequence, so the next free id predicts the annotation and, after it, the
  // graphics state and the form.
  const std::uint64_t first = doc.next_id;
  const ObjectId id = add_highlight(doc, 0, {100, 700, 300, 712});
  EXPECT_EQ(id, (ObjectId{first, 0}));
  const PdfObject& annot = object(doc, id);
  EXPECT_EQ(*annot.get_name("Subtype"), "Highlight");
  EXPECT_EQ(*annot.get("C"), reals({1, 1, 0}));
  // The corners run top left, top right, bottom left, bottom right, not around the outline.
  EXPECT_EQ(*annot.get("QuadPoints"), reals({100, 712, 300, 712, 100, 700, 300, 700}));
  // Opacity is not written on the annotation. It sits in the graphics state as ca, 0.35 by
  // default, where the appearance applies it.
  EXPECT_FALSE(annot.get("CA"));

  const ObjectId gs{first + 1, 0}, form{first + 2, 0};
  EXPECT_EQ(appearance_of(doc, id), form);
  EXPECT_EQ(*object(doc, gs).get("ca"), PdfObject::real(0.35));
  EXPECT_EQ(*object(doc, gs).get_name("BM"), "Multiply");
  EXPECT_FALSE(object(doc, gs).get("CA"));
  // The form has its own origin: the rectangle from 100,700 to 300,712 becomes a box of 200 by 12
  // at 0,0, and the content draws in those coordinates.
  EXPECT_EQ(*object(doc, form).get("BBox"), reals({0, 0, 200, 12}));
  EXPECT_EQ(ref_at(*object(doc, form).get("Resources")->get("ExtGState"), "GS0"), gs);
  EXPECT_EQ(content_of(doc, form), "/GS0 gs\n1 1 0 rg\n0 0 200 12 re f\n");
  // The page had no /Annots before, so adding the highlight also creates the array.
  EXPECT_EQ(annots_of_page(doc, 0), PdfObject::Array{PdfObject::reference(id)});
}

TEST(AnnotationAdd, MarkupLinesByKind) {
  struct Case {
    AnnotationType type;
    std::string content;
  };
  // The rectangle below is 40 wide and 11 high, so the strike-out line lies at half the height,
  // 5.5, while an underline lies at 0.
  const Case cases[] = {
      {AnnotationType::StrikeOut, "/GS0 gs\n0.2 0.4 0.6 RG\n1 w\n0 5.5 m 40 5.5 l S\n"},
      {AnnotationType::Underline, "/GS0 gs\n0.2 0.4 0.6 RG\n1 w\n0 0 m 40 0 l S\n"},
      {AnnotationType::Squiggly, "/GS0 gs\n0.2 0.4 0.6 RG\n1 w\n0 0 m 40 0 l S\n"},
  };
  for (const Case& c : cases) {
    Document doc = pages(1);
    // Both corners are given in reverse order, 50 to 10 and 61 to 50. The lines must still run
    // from 0 to 40, so the appearance has to normalise the rectangle.
    Annotation a = Annotation(c.type, {50, 61, 10, 50}).with_opacity(0.8);
    a.color = Rgb{0.2, 0.4, 0.6};
    const ObjectId id = add_annotation(doc, 0, a);
    EXPECT_EQ(content_of(doc, appearance_of(doc, id)), c.content) << to_string(c.type);
    // The graphics state directly follows the annotation, and the opacity set on the annotation
    // replaces the default.
    EXPECT_EQ(*object(doc, {id.id + 1, 0}).get("ca"), PdfObject::real(0.8));
  }
}

TEST(AnnotationAdd, InkStrokesRelativeToTheRectangle) {
  Document doc = pages(1);
  Annotation a(AnnotationType::Ink, {10, 10, 40, 30});
  // Points are x, y pairs moved by the rectangle's corner at 10,10, so 20,20 becomes 10,10. The
  // unpaired 7 at the end is dropped, and the stroke with the single point 5,5 draws nothing.
  a.ink_list = std::vector<std::vector<double>>{{10, 10, 20, 20, 30, 10, 7}, {5, 5}};
  const ObjectId id = add_annotation(doc, 0, a);
  const ObjectId form = appearance_of(doc, id);
  // With no opacity set there is no graphics state, so the form comes straight after the
  // annotation and needs no /Resources.
  EXPECT_EQ(form, (ObjectId{id.id + 1, 0}));
  EXPECT_EQ(content_of(doc, form), "0 0 0 RG\n2 w\n1 J 1 j\n0 0 m\n10 10 l\n20 0 l\nS\n");
  EXPECT_FALSE(object(doc, form).get("Resources"));

  // Strokes that are present but too short to draw still give an appearance, holding only the
  // colour, width and line style. An empty list of strokes gives none, as the next test shows.
  a.ink_list = std::vector<std::vector<double>>{{1, 2}, {}};
  a.border_width = 1.5;
  EXPECT_EQ(content_of(doc, appearance_of(doc, add_annotation(doc, 0, a))), "0 0 0 RG\n1.5 w\n1 J 1 j\n");
}

// Free text and stamps get no appearance by this route. Theirs come from add_free_text and
// add_custom_stamp, which build the font and form first.
TEST(AnnotationAdd, KindsWithoutAppearance) {
  for (AnnotationType type : {AnnotationType::Text, AnnotationType::Line, AnnotationType::Square,
                              AnnotationType::Circle, AnnotationType::Stamp, AnnotationType::Link,
                              AnnotationType::Popup, AnnotationType::FreeText, AnnotationType::Ink}) {
    Document doc = pages(1);
    Annotation a(type, {0, 0, 10, 10});
    if (type == AnnotationType::Ink) a.ink_list = std::vector<std::vector<double>>{};
    const std::uint64_t before = doc.next_id;
    const ObjectId id = add_annotation(doc, 0, a);
    EXPECT_FALSE(object(doc, id).get("AP")) << to_string(type);
    // Exactly one object was added, so no unused form or graphics state is left in the document.
    EXPECT_EQ(doc.next_id, before + 1);
  }
}

TEST(AnnotationAdd, MeasurementsAndLineRect) {
  Document doc = pages(1);
  const ObjectId line = add_line_annotation(doc, 0, 50, 60, 10, 80, "4.5 cm");
  // The rectangle spans both end points and is widened by 4 on each side: x from 10 - 4 to 50 + 4,
  // y from 60 - 4 to 80 + 4. /L keeps the points in the order given.
  EXPECT_EQ(*object(doc, line).get("Rect"), reals({6, 56, 54, 84}));
  EXPECT_EQ(*object(doc, line).get("L"), reals({50, 60, 10, 80}));
  EXPECT_EQ(*object(doc, line).get("C"), reals({0, 0, 1}));
  const auto listed = get_annotations(doc, 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].contents, "4.5 cm");
  EXPECT_EQ(listed[0].border_width, 1.5);

  const ObjectId area = add_area_measurement(doc, 0, {1, 2, 3, 4}, "12 m\xC2\xB2");
  EXPECT_EQ(*object(doc, area).get_name("Subtype"), "Square");
  // The text goes in as UTF-8 and must come back the same from the listing, including the
  // superscript two. Index 1 shows that listing follows the order of adding.
  EXPECT_EQ(get_annotations(doc, 0)[1].contents, "12 m\xC2\xB2");
}

// Free text and stamps store a font and a form before their annotation, so the page index must be
// checked first. Otherwise a refused call would leave those objects behind.
TEST(AnnotationAdd, PageIndexFailsBeforeAnythingIsStored) {
  Document doc = pages(2);
  const std::uint64_t before = doc.next_id;
  EXPECT_THROW(add_highlight(doc, 2, {0, 0, 1, 1}), PdfError);
  EXPECT_THROW(add_link(doc, 2, {0, 0, 1, 1}, "https://example.org"), PdfError);
  EXPECT_THROW(add_free_text(doc, 5, {0, 0, 1, 1}, "x", 12), PdfError);
  EXPECT_THROW(add_custom_stamp(doc, 2, {0, 0, 1, 1}, "Draft", {}), PdfError);
  // Repeats one refused call to look at the error's details. Should it not throw, this block
  // checks nothing, but the EXPECT_THROW for the same call above has already failed.
  try {
    add_link(doc, 2, {0, 0, 1, 1}, "https://example.org");
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
    EXPECT_EQ(e.count(), 2u);
  }
  EXPECT_EQ(doc.next_id, before);
}

TEST(AnnotationAdd, LinkSchemes) {
  Document doc = pages(1);
  // Schemes are matched without regard to case, but the URI is stored exactly as given.
  for (const char* uri :
       {"https://example.org/a?b", "HTTP://EXAMPLE.ORG", "mailto:a@example.org", "MailTo:x"}) {
    const ObjectId id = add_link(doc, 0, {0, 0, 5, 5}, uri);
    const PdfObject* action = object(doc, id).get("A");
    EXPECT_EQ(*action->get_name("S"), "URI");
    EXPECT_EQ(*action->get("URI")->string_if(), uri);
    // A border of three zeros has no width, so viewers draw no frame around the link.
    EXPECT_EQ(*object(doc, id).get("Border"),
              PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(0)}));
  }
  // Taken after the accepted links, as the baseline the refused ones must leave unchanged byte for
  // byte.
  const Bytes saved = doc.to_bytes();
  struct Refusal {
    std::string uri;
    std::string message;
  };
  // The message quotes the text before the first colon as typed, with its case kept. Without a
  // colon the whole text is quoted, and a leading space is not trimmed, hence the two spaces in
  // the last message.
  const Refusal refusals[] = {
      {"javascript:alert(1)", "Unsupported link URI scheme: javascript"},
      {"file:///etc/passwd", "Unsupported link URI scheme: file"},
      {"JavaScript:x", "Unsupported link URI scheme: JavaScript"},
      {"example.org", "Unsupported link URI scheme: example.org"},
      {" https://x", "Unsupported link URI scheme:  https"},
  };
  for (const Refusal& r : refusals) {
    try {
      add_link(doc, 0, {0, 0, 5, 5}, r.uri);
      ADD_FAILURE() << r.uri;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), r.message);
    }
  }
  EXPECT_EQ(doc.to_bytes(), saved);
}

TEST(AnnotationAdd, IndirectAnnotsArrayIsAppendedTo) {
  Document doc = pages(1);
  const ObjectId first = add_highlight(doc, 0, {0, 0, 1, 1});
  const ObjectId page = doc.page_id(0);
  // Moves the page's direct array into an object of its own and points the page at it, a layout
  // the add functions do not create on their own here.
  const ObjectId array = doc.add_object(*object(doc, page).get("Annots"));
  doc.get_object_mut(page)->dict_if()->set("Annots", PdfObject::reference(array));
  const ObjectId link = add_link(doc, 0, {0, 0, 1, 1}, "https://example.org");
  // The new entry must go into the shared array object. The page keeps its reference instead of
  // getting a direct copy.
  EXPECT_EQ(*object(doc, page).get("Annots"), PdfObject::reference(array));
  EXPECT_EQ(object(doc, array).as_array(),
            (PdfObject::Array{PdfObject::reference(first), PdfObject::reference(link)}));
  // An /Annots that is no array gets replaced by one holding the new entry.
  doc.get_object_mut(page)->dict_if()->set("Annots", PdfObject::integer(3));
  const ObjectId stamp = add_custom_stamp(doc, 0, {0, 0, 1, 1}, "X", {});
  // The highlight and link are no longer listed: the array object still exists, but nothing on
  // this page points to it.
  EXPECT_EQ(annots_of_page(doc, 0), PdfObject::Array{PdfObject::reference(stamp)});
}

// Text after the last newline is left out, so content that lacks its final newline shows up as a
// missing last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST(FreeText, GeometryAndContentLines) {
  Document doc = pages(1);
  const std::uint64_t first = doc.next_id;
  const ObjectId id = add_free_text(doc, 0, {100, 100, 300, 140},
                                    "first line words\nsecond (line) \\\nthird is dropped\nfourth", 12);
  // Here the annotation comes last, after the font and the form, unlike the highlight, which takes
  // the first id.
  EXPECT_EQ(id, (ObjectId{first + 2, 0}));
  const ObjectId font{first, 0}, form{first + 1, 0};
  EXPECT_EQ(*object(doc, font).get_name("Encoding"), "WinAnsiEncoding");
  EXPECT_EQ(*object(doc, font).get_name("BaseFont"), "Helvetica");
  EXPECT_EQ(appearance_of(doc, id), form);
  EXPECT_EQ(*object(doc, form).get("BBox"), reals({0, 0, 200, 40}));
  // The resource name Helv must match the one in both /DA and the content's Tf, or the font would
  // not be found.
  EXPECT_EQ(ref_at(*object(doc, form).get("Resources")->get("Font"), "Helv"), font);
  const PdfObject& annot = object(doc, id);
  EXPECT_EQ(*annot.get("Rect"), reals({100, 100, 300, 140}));
  EXPECT_EQ(*annot.get("DA")->string_if(), "/Helv 12 Tf 0 0 0 rg");
  // 4 is the Print flag, which lets the annotation appear on paper.
  EXPECT_EQ(annot.get_i64("F"), 4);
  // /Contents keeps all four lines, even though the appearance has room for only two.
  EXPECT_EQ(text::decode_pdf_text(*annot.get("Contents")->string_if()),
            "first line words\nsecond (line) \\\nthird is dropped\nfourth");

  // The border is inset by half its width of 0.8, so it stays inside the box: 0.4, and 200 - 0.8 =
  // 199.20. The first baseline is 40 - 3.6 - 10.2 = 26.20 and the second 14.4 lower, 11.80. A
  // third would fall at -2.6, below the box, so it is dropped. Parentheses and the backslash are
  // escaped for the PDF string.
  const std::vector<std::string> expected = {"q",
                                             "1 1 0.88 rg",
                                             "0 0 200.00 40.00 re",
                                             "f",
                                             "0.85 0.7 0.2 RG",
                                             "0.8 w",
                                             "0.4 0.4 199.20 39.20 re",
                                             "S",
                                             "BT",
                                             "/Helv 12 Tf",
                                             "0 0 0 rg",
                                             "1 0 0 1 3.60 26.20 Tm (first line words) Tj",
                                             "1 0 0 1 3.60 11.80 Tm (second \\(line\\) \\\\) Tj",
                                             "ET",
                                             "Q"};
  EXPECT_EQ(lines_of(content_of(doc, form)), expected);
}

TEST(FreeText, GeometryClampsAndBlankLines) {
  // A box too small for its font grows to a minimum: 10 by 10 at size 30 becomes 60 by 42.
  const FreeTextGeometry big = free_text_geometry({0, 0, 10, 10}, 30);
  EXPECT_EQ(big.width, 60);
  EXPECT_DOUBLE_EQ(big.height, 42);
  // Padding is 0.3 times the size, held between 2 and 6. Size 30 would give 9 and size 4 would
  // give 1.2, so both hit a limit, while size 12 gives 3.6.
  EXPECT_EQ(big.padding, 6);
  EXPECT_EQ(free_text_geometry({0, 0, 100, 100}, 4).padding, 2);
  const FreeTextGeometry g = free_text_geometry({100, 100, 300, 140}, 12);
  // The width less padding on both sides: 200 - 2 * 3.6.
  EXPECT_DOUBLE_EQ(g.wrap_width, 192.8);
  EXPECT_DOUBLE_EQ(g.line_height, 14.4);

  Document doc = pages(1);
  // Empty lines and lines of spaces write no text operator but still take up a line, here 12 units
  // at size 10.
  const ObjectId id = add_free_text(doc, 0, {0, 0, 200, 200}, "a\n\nb\n   \nc\n", 10);
  const std::string content = content_of(doc, appearance_of(doc, id));
  // a at 200 - 3 - 8.5; b two line heights lower; the spaces line takes one.
  EXPECT_NE(content.find("1 0 0 1 3.00 188.50 Tm (a) Tj\n1 0 0 1 3.00 164.50 Tm (b) Tj\n"
                         "1 0 0 1 3.00 140.50 Tm (c) Tj\nET\n"),
            std::string::npos)
      << content;
  EXPECT_EQ(*object(doc, id).get("Rect"), reals({0, 0, 200, 200}));
}

TEST(FreeText, WrapsAndEncodesForTheWinAnsiFont) {
  Document doc = pages(1);
  const ObjectId id =
      add_free_text(doc, 0, {0, 0, 80, 100}, "caf\xC3\xA9 \xE2\x82\xAC 5 and more words here", 12);
  const std::string content = content_of(doc, appearance_of(doc, id));
  // The UTF-8 input is turned into single WinAnsi bytes: 0xE9 for the accented e and 0x80 for the
  // euro sign.
  EXPECT_NE(content.find("(caf\xE9 \x80 5) Tj"), std::string::npos) << content;
  EXPECT_NE(content.find("(and more) Tj"), std::string::npos) << content;

  const Bytes before = doc.to_bytes();
  const std::uint64_t next = doc.next_id;
  try {
    // The box has room for one line only, so the character that cannot be encoded is on a line
    // that would be dropped. The call must refuse all the same, since the full text is checked and
    // not just the visible part.
    add_free_text(doc, 0, {0, 0, 80, 20}, "fits\nthen \xE4\xB8\xAD cut off below", 12);
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_NE(e.message().find("Cannot write U+4E2D in the standard font"), std::string::npos) << e.message();
  }
  // The refusal must come before the font and form are stored, so neither the id counter nor the
  // saved bytes may change.
  EXPECT_EQ(doc.next_id, next);
  EXPECT_EQ(doc.to_bytes(), before);
}

TEST(CustomStamp, BoxOrderAndDictionary) {
  Document doc = pages(1);
  const std::uint64_t first = doc.next_id;
  const std::string content = "q 1 0 0 rg 0 0 150 50 re f Q";
  // The corners are given right to left and top to bottom. The form's box is normalised to 150 by
  // 50, while /Rect keeps the corners as passed in.
  const ObjectId id = add_custom_stamp(doc, 0, {450, 750, 300, 700}, "My Stamp", as_bytes(content));
  EXPECT_EQ(id, (ObjectId{first + 2, 0}));
  const ObjectId font{first, 0}, form{first + 1, 0};
  EXPECT_EQ(*object(doc, font).get("Encoding"), PdfObject::name("WinAnsiEncoding"));
  EXPECT_EQ(*object(doc, form).get("BBox"), reals({0, 0, 150, 50}));
  // The caller's content is stored as it is, with nothing wrapped around it.
  EXPECT_EQ(content_of(doc, form), content);
  EXPECT_EQ(*object(doc, id).get("Rect"), reals({450, 750, 300, 700}));
  const auto listed = get_annotations(doc, 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].annot_type, AnnotationType::Stamp);
  // The label is stored as the annotation's name and not as its contents, which stay unset.
  EXPECT_EQ(listed[0].name, "My Stamp");
  EXPECT_FALSE(listed[0].contents);
  EXPECT_FALSE(listed[0].color);
  EXPECT_FALSE(listed[0].border_width);
}

TEST(AnnotationList, ListingRules) {
  Document doc = pages(1);
  const ObjectId page = doc.page_id(0);
  const ObjectId a = add_highlight(doc, 0, {0, 0, 1, 1});
  const ObjectId widget = doc.add_object(
      PdfObject::dict({{"Subtype", PdfObject::name("Widget")}, {"Rect", reals({0, 0, 1, 1})}}));
  const ObjectId redact = doc.add_object(
      PdfObject::dict({{"Subtype", PdfObject::name("Redact")}, {"Rect", reals({0, 0, 1, 1})}}));
  const ObjectId b = add_annotation(doc, 0, Annotation(AnnotationType::Text, {1, 1, 2, 2}));
  // A copy, because the document is changed below while the list is still being put together.
  PdfObject::Array items = object(doc, page).get("Annots")->as_array();
  items.push_back(PdfObject::reference(widget));
  items.push_back(PdfObject::reference(redact));
  items.push_back(PdfObject::reference({777, 0}));  // missing
  // A dictionary placed directly in the array, with no object of its own. It is listed, but
  // without an id.
  items.push_back(Annotation(AnnotationType::Circle, {5, 5, 6, 6}).to_pdf_object());
  const ObjectId array = doc.add_object(PdfObject::array(items));
  doc.get_object_mut(page)->dict_if()->set("Annots", PdfObject::reference(array));

  const auto listed = get_annotations(doc, 0);
  // Of six entries three are listed: the highlight, the text note and the direct circle. The
  // widget, the redaction and the dangling reference are passed over without an error.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].obj_id, a);
  EXPECT_EQ(listed[1].obj_id, b);
  EXPECT_EQ(listed[2].annot_type, AnnotationType::Circle);
  EXPECT_FALSE(listed[2].obj_id);
  EXPECT_THROW(get_annotations(doc, 1), PdfError);

  // Removal follows the indirect array.
  remove_annotation(doc, 0, a);
  EXPECT_FALSE(doc.get_object(a));
  EXPECT_EQ(get_annotations(doc, 0).size(), 2u);
  // Only the removed entry leaves the array. Entries the listing skips, even the dangling
  // reference, must survive the rewrite.
  EXPECT_EQ(object(doc, array).as_array().size(), items.size() - 1);
}

TEST(AnnotationList, RemovalRules) {
  Document doc = pages(2);
  const ObjectId page = doc.page_id(0);
  const ObjectId a = add_highlight(doc, 0, {0, 0, 1, 1});
  const ObjectId other = add_highlight(doc, 1, {0, 0, 1, 1});
  // The same id twice: both entries go, and with them the emptied /Annots.
  doc.get_object_mut(page)->get_mut("Annots")->array_if()->push_back(PdfObject::reference(a));
  remove_annotation(doc, 0, a);
  // An emptied array is removed from the page instead of being left as an empty /Annots.
  EXPECT_FALSE(object(doc, page).get("Annots"));
  EXPECT_FALSE(doc.get_object(a));
  // Its appearance and graphics state stay.
  EXPECT_TRUE(doc.get_object({a.id + 1, 0}));

  const ObjectId b = add_annotation(doc, 0, Annotation(AnnotationType::Text, {0, 0, 1, 1}));
  // Taken once the page lists only the new text note. Every refusal below is measured against
  // these bytes.
  const Bytes before = doc.to_bytes();
  // An id is removable only if this page lists it with the same generation. Being an existing
  // object, or an annotation elsewhere, is not enough.
  const ObjectId refusals[] = {
      doc.root(),     // the catalog
      page,           // the page itself
      other,          // an annotation of another page
      {b.id, 1},      // the right number, another generation
      {9999, 0},      // nothing at all
      {a.id + 1, 0},  // the graphics state
  };
  for (ObjectId id : refusals) {
    try {
      remove_annotation(doc, 0, id);
      ADD_FAILURE() << id.debug_text();
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::ObjectNotFound);
      // The error names the id that was asked for, so a caller can tell which removal failed.
      EXPECT_EQ(e.object_id(), id);
    }
  }
  // A page that lists the catalog itself still keeps it.
  doc.get_object_mut(page)->get_mut("Annots")->array_if()->push_back(PdfObject::reference(doc.root()));
  // Being listed in /Annots is not enough either. Deleting the catalog would leave the document
  // without its root.
  EXPECT_THROW(remove_annotation(doc, 0, doc.root()), PdfError);
  EXPECT_TRUE(doc.get_object(doc.root()));
  // Takes the extra entry out again, so the comparison with the earlier bytes covers the refusals
  // and not this test's own edit.
  doc.get_object_mut(page)->get_mut("Annots")->array_if()->pop_back();
  EXPECT_EQ(doc.to_bytes(), before);
  // The id is valid on page 0, so it is the page index, 2 in a document of two pages, that causes
  // the error.
  EXPECT_THROW(remove_annotation(doc, 2, b), PdfError);
}

}  // namespace
}  // namespace quira::annotations
