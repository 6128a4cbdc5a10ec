// Our Type 1 reading of real fonts against FreeType's reading of the same
// font: every glyph's outline points, matched by glyph name. The PFA and PFB
// forms made by t1utils read exactly as the distributed file does.
#include <gtest/gtest.h>

#include <cmath>

#include "fonts/font_program_fixtures.h"
#include "fonts/type1.h"
#include "support/test_support.h"

namespace quira::fonts {
namespace {

using testing::ByteVec;
using testing::Charstring;
using testing::compare_contours;
using testing::Contours;
using testing::contours_of;
using testing::FreeTypeFace;
using testing::package_file;
using testing::read_bytes;
using testing::Type1Fixture;

using quira::testing::require_program;
using quira::testing::run_command;
using quira::testing::TempDir;

// Tally of one font. glyphs counts those FreeType lists, mismatched ones included; points and
// worst cover just the glyphs that matched. first_problem keeps the first mismatch for the failure
// message.
struct Comparison {
  std::size_t glyphs = 0, mismatches = 0, points = 0;
  double worst = 0;
  std::string first_problem;
};

// Walks FreeType's glyphs and looks up ours by name. Differences are counted, not asserted one by
// one, so the caller must check mismatches itself. If FreeType cannot open the font, the tally
// comes back with zeros.
Comparison compare_with_freetype(const Type1Font& font, const ByteVec& bytes) {
  Comparison c;
  FreeTypeFace ft(bytes);
  EXPECT_TRUE(ft.ok());
  if (!ft.ok()) return c;
  EXPECT_EQ(static_cast<std::size_t>(ft.num_glyphs()), font.num_glyphs());
  for (long index = 0; index < ft.num_glyphs(); ++index) {
    // FreeType may move .notdef to index 0: match glyphs by name.
    std::string name = ft.glyph_name(static_cast<unsigned>(index));
    auto gid = font.name_to_gid.find(name);
    ++c.glyphs;
    auto theirs = ft.outline(static_cast<unsigned>(index));
    // The lookup result is tested before gid->second is read, because a name we lack leaves gid at
    // end(). Depth 0 asks for the glyph itself, not a part of an accented one.
    auto ours = gid == font.name_to_gid.end() ? std::nullopt : font.outline_at_depth(gid->second, 0);
    if (!theirs || !ours) {
      ++c.mismatches;
      if (c.first_problem.empty()) c.first_problem = "glyph " + name + " missing";
      continue;
    }
    Contours mine = contours_of(*ours);
    // Points may differ by up to 1.0. The loop below indexes FreeType's contours with our sizes,
    // so it relies on an empty answer here meaning equal numbers of contours and points.
    std::string why = compare_contours(mine, *theirs, 1.0);
    if (!why.empty()) {
      ++c.mismatches;
      if (c.first_problem.empty()) c.first_problem = name + ": " + why;

      continue;
    }
    for (std::size_t k = 0; k < mine.size(); ++k)
      for (std::size_t p = 0; p < mine[k].size(); ++p) {
        ++c.points;
        // Keeps the largest difference along a single axis, not the distance between points: an
        // error of (0.3, 0.4) counts as 0.4.
        c.worst = std::max({c.worst, std::fabs(mine[k][p].first - (*theirs)[k][p].first),
                            std::fabs(mine[k][p].second - (*theirs)[k][p].second)});
      }
  }
  return c;
}

// The parameter is the name of a font file in the fonts-urw-base35 package.
class Type1AgainstFreeType : public ::testing::TestWithParam<const char*> {};

TEST_P(Type1AgainstFreeType, PfaAndPfbReadAlikeAndEveryGlyphMatches) {
  ASSERT_TRUE(require_program("t1ascii"));
  ASSERT_TRUE(require_program("t1binary"));
  auto path = package_file("fonts-urw-base35", GetParam());
  ASSERT_FALSE(path.empty()) << GetParam() << " not found; scripts/install-deps.sh installs fonts-urw-base35";
  TempDir dir;
  auto pfa = dir.file("font.pfa"), pfb = dir.file("font.pfb");
  // The single quotes keep a path with spaces in one argument. The exit codes are asserted so that
  // a failed conversion is not mistaken for a reading error.
  ASSERT_EQ(run_command("t1ascii '" + path.string() + "' '" + pfa.string() + "'").exit_code, 0);
  ASSERT_EQ(run_command("t1binary '" + path.string() + "' '" + pfb.string() + "'").exit_code, 0);
  ByteVec pfa_bytes = read_bytes(pfa), pfb_bytes = read_bytes(pfb), original = read_bytes(path);
  // 0x80 opens a PFB segment, so this confirms that the binary reading below really gets the PFB
  // form.
  ASSERT_EQ(pfb_bytes.at(0), 0x80);

  auto from_pfa = Type1Font::parse(pfa_bytes);
  auto from_pfb = Type1Font::parse(pfb_bytes);
  auto from_file = Type1Font::parse(original);
  ASSERT_TRUE(from_pfa && from_pfb && from_file);
  // The PFA reading is the reference for both others, so agreement with it makes all three agree.
  // They were asserted present just before, as they are dereferenced here.
  for (const Type1Font* other : {&*from_pfb, &*from_file}) {
    EXPECT_EQ(other->charstrings, from_pfa->charstrings);
    EXPECT_EQ(other->glyph_names, from_pfa->glyph_names);
    EXPECT_EQ(other->subrs, from_pfa->subrs);
    EXPECT_EQ(other->encoding, from_pfa->encoding);
    EXPECT_EQ(other->units_per_em, from_pfa->units_per_em);
  }
  // An assertion, so the first differing glyph ends the test instead of producing a message for
  // every later one.
  for (std::uint16_t g = 0; g < from_pfa->num_glyphs(); ++g)
    ASSERT_EQ(from_pfa->outline_at_depth(g, 0), from_pfb->outline_at_depth(g, 0)) << g;
  // Three equally empty fonts would pass the comparisons above; this lower bound and the one on
  // points rule that out.
  EXPECT_GT(from_pfa->num_glyphs(), 100u);
  EXPECT_DOUBLE_EQ(from_pfa->units_per_em, 1000);

  Comparison c = compare_with_freetype(*from_file, original);
  EXPECT_EQ(c.glyphs, from_file->num_glyphs());
  EXPECT_EQ(c.mismatches, 0u) << c.first_problem;
  EXPECT_GT(c.points, 1000u);
  // Recorded in the test report, not checked. Properties are passed as whole numbers, so the error
  // is given in thousandths: 0.25 becomes 250.
  RecordProperty("points", static_cast<int>(c.points));
  RecordProperty("worst_point_error_milli", static_cast<int>(c.worst * 1000));
}

// The prefix puts these runs in the suite Urw/Type1AgainstFreeType, apart from the plain tests
// below that use the name without a prefix.
INSTANTIATE_TEST_SUITE_P(Urw, Type1AgainstFreeType,
                         ::testing::Values("NimbusSans-Regular.t1", "NimbusRoman-BoldItalic.t1", "NimbusMonoPS-Regular.t1",
                                           "P052-Roman.t1", "URWGothic-Demi.t1", "Z003-MediumItalic.t1",
                                           "StandardSymbolsPS.t1", "D050000L.t1"));

// t1utils (t1ascii, t1binary, t1disasm) lose half the glyphs of this file;
// FreeType and we read all 855 of the distributed file.
TEST(Type1AgainstFreeType, P052ItalicAsDistributed) {
  auto path = package_file("fonts-urw-base35", "P052-Italic.t1");
  ASSERT_FALSE(path.empty());
  ByteVec bytes = read_bytes(path);
  auto font = Type1Font::parse(bytes);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->num_glyphs(), 855u);
  Comparison c = compare_with_freetype(*font, bytes);
  EXPECT_EQ(c.glyphs, 855u);
  EXPECT_EQ(c.mismatches, 0u) << c.first_problem;
}

TEST(Type1AgainstFreeType, FlexHintReplacementAndAccentsMatch) {
  using Cs = Charstring;
  auto cs = [] { return Cs().type1(); };
  // Subrs 0 to 2 end, start and add a point to a flex through OtherSubrs 0, 1 and 2. Subr 3 just
  // returns, and subr 4 passes a subr number through OtherSubr 3 and calls the number it gets
  // back.
  Type1Fixture fixture;
  fixture.subrs = {{0, cs().n(3).n(0).esc(16).esc(17).esc(17).esc(33).op(11)},
                {1, cs().n(0).n(1).esc(16).op(11)},
                {2, cs().n(0).n(2).esc(16).op(11)},
                {3, cs().op(11)},
                {4, cs().n(1).n(3).esc(16).esc(17).op(10).op(11)},
                {5, cs().n(0).n(40).op(3).op(11)}};
  Cs flex = cs().n(20).n(600).op(13).n(100).n(100).op(21).n(1).op(10);
  const int moves[7][2] = {{20, 0}, {10, 20}, {20, 10}, {20, 0}, {20, 0}, {20, -10}, {10, -20}};
  // Each move is followed by a call of subr 2, which records the point for the flex, so the seven
  // moves do not start seven contours. The first one gives the reference point of the flex, not a
  // point on the curves.
  for (auto [dx, dy] : moves) flex.n(dx).n(dy).op(21).n(2).op(10);
  flex.n(50).n(220).n(100).n(0).op(10).n(0).n(-100).op(5).n(-120).op(6).op(9).op(14);
  // "A" asks subr 4 to replace hints with subr 5. Whether 5 or 3 comes back, the subr called adds
  // no point, so the outline does not depend on how hints are treated. "Aacute" names its parts by
  // their standard codes, 65 for A and 194 for acute, and its operand 40 equals the side bearing
  // of "acute". "C" covers sbw and the two short curve operators.
  fixture.glyphs = {
      {".notdef", cs().n(0).n(500).op(13).op(14)},
      {"A", cs().n(10).n(600).op(13).n(0).n(20).op(1).n(0).n(0).op(21).n(300).n(0).op(5).n(5).n(4).op(10)
                .n(0).n(300).op(5).n(1).n(2).n(3).n(4).n(5).n(6).op(8).op(9).op(14)},
      {"acute", cs().n(40).n(300).op(13).n(0).n(500).op(21).n(60).n(80).op(5).n(-30).op(6).op(9).op(14)},
      {"Aacute", cs().n(10).n(600).op(13).n(40).n(120).n(180).n(65).n(194).esc(6)},
      {"B", flex},
      {"C", cs().n(0).n(0).n(700).n(0).esc(7).n(50).n(50).op(21).n(7).n(8).n(9).n(10).op(30).n(11).n(12).n(13).n(14)
                .op(31).n(100).op(7).n(-20).op(6).op(9).op(14)},
  };
  ByteVec bytes = type1_pfb(build_type1_parts(fixture));
  auto font = Type1Font::parse(bytes);
  ASSERT_TRUE(font);
  Comparison c = compare_with_freetype(*font, bytes);
  // Counts .notdef and the accented glyph too, so an empty outline and a composed one are compared
  // as well.
  EXPECT_EQ(c.glyphs, 6u);
  EXPECT_EQ(c.mismatches, 0u) << c.first_problem;
}

}  // namespace
}  // namespace quira::fonts
