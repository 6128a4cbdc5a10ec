// Images and form XObjects under areas: in-place changes for objects this
// page alone uses, fresh copies for shared ones, dropped drawings for what
// cannot be read, the form depth and work limits, and inline images.
#include <gtest/gtest.h>

#include "markup/image_blank.h"
#include "markup/redaction_objects.h"
#include "pdf/filters/filters.h"
#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::area;
using testing::integer;
using testing::name;

// All w * h * 3 bytes hold the same value, so red, green and blue are equal in each pixel and a
// redacted copy can come back as grey samples. No Filter is set: the bytes are the pixels
// themselves, 48 of them for a 4 by 4 image.
PdfObject rgb_image_stream(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return PdfObject::stream(Dictionary{{"Type", name("XObject")},
                                      {"Subtype", name("Image")},
                                      {"Width", integer(w)},
                                      {"Height", integer(h)},
                                      {"ColorSpace", name("DeviceRGB")},
                                      {"BitsPerComponent", integer(8)}},
                           Bytes(std::size_t(w) * h * 3, v));
}

// The box is fixed at 0..100 in both directions and there is no Matrix, so a form drawn without a
// cm has the coordinates of its caller. With null resources the key is left out instead of being
// set to null.
PdfObject form(std::string_view content, PdfObject resources = PdfObject::null()) {
  Dictionary d{{"Type", name("XObject")},
               {"Subtype", name("Form")},
               {"BBox", PdfObject::array({integer(0), integer(0), integer(100), integer(100)})}};
  if (!resources.is_null()) d.set("Resources", std::move(resources));
  return PdfObject::stream(std::move(d), Bytes(content.begin(), content.end()));
}

PdfObject xobjects(std::initializer_list<std::pair<std::string_view, ObjectId>> entries) {
  Dictionary x;
  for (const auto& [n, id] : entries) x.set(n, PdfObject::reference(id));
  return PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(std::move(x))}});
}

struct Ran {
  std::string text;
  bool changed = false;
  RedactionResult counts;
  std::vector<Mutation> mutations;
};

// Drives a Redactor straight over the content with the identity matrix, so no page object is
// needed and the areas are in the content's own units. The document is const here: edits to its
// objects can show up only in the returned mutations.
Ran run(const Document& doc, std::string_view content, const std::vector<Rect>& rects, PdfObject resources,
        bool is_private, bool images_only = false) {
  std::vector<Area> areas;
  for (const Rect& r : rects) areas.push_back(area(r));
  Redactor r(doc, std::move(areas), images_only);
  ResCtx ctx;
  ctx.resources = std::move(resources);
  ctx.is_private = is_private;
  RunOutput out = r.run(as_bytes(content), Matrix::identity(), ctx, 0);
  return {std::string(as_chars(out.bytes)), out.changed, r.counts, std::move(r.mutations)};
}

// The resources of two pages that draw the object: it is shared.
void share(Document& doc, ObjectId id) {
  // No page points at these dictionaries. Two more objects that refer to the id are enough to make
  // it count as shared, and the name Im1 plays no part: the form test draws its shared form as
  // Fm1.
  for (int page = 0; page < 2; ++page) doc.add_object(xobjects({{"Im1", id}}));
}

// Two questions decide the outcome: is the image covered whole, and does something else use it.
// Being covered whole removes the Do; being shared forbids touching the object itself.
TEST(RedactXObjects, ImagesUnderAnAreaChangeInPlaceOrAsAFreshCopy) {
  struct Case {
    bool shared;
    Rect rect;
    std::string text;
    bool replaced;  // ReplaceImage, else AddImage
  };
  // The cm stretches the image to 100 by 100 units, so its four columns are 25 units wide and an
  // area ending at x 50 covers columns 0 and 1.
  const Case cases[] = {
      // Covered whole: the drawing goes; a private image becomes the blank one.
      {false, {0, 0, 200, 200}, "", true},
      {true, {0, 0, 200, 200}, "", false},
      // Half covered: private in place, shared under a new name.
      {false, {0, 0, 50, 100}, "q\n100 0 0 100 0 0 cm\n/Im1 Do\nQ\n", true},
      {true, {0, 0, 50, 100}, "q\n100 0 0 100 0 0 cm\n/QuiraRdX1 Do\nQ\n", false},
  };
  for (const Case& c : cases) {
    Document doc = Document::create();
    const ObjectId image = doc.add_object(rgb_image_stream(4, 4, 200));
    if (c.shared) share(doc, image);
    const std::string content = "q 100 0 0 100 0 0 cm /Im1 Do Q";
    const Ran out = run(doc, content, {c.rect}, xobjects({{"Im1", image}}), true);
    const std::string expected = c.text.empty() ? "q\n100 0 0 100 0 0 cm\nQ\n" : c.text;
    EXPECT_EQ(out.text, expected);
    EXPECT_EQ(out.counts.images_modified, 1u);
    const bool full = c.rect[2] == 200;
    // A shared image that is covered whole needs no new object: leaving out its drawing is enough,
    // and the other users keep the original.
    if (full && c.shared) {
      EXPECT_TRUE(out.mutations.empty());
      continue;
    }
    ASSERT_EQ(out.mutations.size(), 1u);
    if (c.replaced) {
      const auto& m = std::get<ReplaceImage>(out.mutations[0].change);
      EXPECT_EQ(m.id, image);
      if (full) {
        EXPECT_EQ(m.image, blank_image_object());
      }
    } else {
      const auto& m = std::get<AddImage>(out.mutations[0].change);
      EXPECT_EQ(m.name, "QuiraRdX1");
      // The left half is black now, the right half kept: grey samples.
      EXPECT_EQ(m.image.get("ColorSpace")->as_name(), "DeviceGray");
      // The copy is stored deflated with one byte per pixel: four rows of 0, 0, 200, 200 instead
      // of the 48 RGB bytes it came from.
      const Bytes pixels = filters::decode_flate(m.image.as_stream().data.bytes());
      EXPECT_EQ(pixels, (Bytes{0, 0, 200, 200, 0, 0, 200, 200, 0, 0, 200, 200, 0, 0, 200, 200}));
    }
  }
}

// The area covers just the left half of the drawing, yet both drawings go whole, since pixels that
// can't be decoded can't be blanked in part.
TEST(RedactXObjects, UndecodableImagesAreDroppedAndPrivateOnesBlanked) {
  Document doc = Document::create();
  PdfObject bad = rgb_image_stream(4, 4, 0);
  bad.as_stream().dict.set("Filter", name("FlateDecode"));  // the data is no zlib stream
  bad.as_stream().data = StreamData(Bytes{1, 2, 3});
  const ObjectId image = doc.add_object(std::move(bad));
  // Past the decode cap counts as undecodable too.
  PdfObject huge = rgb_image_stream(1, 1, 0);
  huge.as_stream().dict.set("Width", integer(100000));
  huge.as_stream().dict.set("Height", integer(100000));
  const ObjectId big = doc.add_object(std::move(huge));
  const Ran out = run(doc, "q 100 0 0 100 0 0 cm /Im1 Do /Im2 Do Q", {{0, 0, 50, 50}},
                      xobjects({{"Im1", image}, {"Im2", big}}), true);
  EXPECT_EQ(out.text, "q\n100 0 0 100 0 0 cm\nQ\n");
  ASSERT_EQ(out.mutations.size(), 2u);
  EXPECT_EQ(std::get<ReplaceImage>(out.mutations[0].change).image, blank_image_object());
  EXPECT_EQ(std::get<ReplaceImage>(out.mutations[1].change).id, big);
}

TEST(RedactXObjects, FreshNamesSkipNamesTheResourcesHold) {
  Document doc = Document::create();
  const ObjectId image = doc.add_object(rgb_image_stream(2, 2, 9));
  share(doc, image);
  // QuiraRdX1 is already an entry of the resources, so the copy must take the next number; reusing
  // the name would redirect whatever else draws it.
  const Ran out = run(doc, "100 0 0 100 0 0 cm /Im1 Do", {{0, 0, 50, 50}},
                      xobjects({{"Im1", image}, {"QuiraRdX1", image}}), true);
  EXPECT_EQ(out.text, "100 0 0 100 0 0 cm\n/QuiraRdX2 Do\n");
}

TEST(RedactXObjects, FormsAreRedactedInPlaceOrCopied) {
  for (bool shared : {false, true}) {
    Document doc = Document::create();
    const ObjectId f = doc.add_object(form("0 0 m 10 10 l S"));
    if (shared) share(doc, f);
    const Ran out = run(doc, "/Fm1 Do", {{0, 0, 20, 20}}, xobjects({{"Fm1", f}}), true);
    EXPECT_EQ(out.counts.forms_modified, 1u);
    EXPECT_EQ(out.counts.paths_modified, 1u);
    ASSERT_EQ(out.mutations.size(), 1u);
    // A shared form is copied from f and the Do renamed to the copy; a private one has its content
    // replaced under the same id, so its Do stays.
    if (shared) {
      EXPECT_EQ(out.text, "/QuiraRdX1 Do\n");
      EXPECT_EQ(std::get<AddForm>(out.mutations[0].change).source, f);
    } else {
      EXPECT_EQ(out.text, "/Fm1 Do\n");
      EXPECT_EQ(std::get<ReplaceContent>(out.mutations[0].change).id, f);
    }
  }
  // A form whose box lies outside every area is copied unread.
  Document doc = Document::create();
  const ObjectId f = doc.add_object(form("0 0 m 10 10 l S"));
  const Ran out = run(doc, "/Fm1 Do", {{500, 500, 600, 600}}, xobjects({{"Fm1", f}}), true);
  EXPECT_FALSE(out.changed);
  EXPECT_EQ(out.text, "/Fm1 Do\n");
}

// Forms nested `depth` deep, the innermost drawing a path under the area.
Ran nested(int depth) {
  Document doc = Document::create();
  ObjectId inner = doc.add_object(form("0 0 m 10 10 l S"));
  // The innermost form is level 1, so depth - 1 wrappers are added and nested(12) holds twelve
  // forms. Fm1 can serve at all levels because each wrapper has its own resources.
  for (int level = 1; level < depth; ++level)
    inner = doc.add_object(form("/Fm1 Do", xobjects({{"Fm1", inner}})));
  return run(doc, "/Fm1 Do", {{0, 0, 20, 20}}, xobjects({{"Fm1", inner}}), true);
}

// The one path sits in the innermost form, so paths_modified tells whether that form was entered:
// 1 at twelve deep, 0 at thirteen.
TEST(RedactXObjects, FormsTwelveDeepAreEnteredAndTheThirteenthDropped) {
  const Ran twelve = nested(12);
  EXPECT_EQ(twelve.counts.paths_modified, 1u);
  EXPECT_EQ(twelve.counts.forms_modified, 12u);
  const Ran thirteen = nested(13);
  EXPECT_EQ(thirteen.counts.paths_modified, 0u);
  // The thirteenth is dropped (counted), and the twelve around it changed.
  EXPECT_EQ(thirteen.counts.forms_modified, 13u);
}

TEST(RedactXObjects, FormsFanningOutStopAtTheWorkBudget) {
  // Each level draws the next sixteen times: 16^11 runs without a budget.
  Document doc = Document::create();
  ObjectId inner = doc.add_object(form("0 0 m 10 10 l S"));
  std::string draws;
  for (int i = 0; i < 16; ++i) draws += "/Fm1 Do ";
  // The nesting is twelve forms deep, which the depth limit allows, so the work budget alone can
  // end this run.
  for (int level = 1; level < 12; ++level) inner = doc.add_object(form(draws, xobjects({{"Fm1", inner}})));
  std::vector<Area> areas{area({0, 0, 20, 20})};
  Redactor r(doc, std::move(areas));
  ResCtx ctx;
  ctx.resources = xobjects({{"Fm1", inner}});
  r.run(as_bytes(std::string_view("/Fm1 Do")), Matrix::identity(), ctx, 0);
  // The sum may pass the budget by one last entry: its fixed cost plus its content, at most the 16
  // * 8 = 128 bytes of draws.
  EXPECT_LE(r.form_work, kMaxFormWork + kFormEntryCost + draws.size());
  EXPECT_GT(r.counts.forms_modified, 0u);
}

TEST(RedactXObjects, CopiesOfASharedFormThatDrawsItselfStayBounded) {
  // The form draws itself twice: every level's copies are entered under fresh
  // names in its resources, which each later copy of it carries again.
  Document doc = Document::create();
  // The form's resources must name its own id, so the id is taken first with a null object and the
  // form is filled in on the next line.
  const ObjectId self = doc.add_object(PdfObject::null());
  doc.set_object(self, form("0 0 m 10 10 l S /Fm1 Do /Fm1 Do", xobjects({{"Fm1", self}})));
  const ObjectId page = doc.add_object(PdfObject::dict(Dictionary{{"Resources", xobjects({{"Fm1", self}})}}));
  const Ran out = run(doc, "/Fm1 Do", {{0, 0, 20, 20}}, xobjects({{"Fm1", self}}), false);
  ASSERT_FALSE(out.mutations.empty());
  for (const Mutation& m : out.mutations) apply_mutation(doc, m, page);

  std::uint64_t names = 0;
  for (const auto& [id, object] : doc.objects()) {
    const PdfObject* resources = object.get("Resources");
    const PdfObject* x = resources ? resources->get("XObject") : nullptr;
    if (x && x->dict_if()) names += x->dict_if()->size();
  }
  // Each copy carries at most the names its work was charged for, and each
  // change enters one name.
  EXPECT_LE(names, kMaxFormWork / kCopiedNameCost + out.mutations.size() + 2);
}

TEST(RedactXObjects, InlineImagesComeBackBlankedOrGo) {
  const Document doc = Document::create();
  // Two by two RGB pixels are 12 bytes, all of them 0xC8, which is 200. They stand raw after ID
  // and its one space.
  std::string content = "q 100 0 0 100 0 0 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID ";
  content += std::string(12, '\xC8');
  content += " EI Q";
  const Ran half = run(doc, content, {{0, 0, 50, 100}}, PdfObject::null(), true);
  const Bytes data = filters::encode_flate(Bytes{0, 0, 0, 200, 200, 200, 0, 0, 0, 200, 200, 200});
  // /F /Fl names the new compression and /L the byte count, which matters since deflated data may
  // contain the letters EI.
  const std::string expected = "q\n100 0 0 100 0 0 cm\nBI /W 2 /H 2 /CS /RGB /BPC 8 /F /Fl /L " +
                               std::to_string(data.size()) + " ID\n" + std::string(as_chars(data)) +
                               "\nEI\nQ\n";
  EXPECT_EQ(half.text, expected);
  EXPECT_EQ(half.counts.images_modified, 1u);

  const Ran whole = run(doc, content, {{0, 0, 100, 100}}, PdfObject::null(), true);
  EXPECT_EQ(whole.text, "q\n100 0 0 100 0 0 cm\nQ\n");
  const Ran outside = run(doc, content, {{200, 200, 300, 300}}, PdfObject::null(), true);
  EXPECT_FALSE(outside.changed);
}

TEST(RedactXObjects, ImagesOnlyRunsKeepTextAndPaths) {
  Document doc = Document::create();
  const ObjectId image = doc.add_object(rgb_image_stream(4, 4, 200));
  PdfObject res = testing::font_resources(doc);
  res.as_dict().set("XObject", PdfObject::dict(Dictionary{{"Im1", PdfObject::reference(image)}}));
  // The area covers the text at 10 10 and the whole path, so a full run would have cut both; here
  // nothing but the image may change.
  const std::string content =
      "0 0 m 50 50 l S BT /F1 12 Tf 10 10 Td (abc) Tj ET q 100 0 0 100 0 0 cm /Im1 Do Q";
  const Ran out = run(doc, content, {{0, 0, 50, 50}}, res, true, true);
  EXPECT_EQ(out.counts.glyphs_removed, 0u);
  EXPECT_EQ(out.counts.paths_modified, 0u);
  EXPECT_EQ(out.counts.images_modified, 1u);
  EXPECT_NE(out.text.find("(abc) Tj"), std::string::npos);
}

}  // namespace
}  // namespace quira::redaction
