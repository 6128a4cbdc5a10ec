// The bounds on hostile content: save depth, operand stack, the operator
// and entry budgets shared with nested interpreters.
#include <gtest/gtest.h>

#include <algorithm>

#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::size_t count(const DisplayList& list, DrawCommand::Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [kind](const DrawCommand& c) { return c.kind() == kind; }));
}

TEST(InterpreterLimits, SavesBeyondTheDepthCapSaveNothing) {
  const std::size_t extra = 10;
  const std::size_t n = graphics::kMaxSaveDepth + extra;
  DisplayList list;
  std::string content = "0.5 g " + repeat("q ", n) + "1 g " + repeat("Q ", extra);
  auto state = run_state(content, std::nullopt, &list);
  EXPECT_EQ(state.save_stack.size(), graphics::kMaxSaveDepth);
  EXPECT_EQ(count(list, DrawCommand::Kind::Save), graphics::kMaxSaveDepth);
  // The Q operators of the skipped saves restore nothing.
  EXPECT_EQ(count(list, DrawCommand::Kind::Restore), 0u);
  EXPECT_EQ(state.graphics.fill_color, (Rgba{1, 1, 1, 1}));
  // The rest still balance with the saves that were made.
  state = run_state(content + repeat("Q ", graphics::kMaxSaveDepth), std::nullopt, &list);
  EXPECT_TRUE(state.save_stack.empty());
  EXPECT_EQ(state.graphics.fill_color, (Rgba{0.5, 0.5, 0.5, 1}));
}

TEST(InterpreterLimits, OperandStackKeepsTheNewestOperands) {
  std::string numbers;
  for (int i = 1; i <= 5000; ++i) numbers += std::to_string(i) + " ";
  auto state = run_state(numbers);
  EXPECT_LE(state.operands.size(), graphics::kMaxOperands);
  ASSERT_FALSE(state.operands.empty());
  EXPECT_EQ(*state.operands.back().integer_if(), 5000);
  state = run_state(numbers + "cm");
  EXPECT_EQ(state.graphics.ctm, (Matrix{4995, 4996, 4997, 4998, 4999, 5000}));
}

TEST(InterpreterLimits, OperatorBudgetStopsInterpretation) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  interp.limit_budget(10, graphics::kMaxDisplayListEntries);
  auto list = interp.interpret(as_bytes(repeat("q ", 25)));
  EXPECT_EQ(list.size(), 10u);
  // Nested interpreters draw from the same budget, which is now spent.
  ContentStreamInterpreter inner = interp.nested(std::nullopt, 1, 0);
  EXPECT_TRUE(inner.interpret(as_bytes("q Q")).empty());
  EXPECT_TRUE(interp.interpret(as_bytes("q")).empty());
}

TEST(InterpreterLimits, EntryBudgetCapsTheDisplayList) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  interp.limit_budget(graphics::kMaxOperatorsPerInterpretation, 7);
  auto list = interp.interpret(as_bytes(repeat("0 0 1 1 re f ", 20)));
  EXPECT_EQ(list.size(), 7u);
  ContentStreamInterpreter inner = interp.nested(std::nullopt, 1, 0);
  EXPECT_TRUE(inner.interpret(as_bytes("0 0 1 1 re f")).empty());
}

TEST(InterpreterLimits, DefaultBudgetRunsAFullSegment) {
  // A segment at the tokeniser's cap runs whole within the default budget.
  static_assert(graphics::kMaxOperatorsPerInterpretation >= graphics::kMaxTokens);
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc);
  auto list = interp.interpret(as_bytes(repeat("q Q ", 50'000)));
  EXPECT_EQ(list.size(), 100'000u);
  EXPECT_EQ(interp.budget()->operators, graphics::kMaxOperatorsPerInterpretation - 100'000);
}

TEST(InterpreterLimits, DeepMarkedContentStaysLinear) {
  // One hidden-content check per operator, whatever the nesting.
  auto list = run(repeat("/A BMC ", 200'000) + "0 0 1 1 re f" + repeat(" EMC", 200'000));
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace quira::interp_test
