// Path painting: which entries each operator makes, subpath closing, the
// pending clip, painted colours and the fallbacks of pattern paints.
#include <gtest/gtest.h>

#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

TEST(InterpreterPaint, OperatorsGiveEntries) {
  const ListCase cases[] = {
      {"0 0 5 5 re W n", "Clip[m0,0 l5,0 l5,5 l0,5 h|nz]"},
      {"0 0 m 4 0 l 0 4 l W* f", "Clip[m0,0 l4,0 l0,4|eo]; Fill[m0,0 l4,0 l0,4 h|nz]"},
      {"W f", "Clip[|nz]"},
      // An open triangle: f closes it, B strokes it open, b closes it for both.
      {"0 0 m 4 0 l 0 4 l f", "Fill[m0,0 l4,0 l0,4 h|nz]"},
      {"0 0 m 4 0 l 0 4 l F", "Fill[m0,0 l4,0 l0,4 h|nz]"},
      {"0 0 m 4 0 l 0 4 l f*", "Fill[m0,0 l4,0 l0,4 h|eo]"},
      {"0 0 m 4 0 l 0 4 l B", "FillStroke[m0,0 l4,0 l0,4|nz]"},
      {"0 0 m 4 0 l 0 4 l B*", "FillStroke[m0,0 l4,0 l0,4|eo]"},
      {"0 0 m 4 0 l 0 4 l b", "FillStroke[m0,0 l4,0 l0,4 h|nz]"},
      {"0 0 m 4 0 l 0 4 l b*", "FillStroke[m0,0 l4,0 l0,4 h|eo]"},
      {"0 0 m 4 0 l S", "Stroke[m0,0 l4,0]"},
      {"0 0 m 4 0 l s", "Stroke[m0,0 l4,0 h]"},
      // The Close of s and b is appended unconditionally.
      {"s", "Stroke[h]"},
      {"0 0 m 1 1 l h b", "FillStroke[m0,0 l1,1 h h|nz]"},
      // Two open subpaths: a Close before the second move and one at the end.
      {"0 0 m 1 0 l 1 1 l 5 5 m 6 5 l 6 6 l f", "Fill[m0,0 l1,0 l1,1 h m5,5 l6,5 l6,6 h|nz]"},
      // A lone move is not closed; a line after a Close is closed again.
      {"0 0 m 3 3 m 4 4 l f", "Fill[m0,0 m3,3 l4,4 h|nz]"},
      {"0 0 m 1 0 l h 2 2 l f", "Fill[m0,0 l1,0 h l2,2 h|nz]"},
      // Empty paths paint nothing; the path is emptied after each operator.
      {"f S B", ""},
      {"0 0 m 1 1 l S S", "Stroke[m0,0 l1,1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(run(c.content)), c.list) << c.content;
}

TEST(InterpreterPaint, PaintedColoursAndLineParameters) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  GraphicsState gs;
  gs.fill_alpha = 0.5;
  gs.stroke_alpha = 0.25;
  auto list = interp.interpret_with_gs(
      as_bytes("1 0 0 rg 0 0 1 RG 3 w 2 J 1 j 7 M [2 1] 0.5 d 2 0 0 2 1 1 cm 0 0 m 1 1 l f 0 0 m 1 1 l S "
               "0 0 m 1 1 l B"),
      gs);
  ASSERT_EQ(list.size(), 3u);
  const Matrix ctm{2, 0, 0, 2, 1, 1};
  const StrokeStyle style{{2, 1}, 3, 7, 0.5, 2, 1};
  const auto* fill = list[0].fill_if();
  EXPECT_EQ(fill->color, (Rgba{1, 0, 0, 0.5}));  // ca only
  EXPECT_EQ(fill->ctm, ctm);
  const auto* stroke = list[1].stroke_if();
  EXPECT_EQ(stroke->color, (Rgba{0, 0, 1, 0.25}));
  EXPECT_EQ(stroke->style, style);
  EXPECT_EQ(stroke->ctm, ctm);
  const auto* both = list[2].fill_stroke_if();
  EXPECT_EQ(both->fill_color, (Rgba{1, 0, 0, 0.5}));
  EXPECT_EQ(both->stroke_color, (Rgba{0, 0, 1, 0.25}));
  EXPECT_EQ(both->style, style);
}

TEST(InterpreterPaint, ClipTakesTheCtmOfThePaintingOperator) {
  auto list = run("0 0 1 1 re W 2 0 0 2 0 0 cm n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].clip_if()->ctm, (Matrix{2, 0, 0, 2, 0, 0}));
}

PdfObject pattern_resources() {
  Dictionary uncoloured{{"PatternType", integer(1)}, {"PaintType", integer(2)},
                        {"BBox", array({integer(0), integer(0), integer(10), integer(10)})}};
  Dictionary coloured{{"PatternType", integer(1)}, {"PaintType", integer(1)}};
  Dictionary shading{{"PatternType", integer(2)}};
  Dictionary patterns{{"U", PdfObject::dict(uncoloured)},
                      {"C", PdfObject::dict(coloured)},
                      {"S", PdfObject::dict(shading)}};
  return PdfObject::dict(Dictionary{{"Pattern", PdfObject::dict(patterns)}});
}

TEST(InterpreterPaint, PatternFallbacks) {
  const ListCase cases[] = {
      // A missing pattern with a fallback colour fills flat; without one nothing, but the clip is emitted.
      {"/Pattern cs 1 0 0 /Nope scn 0 0 1 1 re f", ""},
      {"/Pattern cs /Nope scn 0 0 1 1 re W f", "Clip[m0,0 l1,0 l1,1 l0,1 h|nz]"},
      // An uncoloured tiling pattern that cannot be tiled fills flat in its colour.
      {"/Pattern cs 1 0 0 /U scn 0 0 1 1 re f", "Fill[m0,0 l1,0 l1,1 l0,1 h|nz]"},
      {"/Pattern cs /C scn 0 0 1 1 re f", ""},
      // A shading pattern without a shading, and no colour: nothing.
      {"/Pattern cs /S scn 0 0 1 1 re f", ""},
      // B with a fill pattern still strokes plainly.
      {"/Pattern cs /C scn 0 0 m 1 1 l B", "Stroke[m0,0 l1,1]"},
      // Stroke patterns: nothing when not found, also with a colour.
      {"/Pattern CS /Nope SCN 0 0 m 1 1 l W S", "Clip[m0,0 l1,1|nz]"},
      {"/Pattern CS 1 0 0 /U SCN 0 0 m 10 0 l S",
       "Save; StrokeClip[m0,0 l10,0]; Fill[m-1,-1 l11,-1 l11,1 l-1,1 h|nz]; Restore"},
      {"/Pattern CS /C SCN 0 0 m 10 0 l S", "Save; StrokeClip[m0,0 l10,0]; Restore"},
      // A CTM that cannot be inverted paints nothing after the clip.
      {"/Pattern CS 1 0 0 /U SCN 0 0 m 1 1 l W 0 0 0 0 0 0 cm S", "Clip[m0,0 l1,1|nz]"},
      // The strokes of B take the stroke colour, also with a stroke pattern.
      {"/Pattern CS 1 0 0 /U SCN 0 0 m 1 1 l B", "FillStroke[m0,0 l1,1|nz]"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(run(c.content, pattern_resources())), c.list) << c.content;
}

TEST(InterpreterPaint, MissingPatternWithFallbackFillsFlat) {
  // The fallback colour comes from an uncoloured pattern selected by name;
  // once it is gone from the resources a fill paints flat in that colour.
  const Document doc = Document::create();
  ContentStreamInterpreter select(doc, pattern_resources());
  InterpState state;
  DisplayList list;
  select.interpret_segment(as_bytes("/Pattern cs 0 1 0 /U scn"), state, list);
  ContentStreamInterpreter paint(doc);
  paint.interpret_segment(as_bytes("0 0 1 1 re f"), state, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].fill_if()->color, (Rgba{0, 1, 0, 1}));
}

TEST(InterpreterPaint, StrokeCoverUsesTheUnscaledLineWidth) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc, pattern_resources());
  GraphicsState gs;
  gs.stroke_alpha = 0.5;
  auto list = interp.interpret_with_gs(as_bytes("/Pattern CS 1 0 0 /U SCN 3 w 2 0 0 2 0 0 cm 0 0 m 10 0 l S"), gs);
  ASSERT_EQ(list.size(), 4u);
  const auto* fill = list[2].fill_if();
  ASSERT_TRUE(fill);
  // Device box (0,0)-(20,0) grown by 3, mapped back through the CTM.
  EXPECT_EQ(describe(fill->path), "m-1.5,-1.5 l11.5,-1.5 l11.5,1.5 l-1.5,1.5 h");
  EXPECT_EQ(fill->color, (Rgba{1, 0, 0, 0.5}));
  EXPECT_EQ(list[1].stroke_clip_if()->style.line_width, 3);
}

TEST(InterpreterPaint, CloseOpenSubpaths) {
  Path p;
  EXPECT_TRUE(graphics::close_open_subpaths(p).empty());
  p.move_to(0, 0);
  p.curve_to(1, 1, 2, 2, 3, 3);
  EXPECT_EQ(describe(graphics::close_open_subpaths(p)), "m0,0 c1,1,2,2,3,3 h");
  p.close();
  EXPECT_EQ(describe(graphics::close_open_subpaths(p)), "m0,0 c1,1,2,2,3,3 h");
}

}  // namespace
}  // namespace quira::interp_test
