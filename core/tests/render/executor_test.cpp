// The display-list executor on hand-built lists: painting, the order of
// fill and stroke, clips, saved states, groups left open, blend modes set
// with a soft-mask entry, and the entries whose drawing lives elsewhere.
#include "render/executor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "pdf/document.h"
#include "render/draw_fixtures.h"

namespace quira {
namespace {

using Px = std::array<int, 4>;
using testing::kBlue;
using testing::kRed;
using testing::kWhite;
using testing::kWhitePx;
using testing::pixel_at;

constexpr Px kRedPx{255, 0, 0, 255};
constexpr Px kBluePx{0, 0, 255, 255};

// Page space with scale 1 and origin 0: device row = 40 - page y.
Path box(double x0, double y0, double x1, double y1) {
  Path p;
  p.rect(x0, y0, x1 - x0, y1 - y0);
  return p;
}

DrawCommand fill(const Path& p, const Rgba& c) { return DrawCommand::Fill{p, c, Matrix::identity()}; }

class ExecutorTest : public ::testing::Test {
 protected:
  Document doc = Document::create();
  RenderContext context{doc, 0};
  Rasterizer canvas{40, 40, kWhite};

  void run(const DisplayList& list) { renderer::execute_commands(canvas, list, context); }
};

TEST_F(ExecutorTest, EmptyListLeavesTheCanvasUnchanged) {
  run({});
  for (int y = 0; y < 40; y += 7)
    for (int x = 0; x < 40; x += 7) EXPECT_EQ(pixel_at(canvas, x, y), kWhitePx);
}

TEST_F(ExecutorTest, FillUsesPathColourRuleAndMatrix) {
  // Two nested squares: even-odd leaves the inner one empty; the matrix
  // moves the shape 20 units right.
  Path p = box(0, 0, 10, 10);
  for (const auto& s : box(3, 3, 7, 7).segments) p.segments.push_back(s);
  run({DrawCommand::Fill{p, kRed, Matrix{1, 0, 0, 1, 20, 0}, FillRule::EvenOdd}});
  EXPECT_EQ(pixel_at(canvas, 21, 38), kRedPx);
  EXPECT_EQ(pixel_at(canvas, 25, 35), kWhitePx);  // the hole
  EXPECT_EQ(pixel_at(canvas, 1, 38), kWhitePx);   // not moved: nothing there
}

TEST_F(ExecutorTest, StrokeCarriesItsStyle) {
  Path line;
  line.move_to(5, 20);
  line.line_to(35, 20);
  StrokeStyle style;
  style.line_width = 4;
  style.dash_array = {10, 10};
  run({DrawCommand::Stroke{line, style, kBlue, Matrix::identity()}});
  EXPECT_EQ(pixel_at(canvas, 8, 19), kBluePx);    // first dash
  EXPECT_EQ(pixel_at(canvas, 20, 19), kWhitePx);  // gap between dashes
  EXPECT_EQ(pixel_at(canvas, 28, 19), kBluePx);   // second dash
  EXPECT_EQ(pixel_at(canvas, 8, 14), kWhitePx);   // beyond the half width
}

TEST_F(ExecutorTest, FillStrokeShowsTheFillThroughTheInnerHalfOfAHalfTransparentStroke) {
  StrokeStyle style;
  style.line_width = 6;
  run({DrawCommand::FillStroke{box(10, 10, 30, 30), style, kRed, {0, 0, 1, 0.5}, Matrix::identity()}});
  const Px inner = pixel_at(canvas, 20, 11);  // page y 29: inside the box, under the stroke
  const Px outer = pixel_at(canvas, 20, 8);   // page y 32: outside, under the stroke
  EXPECT_NEAR(inner[0], 128, 2);        // red below, half blue over it
  EXPECT_NEAR(inner[2], 128, 2);
  EXPECT_NEAR(outer[0], 128, 2);        // white below
  EXPECT_EQ(outer[2], 255);
  EXPECT_EQ(pixel_at(canvas, 20, 20), kRedPx);
}

TEST_F(ExecutorTest, ClipLimitsLaterPaintingUntilRestore) {
  run({DrawCommand::Save{}, DrawCommand::Clip{box(0, 0, 20, 40), Matrix::identity()},
       fill(box(0, 0, 40, 40), kRed), DrawCommand::Restore{}, fill(box(30, 0, 40, 10), kBlue)});
  EXPECT_EQ(pixel_at(canvas, 5, 5), kRedPx);
  EXPECT_EQ(pixel_at(canvas, 25, 5), kWhitePx);  // clipped away
  EXPECT_EQ(pixel_at(canvas, 35, 35), kBluePx);  // after the restore
}

TEST_F(ExecutorTest, ClipThatCoversNoPixelHidesEverythingUntilRestore) {
  run({DrawCommand::Save{}, DrawCommand::Clip{Path{}, Matrix::identity()}, fill(box(0, 0, 40, 40), kRed),
       DrawCommand::Restore{}, fill(box(0, 0, 10, 10), kBlue)});
  EXPECT_EQ(pixel_at(canvas, 20, 20), kWhitePx);
  EXPECT_EQ(pixel_at(canvas, 5, 35), kBluePx);
}

TEST_F(ExecutorTest, StrokeClipKeepsTheStrokedBand) {
  Path line;
  line.move_to(0, 20);
  line.line_to(40, 20);
  StrokeStyle style;
  style.line_width = 10;
  run({DrawCommand::StrokeClip{line, style, Matrix::identity()}, fill(box(0, 0, 40, 40), kRed)});
  EXPECT_EQ(pixel_at(canvas, 20, 20), kRedPx);
  EXPECT_EQ(pixel_at(canvas, 20, 5), kWhitePx);
}

TEST_F(ExecutorTest, RestoreWithoutSaveResetsClipAndBlendMode) {
  canvas.intersect_clip(std::nullopt);
  run({DrawCommand::SetSoftMask{nullptr, BlendMode::Multiply}, DrawCommand::Restore{}});
  EXPECT_EQ(canvas.clip(), nullptr);
  EXPECT_EQ(canvas.blend_mode(), BlendMode::Normal);
  EXPECT_EQ(pixel_at(canvas, 3, 3), kWhitePx);
}

TEST_F(ExecutorTest, SoftMaskEntrySetsTheBlendMode) {
  run({fill(box(0, 0, 40, 40), {1, 1, 0, 1}), DrawCommand::SetSoftMask{nullptr, BlendMode::Multiply},
       fill(box(0, 0, 20, 40), {0, 1, 1, 1})});
  EXPECT_EQ(pixel_at(canvas, 5, 5), (Px{0, 255, 0, 255}));  // yellow x cyan
  EXPECT_EQ(canvas.soft_mask(), nullptr);
}

TEST_F(ExecutorTest, GroupOpacityAppliesToTheWholeGroup) {
  // Two overlapping opaque fills in a group of opacity 0.5: the overlap is
  // not darker than the rest, as it would be with 0.5 on each fill.
  run({DrawCommand::BeginGroup{0.5, nullptr, BlendMode::Normal, true, false}, fill(box(0, 0, 30, 40), kRed),
       fill(box(10, 0, 40, 40), kRed), DrawCommand::EndGroup{}});
  EXPECT_EQ(pixel_at(canvas, 5, 20), pixel_at(canvas, 20, 20));
  EXPECT_NEAR(pixel_at(canvas, 20, 20)[1], 128, 1);
  EXPECT_EQ(canvas.open_group_count(), 0u);
}

TEST_F(ExecutorTest, GroupsLeftOpenSurviveTheEndOfTheList) {
  run({DrawCommand::BeginGroup{0.5, nullptr, BlendMode::Normal, true, false}, fill(box(0, 0, 40, 40), kRed)});
  EXPECT_EQ(canvas.open_group_count(), 1u);
  canvas.close_all_groups();
  EXPECT_NEAR(pixel_at(canvas, 20, 20)[1], 128, 1);
}

TEST_F(ExecutorTest, EndTextClipWithoutCollectedTextDoesNotBlankThePage) {
  // Text in a clipping mode whose glyphs cannot be drawn (no code, no
  // glyph, no Unicode) collects nothing; the clip must not swallow the page.
  DrawCommand::Text text;
  text.text = "\xEF\xBF\xBD";
  text.render_mode = 7;
  text.font_size = 12;
  run({text, DrawCommand::EndTextClip{}, fill(box(0, 0, 40, 40), kRed)});
  EXPECT_EQ(pixel_at(canvas, 20, 20), kRedPx);
}

TEST_F(ExecutorTest, EndTextClipAfterACollectionNarrowsTheClip) {
  canvas.begin_text_clip();
  canvas.add_text_clip(5, 5, 255);
  run({DrawCommand::EndTextClip{}, fill(box(0, 0, 40, 40), kRed)});
  EXPECT_EQ(pixel_at(canvas, 5, 5), kRedPx);
  EXPECT_EQ(pixel_at(canvas, 20, 20), kWhitePx);
}

TEST_F(ExecutorTest, EntriesDrawnElsewhereAreSkipped) {
  DrawCommand::Text text;
  text.text = "Hello";
  text.font = "F1";
  text.font_size = 20;
  text.advances = {10, 10, 10, 10, 10};
  text.render_mode = 3;  // invisible text: the executor never draws it
  DrawCommand::Shading shading;
  shading.path = box(0, 0, 40, 40);
  run({text, DrawCommand::Image{nullptr, Matrix{40, 0, 0, 40, 0, 0}, kRed}, shading});
  for (int y = 0; y < 40; y += 5)
    for (int x = 0; x < 40; x += 5) EXPECT_EQ(pixel_at(canvas, x, y), kWhitePx);
}


}  // namespace
}  // namespace quira
