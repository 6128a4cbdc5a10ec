// Text showing: advances with Tc, Tw and Tz, TJ moves in horizontal and
// vertical fonts, rise, render modes and the clip they leave, base names.
#include <gtest/gtest.h>

#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

// The fonts that the tests below select by name. Many expected numbers follow from the widths
// given here, so changing a width changes the expected advances.
PdfObject font_resources() {
  // A simple font whose A and B are 500 and 600 wide.
  Dictionary simple{{"Type", name("Font")},     {"Subtype", name("Type1")},
                    {"BaseFont", name("Custom")}, {"FirstChar", integer(65)},
                    {"LastChar", integer(66)},  {"Widths", array({integer(500), integer(600)})}};
  // Has no Widths, so its advances come from the standard Helvetica metrics: 278 for the space and
  // 667 for A.
  Dictionary helvetica{{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}};
  // Only DW is given, so every glyph is 1000 wide and advances by the full font size.
  Dictionary descendant{{"Type", name("Font")}, {"Subtype", name("CIDFontType2")}, {"BaseFont", name("Cid")},
                        {"DW", integer(1000)},
                        {"CIDSystemInfo", PdfObject::dict(Dictionary{{"Registry", PdfObject::string("Adobe")},
                                                                     {"Ordering", PdfObject::string("Japan1")},
                                                                     {"Supplement", integer(6)}})}};
  Dictionary horizontal{{"Type", name("Font")},
                        {"Subtype", name("Type0")},
                        {"BaseFont", name("Cid")},
                        {"Encoding", name("Identity-H")},
                        {"DescendantFonts", array({PdfObject::dict(descendant)})}};
  // Differs from the horizontal font only in its Encoding, so different results between the two
  // come from the writing direction.
  Dictionary vertical = horizontal;
  vertical.set("Encoding", name("Identity-V"));
  Dictionary descriptor{{"Type", name("FontDescriptor")}, {"FontName", name("Courier-Bold")},
                        {"Flags", integer(1 | 2 | 0x40000)}};
  // Widths has one entry, for code 65. CharProcs is empty and there is no ToUnicode, yet showing A
  // still has to make a text entry.
  Dictionary type3{{"Type", name("Font")},
                   {"Subtype", name("Type3")},
                   {"Name", name("Courier-Bold")},
                   {"BaseFont", name("Courier-Bold")},
                   {"FontMatrix", array({real(0.001), integer(0), integer(0), real(0.001), integer(0), integer(0)})},
                   {"FirstChar", integer(65)},
                   {"Widths", array({integer(700)})},
                   {"FontDescriptor", PdfObject::dict(descriptor)},
                   {"CharProcs", PdfObject::dict(Dictionary{})}};
  Dictionary fonts{{"F1", PdfObject::dict(simple)},     {"H", PdfObject::dict(helvetica)},
                   {"CH", PdfObject::dict(horizontal)}, {"CV", PdfObject::dict(vertical)},
                   {"T3", PdfObject::dict(type3)}};
  return PdfObject::dict(Dictionary{{"Font", PdfObject::dict(fonts)}});
}

// The pointers refer into the list, so it must outlive them: callers keep the result of run in a
// variable instead of passing the temporary.
std::vector<const DrawCommand::Text*> texts(const DisplayList& list) {
  std::vector<const DrawCommand::Text*> out;
  for (const auto& c : list) {
    if (const auto* t = c.text_if()) out.push_back(t);
  }
  return out;
}

// The size is asserted first because the loop indexes both vectors. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " #" << i;
}

// An advance is the width over 1000 times the size, plus Tc and any Tw, scaled by Tz. At size 12,
// A and B give 6 and 7.2; with 2 Tc they give 8 and 9.2, and with 200 Tz they double.
TEST(InterpreterText, AdvancesWithSpacingAndScaling) {
  struct Case {
    const char* content;
    std::vector<double> advances;
    double end_e;
  } cases[] = {
      {"BT /F1 12 Tf 0 0 Td (AB) Tj ET", {6.0, 7.2}, 13.2},
      {"BT /F1 12 Tf 2 Tc (AB) Tj ET", {8.0, 9.2}, 17.2},
      {"BT /F1 12 Tf 200 Tz (AB) Tj ET", {12.0, 14.4}, 26.4},
      // Word spacing applies to the single-byte space only.
      {"BT /H 10 Tf 5 Tw ( A) Tj ET", {2.78 + 5, 6.67}, 14.45},
      {"BT /CH 10 Tf 5 Tw <0020> Tj ET", {10.0}, 10.0},
      // A name the resources lack gives the default font, 600 throughout.
      {"BT /Missing 10 Tf (ab) Tj ET", {6.0, 6.0}, 12.0},
  };
  for (const auto& c : cases) {
    DisplayList list;
    auto state = run_state(c.content, font_resources(), &list);
    auto shown = texts(list);
    ASSERT_EQ(shown.size(), 1u) << c.content;
    expect_near_all(shown[0]->advances, c.advances, c.content);
    // The state is read after ET, so the text matrix must keep its last position there. It has
    // moved by the sum of the advances, 6 + 7.2 = 13.2 in the first case.
    EXPECT_NEAR(state.text.text_matrix.e, c.end_e, 1e-9) << c.content;
  }
}

// Changes font three times within one text object, so each entry must carry the values in force
// when its string was shown.
TEST(InterpreterText, EntryCarriesTextCodesAndFlags) {
  auto list = run("BT /F1 12 Tf 1 0 0 rg 3 Tr (AB) Tj /CV 10 Tf <00410042> Tj /Missing 8 Tf (x) Tj ET",
                  font_resources());
  auto shown = texts(list);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]->text, "AB");
  EXPECT_EQ(shown[0]->codes, (std::vector<std::uint32_t>{65, 66}));
  EXPECT_EQ(shown[0]->font, "F1");
  EXPECT_EQ(shown[0]->base_font, "Custom");
  // Mode 3 paints nothing, but the entry is still listed with its mode and colour.
  EXPECT_EQ(shown[0]->render_mode, 3);
  EXPECT_EQ(shown[0]->color, (Rgba{1, 0, 0, 1}));
  EXPECT_FALSE(shown[0]->composite || shown[0]->cid || shown[0]->vertical || shown[0]->type3);
  // The composite font reads two bytes per code, so four bytes make two codes.
  EXPECT_EQ(shown[1]->codes, (std::vector<std::uint32_t>{0x41, 0x42}));
  EXPECT_TRUE(shown[1]->composite && shown[1]->cid && shown[1]->vertical);
  EXPECT_EQ(shown[2]->base_font, "Helvetica");
  EXPECT_EQ(shown[2]->font_size, 8);
}

// The number is divided by 1000, multiplied by the size and subtracted. After A's 5 units, -1000
// adds 10 and gives 15, while 1000 gives -5. 50 Tz halves both the advance and the move: 7.5. In
// the vertical font A goes to -10, and the number then leads to 0 or -20.
TEST(InterpreterText, TjMovesInHorizontalAndVerticalFonts) {
  struct Case {
    const char* content;
    double e, f;  // where B starts
  } cases[] = {
      {"BT /F1 10 Tf [(A) -1000 (B)] TJ ET", 15, 0},
      {"BT /F1 10 Tf [(A) 1000 (B)] TJ ET", -5, 0},
      {"BT /F1 10 Tf 50 Tz [(A) -1000 (B)] TJ ET", 7.5, 0},
      // Vertical: A advances 10 down, then the number moves up or down.
      {"BT /CV 10 Tf [<0041> -1000 <0042>] TJ ET", 0, 0},
      {"BT /CV 10 Tf [<0041> 1000 <0042>] TJ ET", 0, -20},
  };
  for (const auto& c : cases) {
    auto list = run(c.content, font_resources());
    auto shown = texts(list);
    ASSERT_EQ(shown.size(), 2u) << c.content;
    EXPECT_NEAR(shown[1]->text_matrix.e, c.e, 1e-9) << c.content;
    EXPECT_NEAR(shown[1]->text_matrix.f, c.f, 1e-9) << c.content;
  }
  // TJ leaves the line matrix alone.
  auto state = run_state("BT /F1 10 Tf [(A) -500] TJ ET", font_resources());
  // The text matrix has moved past A and the number, but the next line operator must still start
  // from the beginning of the line.
  EXPECT_EQ(state.text.text_line_matrix, Matrix::identity());
}

TEST(InterpreterText, RiseShiftsTheEntryOnly) {
  DisplayList list;
  auto state = run_state("BT /F1 10 Tf 1 Ts (A) Tj ET", font_resources(), &list);
  auto shown = texts(list);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->text_matrix, (Matrix{1, 0, 0, 1, 0, 1}));
  // If the rise stayed in the text matrix, each further string would climb by another unit.
  EXPECT_EQ(state.text.text_matrix.f, 0);
}

// With a fill alpha of 0.005, filled text in mode 0 leaves no entry, while mode 3 keeps both
// strings with that alpha in their colour.
TEST(InterpreterText, NearlyTransparentFillTextIsDroppedButAdvances) {
  const Document doc = Document::create();
  GraphicsState gs;
  gs.fill_alpha = 0.005;
  for (int mode : {0, 3}) {
    ContentStreamInterpreter interp(doc, font_resources());
    std::string content = "BT /F1 10 Tf " + std::to_string(mode) + " Tr (A) Tj (B) Tj ET";
    // The graphics state is passed in, so the alpha applies from the first operator without an
    // ExtGState resource.
    auto list = interp.interpret_with_gs(as_bytes(content), gs);
    auto shown = texts(list);
    if (mode == 0) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_NEAR(shown[1]->text_matrix.e, 5, 1e-9);  // the first string still moved Tm
      EXPECT_NEAR(shown[1]->color.a, 0.005, 1e-12);
    }
  }
}

// Modes 4 and 7 add glyphs to the clip and mode 2 does not. The strings of one text object share a
// single EndTextClip, written at ET, and a second ET adds none.
TEST(InterpreterText, ClippingModesEndWithOneEndTextClip) {
  struct ListCaseText {
    const char* content;
    const char* list;
  };
  const ListCaseText cases[] = {
      {"BT /F1 10 Tf 7 Tr (A) Tj ET ET", "Text[A]; EndTextClip"},
      {"BT /F1 10 Tf 4 Tr (A) Tj (B) Tj ET", "Text[A]; Text[B]; EndTextClip"},
      {"BT /F1 10 Tf 2 Tr (A) Tj ET", "Text[A]"},
      // Type 3 glyphs never clip (without ToUnicode their text is U+FFFD).
      {"BT /T3 10 Tf 7 Tr (A) Tj ET", "Text[\xEF\xBF\xBD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(run(c.content, font_resources())), c.list) << c.content;

  // The flag travels between segments in the state.
  const Document doc = Document::create();
  // The text object is cut between Tj and ET. The caller owns the state and the list, and passing
  // the same ones to both calls lets the second call finish what the first began.
  ContentStreamInterpreter interp(doc, font_resources());
  InterpState state;
  DisplayList list;
  interp.interpret_segment(as_bytes("BT /F1 10 Tf 7 Tr (A) Tj"), state, list);
  EXPECT_TRUE(state.text_clip_pending);
  interp.interpret_segment(as_bytes("ET"), state, list);
  EXPECT_EQ(describe(list), "Text[A]; EndTextClip");
}

TEST(InterpreterText, Type3FontsAreNamedByTheirStyle) {
  auto list = run("BT /T3 10 Tf (A) Tj ET", font_resources());
  auto shown = texts(list);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->base_font, "Courier-Bold");
  EXPECT_TRUE(shown[0]->type3);
  EXPECT_FALSE(shown[0]->cid);
  // Width 700 in glyph space through the 0.001 font matrix.
  expect_near_all(shown[0]->advances, {7.0}, "type 3");
}

// Td adds to the start of the line, giving 10 + 5 and 20 + 5. TD with -14 also sets the leading to
// 14, so T* moves down again to -28. Under a matrix scaled by 2, a leading of 10 moves 20 units,
// from 5 to -15. The ' operator makes its line move even without a string.
TEST(InterpreterText, LineOperators) {
  struct Case {
    const char* content;
    Matrix tm;
    double leading;
  } cases[] = {
      {"BT 10 20 Td 5 5 Td ET", {1, 0, 0, 1, 15, 25}, 0},
      {"BT 0 -14 TD T* ET", {1, 0, 0, 1, 0, -28}, 14},
      {"BT 12 TL ' ET", {1, 0, 0, 1, 0, -12}, 12},
      // " with two operands does nothing, not even the line move.
      {"BT 12 TL 1 2 \" ET", {1, 0, 0, 1, 0, 0}, 12},
      {"BT 2 0 0 2 5 5 Tm T* ET", {2, 0, 0, 2, 5, 5}, 0},
      {"BT 2 0 0 2 5 5 Tm 10 TL T* ET", {2, 0, 0, 2, 5, -15}, 10},
      // BT resets only the matrices.
      {"5 TL BT 3 3 Td ET BT ET", {1, 0, 0, 1, 0, 0}, 5},
  };
  for (const auto& c : cases) {
    auto state = run_state(c.content);
    EXPECT_EQ(state.text.text_matrix, c.tm) << c.content;
    // No case shows any text, so the text matrix and the line matrix must end up equal.
    EXPECT_EQ(state.text.text_line_matrix, c.tm) << c.content;
    EXPECT_EQ(state.text.leading, c.leading) << c.content;
  }
  // With all three operands, the first sets the word spacing and the second the character spacing
  // before the line move. Showing AB then advances the text matrix, so the move is checked on the
  // line matrix.
  auto state = run_state("BT 12 TL 3 1 (AB) \" ET", font_resources());
  EXPECT_EQ(state.text.word_spacing, 3);
  EXPECT_EQ(state.text.char_spacing, 1);
  EXPECT_EQ(state.text.text_line_matrix.f, -12);
}

TEST(InterpreterText, TextStateDefaultsAndValues) {
  // Operators without operands must leave the defaults as they are, including 100 for the
  // horizontal scaling.
  auto state = run_state("Tc Tw Tz TL Ts Tr");
  EXPECT_EQ(state.text.char_spacing, 0);
  EXPECT_EQ(state.text.horizontal_scaling, 100);
  EXPECT_EQ(state.text.render_mode, 0);
  // The fraction of the render mode is cut off, not rounded: 9.7 becomes 9.
  state = run_state("1 Tc 2 Tw 50 Tz 3 TL 4 Ts 9.7 Tr");
  EXPECT_EQ(state.text.char_spacing, 1);
  EXPECT_EQ(state.text.word_spacing, 2);
  EXPECT_EQ(state.text.horizontal_scaling, 50);
  EXPECT_EQ(state.text.leading, 3);
  EXPECT_EQ(state.text.rise, 4);
  EXPECT_EQ(state.text.render_mode, 9);  // stored also outside 0..7
  state = run_state("99999999999 Tr");
  // A mode too large for 32 bits is held at the largest value instead of wrapping around.
  EXPECT_EQ(state.text.render_mode, std::numeric_limits<std::int32_t>::max());
}

TEST(InterpreterText, FontRecordsAreCachedPerName) {
  const Document doc = Document::create();
  ContentStreamInterpreter interp(doc, font_resources());
  auto a = interp.resolve_pdf_font_widths("F1");
  auto b = interp.resolve_pdf_font_widths("F1");
  // Compares addresses, not contents: the second lookup must return the same record.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->base_font, "Custom");
  EXPECT_EQ(interp.resolve_pdf_font_widths("Nope")->base_font, "Helvetica");
  // The fallback carries Helvetica's name but a fixed width of 600, not the 667 that the real
  // Helvetica gives for A.
  EXPECT_EQ(interp.resolve_pdf_font_widths("Nope")->char_width(65), 600);
}

}  // namespace
}  // namespace quira::interp_test
