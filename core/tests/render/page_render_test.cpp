// The page render driver: output sizes at two resolutions with and without
// supersampling, rotation, the crop threshold, the pixel limit and the zero
// size, inherited resources, backgrounds, the first-page path, and the
// pixel helpers (2 x 2 average, crop, quarter turns).
#include "render/page_render.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "pdf/document.h"
#include "pdf/error.h"
#include "render/canvas.h"
#include "render/draw_fixtures.h"

namespace quira {
namespace {

using Px = std::array<int, 4>;
using testing::nums;

// Row 0 is the top of the image, while page space counts y from the bottom. The index is widened
// to size_t before the multiplication, so a large image cannot wrap it in 32 bits. Nothing checks
// x and y: they must lie inside the image.
Px rendered_pixel(const RenderResult& r, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * r.width + x) * 4;
  return {r.pixels[i], r.pixels[i + 1], r.pixels[i + 2], r.pixels[i + 3]};
}

// Both pointers are dereferenced unchecked, so the id must name an object that exists and is a
// dictionary. The reference points into the document, so a set() on it changes what the next
// render sees.
Dictionary& dict_of(Document& doc, ObjectId id) { return *doc.get_object_mut(id)->dict_if(); }

// A filled square annotation without appearance: red, no border.
PdfObject red_square(double x1, double y1, double x2, double y2) {
  // Coordinates are in points with y pointing up, so a square starting at y 0 shows in the last
  // rows of the image. /IC is the interior colour and the /BS width of 0 removes the border, which
  // leaves a flat area whose pixels can be compared exactly.
  return PdfObject::dict({{"Type", PdfObject::name("Annot")},
                          {"Subtype", PdfObject::name("Square")},
                          {"Rect", nums({x1, y1, x2, y2})},
                          {"IC", nums({1, 0, 0})},
                          {"BS", PdfObject::dict({{"W", PdfObject::integer(0)}})}});
}

// Opaque white paper. At 72 dpi one point is one pixel, which lets most tests below use page
// coordinates as pixel coordinates once y is flipped.
RenderOptions opts(double dpi, bool supersample) { return {dpi, {1, 1, 1, 1}, supersample}; }

TEST(PageRenderSize, FollowsResolutionAndSupersampling) {
  Document doc = Document::create();
  doc.add_page(612, 792);
  struct Case {
    double dpi;
    bool supersample;
    std::uint32_t w, h;
  } cases[] = {{72, false, 612, 792}, {72, true, 612, 792}, {150, false, 1275, 1650}, {150, true, 1275, 1650},
               {100, true, 850, 1100}, {7.2, false, 62, 80}};
  // Pixels are points x dpi / 72, rounded up: at 150 dpi 612 points give 1275, and at 7.2 dpi 61.2
  // x 79.2 becomes 62 x 80. Supersampling must not show in the output size, so 72 and 150 dpi run
  // both ways.
  for (const auto& c : cases) {
    const RenderResult r = renderer::render_page(doc, 0, opts(c.dpi, c.supersample));
    EXPECT_EQ(r.width, c.w) << c.dpi << " " << c.supersample;
    EXPECT_EQ(r.height, c.h) << c.dpi << " " << c.supersample;
    EXPECT_EQ(r.pixels.size(), std::size_t{c.w} * c.h * 4);
    EXPECT_EQ(rendered_pixel(r, c.w / 2, c.h / 2), (Px{255, 255, 255, 255}));
  }
}

TEST(PageRenderSize, MediaBoxCornersInAnyOrderAndAwayFromTheOrigin) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(10, 10);
  // The two corners are given right to left and top to bottom. The box spans x 100 to 300 and y
  // 400 to 500, hence 200 x 100 pixels, and its lower left corner is (100, 400) rather than the
  // origin.
  dict_of(doc, page).set("MediaBox", nums({300, 500, 100, 400}));
  // The annotation sits in the box's top-left corner in page space.
  dict_of(doc, page).set("Annots", PdfObject::array({red_square(100, 490, 110, 500)}));
  const RenderResult r = renderer::render_page(doc, 0, opts(72, false));
  ASSERT_EQ(r.width, 200u);
  ASSERT_EQ(r.height, 100u);
  // The square covers the pixels 0 to 9 in both directions, so (5, 5) is inside it and (15, 15) is
  // outside. An origin that was not subtracted would move the mark out of the image.
  EXPECT_EQ(rendered_pixel(r, 5, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(rendered_pixel(r, 15, 15), (Px{255, 255, 255, 255}));
}

TEST(PageRenderRotation, TurnsTheFinishedPixels) {
  // A 20 x 10 page with a red mark in its top-left corner.
  struct Case {
    // Clockwise degrees. A quarter turn sends pixel (x, y) of the 20 x 10 image to (9 - y, x), so
    // (1, 1) lands on (8, 1); 270 sends it to (y, 19 - x), which is (1, 18). Negative and larger
    // angles wrap: -90 acts as 270 and 450 as 90.
    std::int64_t rotate;
    std::uint32_t w, h;
    std::uint32_t mark_x, mark_y;  // where the top-left mark ends up
  } cases[] = {{0, 20, 10, 1, 1},    {90, 10, 20, 8, 1},  {-90, 10, 20, 1, 18},
               {270, 10, 20, 1, 18}, {180, 20, 10, 18, 8}, {450, 10, 20, 8, 1}};
  for (const auto& c : cases) {
    Document doc = Document::create();
    const ObjectId page = doc.add_page(20, 10);
    dict_of(doc, page).set("Rotate", PdfObject::integer(c.rotate));
    dict_of(doc, page).set("Annots", PdfObject::array({red_square(0, 7, 3, 10)}));
    const RenderResult r = renderer::render_page(doc, 0, opts(72, false));
    // Asserted rather than expected, because the reads below use coordinates of the expected size
    // and could run past a buffer of another shape.
    ASSERT_EQ(r.width, c.w) << c.rotate;
    ASSERT_EQ(r.height, c.h) << c.rotate;
    EXPECT_EQ(rendered_pixel(r, c.mark_x, c.mark_y), (Px{255, 0, 0, 255})) << c.rotate;
    // The opposite corner is empty.
    EXPECT_EQ(rendered_pixel(r, c.w - 1 - c.mark_x, c.h - 1 - c.mark_y), (Px{255, 255, 255, 255}))
        << c.rotate;
  }
}

TEST(PageRenderCrop, CropsOnlyWhenTheBoxIsMoreThanHalfAPointSmaller) {
  struct Case {
    // The arrays behind these lists live as long as `cases`, since aggregate initialization
    // extends them. A Case copied to somewhere that outlives `cases` would keep pointers to dead
    // arrays.
    std::initializer_list<double> crop;
    std::uint32_t w, h;
  } cases[] = {
      {{0, 0, 99.6, 49.6}, 100, 50},      // 0.4 smaller: uncropped
      {{0, 0, 99, 49}, 99, 49},           // 1 smaller: cropped
      {{1, 1, 99, 49}, 98, 48},
      {{10, 5, 60, 45}, 50, 40},
      {{60, 45, 10, 5}, 50, 40},          // corners reversed
      {{10, 5, 10, 45}, 100, 50},         // zero width: no crop
      {{-50, -50, 20, 20}, 20, 20},       // reaching outside the media box: the common part
      {{200, 200, 300, 300}, 100, 50},    // wholly outside: nothing to crop to
      {{0, 0, 1e300, 1e300}, 100, 50},
  };
  for (const auto& c : cases) {
    Document doc = Document::create();
    const ObjectId page = doc.add_page(100, 50);
    // The box is normalized and cut to the 100 x 50 media box before its size counts: {-50, -50,
    // 20, 20} leaves 0 to 20 on both axes, so 20 x 20. The box reaching to 1e300 cuts down to the
    // whole page and so crops nothing.
    dict_of(doc, page).set("CropBox", nums(c.crop));
    const RenderResult r = renderer::render_page(doc, 0, opts(72, false));
    EXPECT_EQ(r.width, c.w) << *c.crop.begin();
    EXPECT_EQ(r.height, c.h) << *c.crop.begin();
  }
}

TEST(PageRenderCrop, KeepsTheCropBoxContentAtItsPlace) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(100, 100);
  // The box is 60 points wide, which is 120 pixels at 144 dpi. The square fills its top left 10
  // points, pixels 0 to 19. A crop of the right size taken from the page's own corner would show
  // white at (3, 3).
  dict_of(doc, page).set("CropBox", nums({20, 20, 80, 80}));
  dict_of(doc, page).set("Annots", PdfObject::array({red_square(20, 70, 30, 80)}));
  const RenderResult r = renderer::render_page(doc, 0, opts(144, true));
  ASSERT_EQ(r.width, 120u);
  EXPECT_EQ(rendered_pixel(r, 3, 3), (Px{255, 0, 0, 255}));
  EXPECT_EQ(rendered_pixel(r, 25, 25), (Px{255, 255, 255, 255}));
}

TEST(PageRenderErrors, PageIndexPixelLimitAndZeroSize) {
  Document doc = Document::create();
  doc.add_page(612, 792);
  // Caught by hand instead of with EXPECT_THROW, so that the kind and the text can be checked too.
  // Indexes start at 0, so 1 is the first one past a single page.
  try {
    renderer::render_page(doc, 1, opts(72, false));
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
    EXPECT_STREQ(e.what(), "Invalid page index: 1 (document has 1 pages)");
  }

  // The limit applies to the pixels really drawn, so the message gives the doubled size when
  // supersampling. 15000 x 10001 is 150015000, just over the limit, and shows that 10000.5 is
  // rounded up before the check. The huge dpi saturates each side at 4294967295 instead of
  // wrapping to a small size. Negative and NaN resolutions end up as zero dimensions.
  struct Case {
    double w, h, dpi;
    bool supersample;
    std::string message;
  } cases[] = {
      {20000, 20000, 72, true, "Page render of 40000x40000 px exceeds the 150000000 pixel limit; lower the DPI"},
      {15000, 10000.5, 72, false, "Page render of 15000x10001 px exceeds the 150000000 pixel limit; lower the DPI"},
      {612, 792, 1e12, false,
       "Page render of 4294967295x4294967295 px exceeds the 150000000 pixel limit; lower the DPI"},
      {0, 792, 72, true, "Page has zero dimensions"},
      {612, 792, 0, false, "Page has zero dimensions"},
      {612, 792, -72, false, "Page has zero dimensions"},
      {612, 792, std::nan(""), false, "Page has zero dimensions"},
  };
  for (const auto& c : cases) {
    Document d = Document::create();
    d.add_page(c.w, c.h);
    try {
      renderer::render_page(d, 0, opts(c.dpi, c.supersample));
      // Unlike FAIL(), this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::Other);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(PageRenderBackground, TransparentBackgroundStaysTransparent) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(20, 20);
  dict_of(doc, page).set("Annots", PdfObject::array({red_square(0, 0, 10, 10)}));
  // Paper with alpha 0 must come out as four zero bytes where nothing was painted, while the
  // opaque square keeps its full alpha.
  const RenderResult r = renderer::render_page(doc, 0, {72, {0, 0, 0, 0}, true});
  EXPECT_EQ(rendered_pixel(r, 15, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(rendered_pixel(r, 5, 15), (Px{255, 0, 0, 255}));
  const RenderResult grey = renderer::render_page(doc, 0, {72, {0.5, 0.5, 0.5, 1}, false});
  // 0.5 x 255 is 127.5, which rounds up to 128.
  EXPECT_EQ(rendered_pixel(grey, 15, 5), (Px{128, 128, 128, 255}));
}

// Declared here because the blend page below needs it before its definition.
void set_content(Document& doc, ObjectId page, const std::string& content);

// A 20 x 20 page: blue paint on its right half, then a red Difference fill
// over the bottom half of the page and a half-transparent red square at
// the top left.
Document blend_over_paper_page() {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(20, 20);
  // Builds a graphics state dictionary with a single entry, so /D changes only the blend mode and
  // /H only the fill alpha.
  auto state = [](const char* key, PdfObject value) { return PdfObject::dict({{key, std::move(value)}}); };
  dict_of(doc, page).set(
      "Resources", PdfObject::dict({{"ExtGState", PdfObject::dict({{"D", state("BM", PdfObject::name("Difference"))},
                                                                     {"H", state("ca", PdfObject::real(0.5))}})}}));
  // Each gs sits inside its own q and Q. Without the restore, Difference would still be active for
  // the half-transparent square and the test would mix two effects.
  set_content(doc, page,
              "0 0 1 rg 10 0 10 20 re f q /D gs 1 0 0 rg 0 0 20 10 re f Q q /H gs 1 0 0 rg 0 15 5 5 re f Q");
  return doc;
}

TEST(PageRenderBackground, BlendModesOverUnpaintedPaperShowTheSourceColour) {
  // The page must be blended on its own and the paper put beneath it afterwards. Difference of red
  // against white paper would give cyan (0, 255, 255), but with nothing painted below the source
  // red stays. Against the blue half it gives |1 - 0|, |0 - 0|, |0 - 1|, which is magenta.
  const Document doc = blend_over_paper_page();
  struct Case {
    Rgba background;
    bool supersample;
    Px paper, over_paper, over_blue, half_red;
  } cases[] = {
      {{1, 1, 1, 1}, true, {255, 255, 255, 255}, {255, 0, 0, 255}, {255, 0, 255, 255}, {255, 127, 127, 255}},
      {{1, 1, 1, 1}, false, {255, 255, 255, 255}, {255, 0, 0, 255}, {255, 0, 255, 255}, {255, 127, 127, 255}},
      // A transparent background keeps the page's own alpha.
      {{0, 0, 0, 0}, true, {0, 0, 0, 0}, {255, 0, 0, 255}, {255, 0, 255, 255}, {255, 0, 0, 128}},
      {{0, 0, 0, 0}, false, {0, 0, 0, 0}, {255, 0, 0, 255}, {255, 0, 255, 255}, {255, 0, 0, 128}},
  };
  for (const auto& c : cases) {
    const RenderResult r = renderer::render_page(doc, 0, {72, c.background, c.supersample});
    SCOPED_TRACE(std::to_string(c.background.a) + (c.supersample ? " supersampled" : ""));
    // The four points sample one region each. The half-transparent square covers pixels 0 to 4 in
    // both directions, so (5, 5) is the first diagonal pixel outside it and still bare paper.
    EXPECT_EQ(rendered_pixel(r, 5, 5), c.paper);
    EXPECT_EQ(rendered_pixel(r, 5, 15), c.over_paper);
    EXPECT_EQ(rendered_pixel(r, 15, 15), c.over_blue);
    EXPECT_EQ(rendered_pixel(r, 2, 2), c.half_red);
  }
}

TEST(PagePixels, CompositeOverPutsEachPixelOnThePaper) {
  // Four straight-alpha pixels: unpainted, opaque, red at alpha 128 and green at alpha 1. On white
  // the third keeps red 255 and gets 255 x 127 / 255 = 127 in green and blue. On the
  // half-transparent blue its colour is divided by the resulting alpha: 255 x 128 / 191.75 gives
  // 170.
  const Bytes src = {0, 0, 0, 0, 10, 20, 30, 255, 255, 0, 0, 128, 0, 200, 0, 1};
  struct Case {
    Rgba paper;
    Bytes expected;
  } cases[] = {
      {{1, 1, 1, 1}, {255, 255, 255, 255, 10, 20, 30, 255, 255, 127, 127, 255, 254, 255, 254, 255}},
      {{0, 0, 0, 0}, src},
      // Half-transparent blue paper: alpha 128 + 128 x 127 / 255.
      {{0, 0, 1, 0.5}, {0, 0, 255, 128, 10, 20, 30, 255, 170, 0, 85, 192, 0, 2, 253, 128}},
      // Out-of-range components clamp like painted colours.
      {{2, -1, 0.5, 7}, {255, 0, 128, 255, 10, 20, 30, 255, 255, 0, 64, 255, 254, 1, 127, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(renderer::composite_over(src, c.paper), c.expected) << c.paper.a;
}

TEST(PageRenderAnnotations, PageWithoutContentsShowsBackgroundAndAnnotations) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(40, 40);
  const ObjectId annot = doc.add_object(red_square(0, 0, 20, 20));
  // The array mixes a reference, which has to be resolved, with an integer, which has to be passed
  // over without stopping the render.
  dict_of(doc, page).set("Annots", PdfObject::array({PdfObject::reference(annot), PdfObject::integer(3)}));
  const RenderResult r = renderer::render_page(doc, 0, opts(72, true));
  EXPECT_EQ(rendered_pixel(r, 5, 35), (Px{255, 0, 0, 255}));
  EXPECT_EQ(rendered_pixel(r, 35, 5), (Px{255, 255, 255, 255}));
  // An /Annots that is not an array draws nothing.
  dict_of(doc, page).set("Annots", PdfObject::reference(annot));
  EXPECT_EQ(rendered_pixel(renderer::render_page(doc, 0, opts(72, true)), 5, 35), (Px{255, 255, 255, 255}));
}

void set_content(Document& doc, ObjectId page, const std::string& content) {
  // The stream becomes an object of its own, and the page gets a reference to it. A second call
  // replaces the page's earlier content instead of adding to it.
  const ObjectId stream = doc.add_object(PdfObject::stream({}, Bytes(content.begin(), content.end())));
  dict_of(doc, page).set("Contents", PdfObject::reference(stream));
}

TEST(PageRenderContent, ContentIsDrawnBelowTheAnnotations) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(40, 40);
  // The blue covers the whole page, so red at (5, 35) proves the order: drawn the other way round,
  // that pixel would be blue.
  set_content(doc, page, "0 0 1 rg 0 0 40 40 re f");
  dict_of(doc, page).set("Annots", PdfObject::array({red_square(0, 0, 20, 20)}));
  const RenderResult r = renderer::render_page(doc, 0, opts(72, true));
  EXPECT_EQ(rendered_pixel(r, 30, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(rendered_pixel(r, 5, 35), (Px{255, 0, 0, 255}));
}

TEST(PageRenderContent, AnnotationsEscapeClipsLeftOpenByTheContent) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(40, 40);
  // The q has no matching Q, so the 1 x 1 clip is still active when the content ends. The black
  // fill reaches only the bottom left pixel, (0, 39); a clip that carried over would hide the red
  // square entirely.
  set_content(doc, page, "q 0 0 1 1 re W n 0 g 0 0 40 40 re f");
  dict_of(doc, page).set("Annots", PdfObject::array({red_square(20, 20, 40, 40)}));
  const RenderResult r = renderer::render_page(doc, 0, opts(72, false));
  EXPECT_EQ(rendered_pixel(r, 0, 39), (Px{0, 0, 0, 255}));
  EXPECT_EQ(rendered_pixel(r, 30, 10), (Px{255, 0, 0, 255}));
}

TEST(PageResources, OwnThenNearestAncestorBoundedAndLoopSafe) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(10, 10);
  const ObjectId pages = doc.pages_dict().first;
  const PdfObject res = PdfObject::dict({{"Font", PdfObject::dict({})}});
  dict_of(doc, pages).set("Resources", res);
  EXPECT_EQ(renderer::page_resources(doc, *doc.get_object(page)), res);

  // The page's own entry wins over the one just set on its parent, and it comes back as the stored
  // reference, not as the object it names.
  dict_of(doc, page).set("Resources", PdfObject::reference(ObjectId{77, 0}));
  EXPECT_EQ(renderer::page_resources(doc, *doc.get_object(page)), PdfObject::reference(ObjectId{77, 0}));

  // Two nodes pointing at each other, neither with resources.
  Document loop = Document::create();
  const ObjectId a = loop.add_object(PdfObject::dict({}));
  const ObjectId b = loop.add_object(PdfObject::dict({{"Parent", PdfObject::reference(a)}}));
  // The loop can only be closed now, because b's id had to exist before a could point to it.
  dict_of(loop, a).set("Parent", PdfObject::reference(b));
  EXPECT_FALSE(renderer::page_resources(loop, *loop.get_object(a)));

  // A chain longer than the bound: resources past it are not found.
  auto chain = [](int length) {
    Document d = Document::create();
    ObjectId top = d.add_object(PdfObject::dict({{"Resources", PdfObject::dict({})}}));
    // Each round puts a new child under the previous node, so `top` ends up as the leaf, exactly
    // `length` /Parent steps below the node with resources. A length equal to the bound is still
    // found and one more is not.
    for (int i = 0; i < length; ++i) top = d.add_object(PdfObject::dict({{"Parent", PdfObject::reference(top)}}));
    return std::pair{std::move(d), top};
  };
  auto [near_doc, near_leaf] = chain(renderer::kMaxResourceParentHops);
  EXPECT_TRUE(renderer::page_resources(near_doc, *near_doc.get_object(near_leaf)));
  auto [far_doc, far_leaf] = chain(renderer::kMaxResourceParentHops + 1);
  EXPECT_FALSE(renderer::page_resources(far_doc, *far_doc.get_object(far_leaf)));
}

TEST(PagePixels, DownsampleAveragesTheBlocksThatExist) {
  // 3 x 1 pixels: the second output pixel has one source pixel only.
  const Bytes src = {10, 20, 30, 40, 21, 31, 41, 51, 200, 100, 50, 255};
  // Sums are divided with truncation: (10 + 21) / 2 is 15. The second block divides by the one
  // pixel it has, so its values pass through unchanged instead of being darkened by missing
  // neighbours.
  const Bytes out = renderer::downsample_2x(src, 3, 1, 2, 1);
  EXPECT_EQ(out, (Bytes{15, 25, 35, 45, 200, 100, 50, 255}));
  // An output pixel without any source pixel stays transparent black.
  const Bytes wide = renderer::downsample_2x(src, 3, 1, 3, 2);
  // Row 0 has its third pixel at byte 8 without a source, and row 1 has no source at all: four
  // pixels, 16 bytes.
  EXPECT_EQ(Bytes(wide.begin() + 8, wide.end()), Bytes(16, 0));
}

// The 2 x 2 rule one output pixel at a time, as a reference.
Bytes naive_downsample(const Bytes& src, std::uint32_t w, std::uint32_t h, std::uint32_t nw, std::uint32_t nh) {
  Bytes out(std::size_t{nw} * nh * 4, 0);
  for (std::uint32_t y = 0; y < nh; ++y)
    for (std::uint32_t x = 0; x < nw; ++x) {
      unsigned sum[4] = {0, 0, 0, 0}, n = 0;
      for (std::uint32_t sy = 2 * y; sy < 2 * y + 2 && sy < h; ++sy)
        for (std::uint32_t sx = 2 * x; sx < 2 * x + 2 && sx < w; ++sx) {
          const std::size_t i = (std::size_t{sy} * w + sx) * 4;
          // A pixel the buffer holds only in part is left out and not counted in n, so the average
          // covers complete pixels alone.
          if (i + 4 > src.size()) continue;
          for (int k = 0; k < 4; ++k) sum[k] += src[i + k];
          ++n;
        }
      if (n)
        for (int k = 0; k < 4; ++k) out[(std::size_t{y} * nw + x) * 4 + k] = static_cast<std::uint8_t>(sum[k] / n);
    }
  return out;
}

TEST(PagePixels, OnePassAverageOverPaperEqualsCompositingThenAveraging) {
  // Source size, then output size. Odd sides leave blocks with one or two pixels; 5 x 5 to 4 x 4
  // asks for a row and a column with no source at all, and 8 x 8 to 2 x 2 reads only the top left
  // 4 x 4 pixels.
  struct Size {
    std::uint32_t w, h, nw, nh;
  } sizes[] = {{1, 1, 1, 1}, {3, 1, 2, 1}, {1, 3, 1, 2}, {5, 3, 3, 2}, {7, 5, 4, 3},
               {6, 4, 3, 2}, {5, 5, 4, 4}, {9, 7, 5, 4}, {8, 8, 2, 2}};
  const Rgba papers[] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0.2, 0.4, 0.6, 0.5}, {0.1, 0.9, 0.3, 1}};
  std::uint32_t seed = 12345;
  // A fixed seed gives the same pixels on every run. Unsigned arithmetic wraps by definition, and
  // the shift drops the low bits, which repeat after short periods in this kind of generator.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (const auto& z : sizes) {
    Bytes src(std::size_t{z.w} * z.h * 4);
    for (std::size_t i = 0; i < src.size(); i += 4) {
      const unsigned kind = next() % 4;  // unpainted, opaque, partly covered, partly covered
      for (int k = 0; k < 3; ++k) src[i + k] = kind == 0 ? 0 : static_cast<std::uint8_t>(next());
      src[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(next());
    }
    // The same pixels in a buffer that ends inside a pixel of the last row.
    const Bytes short_src(src.begin(), src.end() - (src.size() > 8 ? 6 : 0));
    for (const Bytes* s : std::initializer_list<const Bytes*>{&src, &short_src})
      for (const Rgba& paper : papers) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " paper alpha " + std::to_string(paper.a) +
                     " bytes " + std::to_string(s->size()));
        // The reference leaves output pixels without any source at 0, so the one-pass version must
        // also keep them transparent, even over white paper.
        EXPECT_EQ(renderer::downsample_2x_over(*s, z.w, z.h, z.nw, z.nh, paper),
                  naive_downsample(renderer::composite_over(*s, paper), z.w, z.h, z.nw, z.nh));
      }
    EXPECT_EQ(renderer::downsample_2x(src, z.w, z.h, z.nw, z.nh), naive_downsample(src, z.w, z.h, z.nw, z.nh));
  }
}

// Columns outside a row's drawn span are transparent, so averaging may skip
// them: spans on the edge column, odd starts, empty rows and a short buffer.
TEST(PagePixels, AveragingWithDrawnSpansEqualsReadingEveryPixel) {
  struct Size {
    std::uint32_t w, h, nw, nh;
  } sizes[] = {{1, 1, 1, 1}, {5, 3, 3, 2}, {7, 5, 4, 3}, {9, 7, 5, 4}, {16, 9, 8, 5}};
  const Rgba papers[] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0.2, 0.4, 0.6, 0.5}};
  std::uint32_t seed = 777;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (const auto& z : sizes) {
    std::vector<DrawnSpan> spans(z.h);
    Bytes src(std::size_t{z.w} * z.h * 4, 0);
    for (std::uint32_t y = 0; y < z.h; ++y) {
      if (next() % 4 == 0) continue;  // a row nothing touched
      const auto x0 = static_cast<std::int32_t>(next() % z.w);
      // Spans are half open, and x1 runs from x0 + 1 to the width: with width 5 and x0 = 3 it is 4
      // or 5. As x0 is below the width, the modulus is never zero and a touched row is never
      // empty.
      const auto x1 = x0 + 1 + static_cast<std::int32_t>(next() % (z.w - x0));
      spans[y] = {x0, x1};
      for (std::int32_t x = x0; x < x1; ++x)
        for (int k = 0; k < 4; ++k) src[(std::size_t{y} * z.w + x) * 4 + k] = static_cast<std::uint8_t>(next());
    }
    const Bytes short_src(src.begin(), src.end() - (src.size() > 8 ? 6 : 0));
    for (const Bytes* s : std::initializer_list<const Bytes*>{&src, &short_src})
      for (const Rgba& paper : papers) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " paper alpha " + std::to_string(paper.a) +
                     " bytes " + std::to_string(s->size()));
        // The call without spans serves as the reference here, since the test above compares it
        // with the plain per-pixel average.
        EXPECT_EQ(renderer::downsample_2x_over(*s, z.w, z.h, z.nw, z.nh, paper, spans),
                  renderer::downsample_2x_over(*s, z.w, z.h, z.nw, z.nh, paper));
      }
  }
}

TEST(PagePixels, CropTakesThePartInsideTheImage) {
  Bytes src(4 * 3 * 4);
  // The first channel holds the pixel's index, so a value in the result tells where it came from.
  for (std::size_t i = 0; i < src.size(); i += 4) src[i] = static_cast<std::uint8_t>(i / 4);
  // Only 2 x 2 of the requested 5 x 5 lies inside. It starts at pixel 1 x 4 + 2 = 6 and ends at 2
  // x 4 + 3 = 11, which is the fourth output pixel.
  auto r = renderer::crop_pixel_buffer(src, 4, 3, 2, 1, 5, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->height, 2u);
  EXPECT_EQ(r->pixels[0], 6);
  EXPECT_EQ(r->pixels[4 * 3], 11);
  // A start on the edge itself, x = 4 or y = 3, is already outside, and a zero width has nothing
  // to return; each gives an empty result.
  EXPECT_FALSE(renderer::crop_pixel_buffer(src, 4, 3, 4, 0, 1, 1));
  EXPECT_FALSE(renderer::crop_pixel_buffer(src, 4, 3, 0, 3, 1, 1));
  EXPECT_FALSE(renderer::crop_pixel_buffer(src, 4, 3, 0, 0, 0, 1));
  // In 32 bits 3 + 0xFFFFFFFF would wrap to 2, before the start. The size has to be cut to what
  // remains without such a sum.
  EXPECT_TRUE(renderer::crop_pixel_buffer(src, 4, 3, 3, 2, 0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST(PagePixels, QuarterTurnsMovePixelsAsTheTableSays) {
  // 3 x 2 image, pixel value = index.
  Bytes src(3 * 2 * 4);
  for (std::size_t i = 0; i < 6; ++i) src[i * 4] = static_cast<std::uint8_t>(i);
  auto firsts = [](const RenderResult& r) {
    std::vector<int> v;
    for (std::size_t i = 0; i < r.pixels.size(); i += 4) v.push_back(r.pixels[i]);
    return v;
  };
  // The rows 0 1 2 and 3 4 5 turn clockwise into 3 0, 4 1 and 5 2: the left column, read upwards,
  // becomes the top row. Width and height change places.
  const RenderResult r90 = renderer::rotate_pixels_90(src, 3, 2);
  EXPECT_EQ(r90.width, 2u);
  EXPECT_EQ(r90.height, 3u);
  EXPECT_EQ(firsts(r90), (std::vector<int>{3, 0, 4, 1, 5, 2}));
  EXPECT_EQ(firsts(renderer::rotate_pixels_180(src, 3, 2)), (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(firsts(renderer::rotate_pixels_270(src, 3, 2)), (std::vector<int>{2, 5, 1, 4, 0, 3}));
}

TEST(PagePng, RenderResultEncodesItsSize) {
  Document doc = Document::create();
  doc.add_page(30, 20);
  const Bytes png = renderer::render_page_to_png(doc, 0, opts(72, true));
  // The signature (8 bytes) and the header chunk (4 length, 4 type, 13 data, 4 checksum) make 33
  // bytes, so the slices below stay in range. Width and height are big-endian at 16 and 20, and
  // must be the final 30 x 20, not the doubled drawing size.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 24), (Bytes{0, 0, 0, 30, 0, 0, 0, 20}));
}

TEST(PageRenderFirstPage, RendersAfterAFullOpenWhenTheMarkerIsPastTheWindow) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(50, 40);
  dict_of(doc, page).set("Annots", PdfObject::array({red_square(0, 0, 10, 10)}));
  // A string that pushes "/Linearized" to byte 4090, so it ends past 4096.
  Bytes file = doc.to_bytes();
  std::string text(file.begin(), file.end());
  const auto header_end = text.find('\n') + 1;
  // The % makes the padding a PDF comment. With its newline it is 4090 - header_end bytes long,
  // which puts the marker exactly at 4090; its 11 characters end at 4101. Everything after the
  // header moves, while the offsets written in the file stay as they were.
  const std::string pad = "%" + std::string(4090 - header_end - 2, 'x') + "\n";
  text = text.substr(0, header_end) + pad + "/Linearized\n" + text.substr(header_end);
  // Guards the arithmetic above: with the marker elsewhere, the quick check below would be tested
  // against the wrong position.
  ASSERT_EQ(text.find("/Linearized"), 4090u);
  const Bytes shifted(text.begin(), text.end());
  EXPECT_FALSE(Document::is_linearized_quick(shifted));
  const RenderResult r = renderer::render_first_page_fast(shifted, opts(72, false));
  EXPECT_EQ(r.width, 50u);
  EXPECT_EQ(rendered_pixel(r, 5, 35), (Px{255, 0, 0, 255}));
  // Input that is no PDF at all must surface as a PdfError from the fast path too.
  EXPECT_THROW(renderer::render_first_page_fast(Bytes{'x'}, opts(72, false)), PdfError);
}

}  // namespace
}  // namespace quira
