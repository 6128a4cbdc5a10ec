// Operand rules, q/Q, the pending clip and the state operators.
#include <gtest/gtest.h>

#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

TEST(InterpreterOperators, ContentGivesDisplayList) {
  const ListCase cases[] = {
      // Q with an empty save stack still appends a Restore.
      {"Q", "Restore"},
      {"q q Q", "Save; Save; Restore"},
      {"0 0 m 10 0 l W n", "Clip[m0,0 l10,0|nz]"},
      {"0 0 m 10 0 l W* n", "Clip[m0,0 l10,0|eo]"},
      // The clip covers the path built up to the painting operator.
      {"0 0 m 10 10 l W 20 20 l S", "Clip[m0,0 l10,10 l20,20|nz]; Stroke[m0,0 l10,10 l20,20]"},
      // ... but not the Close that s appends.
      {"0 0 m 10 10 l W s", "Clip[m0,0 l10,10|nz]; Stroke[m0,0 l10,10 h]"},
      // A later W replaces the pending clip; n without a pending clip appends nothing.
      {"0 0 m W* 5 5 l W n 1 1 m n", "Clip[m0,0 l5,5|nz]"},
      // "null" is an operator: the stack is emptied before m.
      {"1 2 null m 3 4 l S", "Stroke[l3,4]"},
      {"1 2 3 4 v S", "Stroke[c0,0,1,2,3,4]"},
      {"5 6 m 1 2 3 4 v S", "Stroke[m5,6 c5,6,1,2,3,4]"},
      {"5 6 m 7 8 l h 1 2 3 4 v S", "Stroke[m5,6 l7,8 h c7,8,1,2,3,4]"},
      {"1 2 3 4 y S", "Stroke[c1,2,3,4,3,4]"},
      {"h S", "Stroke[h]"},
      {"0 0 10 -5 re f", "Fill[m0,0 l10,0 l10,-5 l0,-5 h|nz]"},
      // Operators longer than three bytes, and three-byte ones but SCN and scn, do nothing.
      {"0 0 m 1 1 l abcd S", "Stroke[m0,0 l1,1]"},
      {"0 0 m 1 1 l 1 0 0 rgx S", "Stroke[m0,0 l1,1]"},
      // Wrong operand counts or kinds leave the operator without effect.
      {"5 m 1 2 l S", "Stroke[l1,2]"},
      // Operands that are no numbers read as 0.
      {"(a) /b m 1 2 3 c S", "Stroke[m0,0]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(run(c.content)), c.list) << c.content;
  }
}

TEST(InterpreterOperators, FixedCountTakesTheLastOperands) {
  auto state = run_state("1 0 0 1 5 5 7 cm");
  EXPECT_EQ(state.graphics.ctm, (Matrix{0, 0, 1, 5, 5, 7}));
  state = run_state("2 0 0 2 0 0 cm 1 0 0 1 10 20 cm");
  EXPECT_EQ(state.graphics.ctm, (Matrix{2, 0, 0, 2, 20, 40}));
}

TEST(InterpreterOperators, FontSelection) {
  auto state = run_state("5 Tf");
  EXPECT_EQ(state.text.font, "");
  EXPECT_EQ(state.text.font_size, 12);
  state = run_state("/F1 /F2 12 Tf");
  EXPECT_EQ(state.text.font, "F2");
  EXPECT_EQ(state.text.font_size, 12);
  state = run_state("/F1 9 Tf 7 8 Tf");
  EXPECT_EQ(state.text.font, "F1");
  EXPECT_EQ(state.text.font_size, 8);
}

TEST(InterpreterOperators, LineParameters) {
  struct Case {
    const char* content;
    int cap;
    int join;
  } cases[] = {
      {"2.7 J", 2, 0}, {"7 J", 0, 0}, {"-1 J 1 j", 0, 1}, {"1.9 J 2 j", 1, 2}, {"(x) J 2.2 j", 0, 2},
  };
  for (const auto& c : cases) {
    auto state = run_state(c.content);
    EXPECT_EQ(state.graphics.line_cap, c.cap) << c.content;
    EXPECT_EQ(state.graphics.line_join, c.join) << c.content;
  }
  auto state = run_state("3 w 4 M 0.5 i");
  EXPECT_EQ(state.graphics.line_width, 3);
  EXPECT_EQ(state.graphics.miter_limit, 4);
  EXPECT_EQ(state.graphics.flatness, 0.5);
}

TEST(InterpreterOperators, DashNeedsTwoOperands) {
  auto state = run_state("[3 2] d");
  EXPECT_TRUE(state.graphics.dash_array.empty());
  state = run_state("[3 2] 1 d (x) 4 d");
  EXPECT_EQ(state.graphics.dash_array, (std::vector<double>{3, 2}));
  EXPECT_EQ(state.graphics.dash_phase, 4);
  state = run_state("[1 (x) 2.5] 0 d");
  EXPECT_EQ(state.graphics.dash_array, (std::vector<double>{1, 0, 2.5}));
}

TEST(InterpreterOperators, SaveAndRestoreTheGraphicsAndTextState) {
  DisplayList list;
  auto state = run_state("0.5 g 2 w /F1 9 Tf q 1 g 5 w /F2 3 Tf 1 0 0 1 5 5 cm 0 0 m Q 1 1 l", std::nullopt, &list);
  EXPECT_EQ(state.graphics.fill_color, (Rgba{0.5, 0.5, 0.5, 1}));
  EXPECT_EQ(state.graphics.line_width, 2);
  EXPECT_EQ(state.text.font, "F1");
  EXPECT_EQ(state.graphics.ctm, Matrix::identity());
  // The current path is not part of the saved state.
  EXPECT_EQ(describe(state.path), "m0,0 l1,1");
  EXPECT_EQ(describe(list), "Save; Restore");
}

TEST(InterpreterOperators, ColourOperators) {
  struct Case {
    const char* content;
    Rgba fill;
    Rgba stroke;
  } cases[] = {
      {"g", {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"0.25 g 0.75 G", {0.25, 0.25, 0.25, 1}, {0.75, 0.75, 0.75, 1}},
      {"1 0.5 0 rg 0 0 1 RG", {1, 0.5, 0, 1}, {0, 0, 1, 1}},
      {"0 1 1 0 k 0 0 0 1 K", {1, 0, 0, 1}, {0, 0, 0, 1}},
      // No clamping.
      {"1.5 -0.2 0.5 rg", {1.5, -0.2, 0.5, 1}, {0, 0, 0, 1}},
      // rg needs three operands.
      {"0.3 g 1 1 rg", {0.3, 0.3, 0.3, 1}, {0, 0, 0, 1}},
      // cs sets the initial colour of the space.
      {"0.5 g /DeviceRGB cs", {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"/DeviceRGB cs 0.1 0.2 0.3 sc /DeviceCMYK CS 0 0 0 0.5 SCN", {0.1, 0.2, 0.3, 1}, {0.5, 0.5, 0.5, 1}},
  };
  for (const auto& c : cases) {
    auto state = run_state(c.content);
    EXPECT_EQ(state.graphics.fill_color, c.fill) << c.content;
    EXPECT_EQ(state.graphics.stroke_color, c.stroke) << c.content;
  }
}

PdfObject pattern_selection_resources() {
  Dictionary uncoloured{{"PatternType", integer(1)}, {"PaintType", integer(2)}};
  Dictionary coloured{{"PatternType", integer(1)}, {"PaintType", integer(1)}};
  Dictionary patterns{{"U", PdfObject::dict(uncoloured)}, {"C", PdfObject::dict(coloured)}};
  return PdfObject::dict(Dictionary{{"Pattern", PdfObject::dict(patterns)}});
}

TEST(InterpreterOperators, PatternSelection) {
  // A device colour operator clears its own side's pattern, not the other's.
  for (const char* device : {"0 g", "0 0 0 rg", "0 0 0 1 k"}) {
    auto state = run_state(std::string("/Pattern cs /C scn /Pattern CS /C SCN ") + device,
                           pattern_selection_resources());
    EXPECT_FALSE(state.graphics.fill_pattern) << device;
    EXPECT_TRUE(state.graphics.stroke_pattern) << device;
    EXPECT_EQ(state.graphics.fill_color, (Rgba{0, 0, 0, 1})) << device;
  }
  for (const char* device : {"0 G", "0 0 0 RG", "0 0 0 1 K"}) {
    auto state = run_state(std::string("/Pattern cs /C scn /Pattern CS /C SCN ") + device,
                           pattern_selection_resources());
    EXPECT_TRUE(state.graphics.fill_pattern) << device;
    EXPECT_FALSE(state.graphics.stroke_pattern) << device;
  }
  auto state = run_state("1 0 0 rg /Pattern cs /C scn", pattern_selection_resources());
  ASSERT_TRUE(state.graphics.fill_pattern);
  EXPECT_EQ(state.graphics.fill_pattern->name, "C");
  // An uncoloured pattern with components has them as fallback and fill colour.
  state = run_state("/Pattern cs 1 0 0 /U scn", pattern_selection_resources());
  ASSERT_TRUE(state.graphics.fill_pattern);
  EXPECT_EQ(state.graphics.fill_pattern->color, (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(state.graphics.fill_color, (Rgba{1, 0, 0, 1}));
  // Two components give no colour; the fill colour stays.
  state = run_state("0.5 g /Pattern cs 1 0 /U scn", pattern_selection_resources());
  EXPECT_FALSE(state.graphics.fill_pattern->color);
  EXPECT_EQ(state.graphics.fill_color, (Rgba{0.5, 0.5, 0.5, 1}));
  // cs and numeric scn clear the pattern; so does CS for the stroke side.
  state = run_state("/Pattern cs /C scn /DeviceGray cs", pattern_selection_resources());
  EXPECT_FALSE(state.graphics.fill_pattern);
  state = run_state("/Pattern cs /C scn 0.5 scn /Pattern CS /C SCN", pattern_selection_resources());
  EXPECT_FALSE(state.graphics.fill_pattern);
  EXPECT_TRUE(state.graphics.stroke_pattern);
  state = run_state("/Pattern CS /C SCN /DeviceRGB CS", pattern_selection_resources());
  EXPECT_FALSE(state.graphics.stroke_pattern);
}

TEST(InterpreterOperators, HiddenMarkedContentSkipsOperators) {
  // BMC sequences are visible; EMC on an empty stack does nothing.
  EXPECT_EQ(describe(run("EMC /Tag BMC 0 0 1 1 re f EMC q")), "Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; Save");
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  interp.interpret(as_bytes("/A BMC /B BMC"));
  // The marked-content stack belongs to the interpreter and outlives a call.
  EXPECT_EQ(interp.marked_content().size(), 2u);
  interp.interpret(as_bytes("EMC"));
  EXPECT_EQ(interp.marked_content().size(), 1u);
}

TEST(InterpreterOperators, SegmentsCarryTheirState) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  InterpState state;
  DisplayList list;
  interp.interpret_segment(as_bytes("q 0 0 m 5 5 l W BT"), state, list);
  EXPECT_TRUE(state.in_text_object);
  EXPECT_TRUE(state.pending_clip);
  EXPECT_EQ(state.save_stack.size(), 1u);
  interp.interpret_segment(as_bytes("ET n Q"), state, list);
  EXPECT_EQ(describe(list), "Save; Clip[m0,0 l5,5|nz]; Restore");
  EXPECT_FALSE(state.in_text_object);
  // Operands do not cross segments either way: the stack is emptied per operator only.
  InterpState s2;
  DisplayList l2;
  interp.interpret_segment(as_bytes("1 2"), s2, l2);
  interp.interpret_segment(as_bytes("m 3 4 l S"), s2, l2);
  EXPECT_EQ(describe(l2), "Stroke[m1,2 l3,4]");
}

TEST(InterpreterOperators, InterpretWithGsStartsFromTheGivenState) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  GraphicsState gs;
  gs.ctm = {2, 0, 0, 2, 0, 0};
  gs.fill_color = {1, 0, 0, 1};
  auto list = interp.interpret_with_gs(as_bytes("0 0 1 1 re f"), gs);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].fill_if()->ctm, gs.ctm);
  EXPECT_EQ(list[0].fill_if()->color, (Rgba{1, 0, 0, 1}));
}

}  // namespace
}  // namespace quira::interp_test
