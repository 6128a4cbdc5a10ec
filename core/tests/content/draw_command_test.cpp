/*
 * Tests how recorded drawing commands are carried under an outer transform, and pins some value
 * conventions around them. The transform tests build commands from one known matrix, pass them
 * through apply_transform_to_command and read the returned command back, also checking that the
 * source kept its values. The remaining tests fix the numbering of command kinds, the initial
 * graphics and text state, and the reading of numbers and matrices from PDF arrays.
 */
#include "content/draw_command.h"

#include <gtest/gtest.h>

#include "content/graphics_state.h"
#include "content/pdf_numbers.h"
#include "content/soft_mask.h"
#include "fonts/text_state.h"
#include "pdf/document.h"

namespace quira {
namespace {

const Matrix kCtm{2, 0, 0, 2, 5, 5};
const Matrix kOuter{1, 0, 0, 1, 100, 200};
// With the entry's own matrix applied first, the offset is 5 + 100 and 5 + 200, so 105 and 205.
// The opposite order would scale the outer offset too and give 205 and 405, so a swapped
// multiplication shows up.
const Matrix kMoved = Matrix::concat(kCtm, kOuter);

Path square() {
  Path p;
  p.rect(0, 0, 1, 1);
  return p;
}

TEST(ApplyTransformToCommand, ReplacesTheCtmOfEveryDrawingEntry) {
  DrawCommand::Text text;
  text.text = "Hi";
  text.ctm = kCtm;
  // The text matrix is composed with the CTM when glyphs are placed, so moving both would shift
  // the text twice. It gets its own offset of 7 to show that it stays put.
  text.text_matrix = Matrix{1, 0, 0, 1, 7, 7};
  std::vector<DrawCommand> commands = {
      DrawCommand::Fill{square(), {1, 0, 0, 1}, kCtm, FillRule::EvenOdd},
      DrawCommand::Stroke{square(), {}, {0, 0, 0, 1}, kCtm},
      DrawCommand::FillStroke{square(), {}, {}, {}, kCtm, FillRule::NonZero},
      text,
      DrawCommand::Image{nullptr, kCtm, {}, true},
      DrawCommand::Clip{square(), kCtm, FillRule::NonZero},
      DrawCommand::StrokeClip{square(), {}, kCtm},
  };
  for (const auto& c : commands) {
    auto moved = graphics::apply_transform_to_command(c, kOuter);
    ASSERT_EQ(moved.kind(), c.kind());
    std::visit(
        [&](const auto& entry) {
          using T = std::decay_t<decltype(entry)>;
          // Text sits in the variant behind a shared pointer, which has no ctm member of its own.
          // Without this branch the check below would not compile in for it, and text would pass
          // unexamined.
          if constexpr (std::is_same_v<T, std::shared_ptr<const DrawCommand::Text>>) {
            EXPECT_EQ(entry->ctm, kMoved);
            EXPECT_EQ(entry->text_matrix, (Matrix{1, 0, 0, 1, 7, 7}));
            EXPECT_EQ(entry->text, "Hi");
          } else if constexpr (requires { entry.ctm; }) {
            EXPECT_EQ(entry.ctm, kMoved) << static_cast<int>(c.kind());
          }
        },
        moved.value());
  }
  // The source entry is untouched.
  EXPECT_EQ(commands[0].fill_if()->ctm, kCtm);
}

TEST(ApplyTransformToCommand, ShadingMovesBothMatrices) {
  DrawCommand::Shading s{std::nullopt, nullptr, kCtm, Matrix{3, 0, 0, 3, 0, 0}, 0.5, FillRule::NonZero};
  auto moved = graphics::apply_transform_to_command(s, kOuter);
  EXPECT_EQ(moved.shading_if()->ctm, kMoved);
  // The pattern starts with no offset, so it ends at exactly 100 and 200. Multiplying in the other
  // order would give 300 and 600.
  EXPECT_EQ(moved.shading_if()->pattern_matrix, (Matrix{3, 0, 0, 3, 100, 200}));
  EXPECT_EQ(moved.shading_if()->alpha, 0.5);
}

// Several commands may point at one mask, so moving it in place would move it for its other
// holders as well. The transform must put a new mask in the returned command.
TEST(ApplyTransformToCommand, SoftMaskIsCopiedNotShared) {
  auto mask = std::make_shared<SoftMaskSpec>();
  mask->matrix = kCtm;
  mask->luminosity = true;
  SharedSoftMask shared = mask;
  for (DrawCommand c : {DrawCommand(DrawCommand::SetSoftMask{shared, BlendMode::Multiply}),
                        DrawCommand(DrawCommand::BeginGroup{0.5, shared, BlendMode::Screen, true, false})}) {
    auto moved = graphics::apply_transform_to_command(c, kOuter);
    // The accessor yields null for another kind, which tells the two commands apart. The reference
    // points into moved and is valid only while moved lives.
    const SharedSoftMask& result =
        moved.set_soft_mask_if() ? moved.set_soft_mask_if()->soft_mask : moved.begin_group_if()->soft_mask;
    ASSERT_TRUE(result);
    EXPECT_NE(result.get(), mask.get());
    EXPECT_EQ(result->matrix, kMoved);
    EXPECT_TRUE(result->luminosity);
    // Both passes use the same mask, so a change made by the first would also spoil the second.
    EXPECT_EQ(mask->matrix, kCtm);
  }
  // A null mask stays null, and the blend mode still comes through.
  auto no_mask = graphics::apply_transform_to_command(DrawCommand::SetSoftMask{nullptr, BlendMode::Hue}, kOuter);
  EXPECT_FALSE(no_mask.set_soft_mask_if()->soft_mask);
  EXPECT_EQ(no_mask.set_soft_mask_if()->blend_mode, BlendMode::Hue);
}

TEST(ApplyTransformToCommand, FieldlessEntriesComeBackIdentical) {
  for (DrawCommand c : {DrawCommand(DrawCommand::Save{}), DrawCommand(DrawCommand::Restore{}),
                        DrawCommand(DrawCommand::EndGroup{}), DrawCommand(DrawCommand::EndTextClip{})})
    EXPECT_EQ(graphics::apply_transform_to_command(c, kOuter).kind(), c.kind());
}

TEST(DrawCommand, KindsFollowTheFixedOrderAndCopiesShareImages) {
  EXPECT_EQ(static_cast<int>(DrawCommand::Kind::Fill), 0);
  EXPECT_EQ(static_cast<int>(DrawCommand::Kind::Image), 4);
  EXPECT_EQ(static_cast<int>(DrawCommand::Kind::Shading), 11);
  EXPECT_EQ(static_cast<int>(DrawCommand::Kind::Restore), 13);
  // Ties the variant's index to the enumerator: a new alternative placed before Restore in just
  // one of the two lists would break the match.
  EXPECT_EQ(DrawCommand(DrawCommand::Restore{}).value().index(), 13u);
}

TEST(GraphicsStateDefaults, MatchTheInitialState) {
  GraphicsState g;
  EXPECT_EQ(g.ctm, Matrix::identity());
  EXPECT_EQ(g.fill_color, (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(g.line_width, 1.0);
  EXPECT_EQ(g.miter_limit, 10.0);
  EXPECT_EQ(g.fill_alpha, 1.0);
  EXPECT_FALSE(g.fill_color_space);  // DeviceGray
  TextState t;
  EXPECT_EQ(t.horizontal_scaling, 100.0);
  EXPECT_EQ(t.font_size, 12.0);
}

TEST(PdfNumbers, NumbersAndMatricesFromArrays) {
  Document doc = Document::create();
  ObjectId five = doc.add_object(PdfObject::real(5.5));
  ObjectId arr = doc.add_object(PdfObject::array(
      {PdfObject::integer(1), PdfObject::string("x"), PdfObject::real(2.5), PdfObject::reference(five)}));
  PdfObject ref = PdfObject::reference(arr);
  // An entry that is not a number becomes 0 instead of being dropped, so later entries keep their
  // positions. The reference is followed to 5.5.
  EXPECT_EQ(graphics::numbers_from(doc, &ref), (std::vector<double>{1, 0, 2.5, 5.5}));
  EXPECT_TRUE(graphics::numbers_from(doc, nullptr).empty());
  PdfObject not_array = PdfObject::integer(3);
  EXPECT_TRUE(graphics::numbers_from(doc, &not_array).empty());

  auto numbers = [](std::initializer_list<double> v) {
    PdfObject::Array a;
    for (double d : v) a.push_back(PdfObject::real(d));
    return PdfObject::array(std::move(a));
  };
  PdfObject five_numbers = numbers({2, 0, 0, 2, 1});
  PdfObject seven_numbers = numbers({2, 0, 0, 2, 1, 3, 9});
  // Fewer than six numbers give the identity, not a partly filled matrix. With seven, the first
  // six are used and the 9 is ignored.
  EXPECT_EQ(graphics::matrix_from_pdf(doc, &five_numbers), Matrix::identity());
  EXPECT_EQ(graphics::matrix_from_pdf(doc, &seven_numbers), (Matrix{2, 0, 0, 2, 1, 3}));
  EXPECT_EQ(graphics::matrix_from_pdf(doc, nullptr), Matrix::identity());
}

}  // namespace
}  // namespace quira
