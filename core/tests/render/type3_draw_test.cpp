// Type 3 glyphs on rendered pages: procedures drawn under the glyph matrix
// with their own cm, fill rules and strokes, d1 glyphs in the text colour
// and d0 glyphs in their own, advances through the font matrix, glyphs that
// show their own font, the bitmap cache and its bounds, and whole pages
// against pdftoppm at 150 dpi.
#include "render/type3_draw.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "render/page_render.h"
#include "render_fixtures.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"
#include "type3_fixtures.h"

namespace quira {
namespace {

using testing::type3_font;
using testing::Type3FontSpec;
using Rgb = std::array<int, 3>;

constexpr Rgb kWhiteRgb{255, 255, 255};
constexpr Rgb kBlackRgb{0, 0, 0};
constexpr Rgb kBlueRgb{0, 0, 255};
constexpr Rgb kGreenRgb{0, 255, 0};

// A 100 x 100 point page at 72 dpi without supersampling: pixel (x, y) is
// the page point (x + 0.5, 99.5 - y).
struct Page {
  RenderResult result;
  Rgb at_point(double x, double y) const {
    const auto px = static_cast<std::size_t>(x), py = static_cast<std::size_t>(100 - y);
    const std::size_t i = (py * result.width + px) * 4;
    return {result.pixels[i], result.pixels[i + 1], result.pixels[i + 2]};
  }
};

Page render_type3(const std::string& content, const Type3FontSpec& font) {
  const Document doc = testing::open_bytes(testing::type3_file("0 0 100 100", content, font));
  return {renderer::render_page(doc, 0, {72, {1, 1, 1, 1}, false})};
}

const std::string kRing =
    "1000 0 0 0 1000 1000 d1 2 0 0 2 0 0 cm 0 0 m 400 0 l 400 400 l 0 400 l h "
    "100 100 m 300 100 l 300 300 l 100 300 l h ";

TEST(Type3Draw, GlyphsUseTheirOwnMatrixAndFillRule) {
  // The ring, doubled by the procedure's cm, spans 80 points at size 100
  // from (10, 10); its hole spans 30 to 70.
  struct Case {
    const char* op;
    Rgb hole;
  };
  for (const Case& c : {Case{"f*", kWhiteRgb}, Case{"f", kBlackRgb}}) {
    SCOPED_TRACE(c.op);
    const Page page = render_type3("BT /F1 100 Tf 10 10 Td (a) Tj ET", type3_font({{"a", kRing + c.op}}));
    EXPECT_EQ(page.at_point(15, 15), kBlackRgb);
    EXPECT_EQ(page.at_point(85, 85), kBlackRgb);
    EXPECT_EQ(page.at_point(50, 50), c.hole);
    EXPECT_EQ(page.at_point(95, 95), kWhiteRgb);
    EXPECT_EQ(page.at_point(5, 50), kWhiteRgb);
  }
}

TEST(Type3Draw, UncolouredGlyphsPaintInTheTextColourAndColouredOnesInTheirOwn) {
  struct Case {
    const char* label;
    std::string procedure;
    Rgb left, right;
  };
  const std::vector<Case> cases = {
      {"d1 ignores its colours",
       "1000 0 0 0 1000 1000 d1 0 1 0 rg 0 0 500 1000 re f 1 0 0 RG 100 w 750 0 m 750 1000 l S", kBlueRgb,
       kBlueRgb},
      {"d0 keeps set colours, inherits the rest",
       "1000 0 d0 q 0 1 0 rg 0 0 500 1000 re f Q 500 0 500 1000 re f", kGreenRgb, kBlueRgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Page page =
        render_type3("0 0 1 rg BT /F1 80 Tf 10 10 Td (a) Tj ET", type3_font({{"a", c.procedure}}));
    EXPECT_EQ(page.at_point(20, 50), c.left);
    EXPECT_EQ(page.at_point(70, 50), c.right);
  }
}

TEST(Type3Draw, StrokesInGlyphsArePainted) {
  const Page page = render_type3("BT /F1 100 Tf 0 0 Td (a) Tj ET",
                                 type3_font({{"a", "1000 0 0 0 1000 1000 d1 100 w 0 500 m 1000 500 l S"}}));
  EXPECT_EQ(page.at_point(50, 50), kBlackRgb);
  EXPECT_EQ(page.at_point(50, 58), kWhiteRgb);
  EXPECT_EQ(page.at_point(50, 42), kWhiteRgb);
}

TEST(Type3Draw, AdvancesAndShapesFollowTheFontMatrix) {
  // Glyphs are half an em wide and one em apart: at size 20 from x = 10
  // the boxes cover 10..20, 30..40 and 50..60; the wider matrix and 200%
  // horizontal scaling both give 10..30, 50..70 and 90..110.
  struct Case {
    const char* matrix;
    const char* setup;
    std::vector<double> inked, blank;
  };
  const std::vector<Case> cases = {
      {"0.01 0 0 0.01 0 0", "", {12, 38, 58}, {25, 45, 65}},
      {"0.02 0 0 0.01 0 0", "", {12, 28, 52, 68, 92}, {35, 45, 75, 85}},
      {"0.01 0 0 0.01 0 0", "200 Tz", {12, 28, 52, 68, 92}, {35, 45, 75, 85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.matrix) + " " + c.setup);
    const Type3FontSpec font = type3_font({{"a", "100 0 0 0 50 100 d1 0 0 50 100 re f"}}, "", c.matrix, 100);
    const Page page = render_type3(std::string("BT /F1 20 Tf ") + c.setup + " 10 40 Td (aaa) Tj ET", font);
    for (double x : c.inked) EXPECT_EQ(page.at_point(x, 50), kBlackRgb) << x;
    for (double x : c.blank) EXPECT_EQ(page.at_point(x, 50), kWhiteRgb) << x;
  }
}

TEST(Type3Draw, RotatedTextTurnsTheGlyph) {
  // A bar 1000 wide and 200 high turned a quarter left stands upright.
  const Page page = render_type3("BT 0 1 -1 0 50 10 Tm /F1 80 Tf (a) Tj ET",
                                 type3_font({{"a", "1000 0 0 0 1000 200 d1 0 0 1000 200 re f"}}));
  EXPECT_EQ(page.at_point(42, 50), kBlackRgb);
  EXPECT_EQ(page.at_point(42, 95), kWhiteRgb);
  EXPECT_EQ(page.at_point(60, 50), kWhiteRgb);
}

TEST(Type3Draw, RenderModesInvisibleAndClipOnlyPaintNothing) {
  for (int mode : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(mode);
    const Page page = render_type3("BT /F1 80 Tf " + std::to_string(mode) + " Tr 10 10 Td (a) Tj ET",
                                   type3_font({{"a", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"}}));
    EXPECT_EQ(page.at_point(50, 50), mode == 3 || mode == 7 ? kWhiteRgb : kBlackRgb);
  }
}

TEST(Type3Draw, GlyphShowingItsOwnFontStillDrawsItsShape) {
  const Page page =
      render_type3("BT /F1 80 Tf 10 10 Td (a) Tj ET",
                   type3_font({{"a", "1000 0 0 0 1000 1000 d1 BT /F1 1000 Tf (aa) Tj ET 0 0 1000 1000 re f"}},
                              "/Resources << /Font << /F1 5 0 R >> >>"));
  EXPECT_EQ(page.at_point(50, 50), kBlackRgb);
}

// A Text entry of n glyphs of one square procedure, each `advance` apart.
struct SquareText {
  std::shared_ptr<Type3Glyph> glyph = std::make_shared<Type3Glyph>();
  DrawCommand::Text text;

  SquareText(std::size_t n, double advance, double size) {
    Path square;
    square.rect(0, 0, 1000, 1000);
    glyph->colored = false;
    glyph->commands.push_back(DrawCommand::Fill{square, {0, 0, 0, 1}, Matrix::identity()});
    auto run = std::make_shared<Type3Run>();
    run->glyphs.assign(n, glyph);
    text.type3 = true;
    text.type3_run = run;
    text.font_size = size;
    text.color = {1, 0, 0, 1};
    text.advances.assign(n, advance);
    text.codes.assign(n, 'a');
  }
};

class Type3Cache : public ::testing::Test {
 protected:
  Document doc = Document::create();
  RenderContext context{doc, 0};
  Rasterizer canvas{400, 400, {1, 1, 1, 1}};
  renderer::Type3BitmapCache cache;
};

TEST_F(Type3Cache, RepeatedGlyphsAreRasterisedOncePerSizeAndPhase) {
  struct Case {
    double advance;
    std::size_t bitmaps;
  };
  // Whole-pixel advances keep one phase; quarter pixels walk all four.
  for (const Case& c : {Case{2, 1}, Case{2.25, 4}}) {
    SCOPED_TRACE(c.advance);
    renderer::Type3BitmapCache fresh;
    SquareText line(1000, c.advance, 3);
    renderer::draw_type3_text(canvas, line.text, context, fresh);
    EXPECT_EQ(fresh.misses(), c.bitmaps);
    EXPECT_EQ(fresh.hits(), 1000 - c.bitmaps);
    EXPECT_EQ(fresh.size(), c.bitmaps);
  }
  // Another size is another bitmap.
  SquareText small(10, 2, 3), large(10, 2, 5);
  small.text.type3_run = large.text.type3_run;
  renderer::draw_type3_text(canvas, small.text, context, cache);
  renderer::draw_type3_text(canvas, large.text, context, cache);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.hits(), 18u);
}

TEST_F(Type3Cache, GlyphsBeyondTheBitmapCapOrTheCanvasAreDrawnWithoutCaching) {
  // 1000 glyph units at size 3000 and scale 1: 3000 x 3000 device pixels,
  // past the bitmap cap; at size 1000 under the cap but past the 400 x 400
  // canvas; at size 300 a bitmap.
  struct Case {
    double size;
    std::size_t bitmaps;
  };
  for (const Case& c : {Case{3000, 0}, Case{1000, 0}, Case{300, 1}}) {
    SCOPED_TRACE(c.size);
    Rasterizer page{400, 400, {1, 1, 1, 1}};
    renderer::Type3BitmapCache fresh;
    SquareText glyph(1, 0, c.size);
    renderer::draw_type3_text(page, glyph.text, context, fresh);
    EXPECT_EQ(fresh.size(), c.bitmaps);
    const auto px = page.pixels().subspan((200 * 400 + 200) * 4, 4);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
  }
}

TEST_F(Type3Cache, CacheStopsKeepingAtItsBounds) {
  auto small = std::make_shared<renderer::Type3Bitmap>();
  small->width = small->height = 1;
  small->coverage = {255};
  std::vector<Type3Glyph> glyphs(renderer::kMaxType3CachedBitmaps + 1);
  for (std::size_t i = 0; i < renderer::kMaxType3CachedBitmaps; ++i)
    ASSERT_TRUE(cache.insert({&glyphs[i], 1, 0, 0, 1, 0, 0}, small));
  EXPECT_FALSE(cache.insert({&glyphs.back(), 1, 0, 0, 1, 0, 0}, small));

  renderer::Type3BitmapCache other;
  auto big = std::make_shared<renderer::Type3Bitmap>();
  big->coverage.resize(renderer::kMaxType3CacheBytes);
  EXPECT_FALSE(other.insert({&glyphs[0], 1, 0, 0, 1, 0, 0}, big));
  EXPECT_TRUE(other.insert({&glyphs[0], 1, 0, 0, 1, 0, 0}, small));
}

TEST(Type3DrawVsPdftoppm, PageMatchesWithinTolerance) {
  if (!testing::require_program("pdftoppm")) return;
  // Curves, even-odd holes, strokes, a glyph with its own cm, a coloured
  // glyph, text scaled, rotated and in colour.
  const Type3FontSpec font = type3_font(
      {{"a", "1000 0 0 0 1000 1000 d1 500 0 m 1000 0 1000 1000 500 1000 c 0 1000 0 0 500 0 c h "
             "500 250 m 750 250 750 750 500 750 c 250 750 250 250 500 250 c h f*"},
       {"b", "1000 0 0 0 1000 1000 d1 120 w 1 J 100 100 m 900 900 l 100 900 m 900 100 l S"},
       {"c", "1000 0 0 0 1000 1000 d1 q 1 0 0 0.5 0 250 cm 0 0 1000 1000 re f Q"},
       {"d", "1000 0 d0 1 0 0 rg 0 0 600 600 re f 0 0 1 rg 400 400 600 600 re f"}},
      "", "0.001 0 0 0.001 0 0", 1100);
  const std::string content =
      "BT /F1 40 Tf 10 140 Td (abcd) Tj ET\n"
      "0 0.5 0 rg BT /F1 24 Tf 10 90 Td (dcba) Tj ET\n"
      "BT /F1 30 Tf 0.8 0.3 -0.3 0.8 40 20 Tm (abc) Tj ET\n"
      "BT /F1 18 Tf 150 Tz 150 30 Td (ab) Tj ET\n";
  const std::string file = testing::type3_file("0 0 240 192", content, font);
  testing::TempDir dir;
  const auto path = dir.file("type3.pdf");
  testing::write_file(path, file);
  const Document doc = testing::open_bytes(file);
  const RenderResult ours = renderer::render_page(doc, 0, {150, {1, 1, 1, 1}, true});
  testing::expect_pixels_close(testing::rgb_of(ours), testing::pdftoppm_page(path, 150), "type3_page_150");
}

}  // namespace
}  // namespace quira
