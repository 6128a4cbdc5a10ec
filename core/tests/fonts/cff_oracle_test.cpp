// Our CFF reading and Type 2 interpretation of real fonts against FreeType's
// reading of the same bare CFF bytes: every glyph's advance and outline
// points, glyph names and the standard encoding; and a CID-keyed font built
// from a real font's charstrings, with two Font DICTs chosen by FDSelect.
#include <gtest/gtest.h>

#include <cmath>

#include "fonts/cff.h"
#include "fonts/font_program_fixtures.h"
#include "pdf/document.h"

namespace quira::fonts {
namespace {

using testing::ByteVec;
using testing::CffFixture;
using testing::CffFontDict;
using testing::charset_format0;
using testing::compare_contours;
using testing::Contours;
using testing::contours_of;
using testing::FreeTypeFace;
using testing::package_file;
using testing::read_bytes;
using testing::sfnt_table;

// A missing font is reported with EXPECT and answered with empty bytes, because gtest's ASSERT
// macros cannot leave a function that returns a value. Callers must assert that the bytes are not
// empty before parsing them.
ByteVec bare_cff(const std::string& otf_name) {
  auto path = package_file("fonts-urw-base35", otf_name);
  EXPECT_FALSE(path.empty()) << otf_name << " not found; scripts/install-deps.sh installs fonts-urw-base35";
  if (path.empty()) return {};
  auto table = sfnt_table(read_bytes(path), "CFF ");
  EXPECT_TRUE(table) << otf_name;
  return table.value_or(ByteVec{});
}

// The bare CFF (FontFile3 /Type1C) that a committed PDF embeds.
ByteVec embedded_type1c(const std::string& fixture) {
  const char* source = std::getenv("QUIRA_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "QUIRA_SOURCE_DIR must name the source folder";
  if (!source) return {};
  const ByteVec pdf = read_bytes(std::filesystem::path(source) / fixture);
  const Document doc = Document::from_bytes(ByteView(pdf.data(), pdf.size()));
  ByteVec cff;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* stream = object.stream_if();
    const PdfObject* subtype = stream ? stream->dict.get("Subtype") : nullptr;
    // The cff.empty() test keeps the first Type1C stream that yields data, in the order of
    // doc.objects().
    if (subtype && subtype->is_name("Type1C") && cff.empty()) {
      const Bytes data = doc.decompress_stream(object);
      cff.assign(data.begin(), data.end());
    }
  }
  EXPECT_FALSE(cff.empty()) << fixture;
  return cff;
}

// A URW OpenType font's CFF table, or the CFF a committed PDF embeds.
struct CffSource {
  // The label becomes part of the gtest name, so it may hold only letters, digits and underscores.
  // load() uses pdf_fixture only when urw_otf is null, so each entry must set one of the two.
  const char* label;
  const char* urw_otf;
  const char* pdf_fixture;
  ByteVec load() const { return urw_otf ? bare_cff(urw_otf) : embedded_type1c(pdf_fixture); }
};

// Running tally over the glyphs of one font. points and worst_point_error grow only for glyphs
// whose outlines agreed, and first_problem is not overwritten by later messages.
struct Agreement {
  std::size_t glyphs = 0, width_mismatches = 0, outline_mismatches = 0, points = 0;
  double worst_point_error = 0;
  std::string first_problem;
};

// Compares glyph `ours` of our font with glyph index `theirs` of FreeType's.
void compare_glyph(const CffFont& font, std::uint16_t ours, FreeTypeFace& ft, unsigned theirs, Agreement& a) {
  ++a.glyphs;
  auto width = font.glyph_width(ours);
  auto advance = ft.advance(theirs);
  // A width missing on either side counts as a mismatch. Otherwise half a unit is allowed: 500.4
  // against 500 passes, 500.6 does not.
  if (!width || !advance || std::fabs(*width - static_cast<double>(*advance)) > 0.5) {
    ++a.width_mismatches;
    if (a.first_problem.empty())
      a.first_problem = "width of glyph " + std::to_string(ours) + ": ours " +
                        (width ? std::to_string(*width) : "none") + ", theirs " +
                        (advance ? std::to_string(*advance) : "none");
  }
  std::vector<PathSeg> segs;
  bool drawn = font.append_outline(ours, segs, 0, 0, 0);
  auto theirs_outline = ft.outline(theirs);
  if (!drawn || !theirs_outline) {
    ++a.outline_mismatches;
    return;
  }
  Contours mine = contours_of(segs);
  // An empty string means agreement within the tolerance of 1.0. The loops below index
  // theirs_outline with positions taken from mine, so they may run only once this check has
  // matched the two.
  std::string why = compare_contours(mine, *theirs_outline, 1.0);
  if (!why.empty()) {
    ++a.outline_mismatches;
    if (a.first_problem.empty()) a.first_problem = "glyph " + std::to_string(ours) + ": " + why;
    return;
  }
  for (std::size_t c = 0; c < mine.size(); ++c) {
    for (std::size_t p = 0; p < mine[c].size(); ++p) {
      ++a.points;
      // The error is taken per axis, not as a distance: a point off by 0.3 in x and 0.4 in y
      // counts as 0.4.
      a.worst_point_error = std::max({a.worst_point_error, std::fabs(mine[c][p].first - (*theirs_outline)[c][p].first),
                                      std::fabs(mine[c][p].second - (*theirs_outline)[c][p].second)});
    }
  }
}

class CffAgainstFreeType : public ::testing::TestWithParam<CffSource> {};

TEST_P(CffAgainstFreeType, EveryGlyphHasTheSameAdvanceAndOutline) {
  ByteVec bytes = GetParam().load();
  ASSERT_FALSE(bytes.empty());
  auto font = CffFont::parse(bytes);
  ASSERT_TRUE(font);
  FreeTypeFace ft(bytes);
  ASSERT_TRUE(ft.ok());
  // The loop below uses one index for both fonts, so a differing count must end the test here.
  ASSERT_EQ(static_cast<long>(font->num_glyphs()), ft.num_glyphs());
  EXPECT_EQ(font->units_per_em, ft.units_per_em());
  EXPECT_FALSE(font->is_cid);

  Agreement a;
  for (std::uint16_t g = 0; g < font->num_glyphs(); ++g) compare_glyph(*font, g, ft, g, a);
  EXPECT_EQ(a.width_mismatches, 0u) << a.first_problem;
  EXPECT_EQ(a.outline_mismatches, 0u) << a.first_problem;
  // Only agreeing outlines add points, so this keeps the test from passing on a font whose glyphs
  // all came out empty.
  EXPECT_GT(a.points, 1000u);
  RecordProperty("points", static_cast<int>(a.points));
  RecordProperty("worst_point_error_milli", static_cast<int>(a.worst_point_error * 1000));

  // Glyph names: FreeType reads them from the same charset; ours keep the lowest glyph.
  std::map<std::string, std::uint16_t> names;
  // emplace leaves an existing key alone, so walking upwards gives a repeated name to its lowest
  // glyph. Glyph 0 is skipped, and the erase below covers any later glyph called .notdef.
  for (unsigned g = 1; g < font->num_glyphs(); ++g) names.emplace(ft.glyph_name(g), static_cast<std::uint16_t>(g));
  names.erase(".notdef");
  EXPECT_EQ(font->glyph_names, names);

  // The 8-bit codes of the encoding: FreeType's Adobe standard or custom charmap.
  ASSERT_TRUE(ft.select_charmap(7, font->has_custom_encoding ? 2 : 0));
  std::map<std::uint8_t, std::uint16_t> codes;
  for (auto [code, gid] : ft.charmap_entries()) codes[static_cast<std::uint8_t>(code)] = static_cast<std::uint16_t>(gid);
  EXPECT_EQ(font->code_to_gid, codes);
  if (!font->has_custom_encoding) {
    for (auto [code, gid] : codes) EXPECT_EQ(font->std_code_to_gid(code), gid) << int(code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, CffAgainstFreeType,
    ::testing::Values(CffSource{"NimbusSans", "NimbusSans-Regular.otf", nullptr},
                      CffSource{"NimbusRomanItalic", "NimbusRoman-Italic.otf", nullptr},
                      CffSource{"NimbusMonoBold", "NimbusMonoPS-Bold.otf", nullptr},
                      CffSource{"C059BoldItalic", "C059-BdIta.otf", nullptr},
                      CffSource{"BookmanLight", "URWBookman-Light.otf", nullptr},
                      CffSource{"Z003", "Z003-MediumItalic.otf", nullptr},
                      CffSource{"StandardSymbols", "StandardSymbolsPS.otf", nullptr},
                      CffSource{"Dingbats", "D050000L.otf", nullptr},
                      // Ghostscript's subset of TeX's math symbols (cmsy10): 100
                      // glyphs and a custom encoding.
                      CffSource{"TexMathSubset", nullptr,
                                "core/tests/render/fixtures/tex-math-symbols-cff-subset.pdf"}),
    [](const ::testing::TestParamInfo<CffSource>& info) { return std::string(info.param.label); });

ByteVec slice(const CffFont& font, ByteRange r) {
  return ByteVec(font.data.begin() + static_cast<std::ptrdiff_t>(r.start),
                 font.data.begin() + static_cast<std::ptrdiff_t>(r.end));
}
std::vector<ByteVec> slices(const CffFont& font, const std::vector<ByteRange>& ranges) {
  std::vector<ByteVec> out;
  for (const ByteRange& r : ranges) out.push_back(slice(font, r));
  return out;
}

TEST(CffAgainstFreeType, CidKeyedFontWithTwoFontDictsAgrees) {
  ByteVec source_bytes = bare_cff("NimbusSans-Regular.otf");
  ASSERT_FALSE(source_bytes.empty());
  auto source = CffFont::parse(source_bytes);
  ASSERT_TRUE(source);
  const std::size_t n = source->num_glyphs();

  // The same charstrings and subrs; Font DICT 1 shifts both widths by 7, so
  // a glyph measured through the wrong Font DICT shows.
  CffFixture fixture;
  fixture.cid = true;
  fixture.charstrings = slices(*source, source->charstrings);
  fixture.global_subrs = slices(*source, source->global_subrs);
  CffFontDict fd0{slices(*source, source->local_subrs[0]), source->default_widths[0], source->nominal_widths[0]};
  CffFontDict fd1 = fd0;
  // A charstring either omits its width and takes the default, or gives a difference from the
  // nominal width. Both are raised so that every glyph of this Font DICT grows by 7, whichever way
  // it states its width.
  fd1.default_width = *fd1.default_width + 7;
  fd1.nominal_width = *fd1.nominal_width + 7;
  fixture.font_dicts = {fd0, fd1};
  std::vector<std::uint16_t> cids;
  // Glyph 1 gets CID 4, glyph 2 CID 7, glyph 3 CID 10. Beyond glyph 0 no CID equals its glyph
  // index, so confusing the two shows.
  for (std::size_t g = 1; g < n; ++g) cids.push_back(static_cast<std::uint16_t>(3 * g + 1));
  fixture.charset = charset_format0(cids);
  const std::size_t half = n / 2;
  // FDSelect format 3 with two ranges: glyphs from 0 use Font DICT 0, glyphs from half use Font
  // DICT 1, and the sentinel n ends the last range. Numbers are big-endian, so with n = 600 half
  // is 300, written 1, 44, and the sentinel is 2, 88.
  fixture.fd_select = {3, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(half >> 8), static_cast<std::uint8_t>(half), 1,
                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  ByteVec bytes = build_cff(fixture);

  auto font = CffFont::parse(bytes);
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->is_cid);
  ASSERT_EQ(font->num_glyphs(), n);
  EXPECT_EQ(font->local_subrs.size(), 2u);
  EXPECT_TRUE(font->glyph_names.empty());
  EXPECT_TRUE(font->code_to_gid.empty());
  ASSERT_EQ(font->cid_to_gid.size(), n);
  EXPECT_EQ(font->fd_index(static_cast<std::uint16_t>(half - 1)), 0u);
  EXPECT_EQ(font->fd_index(static_cast<std::uint16_t>(half)), 1u);

  FreeTypeFace ft(bytes);
  ASSERT_TRUE(ft.ok());
  Agreement a;
  // For a bare CID-keyed CFF FreeType takes the CID where it otherwise takes a glyph index, so our
  // side gets gid and theirs gets cid.
  for (auto [cid, gid] : font->cid_to_gid) compare_glyph(*font, gid, ft, cid, a);
  EXPECT_EQ(a.glyphs, n);
  EXPECT_EQ(a.width_mismatches, 0u) << a.first_problem;
  EXPECT_EQ(a.outline_mismatches, 0u) << a.first_problem;

  // The second half is measured through Font DICT 1.
  for (std::uint16_t g : {std::uint16_t{1}, static_cast<std::uint16_t>(half + 1)}) {
    // Glyph 1 lies in the first range and half + 1 in the second. Both fonts hold the same
    // charstring, so the difference is purely that of the Font DICTs.
    auto w = font->glyph_width(g), base = source->glyph_width(g);
    ASSERT_TRUE(w && base);
    EXPECT_EQ(*w - *base, g > half ? 7 : 0) << g;
  }
}

}  // namespace
}  // namespace quira::fonts
