// Editable streams (the form walk, resources, matrices, finding and
// committing), what one reading of a page keeps, and the page text model
// (spans, clip, page box, lines, blocks and invisible word boxes) on small
// documents built here.
#include "text_edit/page_text.h"

#include <gtest/gtest.h>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "pdf/error.h"
#include "text_edit/editable_streams.h"
#include "text_edit/page_reading.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;

// Gives the stream an object number of its own, which callers then name from a page's contents or
// from an XObject dictionary.
ObjectId add_stream(Document& doc, std::string_view bytes, Dictionary dict = {}) {
  return doc.add_object(O::stream(std::move(dict), Bytes(bytes.begin(), bytes.end())));
}

// A form's BBox clips what it draws, so this one is wide enough to leave the tests' text alone.
// Matrix and Resources are left out unless given, so that tests can reach the defaults: the
// identity and the invoker's resources.
Dictionary form_dict(std::optional<PdfObject> matrix = std::nullopt, std::optional<PdfObject> resources = std::nullopt) {
  Dictionary d{{"Type", O::name("XObject")}, {"Subtype", O::name("Form")},
               {"BBox", O::array({O::integer(-1000), O::integer(-1000), O::integer(2000), O::integer(2000)})}};
  if (matrix) d.set("Matrix", *matrix);
  if (resources) d.set("Resources", *resources);
  return d;
}

// Takes however many values it is given, so that a test can also build a matrix of the wrong
// length.
PdfObject matrix_of(std::initializer_list<double> v) {
  O::Array items;
  for (double x : v) items.push_back(O::real(x));
  return O::array(std::move(items));
}

// A 612 x 792 page with Helvetica as F1, the given XObjects and content streams.
struct TestPage {
  // Must stay declared before the page, whose initializer already adds to it.
  Document doc = Document::create();
  ObjectId page = doc.add_page(612, 792);
  ObjectId resources_id;

  TestPage(const std::vector<std::string>& contents, const std::vector<std::pair<std::string, ObjectId>>& xobjects = {}) {
    Dictionary names;
    for (const auto& [name, id] : xobjects) names.set(name, O::reference(id));
    // The resources are an object of their own, not a part of the page, so tests can change fonts
    // and XObjects later through the id, and a second page can share them.
    resources_id = doc.add_object(O::dict({{"Font", O::dict({{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}})},
                                           {"XObject", O::dict(std::move(names))}}));
    set_contents(contents);
    doc.get_object_mut(page)->dict_if()->set("Resources", O::reference(resources_id));
  }
  // The page then has an empty Contents array, not a missing one; tests fill it with set_contents
  // or remove the entry.
  TestPage() : TestPage(std::vector<std::string>{}) {}

  // Replaces the whole array; streams set earlier stay in the document without a page that names
  // them. All streams are added before the page's dictionary is fetched, so no pointer into the
  // document is held while objects are added.
  void set_contents(const std::vector<std::string>& contents) {
    O::Array refs;
    for (const std::string& c : contents) refs.push_back(O::reference(add_stream(doc, c)));
    doc.get_object_mut(page)->dict_if()->set("Contents", O::array(std::move(refs)));
  }
  // Forms can only be made once the page's document exists, so they are usually entered here after
  // construction. The XObject dictionary is there in any case, as the constructor sets it even
  // when empty.
  void add_xobject(const std::string& name, ObjectId id) {
    doc.get_object_mut(resources_id)->dict_if()->get_mut("XObject")->dict_if()->set(name, O::reference(id));
  }
  // Reads the ids from the page afresh on each call, so after a commit it names the streams the
  // page has then. An index past the last stream throws.
  ObjectId stream(std::size_t k) const { return content::page_content_stream_ids(doc, page).at(k); }
};

std::vector<ObjectId> ids_of(const std::vector<EditableStream>& streams) {
  std::vector<ObjectId> ids;
  for (const auto& s : streams) ids.push_back(s.id);
  return ids;
}

// The streams of a page run on as one content, so the Tf of the first still holds in the second
// and third, which set no font. The first has nothing before it and inherits an empty name.
TEST(EditableStreams, InheritedFontAcrossPageStreams) {
  TestPage p({"BT /F1 12 Tf (a) Tj ET", "BT (b) Tj ET", "BT (c) Tj ET"});
  const auto streams = collect_editable_streams(p.doc, 0);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].inherited_font, "");
  EXPECT_EQ(streams[1].inherited_font, "F1");
  EXPECT_EQ(streams[2].inherited_font, "F1");
  for (const auto& s : streams) EXPECT_TRUE(s.is_page_content);
  // The document has one page, so index 1 is out of range and throws here, whereas page_font_cache
  // below answers such an index with an empty table.
  EXPECT_THROW(collect_editable_streams(p.doc, 1), PdfError);
}

TEST(EditableStreams, ResourcesInheritedFromTheTreeFollowNoForm) {
  TestPage p({"/Fm0 Do"});
  p.add_xobject("Fm0", add_stream(p.doc, "BT /F1 9 Tf (f) Tj ET", form_dict()));
  // Copied by value, because the entry is removed from the page on the next line and then set on
  // the page tree's node.
  const PdfObject resources = *p.doc.get_object(p.page)->get("Resources");
  p.doc.get_object_mut(p.page)->dict_if()->remove("Resources");
  p.doc.get_object_mut(p.doc.pages_dict().first)->dict_if()->set("Resources", resources);
  const auto streams = collect_editable_streams(p.doc, 0);
  // Only the page's own stream is listed: the walk does not go into Fm0, and the stream carries no
  // resources.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams[0].resources);
}

// Fm0 is invoked twice by the page and once by itself, yet is listed once, where it is first met,
// with Fm1 right after it. The image and the form without an object number are passed over.
TEST(EditableStreams, FormsOnceDepthFirstWithTheirMatrices) {
  TestPage p({"/Fm0 Do /Fm0 Do /Im0 Do /Direct Do"});
  const ObjectId fm1 = add_stream(p.doc, "BT /F1 9 Tf (deep) Tj ET", form_dict(matrix_of({2, 0, 0, 2, 0, 0})));
  // Fm0 draws itself and Fm1; its resources are the page's.
  const ObjectId fm0 = add_stream(p.doc, "/Fm0 Do /Fm1 Do", form_dict(matrix_of({1, 0, 0, 1, 100, 50})));
  p.add_xobject("Fm0", fm0);
  p.add_xobject("Fm1", fm1);
  p.add_xobject("Im0", add_stream(p.doc, "x", {{"Subtype", O::name("Image")}}));
  // This form lies in the dictionary itself instead of behind a reference, so there is no id under
  // which it could be listed.
  p.doc.get_object_mut(p.resources_id)->dict_if()->get_mut("XObject")->dict_if()->set(
      "Direct", O::stream(form_dict(), Bytes{}));
  const auto streams = collect_editable_streams(p.doc, 0);
  EXPECT_EQ(ids_of(streams), (std::vector<ObjectId>{p.stream(0), fm0, fm1}));
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[1].matrix, (Matrix{1, 0, 0, 1, 100, 50}));
  // A point (1, 1) of Fm1 goes to (2, 2) and then to (102, 52). In the other order the move would
  // be doubled too, to 200 and 100.
  EXPECT_EQ(streams[2].matrix, (Matrix{2, 0, 0, 2, 100, 50})) << "its own /Matrix first, then the parent's";
  EXPECT_FALSE(streams[1].is_page_content);
  EXPECT_EQ(streams[2].inherited_font, "");
}

// Six entries are required, else the identity holds as a whole. Among six, an entry that is not
// itself a number takes the identity's value at its place: the string reads as 0, and the
// reference as 1, not as the 7 it points to.
TEST(EditableStreams, FormMatrixReading) {
  Document doc = Document::create();
  const ObjectId number = doc.add_object(O::integer(7));
  const std::pair<PdfObject, Matrix> cases[] = {
      {matrix_of({1, 2, 3, 4, 5}), Matrix::identity()},
      {O::array({O::integer(2), O::string("x"), O::integer(0), O::reference(number), O::integer(10), O::real(20.5)}),
       Matrix{2, 0, 0, 1, 10, 20.5}},
      {O::name("M"), Matrix::identity()},
  };
  for (const auto& [matrix, expected] : cases) {
    const ObjectId form = add_stream(doc, "", form_dict(matrix));
    const PdfObject resources = O::dict({{"XObject", O::dict({{"F", O::reference(form)}})}});
    const auto found = resolve_form_xobject(doc, resources, "F");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->matrix, expected);
    // The form sets no Resources, so names in its content are looked up where its invoker's are.
    EXPECT_EQ(found->resources, resources) << "a form without its own takes the invoker's";
  }
}

TEST(EditableStreams, ChainsOfFormsEnd) {
  // 10,000 distinct forms each drawing the next, and one drawing itself.
  TestPage p({"/Fm0 Do /Self Do"});
  ObjectId next = add_stream(p.doc, "BT /F1 9 Tf (bottom) Tj ET", form_dict());
  // Built from the bottom up, since each form has to name the id of the next one. The last form
  // made, at k = 0, is the one the page draws as Fm0.
  for (int k = 9'999; k >= 0; --k) {
    const PdfObject resources = O::dict({{"XObject", O::dict({{"Fm" + std::to_string(k + 1), O::reference(next)}})},
                                         {"Font", O::dict({{"F1", testing::simple_font(p.doc, "Helvetica", "WinAnsiEncoding")}})}});
    next = add_stream(p.doc, "/Fm" + std::to_string(k + 1) + " Do BT /F1 9 Tf (t) Tj ET", form_dict(std::nullopt, resources));
  }
  p.add_xobject("Fm0", next);
  // The form's resources must hold its own id, so a null object reserves the number first and the
  // stream takes its place afterwards.
  const ObjectId self = p.doc.add_object(O::null());
  p.doc.set_object(self, O::stream(form_dict(std::nullopt, O::dict({{"XObject", O::dict({{"Self", O::reference(self)}})}})),
                                   Bytes{'/', 'S', 'e', 'l', 'f', ' ', 'D', 'o'}));
  p.add_xobject("Self", self);
  const auto streams = collect_editable_streams(p.doc, 0);
  // One page stream, then as many forms of the chain as the depth limit allows, then the form that
  // draws itself.
  EXPECT_EQ(streams.size(), 1 + kMaxEditableFormDepth + 1) << "the chain to the drawn depth, the self-drawing form once";
  // Reading the text has to come to an end on the same document as well; how far down the chain it
  // gets is left open.
  const auto spans = get_text_spans_unmerged(p.doc, 0);
  EXPECT_FALSE(spans.empty());
}

// The stream is found by font name, size, position and text together. Near the start a tolerance
// of 1.5 applies, and a point further right still counts while it lies inside the shown string:
// 101.6 is past 100 + 1.5 but within "Hello world".
TEST(EditableStreams, FindingTheStreamWithTolerance) {
  TestPage p({"BT /F1 10 Tf 0 0 Td (x) Tj ET", "BT /F1 10 Tf 100 700 Td (Hello world) Tj ET"});
  struct Case {
    double x;
    // White space is forgiven, doubled or around the text, and a part such as "world" is enough. A
    // character that is not there, the "!", is not forgiven.
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {101.4, "Hello world", true}, {101.6, "Hello world", true},  // inside the operator's codes
      {101.6, "Hello  world!", false}, {101.4, " Hello  world ", true},
      {98, "Hello world", false},  // the operator starts right of 98 + 1.5
      {101.6, "world", true},
  };
  for (const auto& c : cases) {
    const auto found = resolve_stream_for_edit(p.doc, 0, "F1", c.text, 10, c.x, 700);
    EXPECT_EQ(found.has_value(), c.found) << c.x << " " << c.text;
    if (found) {
      // The first stream shows "x" at the origin in the same font and size, so the answer must
      // come from position and text.
      EXPECT_EQ(*found, p.stream(1));
    }
  }
  // F2 differs from the operator's font in name only, and that is enough to find nothing.
  EXPECT_FALSE(resolve_stream_for_edit(p.doc, 0, "F2", "Hello world", 10, 100, 700));
  EXPECT_FALSE(text_edit_target_is_form(p.doc, 0, "F1", "Hello world", 10, 100, 700));
}

// The position is given in the form's own coordinates: x is 100, although the page's cm draws the
// text at 400.
TEST(EditableStreams, TargetInAForm) {
  TestPage p({"q 1 0 0 1 300 0 cm /Fm0 Do Q"});
  const ObjectId form = add_stream(p.doc, "BT /F1 10 Tf 100 700 Td (in form) ' ET", form_dict());
  p.add_xobject("Fm0", form);
  EXPECT_EQ(resolve_stream_for_edit(p.doc, 0, "F1", "in form", 10, 100, 700), form);
  EXPECT_TRUE(text_edit_target_is_form(p.doc, 0, "F1", "in form", 10, 100, 700));
  // The data for editing spells the ' operator out as T* and Tj, so it differs from the stored
  // bytes while showing the same text.
  EXPECT_EQ(edit_stream_data(p.doc, form), "BT /F1 10 Tf 100 700 Td T* (in form) Tj ET");
  // An object that is no stream and an id that does not exist both throw, so neither can pass for
  // an empty stream.
  EXPECT_THROW(edit_stream_data(p.doc, p.doc.add_object(O::integer(1))), PdfError);
  EXPECT_THROW(edit_stream_data(p.doc, ObjectId{9999, 0}), PdfError);
}

TEST(EditableStreams, CommitOnOneStreamAndOnTwo) {
  TestPage one({"old"});
  const ObjectId stream = one.stream(0);
  // The new bytes are stored as they are. If the commit left this entry in place, a reader would
  // try to inflate plain text.
  one.doc.get_object_mut(stream)->as_stream().dict.set("Filter", O::name("FlateDecode"));
  EXPECT_EQ(commit_patched_content(one.doc, one.page, std::nullopt, "new bytes"), 1u);
  EXPECT_EQ(one.stream(0), stream);
  const Stream& patched = one.doc.get_object(stream)->as_stream();
  EXPECT_FALSE(patched.dict.get("Filter"));
  EXPECT_EQ(patched.dict.get("Length")->integer_if(), 9);
  EXPECT_EQ(std::string(as_chars(patched.data.bytes())), "new bytes");

  // With several streams and no target, the content goes into one new stream, and Contents becomes
  // a plain reference to it instead of an array. The old streams keep their bytes.
  TestPage two({"a", "b"});
  const auto old_ids = content::page_content_stream_ids(two.doc, two.page);
  commit_patched_content(two.doc, two.page, std::nullopt, "joined");
  const auto ids = content::page_content_stream_ids(two.doc, two.page);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], old_ids[0]);
  EXPECT_TRUE(two.doc.get_object(two.page)->get("Contents")->reference_if());
  EXPECT_EQ(std::string(as_chars(two.doc.get_object(ids[0])->as_stream().data.bytes())), "joined");
  EXPECT_EQ(std::string(as_chars(two.doc.get_object(old_ids[1])->as_stream().data.bytes())), "b") << "left in the file";

  // A given target is patched in place, and only that stream. It need not be one of the page's
  // content streams: this one left Contents with the commit above.
  commit_patched_content(two.doc, two.page, old_ids[1], "target");
  EXPECT_EQ(std::string(as_chars(two.doc.get_object(old_ids[1])->as_stream().data.bytes())), "target");
  EXPECT_THROW(commit_patched_content(two.doc, two.page, ObjectId{9999, 0}, "x"), PdfError);
}

// Lookups of fonts do not throw: a page out of range gives an empty table, and an unknown name or
// page gives Helvetica as the base font. F2 is used in the content but missing from the resources.
TEST(EditableStreams, PageFontsAndBaseFont) {
  TestPage p({"BT /F1 10 Tf (a) Tj /F2 10 Tf (b) Tj ET"});
  const FontTable fonts = page_font_cache(p.doc, 0);
  EXPECT_TRUE(fonts.count("F1"));
  EXPECT_TRUE(page_font_cache(p.doc, 5).empty());
  EXPECT_EQ(resolve_base_font_for(p.doc, 0, "F1"), "Helvetica");
  EXPECT_EQ(resolve_base_font_for(p.doc, 0, "Nope"), "Helvetica");
  p.doc.get_object_mut(p.resources_id)->dict_if()->get_mut("Font")->dict_if()->set(
      "F3", O::dict({{"Type", O::name("Font")}, {"BaseFont", O::name("Courier-Bold")}}));
  EXPECT_EQ(resolve_base_font_for(p.doc, 0, "F3"), "Courier-Bold");
  // F3 is known by now, so the Helvetica here comes from the missing page alone.
  EXPECT_EQ(resolve_base_font_for(p.doc, 3, "F3"), "Helvetica");
}

// ---- page reading ----

// Every read of a kind interprets the page once; any change of the document
// (a font dictionary as much as the content, or the whole document put
// back) makes the next read read again.
TEST(PageReading, ReadsOnceUntilTheDocumentChanges) {
  TestPage p({"BT /F1 10 Tf 20 700 Td (Hello) Tj ET"});
  PageReading page(p.doc, 0);
  // The counter only runs on, so the test compares differences. Nine reads in three rounds must
  // begin three interpretations, one for each kind.
  const std::uint64_t start = interpretations_begun();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(page.unmerged_spans().size(), 1u);
    EXPECT_EQ(page.page_fonts().at("F1")->base_font, "Helvetica");
    EXPECT_EQ(page.stream_fonts(page.editable_streams().at(0)).at("F1")->base_font, "Helvetica");
  }
  EXPECT_EQ(interpretations_begun() - start, 3u) << "spans, page fonts, stream fonts";

  // A full copy of the document's state, assigned back at the end of the test.
  const Document before = p.doc;
  p.doc.get_object_mut(p.resources_id)->dict_if()->get_mut("Font")->dict_if()->set(
      "F1", testing::simple_font(p.doc, "Courier", "WinAnsiEncoding"));
  // Nothing tells the reading that the font was replaced, and the page and its content are
  // untouched; it has to notice the change of the document itself.
  EXPECT_EQ(page.page_fonts().at("F1")->base_font, "Courier");
  EXPECT_EQ(page.stream_fonts(page.editable_streams().at(0)).at("F1")->base_font, "Courier");

  const std::string shown = "BT /F1 10 Tf 20 700 Td (Hello) Tj 0 -20 Td (again) ' ET";
  content::patch_stream_data(p.doc, p.stream(0), Bytes(shown.begin(), shown.end()));
  EXPECT_EQ(page.unmerged_spans().size(), 2u);
  // The new content uses the ' operator, so the reading must hand out the same rewritten data as
  // edit_stream_data, not the stored bytes.
  EXPECT_EQ(page.stream_data(p.stream(0)), edit_stream_data(p.doc, p.stream(0)));

  // The reading keeps working on p.doc, whose whole value changes here. Returning to a state it
  // has seen before must not leave it with the two spans or Courier.
  p.doc = before;
  EXPECT_EQ(page.unmerged_spans().size(), 1u);
  EXPECT_EQ(page.page_fonts().at("F1")->base_font, "Helvetica");
}

// ---- page text ----

TEST(PageText, FormTextOncePerDrawingFromTheFormThatHoldsIt) {
  // The form matrices and the cm add up: "Hi" lies at 5 + 100 + 10 = 115 with its baseline at 6 +
  // 50 = 56, and "deep" at 1 + 100 + 10 = 111 and 2 + 100 + 50 = 152. The raw position stays the
  // Td operands of the stream that shows the text.
  TestPage p({"q 1 0 0 1 10 0 cm /Fm0 Do Q"});
  const ObjectId fm1 = add_stream(p.doc, "BT /F1 10 Tf 1 2 Td (deep) Tj ET", form_dict(matrix_of({1, 0, 0, 1, 0, 100})));
  const ObjectId fm0 = add_stream(p.doc, "BT /F1 10 Tf 5 6 Td (Hi) Tj ET /Fm1 Do", form_dict(matrix_of({1, 0, 0, 1, 100, 50})));
  p.add_xobject("Fm0", fm0);
  p.add_xobject("Fm1", fm1);
  const auto spans = get_text_spans_unmerged(p.doc, 0);
  std::vector<std::tuple<std::string, double, double, double, ObjectId>> got;
  for (const auto& s : spans) got.emplace_back(s.text, s.x, s.raw_x, s.raw_y, *s.source_stream);
  // Placed where the page draws it, the cm applied; named after the
  // innermost form, whose stream shows it.
  const std::vector<std::tuple<std::string, double, double, double, ObjectId>> expected = {
      {"Hi", 115, 5, 6, fm0}, {"deep", 111, 1, 2, fm1}};
  EXPECT_EQ(got, expected);
  for (std::size_t k = 0; k < spans.size(); ++k) EXPECT_EQ(spans[k].index, k);
  EXPECT_NEAR(spans[0].y, 56 - 2.07, 1e-9) << "baseline plus the Helvetica descender";
  EXPECT_NEAR(spans[1].y, 152 - 2.07, 1e-9);
}

TEST(PageText, DrawnFormTextOnlyOncePerDrawing) {
  // The form drawn twice, the second time moved: two drawings, no listing
  // from the form's own stream.
  TestPage p({"q 1 0 0 1 10 0 cm /Fm0 Do Q q 1 0 0 1 0 300 cm /Fm0 Do Q"});
  const ObjectId form = add_stream(p.doc, "BT /F1 10 Tf 5 6 Td (Hi) Tj ET", form_dict());
  p.add_xobject("Fm0", form);
  std::vector<std::tuple<std::string, double, double>> got;
  // Adding the descender back, 0.207 of size 10, turns the lower edge of the box into the baseline
  // that the expected values give.
  for (const auto& s : get_text_spans(p.doc, 0, {FormText::AsDrawn}))
    got.emplace_back(s.text, s.x, s.y + 2.07);
  // The second drawing comes first, as it stands higher on the page: its baseline is 6 + 300 = 306
  // against 6.
  const std::vector<std::tuple<std::string, double, double>> expected = {{"Hi", 5, 306}, {"Hi", 15, 6}};
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(std::get<0>(got[k]), std::get<0>(expected[k]));
    EXPECT_NEAR(std::get<1>(got[k]), std::get<1>(expected[k]), 1e-9);
    EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(expected[k]), 1e-9);
  }
  EXPECT_EQ(get_text_spans_unmerged(p.doc, 0, {FormText::AsDrawn}).size(), 2u);
  const auto spans = get_text_spans_unmerged(p.doc, 0);
  ASSERT_EQ(spans.size(), 2u) << "the form's own reading adds no third";
  for (const auto& s : spans) EXPECT_EQ(s.source_stream, form);
}

// A font cache handed in must change the cost and nothing else: the spans equal those read without
// it. The page, its form and the second page all reach the same F1, which is built once.
TEST(PageText, SharedFontRecordsReadTheSameSpans) {
  TestPage p({"BT /F1 10 Tf 5 6 Td (Hi) Tj ET /Fm0 Do"});
  p.add_xobject("Fm0", add_stream(p.doc, "BT /F1 12 Tf 50 60 Td (there) Tj ET", form_dict()));
  p.doc.add_page(612, 792);
  Dictionary* second = p.doc.get_object_mut(p.doc.page_id(1))->dict_if();
  // Refers to the first page's resources object instead of a copy, which is what lets both pages
  // share the font.
  second->set("Resources", O::reference(p.resources_id));
  second->set("Contents", O::reference(add_stream(p.doc, "BT /F1 9 Tf 7 8 Td (Again) Tj ET")));
  const auto fonts = std::make_shared<graphics::InterpretationFontCache>();
  for (std::size_t page = 0; page < 2; ++page)
    EXPECT_EQ(get_text_spans(p.doc, page, {FormText::InItsStream, fonts}), get_text_spans(p.doc, page))
        << page;
  EXPECT_EQ(fonts->builds(), 1u) << "one font, read once for both pages";
}

// Mode 3 shows nothing and mode 7 only adds to the clip, so both count as invisible, while 2 and 0
// paint. The blank string gives no span and takes no index, so the four left are numbered 0 to 3.
TEST(PageText, InvisibleModesAndBlankStrings) {
  TestPage p({"BT /F1 10 Tf 10 700 Td 3 Tr (a) Tj ( ) Tj 7 Tr (b) Tj 2 Tr (c) Tj 0 Tr (d) Tj ET"});
  const auto spans = get_text_spans_unmerged(p.doc, 0);
  ASSERT_EQ(spans.size(), 4u);
  const bool invisible[] = {true, true, false, false};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(spans[k].invisible, invisible[k]) << spans[k].text;
    EXPECT_EQ(spans[k].index, k);
  }
  TestPage empty;
  // Without a Contents entry the page reads as having no text; it is not an error.
  empty.doc.get_object_mut(empty.page)->dict_if()->remove("Contents");
  EXPECT_TRUE(get_text_spans_unmerged(empty.doc, 0).empty());
  EXPECT_TRUE(get_text_blocks(empty.doc, 0).empty());
}

TEST(PageText, ClipByBoxAndPageBox) {
  // Clip 0..50: "out" starts at 60, "edge" overlaps the clip, after Q nothing clips.
  TestPage p({"q 0 0 50 50 re W n BT /F1 10 Tf 60 10 Td (out) Tj -20 10 Td (edge) Tj ET Q "
              "BT /F1 10 Tf 60 30 Td (free) Tj ET Q Q BT /F1 10 Tf 70 40 Td (more) Tj ET"});
  // "edge" starts at 60 - 20 = 40 and is 22.24 wide, so it reaches past the clip's edge at 50 and
  // is still kept whole. The content also has one Q too many, which must not end the reading
  // before "more".
  std::vector<std::string> texts;
  for (const auto& s : get_text_spans_unmerged(p.doc, 0)) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"edge", "free", "more"}));

  // The page box widened by 1: 0.5 outside stays, 2 outside goes.
  TestPage box({"BT /F1 10 Tf 612.5 100 Td (near) Tj 1.5 0 Td (far) Tj ET"});
  // The second Td counts from the first, so "far" starts at 612.5 + 1.5 = 614, beyond the widened
  // edge at 613.
  texts.clear();
  for (const auto& s : get_text_spans(box.doc, 0)) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"near"}));
}

// Text turned a quarter runs up the page, so width and height change roles: the width is ascender
// plus descender, 7.18 + 2.07, and the height is the advance of the string.
TEST(PageText, RotatedTextAndMergeAcrossStreams) {
  TestPage p({"BT /F1 10 Tf 0 1 -1 0 200 100 Tm (up) Tj ET"});
  const auto spans = get_text_spans_unmerged(p.doc, 0);
  ASSERT_EQ(spans.size(), 1u);
  const double w = (556 + 556) / 100.0;  // "up" in Helvetica at 10
  // The size must come out of the turned matrix as 10, although both of its diagonal entries are
  // 0.
  EXPECT_DOUBLE_EQ(spans[0].font_size, 10);
  EXPECT_NEAR(spans[0].x, 200 - 7.18, 1e-9);  // the ascender side lies left
  EXPECT_NEAR(spans[0].width, 7.18 + 2.07, 1e-9);
  EXPECT_NEAR(spans[0].y, 100, 1e-9);
  EXPECT_NEAR(spans[0].height, w, 1e-9);

  // "Hel" advances (722 + 556 + 222) / 100 = 15 points and so ends at 25, just where "lo" of the
  // next stream starts. The merged span keeps the source and raw position of its first piece.
  TestPage two({"BT /F1 10 Tf 10 100 Td (Hel) Tj ET", "BT /F1 10 Tf 25 100 Td (lo) Tj ET"});
  const auto merged = get_text_spans(two.doc, 0);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].text, "Hello");
  EXPECT_EQ(merged[0].source_stream, two.stream(0));
  EXPECT_DOUBLE_EQ(merged[0].raw_x, 10);
}

// The lines stand 12 and 14 points apart and still form one block. "alone" is far from them and
// has no neighbour to measure a leading from, so it gets 1.2 x 10 = 12.
TEST(PageText, LinesBlocksLeadingAndLigature) {
  TestPage p({"BT /F1 10 Tf 14 TL 50 700 Td (one) Tj 0 -12 Td (two) Tj 0 -14 Td (three) Tj ET "
              "BT /F1 10 Tf 300 100 Td (alone) Tj ET"});
  const auto blocks = get_text_blocks(p.doc, 0);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "one\ntwo\nthree");
  EXPECT_DOUBLE_EQ(blocks[0].leading, 14);
  EXPECT_DOUBLE_EQ(blocks[1].leading, 12) << "one line: 1.2 x size";
  EXPECT_EQ(get_text_lines(p.doc, 0).size(), 4u);

  TestPage lig;
  lig.doc.get_object_mut(lig.resources_id)->dict_if()->get_mut("Font")->dict_if()->set(
      "L", testing::simple_font(lig.doc, "Helvetica", "WinAnsiEncoding", testing::to_unicode_cmap({{1, "FB01"}})));
  // The doubled backslash reaches the PDF string as the octal escape \001, one byte. It maps to
  // the ligature U+FB01, which the span spells out as f and i.
  lig.set_contents({"BT /L 10 Tf 50 50 Td (\\001rst) Tj ET"});
  const auto spans = get_text_spans(lig.doc, 0);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "first");
}

// Fonts that give no character by the usual rules: Type 3 fonts of bitmap
// glyphs that name them by code ("a204"), symbolic fonts without an
// encoding. The model reads them as the plain text does, not as U+FFFD.
TEST(PageText, CodesWithoutCharactersReadAsThePlainTextReadsThem) {
  Document doc = Document::create();
  // The glyph draws nothing, and all three names share it; only the names and codes matter to the
  // text.
  const ObjectId glyph = add_stream(doc, "0 0 d0");
  const PdfObject type3 = O::dict(
      {{"Type", O::name("Font")},
       {"Subtype", O::name("Type3")},
       {"FontMatrix", O::array({O::real(0.01), O::integer(0), O::integer(0), O::real(0.01), O::integer(0), O::integer(0)})},
       {"FontBBox", O::array({O::integer(0), O::integer(0), O::integer(100), O::integer(100)})},
       {"FirstChar", O::integer(65)},
       {"LastChar", O::integer(67)},
       {"Widths", O::array({O::integer(60), O::integer(60), O::integer(60)})},
       {"Encoding", O::dict({{"Type", O::name("Encoding")},
                             {"Differences", O::array({O::integer(65), O::name("A"), O::name("a66"),
                                                       O::name("a204"), O::integer(204), O::name("a204")})}})},
       {"CharProcs", O::dict({{"A", O::reference(glyph)}, {"a66", O::reference(glyph)}, {"a204", O::reference(glyph)}})},
       {"Resources", O::dict({})}});
  // \314 is octal for 204, so the string shows codes 65, 66, 67 and 204, one for each way a glyph
  // name can relate to its code.
  testing::add_page_with(doc, {{"T3", type3}}, "BT /T3 10 Tf 50 50 Td (ABC\\314) Tj ET");
  const auto spans = get_text_spans(doc, 0);
  ASSERT_EQ(spans.size(), 1u);
  // "a66" at code 66 and "a204" at code 204 spell their codes; "a204" at
  // code 67 does not, and the plain text falls back on the standard encoding.
  EXPECT_EQ(spans[0].text, "AB\uFFFD\u00CC");
  // Only code 67 reads differently here: the plain text gives C where the span keeps U+FFFD.
  EXPECT_EQ(doc.extract_text(0), "ABC\u00CC");

  // A symbolic TrueType font without an encoding or a program to say more
  // shows its codes' own characters.
  const ObjectId descriptor = doc.add_object(O::dict({{"Type", O::name("FontDescriptor")},
                                                       {"FontName", O::name("Verdana")},
                                                       {"Flags", O::integer(4)}}));
  const PdfObject symbolic = O::dict({{"Type", O::name("Font")},
                                      {"Subtype", O::name("TrueType")},
                                      {"BaseFont", O::name("Verdana")},
                                      {"FontDescriptor", O::reference(descriptor)}});
  testing::add_page_with(doc, {{"S", symbolic}}, "BT /S 10 Tf 50 50 Td (Z=1) Tj ET");
  const auto symbolic_spans = get_text_spans(doc, 1);
  ASSERT_EQ(symbolic_spans.size(), 1u);
  EXPECT_EQ(symbolic_spans[0].text, "Z=1");
  EXPECT_EQ(doc.extract_text(1), "Z=1");
}

// Text as real producers set it: faces with other descenders on one
// baseline, and words set apart by character spacing inside one string.
TEST(PageText, LinesReadLeftToRightAndLetterSpacingSpacesWords) {
  // One page serves all the cases, since set_contents replaces the content while Courier stays in
  // the resources as C.
  TestPage p;
  p.doc.get_object_mut(p.resources_id)->dict_if()->get_mut("Font")->dict_if()->set(
      "C", testing::simple_font(p.doc, "Courier", "WinAnsiEncoding"));
  struct Case {
    std::string content, line;
  };
  // Character spacing of 2.5 between the comma and p parts words, but the same 2.5 after p, at the
  // end of its string, does not split "print". At 50 percent horizontal scaling it shrinks to 1.25
  // and parts nothing. A space advancing 2.78 - 0.9 - 1.07 = 0.81 is dropped from the line, and
  // one of 1.08 is kept.
  const Case cases[] = {
      // Courier's box stands higher than Helvetica's on the same baseline.
      {"BT /F1 10 Tf 50 700 Td (void) Tj ET BT /C 10 Tf 75 700 Td (ctx) Tj ET", "void ctx"},
      {"BT /C 10 Tf 50 700 Td (void) Tj ET BT /F1 10 Tf 80 700 Td (ctx) Tj ET", "void ctx"},
      {"BT /F1 10 Tf 50 700 Td (with) Tj 2.5 Tc (,p) Tj 0 Tc (rint) Tj ET", "with, print"},
      {"BT /F1 10 Tf 50 700 Td 3 Tc (a b) Tj ET", "a b"},
      {"BT /F1 10 Tf 50 700 Td 1 Tc (tracked) Tj ET", "tracked"},
      {"BT /F1 10 Tf 50 700 Td 2.5 Tc 50 Tz (tracked) Tj ET", "tracked"},
      // Word spacing that takes a space back: the space kerns, parting no words.
      {"BT /F1 10 Tf 50 700 Td -0.9 Tc -1.07 Tw (PA T) Tj 0 Tc 0 Tw (TERN) Tj ET", "PATTERN"},
      {"BT /F1 10 Tf 50 700 Td -0.9 Tc -0.8 Tw (a b) Tj ET", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    p.set_contents({c.content});
    const auto lines = get_text_lines(p.doc, 0);
    // Each case must give a single line, even where two faces with boxes of different heights
    // share the baseline.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.line);
  }
  // The operator's own text stays as decoded; the break only marks the gap.
  p.set_contents({"BT /F1 10 Tf 50 700 Td 2.5 Tc (,p) Tj ET"});
  const auto spans = get_text_spans_unmerged(p.doc, 0);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, ",p");
  // The break is the position of the character it stands before, here p at 1. The merged span
  // turns it into a space.
  EXPECT_EQ(spans[0].word_breaks, (std::vector<std::size_t>{1}));
  EXPECT_EQ(get_text_spans(p.doc, 0).at(0).text, ", p");
  p.set_contents({"BT /F1 10 Tf 50 700 Td -1.07 Tw -0.9 Tc (PA T) Tj ET"});
  EXPECT_EQ(get_text_spans_unmerged(p.doc, 0).at(0).text, "PA T");
  // The space at position 2 stays in the unmerged text and is only marked as narrow, so the span
  // still matches what the operator shows.
  EXPECT_EQ(get_text_spans_unmerged(p.doc, 0).at(0).narrow_spaces, (std::vector<std::size_t>{2}));
}

// Turned text groups along its own baseline, and the boxes stay on the page.
TEST(PageText, TurnedTextGroupsAlongItsBaseline) {
  struct Case {
    const char* matrix;
    // Quarter turns counted counterclockwise: 0 1 -1 0 runs up the page and is 1, 0 -1 1 0 runs
    // down and is 3.
    std::uint8_t turns;
  };
  for (const Case& c : {Case{"1 0 0 1 100 400", 0}, Case{"0 1 -1 0 300 100", 1}, Case{"-1 0 0 -1 500 400", 2},
                        Case{"0 -1 1 0 100 700", 3}}) {
    SCOPED_TRACE(c.matrix);
    TestPage p({std::string("BT /F1 10 Tf ") + c.matrix + " Tm (Hel) Tj (lo) Tj 0 -12 Td (next) Tj ET"});
    const auto unmerged = get_text_spans_unmerged(p.doc, 0);
    ASSERT_EQ(unmerged.size(), 3u);
    EXPECT_EQ(unmerged[0].quarter_turns, c.turns);
    const auto spans = get_text_spans(p.doc, 0);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].text, "Hello");
    // The merged box is the union of both pieces. Text turned by 2 runs left and by 3 runs down,
    // so there "lo" holds the smaller coordinate and the minimum cannot be taken from the first
    // piece.
    const double x = std::min(unmerged[0].x, unmerged[1].x), y = std::min(unmerged[0].y, unmerged[1].y);
    EXPECT_NEAR(spans[0].x, x, 1e-9);
    EXPECT_NEAR(spans[0].y, y, 1e-9);
    EXPECT_NEAR(spans[0].x + spans[0].width, std::max(unmerged[0].x + unmerged[0].width, unmerged[1].x + unmerged[1].width), 1e-9);
    EXPECT_NEAR(spans[0].y + spans[0].height, std::max(unmerged[0].y + unmerged[0].height, unmerged[1].y + unmerged[1].height), 1e-9);
    const auto lines = get_text_lines(p.doc, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].spans.at(0).x, spans[0].x);
    const auto blocks = get_text_blocks(p.doc, 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, "Hello\nnext");
    // Measured across the text's own baseline, so the -12 of the Td gives 12 in all four
    // directions.
    EXPECT_DOUBLE_EQ(blocks[0].leading, 12);
  }
  // Each direction after the ones before it, numbered across them.
  TestPage mixed({"BT /F1 10 Tf 0 1 -1 0 30 100 Tm (side) Tj ET BT /F1 10 Tf 100 700 Td (top) Tj ET"});
  const auto lines = get_text_lines(mixed.doc, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "top");
  EXPECT_EQ(lines[1].text, "side");
  EXPECT_EQ(lines[1].line_index, 1u);
}

// The search covers invisible spans from a start position on one baseline. "a" and "b" stand 10
// points apart in separate strings, and each gets a box of its own; the visible "seen" is there to
// be left out.
TEST(PageText, InvisibleWordBoxes) {
  TestPage p({"BT /F1 10 Tf 3 Tr 100 500 Td (a) Tj 10 0 Td (b) Tj 10 0 Td (c) Tj 0 Tr (seen) Tj ET"});
  const auto boxes = invisible_word_boxes(p.doc, 0, "a b", 10, 100, 500);
  ASSERT_EQ(boxes.size(), 2u);
  const double o = (718 + 207) / 100.0;  // span height at 10
  // The box is padded by shares of the span height 9.25: a tenth on either side, 0.08 below and
  // 0.22 above. For "a" this gives x from 99.075 to 106.485.
  EXPECT_NEAR(boxes[0].x1, 100 - 0.1 * o, 1e-9);
  EXPECT_NEAR(boxes[0].y1, 500 - 2.07 - 0.08 * o, 1e-9);
  EXPECT_NEAR(boxes[0].x2, 100 + 5.56 + 0.1 * o, 1e-9);
  EXPECT_NEAR(boxes[0].y2, 500 - 2.07 + o + 0.22 * o, 1e-9);
  EXPECT_NEAR(boxes[1].x1, 110 - 0.1 * o, 1e-9);
  EXPECT_TRUE(invisible_word_boxes(p.doc, 0, "   ", 10, 100, 500).empty());
  // The query is one word, yet b and c were drawn as two strings and give two boxes. The span of
  // a, at 100, lies left of 103 and is skipped.
  EXPECT_EQ(invisible_word_boxes(p.doc, 0, "bc", 10, 108, 500).size(), 2u) << "from the first at or right of 108 - 5";
  // No span has its baseline at 400, and page 7 does not exist: both give an empty list, not an
  // error.
  EXPECT_TRUE(invisible_word_boxes(p.doc, 0, "a", 10, 100, 400).empty());
  EXPECT_TRUE(invisible_word_boxes(p.doc, 7, "a", 10, 100, 500).empty());
}

}  // namespace
}  // namespace quira::text_edit
