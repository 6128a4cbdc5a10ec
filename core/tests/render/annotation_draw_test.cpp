// Annotation drawing: which annotations are drawn, the choice of the normal
// appearance, the fit of an appearance onto its rectangle (its /Matrix
// included), the clip to the /BBox, and the built-in drawings by subtype.
#include "render/annotation_draw.h"

#include <gtest/gtest.h>

#include <array>

#include "pdf/document.h"
#include "render/canvas.h"
#include "render/draw_fixtures.h"
#include "render/executor.h"

namespace quira {
namespace {

using Px = std::array<int, 4>;
using testing::kWhitePx;
using testing::nums;

// Entries from more are set after the three common ones. The nums helper takes only numbers, so a
// test that needs a malformed /Rect has to build its dictionary by hand.
PdfObject annot(std::string_view subtype, std::initializer_list<double> rect,
                std::vector<std::pair<std::string, PdfObject>> more = {}) {
  Dictionary d{{"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name(std::string(subtype))},
               {"Rect", nums(rect)}};
  for (auto& [k, v] : more) d.set(k, std::move(v));
  return PdfObject::dict(std::move(d));
}

// The stream data is empty, so this form suits tests that look only at its dictionary or its
// identity. Tests that need something drawn use content_form.
PdfObject form_object(std::vector<std::pair<std::string, PdfObject>> entries) {
  Dictionary d{{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Form")}};
  for (auto& [k, v] : entries) d.set(k, std::move(v));
  return PdfObject::stream(std::move(d), {});
}

// A 100 x 100 page at scale 1: device (x, 99 - y) is page (x + 0.5, y + 0.5).
class AnnotationTest : public ::testing::Test {
 protected:
  Document doc = Document::create();
  // The background is opaque white, so an unpainted pixel has 255 in all four bytes. The pixel
  // checks below rely on that.
  Rasterizer canvas{100, 100, {1, 1, 1, 1}};

  // Fractions are cut off, so a coordinate picks the pixel that contains it: x = 20.2 is column
  // 20, and y = 30 is row 99 - 30 = 69. Both values must lie from 0 to below 100, as nothing here
  // checks the range.
  Px page_px(double x, double y) const {
    const int dx = static_cast<int>(x), dy = 99 - static_cast<int>(y);
    auto p = canvas.pixels().subspan((static_cast<std::size_t>(dy) * 100 + dx) * 4, 4);
    return {p[0], p[1], p[2], p[3]};
  }
  void draw(const PdfObject& a) { renderer::render_annotation(canvas, a, doc); }
  // This compares bytes, alpha included, so opaque white ink on the white background would still
  // count as untouched.
  bool untouched() const {
    auto px = canvas.pixels();
    for (auto b : px)
      if (b != 255) return false;
    return true;
  }
};

// The numbers are /F bit masks: 2 is Hidden, 32 is NoView and 34 is both. Print (4) and Invisible
// (1) do not stop a Square from being drawn.
TEST_F(AnnotationTest, HiddenAndNoViewFlagsHideTheAnnotation) {
  struct Case {
    std::int64_t flags;
    bool drawn;
  } cases[] = {{2, false}, {32, false}, {34, false}, {4, true}, {0, true}, {1, true}};
  for (const auto& c : cases) {
    // A new canvas for each case keeps the ink of one drawn case from making the next one pass.
    Rasterizer fresh{100, 100, {1, 1, 1, 1}};
    renderer::render_annotation(
        fresh, annot("Square", {10, 10, 50, 50}, {{"IC", nums({0, 0, 1})}, {"F", PdfObject::integer(c.flags)}}),
        doc);
    // Byte 0 of a pixel is red: the blue interior leaves it at 0, the white background at 255. Row
    // 70 is page height 29 to 30, inside the square.
    EXPECT_EQ(fresh.pixels()[(70 * 100 + 30) * 4], c.drawn ? 0 : 255) << c.flags;
  }
}

TEST_F(AnnotationTest, PopupsAndShortRectanglesAreNeverDrawn) {
  draw(annot("Popup", {10, 10, 50, 50}));
  // The third element of /Rect is a name, so only three numbers are left. The /IC entry would
  // paint a visible blue square if the rectangle were accepted.
  draw(PdfObject::dict({{"Subtype", PdfObject::name("Square")},
                        {"Rect", PdfObject::array({PdfObject::integer(10), PdfObject::integer(10),
                                                   PdfObject::name("x"), PdfObject::integer(50)})},
                        {"IC", nums({0, 0, 1})}}));
  draw(annot("Widget", {10, 10, 50, 50}));  // no built-in drawing
  // An interior colour does not turn an unknown subtype into a shape.
  draw(annot("Unknown", {10, 10, 50, 50}, {{"IC", nums({0, 0, 1})}}));
  EXPECT_TRUE(untouched());
}

// The forms are all empty and alike, so the checks compare pointers: the result must be the very
// object the document holds. Without /AS the state "Yes" is taken rather than "Off", while an /AS
// that names no existing state gives null instead of falling back to another one.
TEST_F(AnnotationTest, ChoosesTheNormalAppearanceState) {
  const ObjectId yes = doc.add_object(form_object({}));
  const ObjectId off = doc.add_object(form_object({}));
  const PdfObject states = PdfObject::dict({{"Yes", PdfObject::reference(yes)}, {"Off", PdfObject::reference(off)}});
  auto widget = [&](std::optional<std::string> as) {
    std::vector<std::pair<std::string, PdfObject>> more{{"AP", PdfObject::dict({{"N", states}})}};
    if (as) more.push_back({"AS", PdfObject::name(*as)});
    return annot("Widget", {0, 0, 10, 10}, std::move(more));
  };
  EXPECT_EQ(renderer::normal_appearance(widget(std::nullopt), doc), doc.get_object(yes));
  EXPECT_EQ(renderer::normal_appearance(widget("Off"), doc), doc.get_object(off));
  EXPECT_EQ(renderer::normal_appearance(widget("Maybe"), doc), nullptr);

  // With "On" as the only state and no /AS, "On" is chosen, so the default does not depend on the
  // name "Yes".
  const ObjectId on = doc.add_object(form_object({}));
  const PdfObject on_only = annot(
      "Widget", {0, 0, 10, 10}, {{"AP", PdfObject::dict({{"N", PdfObject::dict({{"On", PdfObject::reference(on)}})}})}});
  EXPECT_EQ(renderer::normal_appearance(on_only, doc), doc.get_object(on));

  // Here /AP and its /N are both references, so two lookups are needed to reach the form. As /N is
  // itself a stream, there is no state to choose.
  const ObjectId direct = doc.add_object(form_object({}));
  const ObjectId ap_dict = doc.add_object(PdfObject::dict({{"N", PdfObject::reference(direct)}}));
  EXPECT_EQ(renderer::normal_appearance(annot("Stamp", {0, 0, 1, 1}, {{"AP", PdfObject::reference(ap_dict)}}), doc),
            doc.get_object(direct));
  // /N naming a dictionary entry that is no stream: no appearance.
  EXPECT_EQ(renderer::normal_appearance(
                annot("Widget", {0, 0, 1, 1},
                      {{"AP", PdfObject::dict({{"N", PdfObject::dict({{"Yes", PdfObject::integer(1)}})}})}}),
                doc),
            nullptr);
}

TEST(AppearanceFit, BoxIsFittedToTheRectangle) {
  struct Case {
    std::vector<std::pair<std::string, PdfObject>> entries;
    std::array<double, 4> rect;
    Matrix expected;
  } cases[] = {
      {{{"BBox", nums({0, 0, 100, 50})}}, {10, 10, 60, 35}, {0.5, 0, 0, 0.5, 10, 10}},
      // Corners of the rectangle reversed: the same placement, not a mirror.
      {{{"BBox", nums({0, 0, 100, 50})}}, {60, 35, 10, 10}, {0.5, 0, 0, 0.5, 10, 10}},
      // A box of zero width is not scaled horizontally.
      {{{"BBox", nums({5, 0, 5, 50})}}, {10, 10, 60, 35}, {1, 0, 0, 0.5, 5, 10}},
      // No box: the rectangle's own size at the origin.
      {{}, {10, 20, 30, 60}, {1, 0, 0, 1, 10, 20}},
      // A box offset from the origin.
      {{{"BBox", nums({10, 10, 30, 30})}}, {0, 0, 40, 40}, {2, 0, 0, 2, -20, -20}},
      // A rotated form: its box turned by /Matrix is 50 wide and 100 high,
      // which fits a 50 x 100 rectangle without scaling.
      {{{"BBox", nums({0, 0, 100, 50})}, {"Matrix", nums({0, 1, -1, 0, 0, 0})}},
       {0, 0, 50, 100},
       {0, 1, -1, 0, 50, 0}},
  };
  // The expected matrix is the form's /Matrix followed by the fit. For the offset box the scale is
  // 40 / 20 = 2 and the shift 0 - 2 * 10 = -20. For the rotated one (x, y) goes to (-y, x), so the
  // box spans -50 to 0 across and needs a shift of 50.
  for (const auto& c : cases) {
    const Matrix m = renderer::appearance_matrix(form_object(c.entries), c.rect);
    EXPECT_NEAR(m.a, c.expected.a, 1e-12);
    EXPECT_NEAR(m.b, c.expected.b, 1e-12);
    EXPECT_NEAR(m.c, c.expected.c, 1e-12);
    EXPECT_NEAR(m.d, c.expected.d, 1e-12);
    EXPECT_NEAR(m.e, c.expected.e, 1e-12);
    EXPECT_NEAR(m.f, c.expected.f, 1e-12);
  }
}

TEST(AppearanceFit, MalformedMatrixAndBoxElementsTakeTheirDefaults) {
  // The names stand in the first and fourth places, whose default is 1 as in the identity matrix.
  // A default of 0 would collapse the form.
  PdfObject::Array matrix{PdfObject::name("x"), PdfObject::integer(0), PdfObject::integer(0),
                          PdfObject::name("y"), PdfObject::integer(5), PdfObject::integer(5)};
  const PdfObject f = form_object({{"BBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0),
                                                              PdfObject::integer(10), PdfObject::name("z")})},
                                   {"Matrix", PdfObject::array(matrix)}});
  // The box reads [0 0 10 0] and the matrix is a translation by (5, 5):
  // the moved box is fitted, doubled across and not scaled vertically.
  const Matrix m = renderer::appearance_matrix(f, {0, 0, 20, 20});
  // The translation moves the box to [5 5 15 5]. Across, the scale is 20 / 10 = 2 and the fit's
  // shift 0 - 2 * 5 = -10, which cancels the moved origin: 2 * 5 - 10 = 0. Upwards, the zero
  // height keeps scale 1, and 5 - 5 = 0.
  EXPECT_EQ(m, (Matrix{2, 0, 0, 1, 0, 0}));
}

TEST_F(AnnotationTest, AppearanceContentOutsideItsBoxIsClipped) {
  const PdfObject f = form_object({{"BBox", nums({0, 0, 10, 10})}});
  Path whole;
  // The fit doubles the 10-unit box and moves it to (20, 20), so the path's left edge lands at 2 *
  // -100 + 20 = -180. Only the clip can keep the probes outside the rectangle white.
  whole.rect(-100, -100, 300, 300);
  const DisplayList content{DrawCommand::Fill{whole, {0, 0, 1, 1}, Matrix::identity()}};
  const DisplayList list = renderer::appearance_commands(f, {20, 20, 40, 40}, content);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front().kind(), DrawCommand::Kind::Save);
  EXPECT_EQ(list[1].kind(), DrawCommand::Kind::Clip);
  EXPECT_EQ(list.back().kind(), DrawCommand::Kind::Restore);
  // The closing Restore has to undo the Clip, which is why the canvas must have no clip left
  // afterwards.
  renderer::execute_commands(canvas, list, RenderContext{doc, 0});
  EXPECT_EQ(page_px(30, 30), (Px{0, 0, 255, 255}));
  EXPECT_EQ(page_px(45, 30), kWhitePx);
  EXPECT_EQ(page_px(30, 15), kWhitePx);
  EXPECT_EQ(canvas.clip(), nullptr);
}

// The appearance has no content, so a white centre shows that it replaced the blue square. An
// empty appearance is still an appearance and does not bring the built-in drawing back.
TEST_F(AnnotationTest, AppearanceIsUsedInsteadOfTheBuiltInDrawing) {
  const ObjectId ap = doc.add_object(form_object({{"BBox", nums({0, 0, 10, 10})}}));
  draw(annot("Square", {10, 10, 50, 50},
             {{"IC", nums({0, 0, 1})}, {"AP", PdfObject::dict({{"N", PdfObject::reference(ap)}})}}));
  EXPECT_EQ(page_px(30, 30), kWhitePx);
}

PdfObject content_form(std::vector<std::pair<std::string, PdfObject>> entries, const std::string& content) {
  Dictionary d{{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Form")}};
  for (auto& [k, v] : entries) d.set(k, std::move(v));
  return PdfObject::stream(std::move(d), Bytes(content.begin(), content.end()));
}

// The probes sit about one pixel inside two opposite corners and just beyond the right and top
// edges, so a wrong scale or a wrong shift fails at least one of them.
TEST_F(AnnotationTest, AppearanceStreamIsInterpretedAndFittedToTheRectangle) {
  // A 100 x 50 box drawn into a 50 x 25 rectangle at (10, 10).
  const ObjectId ap = doc.add_object(content_form({{"BBox", nums({0, 0, 100, 50})}}, "0 0 1 rg 0 0 100 50 re f"));
  draw(annot("Stamp", {10, 10, 60, 35}, {{"AP", PdfObject::dict({{"N", PdfObject::reference(ap)}})}}));
  EXPECT_EQ(page_px(11, 11), (Px{0, 0, 255, 255}));
  EXPECT_EQ(page_px(59, 34), (Px{0, 0, 255, 255}));
  EXPECT_EQ(page_px(61, 20), kWhitePx);
  EXPECT_EQ(page_px(30, 36), kWhitePx);
}

TEST_F(AnnotationTest, RotatedAppearanceFillsItsRectangleUndistorted) {
  // The form is 60 wide and 20 high, turned upright by its /Matrix; the
  // rectangle is 20 wide and 60 high, so it fits without scaling.
  const ObjectId ap = doc.add_object(content_form(
      {{"BBox", nums({0, 0, 60, 20})}, {"Matrix", nums({0, 1, -1, 0, 0, 0})}}, "1 0 0 rg 0 0 60 20 re f"));
  // The /Matrix takes (x, y) to (-y, x), so the box spans -20 to 0 across and 0 to 60 up. A shift
  // by (60, 20) then places it exactly on the rectangle, 40 to 60 by 20 to 80.
  draw(annot("Stamp", {40, 20, 60, 80}, {{"AP", PdfObject::dict({{"N", PdfObject::reference(ap)}})}}));
  EXPECT_EQ(page_px(41, 21), (Px{255, 0, 0, 255}));
  EXPECT_EQ(page_px(58, 78), (Px{255, 0, 0, 255}));
  EXPECT_EQ(page_px(61, 50), kWhitePx);
  EXPECT_EQ(page_px(38, 50), kWhitePx);
  EXPECT_EQ(page_px(50, 81), kWhitePx);
}

TEST_F(AnnotationTest, UnbalancedAppearanceLeavesNoClipForTheNextAnnotation) {
  // The content saves the state twice without restoring it and narrows the clip to one unit. Left
  // in place, that clip would hide the square drawn next, which lies far outside it.
  const ObjectId ap = doc.add_object(
      content_form({{"BBox", nums({0, 0, 10, 10})}}, "q q 0 0 1 1 re W n 0 g 0 0 10 10 re f"));
  draw(annot("Stamp", {0, 0, 10, 10}, {{"AP", PdfObject::dict({{"N", PdfObject::reference(ap)}})}}));
  EXPECT_EQ(canvas.saved_state_count(), 0u);
  EXPECT_EQ(canvas.clip(), nullptr);
  draw(annot("Square", {50, 50, 90, 90}, {{"IC", nums({0, 1, 0})}, {"Border", nums({0, 0, 0})}}));
  EXPECT_EQ(page_px(70, 70), (Px{0, 255, 0, 255}));
}

TEST_F(AnnotationTest, SquareFillsWithInteriorAndStrokesWithColourAndBorder) {
  draw(annot("Square", {20, 20, 80, 80},
             {{"C", nums({0, 0, 1})}, {"IC", nums({1, 1, 0})}, {"BS", PdfObject::dict({{"W", PdfObject::integer(2)}})}}));
  // The border is centred on the rectangle's edge: with a width of 2 the left side covers x = 19
  // to 21, so pixels 19 and 20 are fully blue and pixel 17 stays white.
  EXPECT_EQ(page_px(50, 50), (Px{255, 255, 0, 255}));
  EXPECT_EQ(page_px(20.2, 50), (Px{0, 0, 255, 255}));   // on the border
  EXPECT_EQ(page_px(19.2, 50), (Px{0, 0, 255, 255}));   // half the width outside
  EXPECT_EQ(page_px(17.5, 50), kWhitePx);

  // With a border width of 0 and no /IC there is neither stroke nor fill, so /C alone leaves no
  // mark.
  Rasterizer plain{100, 100, {1, 1, 1, 1}};
  renderer::render_annotation(
      plain, annot("Square", {20, 20, 80, 80}, {{"C", nums({0, 0, 1})}, {"Border", nums({0, 0, 0})}}), doc);
  for (auto b : plain.pixels()) ASSERT_EQ(b, 255);
}

TEST_F(AnnotationTest, ColourWithFewerThanThreeNumbersIsYellow) {
  // A single number in /C is not read as grey, unlike in /IC. The rectangle's middle height is (40
  // + 61) / 2 = 50.5, the centre of pixel row 50, so the line covers the probed pixel wholly and
  // shows its pure colour.
  draw(annot("StrikeOut", {10, 40, 90, 61}, {{"C", nums({0.2})}}));
  EXPECT_EQ(page_px(50, 50), (Px{255, 255, 0, 255}));
}

TEST_F(AnnotationTest, HighlightIsTranslucentAndUsesItsQuadPoints) {
  // Twelve numbers make one full group of eight, the box 10 to 40 by 20 to 30, and four left over.
  // A /CA of 1 does not make the highlight opaque: blue is still 255 * (1 - 0.35) = 165.75, stored
  // as 166.
  draw(annot("Highlight", {0, 0, 100, 100},
             {{"CA", PdfObject::integer(1)},
              {"QuadPoints", nums({10, 30, 40, 30, 10, 20, 40, 20, 70, 90, 80, 90})}}));
  EXPECT_EQ(page_px(25, 25), (Px{255, 255, 166, 255}));  // yellow at 0.35 over white
  EXPECT_EQ(page_px(75, 85), kWhitePx);                 // incomplete group ignored
  EXPECT_EQ(page_px(50, 50), kWhitePx);

  // Without /QuadPoints the whole /Rect is highlighted. The + 2 picks the blue byte, the one that
  // yellow lowers.
  Rasterizer whole{100, 100, {1, 1, 1, 1}};
  renderer::render_annotation(whole, annot("Highlight", {10, 10, 20, 20}), doc);
  EXPECT_EQ(whole.pixels()[(85 * 100 + 15) * 4 + 2], 166);
}

TEST_F(AnnotationTest, LineWithLeaderLinesIsShiftedByTheLeaderLength) {
  // The line given at height 20 is drawn at 20 + 10 = 30, and the leader lines at x = 20 and x =
  // 80 join the given end points to it.
  draw(annot("Line", {0, 0, 100, 100},
             {{"L", nums({20, 20, 80, 20})}, {"LL", PdfObject::integer(10)}, {"C", nums({0, 0, 0})},
              {"BS", PdfObject::dict({{"W", PdfObject::integer(2)}})}}));
  EXPECT_EQ(page_px(50, 30), (Px{0, 0, 0, 255}));   // the main line, moved up by 10
  EXPECT_EQ(page_px(50, 20), kWhitePx);
  EXPECT_LT(page_px(20, 25)[0], 128);               // left leader line
  EXPECT_LT(page_px(79.5, 25)[0], 128);             // right leader line
  EXPECT_EQ(page_px(50, 25), kWhitePx);
}

TEST_F(AnnotationTest, InkDrawsJoinedStraightSegments) {
  // The one-point stroke and the integer in /InkList must not keep the valid stroke from being
  // drawn. The limit of 160 leaves room for slanted edges that cover a pixel only in part.
  draw(annot("Ink", {0, 0, 100, 100},
             {{"InkList", PdfObject::array({nums({10, 10, 50, 50, 90, 10}), nums({1, 2}), PdfObject::integer(4)})},
              {"C", nums({0, 0, 0})}}));
  EXPECT_LT(page_px(30, 30)[0], 160);
  EXPECT_LT(page_px(70, 30)[0], 160);
  EXPECT_LT(page_px(50, 49.5)[0], 160);
  EXPECT_EQ(page_px(50, 20), kWhitePx);
}

TEST_F(AnnotationTest, InteriorColourByCountOfNumbers) {
  struct Case {
    PdfObject ic;
    std::optional<std::array<double, 3>> expected;
  } cases[] = {
      {nums({0.5}), std::array<double, 3>{0.5, 0.5, 0.5}},
      {nums({0.1, 0.2, 0.3}), std::array<double, 3>{0.1, 0.2, 0.3}},
      {nums({0, 0, 0, 0}), std::array<double, 3>{1, 1, 1}},
      {nums({1, 0, 0, 0.5}), std::array<double, 3>{0, 0.5, 0.5}},
      {nums({}), std::nullopt},
      {nums({1, 2}), std::nullopt},
      {PdfObject::integer(1), std::nullopt},
  };
  // One number is grey, three are RGB and four are CMYK: in {1, 0, 0, 0.5} full cyan removes red
  // and half black leaves green and blue at 0.5. Other counts, or a value that is no array, give
  // no colour. The comparison is exact, so passing 0.1 through a float would fail.
  for (const auto& c : cases)
    EXPECT_EQ(renderer::annot_interior_color(annot("Square", {0, 0, 1, 1}, {{"IC", c.ic}}), doc), c.expected);
}

TEST_F(AnnotationTest, BorderWidthFromBorderStyleThenBorderArray) {
  struct Case {
    std::vector<std::pair<std::string, PdfObject>> entries;
    double expected;
  } cases[] = {
      {{}, 1.5},
      {{{"BS", PdfObject::dict({{"W", PdfObject::integer(3)}})}, {"Border", nums({0, 0, 7})}}, 3},
      {{{"BS", PdfObject::dict({{"W", PdfObject::integer(-2)}})}}, 0},
      {{{"BS", PdfObject::dict({})}, {"Border", nums({0, 0, 7})}}, 7},
      {{{"Border", nums({0, 0})}}, 1.5},
      {{{"Border", nums({0, 0, -1})}}, 0},
  };
  // /W of /BS wins over the third number of /Border. A /BS without /W falls through to /Border,
  // and a /Border of two numbers falls through to the default of 1.5. Negative widths become 0.
  for (auto& c : cases) EXPECT_EQ(renderer::annot_border_width(annot("Square", {0, 0, 1, 1}, c.entries), doc), c.expected);
}

// The icon's ink inside the 24 x 24 cell below the corner (x1, y2), and
// none outside it, whatever the rectangle's size (zero included).
TEST(AnnotationIcons, TextNoteIconsFillTheirCellBelowTheTopLeftCorner) {
  const Document doc = Document::create();
  std::vector<Bytes> pictures;
  for (const char* name :
       {"Note", "Comment", "Key", "Help", "NewParagraph", "Paragraph", "Insert", "NoSuchIcon"}) {
    SCOPED_TRACE(name);
    // The second rectangle has no size and sits at (10, 90), the top left corner of the first, so
    // both must give the same cell: columns and rows 10 to 33 on the device.
    for (const std::array<double, 4>& rect : {std::array<double, 4>{10, 10, 90, 90}, {10, 90, 10, 90}}) {
      Rasterizer canvas{100, 100, {1, 1, 1, 1}};
      renderer::render_annotation(
          canvas, annot("Text", {rect[0], rect[1], rect[2], rect[3]}, {{"Name", PdfObject::name(name)}}),
          doc);
      std::size_t inside = 0, outside = 0;
      for (std::size_t y = 0; y < 100; ++y)
        for (std::size_t x = 0; x < 100; ++x) {
          // Only the red byte is tested, so a cell background with full red, such as yellow, does
          // not count as ink.
          if (canvas.pixels()[(y * 100 + x) * 4] == 255) continue;
          (x >= 10 && x < 34 && y >= 10 && y < 34 ? inside : outside) += 1;
        }
      EXPECT_GT(inside, 40u);
      EXPECT_EQ(outside, 0u);
      // One picture is kept per name, from the rectangle that has a size, so the indexes below
      // follow the order of the names: 0 is "Note" and 7 is "NoSuchIcon".
      if (rect[0] != rect[2]) pictures.emplace_back(canvas.pixels().begin(), canvas.pixels().end());
    }
  }
  // Seven standard pictures; a name outside the set draws the note.
  for (std::size_t i = 0; i < 7; ++i)
    for (std::size_t j = i + 1; j < 7; ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
  EXPECT_EQ(pictures[7], pictures[0]);
}

TEST_F(AnnotationTest, TextNoteCellTakesTheAnnotationColourAndOpacity) {
  // The cell covers x = 10 to 34 and y = 66 to 90, so the two white probes lie just right of it
  // and just below it, though inside /Rect. Pure red has no green, so green above 60 at the icon's
  // edge can only come from the icon.
  draw(annot("Text", {10, 10, 90, 90}, {{"C", nums({1, 0, 0})}}));
  EXPECT_EQ(page_px(11, 89), (Px{255, 0, 0, 255}));  // a corner of the cell, off the icon
  EXPECT_EQ(page_px(36, 80), kWhitePx);
  EXPECT_EQ(page_px(20, 64), kWhitePx);
  const Px icon = page_px(15, 80);  // the note's left edge, grey over the colour
  EXPECT_LT(icon[0], 200);
  EXPECT_GT(icon[1], 60);
  // At half opacity red over white keeps red at 255 and brings green to 255 * 0.5 = 127.5, hence
  // the tolerance of 1.
  draw(annot("Text", {50, 10, 90, 90}, {{"C", nums({1, 0, 0})}, {"CA", PdfObject::real(0.5)}}));
  const Px faded = page_px(51, 89);
  EXPECT_EQ(faded[0], 255);
  EXPECT_NEAR(faded[1], 128, 1);
}

TEST_F(AnnotationTest, OtherBuiltInShapes) {
  // The shapes share one canvas and are placed apart, so no probe sees the ink of another. The
  // circle's radius is 20, and pixel (12, 12) lies about 25 from its centre.
  draw(annot("Circle", {10, 10, 50, 50}, {{"IC", nums({0, 1, 0})}, {"BS", PdfObject::dict({{"W", PdfObject::integer(0)}})}}));
  EXPECT_EQ(page_px(30, 30), (Px{0, 255, 0, 255}));
  EXPECT_EQ(page_px(12, 12), kWhitePx);  // corner of the rectangle, outside the ellipse
  draw(annot("Polygon", {50, 50, 100, 100}, {{"Vertices", nums({60, 60, 90, 60, 75, 90})}, {"IC", nums({0, 0, 1})}}));
  EXPECT_EQ(page_px(75, 70), (Px{0, 0, 255, 255}));
  draw(annot("Redact", {60, 10, 90, 40}));
  const Px redact = page_px(75, 35);
  EXPECT_EQ(redact[0], 255);
  EXPECT_NEAR(redact[1], 217, 1);  // red at 0.15 over white
  draw(annot("Underline", {10, 60, 40, 70}, {{"C", nums({0, 0, 0})}}));
  EXPECT_NEAR(page_px(25, 60)[0], 128, 1);  // a 1-unit line centred on a pixel edge
}

TEST_F(AnnotationTest, SquigglyOverAHugeRectangleIsBounded) {
  // At 3 units a step this width would take over 300 billion steps. At 1e300 the count fits no
  // integer type, and a double that grows by 3 stops changing long before the end, so the limit
  // must hold without reaching the right edge.
  draw(annot("Squiggly", {0, 10, 1e12, 20}));
  draw(annot("Squiggly", {0, 10, 1e300, 20}));
  EXPECT_LT(page_px(1, 11)[2], 255);  // the zigzag starts at the left edge
  // Its 3-unit steps are counted: one that starts 30 units short of the step
  // limit's reach ends at x = 30, however far its rectangle goes.
  const double reach = 3.0 * static_cast<double>(renderer::kMaxSquigglySteps);
  // The left edge lies so far off the page that the last permitted step ends at x = 30: pixel 28
  // still has ink, while pixel 40 is white although the rectangle goes on.
  draw(annot("Squiggly", {30 - reach, 40, 1e12, 50}));
  EXPECT_LT(page_px(28, 41)[2], 255);
  EXPECT_EQ(page_px(40, 41), kWhitePx);
}

}  // namespace
}  // namespace quira
