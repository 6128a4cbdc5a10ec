// Type 3 text in the interpreter: every Type 3 Text entry carries the
// display lists of its glyphs, interpreted once per interpretation under
// the font's resources (else the page's), d0 and d1 told apart, procedure
// names found without an encoding, and glyphs that show their own font cut
// off; advances go through the font matrix.
#include "content/type3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/interpreter.h"
#include "interp_fixtures.h"
#include "pdf/document.h"
#include "render/type3_fixtures.h"

namespace quira {
namespace {

using interp_test::describe;
using testing::type3_font;
using testing::Type3FontSpec;

// The page's content interpreted under the page's resources.
struct Interpreted {
  // The fixture document stays beside its display list so a test can hold both through one
  // variable. interpret_file fills the three members by position, so their order matters.
  Document doc;
  DisplayList list;
  std::size_t interpretations = 0;
};

// The page must be object 3, generation 0, and must have /Contents, because both are dereferenced
// without a check. Every fixture used here has to number its objects that way.
Interpreted interpret_file(const std::string& file) {
  Interpreted out{testing::open_bytes(file), {}, 0};
  const PdfObject* page = out.doc.get_object({3, 0});
  // Stays empty when the page has no /Resources, which is not the same as passing an empty
  // dictionary.
  std::optional<PdfObject> resources;
  if (const PdfObject* r = page->get("Resources")) resources = *r;
  ContentStreamInterpreter interp(out.doc, resources);
  out.list = interp.interpret(out.doc.collect_stream_data(*page->get("Contents")));
  // The count is read from the glyph cache in the interpreter's budget. If the run left no cache
  // there, it stays 0.
  if (const auto& cache = interp.budget()->type3_glyphs) out.interpretations = cache->interpretations();
  return out;
}

// Collects pointers into the given list, so they hold only while that list lives unchanged.
// Callers therefore keep the interpreted result in a local variable for the whole test.
std::vector<const DrawCommand::Text*> texts(const DisplayList& list) {
  std::vector<const DrawCommand::Text*> out;
  for (const auto& c : list)
    if (const auto* t = c.text_if()) out.push_back(t);
  return out;
}

// "a" opens with d1, so it is only a shape and takes the text's colour. "b" opens with d0 and
// paints in colours it sets itself. Most tests of shared glyphs rest on this pair.
const Type3FontSpec kSquareAndRed = type3_font({{"a", "1000 0 0 0 1000 1000 d1 0 0 500 500 re f"},
                                                {"b", "1000 0 d0 1 0 0 rg 0 0 100 100 re f 0 0 200 200 re S"}});

TEST(Type3Glyphs, TextEntryCarriesEachGlyphsDisplayList) {
  const auto run = interpret_file(testing::type3_file("0 0 100 100", "BT /F1 10 Tf (ab) Tj ET", kSquareAndRed));
  const auto shown = texts(run.list);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(shown[0]->type3 && shown[0]->type3_run);
  // Dereferencing is fine here only because the assertion before it ends the test when the run is
  // missing.
  const Type3Run& glyphs = *shown[0]->type3_run;
  ASSERT_EQ(glyphs.glyphs.size(), 2u);
  ASSERT_TRUE(glyphs.glyphs[0] && glyphs.glyphs[1]);
  EXPECT_FALSE(glyphs.glyphs[0]->colored);
  // Coordinates stay in glyph space: the 500 unit square is listed as 500, not scaled by the font
  // matrix or the size of 10.
  EXPECT_EQ(describe(glyphs.glyphs[0]->commands), "Fill[m0,0 l500,0 l500,500 l0,500 h|nz]");
  EXPECT_TRUE(glyphs.glyphs[1]->colored);
  EXPECT_EQ(describe(glyphs.glyphs[1]->commands), "Fill[m0,0 l100,0 l100,100 l0,100 h|nz]; Stroke[m0,0 l200,0 l200,200 l0,200 h]");
  // The procedure's own fill colour stays; its stroke inherits the text's.
  EXPECT_EQ(glyphs.glyphs[1]->commands[0].fill_if()->color.r, 1.0);
  // "b" sets rg but never RG, so its stroke holds the marker for an inherited colour instead of a
  // concrete one.
  EXPECT_TRUE(graphics::is_inherited_colour(glyphs.glyphs[1]->commands[1].stroke_if()->color));
  EXPECT_EQ(glyphs.font_matrix, (Matrix{0.001, 0, 0, 0.001, 0, 0}));
}

// The content shows 3000 times four glyphs and then two more, 12002 uses in all, yet only the two
// distinct procedures may be interpreted.
TEST(Type3Glyphs, RepeatedGlyphsAreInterpretedOnce) {
  std::string content = "BT /F1 10 Tf ";
  for (int i = 0; i < 3000; ++i) content += "(abab) Tj ";
  // The last text changes both the matrix and the size, so the test also proves that sharing does
  // not depend on where or how large a glyph is shown.
  content += "ET q 1 0 0 1 5 5 cm BT /F1 20 Tf (ba) Tj ET Q";
  const auto run = interpret_file(testing::type3_file("0 0 100 100", content, kSquareAndRed));
  const auto shown = texts(run.list);
  ASSERT_EQ(shown.size(), 3001u);
  EXPECT_EQ(run.interpretations, 2u);
  // Every use shares the one list.
  EXPECT_EQ(shown[0]->type3_run->glyphs[0], shown[2999]->type3_run->glyphs[2]);
  // This compares the shared pointers, not the contents. The last string is "ba", so its "a" is at
  // index 1.
  EXPECT_EQ(shown[0]->type3_run->glyphs[0], shown[3000]->type3_run->glyphs[1]);
}

TEST(Type3Glyphs, ProceduresUseTheFontsResourcesElseThePages) {
  // /X is a form filling a square; the font's own resources hold one, the
  // page's another of a different size.
  Type3FontSpec font = type3_font({{"a", "1000 0 0 0 1000 1000 d1 /X Do"}});
  // The number the first extra object will get. The forms follow in order, so this is the 300
  // square and the next number the 700 square. It is taken before font.extra is set and must not
  // depend on it.
  const int form = testing::type3_more_object(font);
  const std::vector<std::string> forms = {
      testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000]", "0 0 300 300 re f"),
      testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000]", "0 0 700 700 re f"),
  };
  const std::string page_xobjects = "/XObject << /X " + std::to_string(form + 1) + " 0 R >>";
  const std::string content = "BT /F1 10 Tf (a) Tj ET";
  struct Case {
    const char* label;
    std::string font_extra;
    const char* square;
  };
  // In the first case both dictionaries define /X and the font's must win. In the second the font
  // has no /Resources, so the lookup falls back to the page's.
  for (const Case& c : {Case{"own", "/Resources << /XObject << /X " + std::to_string(form) + " 0 R >> >>", "l300,300"},
                        Case{"page", "", "l700,700"}}) {
    SCOPED_TRACE(c.label);
    font.extra = c.font_extra;
    const auto run = interpret_file(testing::type3_file("0 0 100 100", content, font, page_xobjects, forms));
    const auto shown = texts(run.list);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0]->type3_run->glyphs[0]);
    // Only the far corner is searched for, since it differs between the two squares and other
    // entries in the list do not matter.
    EXPECT_NE(describe(shown[0]->type3_run->glyphs[0]->commands).find(c.square), std::string::npos)
        << describe(shown[0]->type3_run->glyphs[0]->commands);
  }
}

// Code 65 is 0x41, so without an encoding its procedure is looked up as "g41". Code 66 becomes
// "g42", which the font does not define.
TEST(Type3Glyphs, ProcedureNamesWithoutEncodingAreGAndHexCode) {
  Type3FontSpec font = type3_font({{"g41", "0 0 0 0 10 10 d1 0 0 10 10 re f"}});
  font.first_code = 65;
  font.encoding = false;
  const auto run = interpret_file(testing::type3_file("0 0 100 100", "BT /F1 10 Tf (AB) Tj ET", font));
  const auto shown = texts(run.list);
  ASSERT_EQ(shown.size(), 1u);
  const auto& glyphs = shown[0]->type3_run->glyphs;
  // A code without a procedure keeps its slot as a null glyph, so indexes into the run still match
  // the character codes.
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_TRUE(glyphs[0]);
  EXPECT_FALSE(glyphs[1]);  // no procedure "g42"
  EXPECT_EQ(graphics::type3_glyph_name(graphics::PdfFontWidths{}, 0x1F), "g1F");
}

// Object 5 is the font itself, so the glyph's resources lead back to the font being interpreted.
// Without a cut-off this would recurse forever.
TEST(Type3Glyphs, GlyphShowingItsOwnFontIsCutOff) {
  // The procedure of "a" shows "aa" in its own font before its square.
  const Type3FontSpec font = type3_font({{"a", "1000 0 0 0 1000 1000 d1 BT /F1 1 Tf (aa) Tj ET 0 0 10 10 re f"}},
                                        "/Resources << /Font << /F1 5 0 R >> >>");
  const auto run = interpret_file(testing::type3_file("0 0 100 100", "BT /F1 10 Tf (a) Tj ET", font));
  const auto shown = texts(run.list);
  ASSERT_EQ(shown.size(), 1u);
  const SharedType3Glyph& a = shown[0]->type3_run->glyphs[0];
  ASSERT_TRUE(a);
  // The two inner uses of "a" start no interpretation of their own, so only the outer one counts.
  EXPECT_EQ(run.interpretations, 1u);
  // The cut-off drops only the inner glyphs. The text entry remains and the procedure goes on to
  // its square, giving two commands.
  ASSERT_EQ(a->commands.size(), 2u);
  EXPECT_EQ(describe(DisplayList{a->commands[1]}), "Fill[m0,0 l10,0 l10,10 l0,10 h|nz]");
  const auto* inner = a->commands[0].text_if();
  ASSERT_TRUE(inner && inner->type3_run);
  EXPECT_FALSE(inner->type3_run->glyphs[0]);
  EXPECT_FALSE(inner->type3_run->glyphs[1]);
}

TEST(Type3Glyphs, NestingStopsAtTheCap) {
  // Font k's glyph shows font k + 1's glyph, for more fonts than the cap.
  constexpr int kFonts = static_cast<int>(graphics::kMaxType3Nesting) + 2;
  // Fonts are objects 5 (the page's F1) and 7, 9, ...; procedures 6, 8, ...
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      testing::stream_body("", "BT /F1 10 Tf (a) Tj ET"),
  };
  // Bodies are numbered from 1 in the order they are pushed. Each round must push the font before
  // its procedure, or the computed references point at the wrong objects.
  for (int k = 0; k < kFonts; ++k) {
    const int font_obj = 5 + 2 * k, proc_obj = font_obj + 1;
    // The last font gets no /N, and its procedure below shows no text, so no reference runs past
    // the last object.
    const std::string next = k + 1 < kFonts ? "/Resources << /Font << /N " + std::to_string(font_obj + 2) + " 0 R >> >>" : "";
    bodies.push_back("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a " +
                     std::to_string(proc_obj) + " 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
                     "/LastChar 97 /Widths [1] " + next + " >>");
    bodies.push_back(testing::stream_body("", "1 0 0 0 1 1 d1 " + std::string(k + 1 < kFonts ? "BT /N 1 Tf (a) Tj ET " : "") +
                                                  "0 0 1 1 re f"));
  }
  const auto run = interpret_file(testing::pdf_file(bodies));
  EXPECT_EQ(run.interpretations, graphics::kMaxType3Nesting);
  // Follow the chain: each glyph's first entry is the next font's text.
  const DrawCommand::Text* text = texts(run.list).at(0);
  std::size_t depth = 0;
  // The walk ends at the first null glyph, the one refused by the cap, so depth counts the glyphs
  // that were really interpreted.
  while (text && text->type3_run && text->type3_run->glyphs[0]) {
    ++depth;
    text = text->type3_run->glyphs[0]->commands.front().text_if();
  }
  EXPECT_EQ(depth, graphics::kMaxType3Nesting);
}

TEST(Type3Glyphs, AdvancesGoThroughTheFontMatrix) {
  struct Case {
    const char* matrix;
    int width;
    double advance;  // at size 10 and 150% horizontal scaling
  };
  // Advance is width times the matrix's horizontal scale times size times horizontal scaling: 500
  // * 0.001 * 10 * 1.5 = 7.5, and with 0.002 it is 15. A fixed division by 1000 would fail the
  // second and fourth cases.
  for (const Case& c : {Case{"0.001 0 0 0.001 0 0", 500, 7.5}, Case{"0.01 0 0 0.01 0 0", 50, 7.5},
                        Case{"0.002 0 0 0.001 0 0", 500, 15}, Case{"1 0 0 1 0 0", 1, 15}}) {
    SCOPED_TRACE(c.matrix);
    // The procedure declares a width of 0 in d0, so a correct advance can only come from the
    // font's /Widths.
    const Type3FontSpec font = type3_font({{"a", "0 0 d0"}}, "", c.matrix, c.width);
    const auto run = interpret_file(testing::type3_file("0 0 100 100", "BT /F1 10 Tf 150 Tz (aa) Tj ET", font));
    const auto shown = texts(run.list);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0]->advances.size(), 2u);
    EXPECT_DOUBLE_EQ(shown[0]->advances[1], c.advance);
  }
}

}  // namespace
}  // namespace quira
