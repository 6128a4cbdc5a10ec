/*
 * Checks how Type 2 charstrings in a CFF font become path segments and advance widths. Charstrings
 * are assembled operator by operator, built into a font program in memory and parsed back, then
 * drawn with append_outline or measured with glyph_width. One test compares the drawing with
 * FreeType reading the same bytes; the others use small glyphs whose coordinates and widths can be
 * worked out by hand. Glyph ids come from the order of each glyph list, starting at 1, so
 * reordering a list changes what the numeric ids in its test refer to.
 */
#include "fonts/type2_charstring.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/font_program_fixtures.h"

namespace quira::fonts {
namespace {

using testing::ByteVec;
using testing::CffFixture;
using testing::charset_format0;
using testing::Charstring;
using testing::compare_contours;
using testing::Contours;
using testing::contours_of;
using testing::FreeTypeFace;
using testing::standard_sid;

using Cs = Charstring;

// A name-keyed font: glyph i has charstring i and name i (glyph 0 is .notdef).
CffFixture named_font(std::vector<std::pair<std::string, ByteVec>> glyphs) {
  CffFixture fixture;
  // Glyph 0 is a bare endchar: no contours and no width operand.
  fixture.charstrings.push_back(Cs().op(14));
  std::vector<std::uint16_t> sids;
  for (auto& [name, cs] : glyphs) {
    fixture.charstrings.push_back(cs);
    sids.push_back(standard_sid(name));
  }
  // A format 0 charset starts at glyph 1, so sids has one entry fewer than charstrings and .notdef
  // is not listed.
  fixture.charset = charset_format0(sids);
  // The two widths differ so that a test can tell them apart: a charstring without a width operand
  // gives 333, one with operand w gives 500 + w.
  fixture.font_dicts[0].default_width = 333;
  fixture.font_dicts[0].nominal_width = 500;
  return fixture;
}

CffFont parse_cff(const CffFixture& fixture) {
  auto font = CffFont::parse(build_cff(fixture));
  // A non-void function cannot use ASSERT_TRUE, so a failed parse is recorded here and the caller
  // goes on with an empty font.
  EXPECT_TRUE(font);
  return font ? *font : CffFont{};
}

// Draws at accent depth 0. A failure is recorded but does not stop the caller, so comparisons on
// the result may fail as well.
std::vector<PathSeg> outline(const CffFont& font, std::uint16_t gid, double dx = 0, double dy = 0) {
  std::vector<PathSeg> out;
  EXPECT_TRUE(font.append_outline(gid, out, 0, dx, dy)) << gid;
  return out;
}

// Every drawing operator, compared point by point with FreeType.
TEST(Type2AgainstFreeType, EveryOperatorDrawsAsFreeTypeDraws) {
  // The position in this list plus one is the glyph id. Aacute uses the four-operand endchar,
  // which finds its parts by standard codes 65 and 194, so A and acute must be in the font too. In
  // D, two hstems, one vstem and the vstem implied by hintmask make four hints, hence one mask
  // byte after hintmask and one after cntrmask.
  std::vector<std::pair<std::string, ByteVec>> glyphs = {
      {"A", Cs().n(600).n(50).n(60).op(21).n(100).n(0).n(0).n(100).op(5).n(30).n(40).n(50).op(6).n(-20).n(-30)
                .op(7).n(10).n(20).op(21).n(5).n(6).n(7).op(7).op(14)},
      {"B", Cs().n(10).n(10).op(21)
                .n(10).n(20).n(30).n(40).n(50).n(60).op(8)                          // rrcurveto
                .n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).op(24)                     // rcurveline
                .n(9).n(8).n(7).n(6).n(5).n(4).n(3).n(2).op(25)                     // rlinecurve
                .n(11).n(12).n(13).n(14).op(26)                                     // vvcurveto
                .n(3).n(11).n(12).n(13).n(14).n(1).n(2).n(3).n(4).op(26)            // with dx1
                .n(21).n(22).n(23).n(24).n(25).op(27)                               // hhcurveto with dy1
                .n(31).n(32).n(33).n(34).op(30)                                     // vhcurveto
                .n(31).n(32).n(33).n(34).n(35).n(36).n(37).n(38).n(39).op(30)       // with final dxf
                .n(41).n(42).n(43).n(44).n(45).op(31)                               // hvcurveto with dyf
                .n(41).n(42).n(43).n(44).n(1).n(2).n(3).n(4).op(31).op(14)},
      {"C", Cs().n(0).n(300).op(21)
                .n(10).n(20).n(30).n(40).n(50).n(60).n(70).esc(34)                  // hflex
                .n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).n(10).n(11).n(12).n(50).esc(35)  // flex
                .n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).esc(36)               // hflex1
                .n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(1).n(7).esc(37)  // flex1, wide
                .n(1).n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(7).esc(37)  // flex1, tall
                .op(14)},
      {"D", Cs().n(20).n(30).n(40).n(50).op(18)                                     // hstemhm
                .n(10).n(20).op(23)                                                 // vstemhm
                .n(5).n(6).op(19).raw({0xE0})                                       // hintmask with a vstem
                .n(100.5).n(-0.25).op(21)                                           // fixed numbers
                .n(-107).op(10)                                                     // local subr 0
                .n(-107).op(29)                                                     // global subr 0
                .op(20).raw({0xFF})                                                 // cntrmask
                .n(1).n(1).op(5).op(14)},
      {"acute", Cs().n(100).n(200).op(21).n(50).n(80).op(5).n(-20).op(6).op(14)},
      {"Aacute", Cs().n(650).n(40).n(180).n(65).n(194).op(14)},
  };
  CffFixture fixture = named_font(glyphs);
  // With so few subroutines the bias is 107, so the operand -107 in glyph D reaches entry 0 here
  // and in the global list.
  fixture.font_dicts[0].local_subrs = {Cs().n(10).n(0).op(5).op(11)};
  fixture.global_subrs = {Cs().n(0).n(10).op(5).op(11)};
  ByteVec bytes = build_cff(fixture);
  auto font = CffFont::parse(bytes);
  ASSERT_TRUE(font);
  FreeTypeFace ft(bytes);
  ASSERT_TRUE(ft.ok());
  // Starts after the empty .notdef; glyphs has no entry for it, hence the g - 1 below.
  for (std::uint16_t g = 1; g < font->num_glyphs(); ++g) {
    std::vector<PathSeg> segs;
    ASSERT_TRUE(font->append_outline(g, segs, 0, 0, 0)) << g;
    auto theirs = ft.outline(g);
    ASSERT_TRUE(theirs) << g;
    Contours ours = contours_of(segs);
    if (glyphs[g - 1].first == "Aacute") {
      // FreeType draws the accent before the base; we keep the base first.
      std::sort(ours.begin(), ours.end());
      // Sorting both sides removes the order of the contours from the comparison, while the points
      // inside each contour keep theirs.
      std::sort(theirs->begin(), theirs->end());
    }
    EXPECT_EQ(compare_contours(ours, *theirs, 1.0), "") << glyphs[g - 1].first;
    auto width = font->glyph_width(g);
    ASSERT_TRUE(width) << g;
    EXPECT_NEAR(*width, static_cast<double>(*ft.advance(g)), 0.5) << glyphs[g - 1].first;
  }
  EXPECT_EQ(font->glyph_width(1), 1100);  // 600 + nominal 500
  EXPECT_EQ(font->glyph_width(2), 333);   // no width operand: default
}

TEST(Type2Charstrings, MovesLinesAndTheOffset) {
  CffFont font = parse_cff(named_font({{"A", Cs().n(10)
                                                 .n(20)
                                                 .op(5)  // before the first move: not drawn
                                                 .n(1)
                                                 .op(21)  // one operand: nothing
                                                 .n(5)
                                                 .n(5)
                                                 .op(21)
                                                 .n(10)
                                                 .n(0)
                                                 .op(5)
                                                 .n(7)
                                                 .op(22)
                                                 .n(3)
                                                 .op(7)
                                                 .op(14)}}));
  // The undrawn line still moves the current point: 100 + 10 + 5 = 115 and 1000 + 20 + 5 = 1025.
  // The second move closes the open contour before starting at 125 + 7 = 132, and endchar closes
  // the last one.
  EXPECT_EQ(outline(font, 1, 100, 1000),
            (std::vector<PathSeg>{PathSeg::move_to(115, 1025), PathSeg::line_to(125, 1025), PathSeg::close(),
                                  PathSeg::move_to(132, 1025), PathSeg::line_to(132, 1028), PathSeg::close()}));
}

TEST(Type2Charstrings, Widths) {
  CffFont font = parse_cff(named_font({
      {"A", Cs().n(90).n(10).n(20).op(1).op(14)},  // hstem with a width
      {"B", Cs().n(10).n(20).op(1).op(14)},        // hstem without
      {"C", Cs().n(-40).op(14)},                   // endchar with a width
      {"D", Cs().n(5).n(6).n(7).op(21).op(14)},    // rmoveto with a width
      {"E", Cs().n(8).n(9).op(22).op(14)},         // hmoveto with a width
      {"F", Cs().n(1).n(1).op(5).n(77).op(14)},    // lines first: the endchar still finds it
      {"G",
       Cs().n(1).n(2).n(3).n(4).n(5).n(6).n(7).op(19)},  // hintmask with a width, no mask byte needed first
  }));
  // Indexed by glyph id, with .notdef first. An operand left over beyond what the first
  // stack-clearing operator takes is the width, relative to 500: A has three for hstem, so 90 +
  // 500 = 590, while B has two and gets the default. G has seven for hintmask, an odd count, so 1
  // + 500 = 501.
  const std::vector<std::optional<double>> expected = {333, 590, 333, 460, 505, 508, 577, 501};
  for (std::uint16_t g = 0; g < expected.size(); ++g) EXPECT_EQ(font.glyph_width(g), expected[g]) << g;
  EXPECT_FALSE(font.glyph_width(8));
}

TEST(Type2Charstrings, SubroutineBiasDependsOnTheCount) {
  // The bias is 107 below 1240 subroutines and 1131 from there on, so these counts sit on either
  // side of the step.
  for (std::size_t count : {1239u, 1240u}) {
    CffFixture fixture = named_font({{"A", Cs().n(0).n(0).op(21).n(-107).op(10).op(14)},
                               {"B", Cs().n(0).n(0).op(21).n(-1132).op(10).op(14)}});
    // Subroutine i draws a line i units long, so the end point tells which one was called.
    for (std::size_t i = 0; i < count; ++i)
      fixture.font_dicts[0].local_subrs.push_back(Cs().n(static_cast<double>(i)).n(0).op(5).op(11));
    CffFont font = parse_cff(fixture);
    std::vector<PathSeg> segs = outline(font, 1);
    ASSERT_EQ(segs.size(), 3u);
    // -107 + 107 is subr 0; -107 + 1131 is subr 1024.
    EXPECT_EQ(segs[1], PathSeg::line_to(count == 1239 ? 0.0f : 1024.0f, 0)) << count;
    // Below 0 after the bias: the glyph fails and nothing is added.
    std::vector<PathSeg> out{PathSeg::close()};
    // The operand -1132 gives index -1025 with the small bias and -1 with the larger one. The
    // segment already in out must survive the failure.
    EXPECT_FALSE(font.append_outline(2, out, 0, 0, 0));
    EXPECT_EQ(out.size(), 1u);
  }
}

TEST(Type2Charstrings, FailuresAddNothing) {
  CffFixture fixture = named_font({
      {"A", Cs().n(0).n(0).op(21).n(-107).op(10).op(14)},  // subr 0 calls itself
      {"B", Cs().op(10)},                                   // callsubr on an empty stack
      {"C", Cs().n(0).n(0).op(21).raw({12})},               // escape at the very end
      {"D", Cs().n(0).n(0).op(21).raw({28, 1})},            // cut number
      {"E", Cs().n(1).n(2).op(18).op(19)},                  // hintmask without its mask byte
      {"F", Cs().n(0).n(0).op(21).n(-107).op(29).op(14)},   // no global subrs
  });
  // Draws a line before calling itself, so segments exist by the time the recursion fails and have
  // to be dropped.
  fixture.font_dicts[0].local_subrs = {Cs().n(1).n(1).op(5).n(-107).op(10).op(11)};
  CffFont font = parse_cff(fixture);
  for (std::uint16_t g = 1; g <= 6; ++g) {
    // Starts with one segment, so the size check notices leftovers of the failed glyph as well as
    // the loss of what the caller had.
    std::vector<PathSeg> out{PathSeg::close()};
    EXPECT_FALSE(font.append_outline(g, out, 0, 0, 0)) << g;
    EXPECT_EQ(out.size(), 1u) << g;
  }
  std::vector<PathSeg> out;
  EXPECT_FALSE(font.append_outline(7, out, 0, 0, 0));  // not below the glyph count
  EXPECT_FALSE(font.append_outline(1, out, 5, 0, 0));  // depth above 4
}

TEST(Type2Charstrings, ArgumentStackIsCappedAt48) {
  Cs full, over;
  for (int i = 0; i < 48; ++i) full.n(1);
  for (int i = 0; i < 49; ++i) over.n(1);
  CffFont font = parse_cff(named_font({{"A", full.op(5).op(14)}, {"B", over.op(5).op(14)}}));
  std::vector<PathSeg> out;
  // The 24 lines come before any move and draw nothing, yet the glyph counts as a success.
  EXPECT_TRUE(font.append_outline(1, out, 0, 0, 0));
  EXPECT_FALSE(font.append_outline(2, out, 0, 0, 0));
  // The 49th number overflows the stack before any operator could settle the width, so there is
  // none to report.
  EXPECT_FALSE(font.glyph_width(2));
  EXPECT_EQ(type2::kMaxStack, 48u);
}

TEST(Type2Charstrings, SubroutinesCallingEachOtherEndWithinTheBudget) {
  // Global subr k calls subr k + 1 forty times: 40^10 calls if unbounded.
  CffFixture fixture = named_font({{"A", Cs().n(0).n(0).op(21).n(-107).op(29).op(14)},
                             {"B", Cs().n(-107).op(29).n(1).n(1).op(1).op(14)}});
  for (int k = 0; k < 10; ++k) {
    Cs body;
    // Removes the bias of 107 in advance: subroutine 0 pushes -106 to reach subroutine 1.
    for (int i = 0; i < 40; ++i) body.n(k + 1 - 107).op(29);
    fixture.global_subrs.push_back(body.op(11));
  }
  // Entry 10, the end of the chain, which calls nothing further.
  fixture.global_subrs.push_back(Cs().n(1).n(1).op(5).op(11));
  CffFont font = parse_cff(fixture);
  std::vector<PathSeg> out;
  EXPECT_FALSE(font.append_outline(1, out, 0, 0, 0));
  EXPECT_TRUE(out.empty());
  // Glyph B calls the chain before its hstem, so the search for a width runs into the same
  // subroutines and has to give up too.
  EXPECT_FALSE(font.glyph_width(2));

  // One level of forty calls stays well inside the budget.
  fixture.global_subrs.resize(1);
  fixture.global_subrs[0] = Cs().n(1).n(1).op(5).op(11);
  Cs forty = Cs().n(0).n(0).op(21);
  for (int i = 0; i < 40; ++i) forty.n(-107).op(29);
  // Index 1 is glyph A, since .notdef holds index 0.
  fixture.charstrings[1] = forty.op(14);
  // One move, forty lines and one close.
  EXPECT_EQ(outline(parse_cff(fixture), 1).size(), 42u);
}

TEST(Type2Charstrings, AccentedGlyphsComposeFromStandardEncoding) {
  ByteVec base = Cs().n(0).n(0).op(21).n(100).n(0).op(5).op(14);
  ByteVec accent = Cs().n(0).n(0).op(21).n(0).n(10).op(5).op(14);
  ByteVec composite = Cs().n(150).n(30).n(200).n(65).n(194).op(14);  // w adx ady A acute
  CffFont font = parse_cff(named_font({{"A", base}, {"acute", accent}, {"Aacute", composite}}));
  EXPECT_EQ(font.std_code_to_gid('A'), 1);
  EXPECT_EQ(font.std_code_to_gid(194), 2);
  EXPECT_FALSE(font.std_code_to_gid('B'));
  EXPECT_FALSE(font.std_code_to_gid(300));
  // The caller's offset (1, 2) applies to both parts, and the accent adds its own (30, 200), so it
  // starts at (31, 202).
  EXPECT_EQ(outline(font, 3, 1, 2),
            (std::vector<PathSeg>{PathSeg::move_to(1, 2), PathSeg::line_to(101, 2), PathSeg::close(),
                                  PathSeg::move_to(31, 202), PathSeg::line_to(31, 212), PathSeg::close()}));
  EXPECT_EQ(font.glyph_width(3), 650);

  // Without a base glyph only the accent is drawn.
  CffFont no_base = parse_cff(named_font({{"acute", accent}, {"Aacute", composite}}));
  // The missing base is not an error: outline also expects append_outline to succeed here.
  EXPECT_EQ(outline(no_base, 2), (std::vector<PathSeg>{PathSeg::move_to(30, 200), PathSeg::line_to(30, 210),
                                                       PathSeg::close()}));

  // A glyph naming itself as its base stops at the accent depth limit.
  CffFont self =
      parse_cff(named_font({{"A", Cs().n(0).n(0).op(21).n(1).n(0).op(5).n(0).n(0).n(65).n(0).op(14)}}));
  // Each pass adds a move, a line and a close, for depths 0 up to and including the limit. Unlike
  // a subroutine calling itself, reaching this limit ends the nesting without failing the glyph.
  // Accent code 0 adds no segments.
  EXPECT_EQ(outline(self, 1).size(), 3u * (type2::kMaxAccentDepth + 1));
}

}  // namespace
}  // namespace quira::fonts
