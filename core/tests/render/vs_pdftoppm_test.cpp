// Vector pages rendered as the page view renders them, compared with
// pdftoppm on the same files at 72 and 150 dpi: the mean absolute error per
// channel must stay under 3, and fewer than 0.5% of pixels may lie more
// than 32 outside the range of the other image's 3 x 3 neighbourhood in any
// channel. The neighbourhood absorbs pdftoppm's stroke adjustment, which
// snaps the edges of lines and rectangles to whole pixels where we draw
// partial coverage; a missing or misplaced shape is still off everywhere.
// Lines here are wider than one unit: a 1-unit line centred on a pixel edge
// is one full pixel there and two half-covered ones here. A failing page
// leaves a diff PNG in the working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "render/page_render.h"
#include "render_fixtures.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

struct Fixture {
  const char* name;
  std::string file;
};

const std::string kPage = "/MediaBox [0 0 240 192]";

const char* const kBlendModes[] = {"Normal",     "Multiply",   "Screen",    "Overlay", "Darken",     "Lighten",
                                   "ColorDodge", "ColorBurn",  "HardLight", "SoftLight", "Difference", "Exclusion",
                                   "Hue",        "Saturation", "Color",     "Luminosity"};

std::string num(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

// One cell per blend mode of [first, last), four to a row: a square whose
// left half lies over painted backdrop stripes (orange, blue, grey, white)
// and whose right half lies over paper that nothing painted, where the
// backdrop is transparent and the mode shows the source colour.
std::string blend_modes_page(int first, int last) {
  std::string content, states;
  for (int i = first; i < last; ++i) {
    const int cell = i - first;
    const double x = (cell % 4) * 60, y = 192 - (cell / 4 + 1) * 48;
    content += "0.9 0.4 0.1 rg " + num(x + 4) + " " + num(y + 4) + " 10 30 re f\n";
    content += "0.1 0.5 0.8 rg " + num(x + 14) + " " + num(y + 4) + " 10 30 re f\n";
    content += "0.6 g " + num(x + 24) + " " + num(y + 4) + " 6 30 re f\n";
    content += "1 g " + num(x + 4) + " " + num(y + 34) + " 26 10 re f\n";
    content += "q /B" + std::to_string(i) + " gs 0.3 0.8 0.5 rg " + num(x + 10) + " " + num(y + 10) + " 40 30 re f Q\n";
    states += "/B" + std::to_string(i) + " << /BM /" + kBlendModes[i] + " >> ";
  }
  return testing::one_page_file(kPage + " /Resources << /ExtGState << " + states + ">> >>", content);
}

// Constant alpha for fills and strokes, alone and with a blend mode.
std::string alpha_page() {
  return testing::one_page_file(
      kPage + " /Resources << /ExtGState << /F << /ca 0.5 >> /S << /CA 0.4 >> /M << /ca 0.6 /BM /Multiply >> "
              "/T << /ca 0.7 /CA 0.5 >> >> >>",
      "0 0 1 rg 20 20 80 70 re f q /F gs 1 0 0 rg 50 50 80 70 re f Q\n"
      "0 0.6 0 rg 140 20 80 60 re f q /S gs 0.5 0 0.5 RG 12 w 130 30 m 230 90 l S Q\n"
      "0.9 0.8 0.1 rg 20 110 90 70 re f q /M gs 0.2 0.4 0.9 rg 60 130 70 50 re f Q\n"
      "q /T gs 1 0.5 0 rg 0 0 0 RG 10 w 150 110 60 60 re B Q\n");
}

const std::string kSquares = "1 0 0 rg 0 0 50 40 re f 0 0 1 rg 25 20 50 40 re f\n";

std::string group_form(const std::string& group, const std::string& resources, const std::string& body) {
  return testing::stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 80 70] /Group << /S /Transparency " + group + " >> " + resources,
      body);
}

// Four forms drawn over a two-colour backdrop, at 10 110, 130 110, 10 10
// and 130 10 (the last over unpainted paper).
std::string four_forms_page(const std::vector<std::string>& forms) {
  return testing::one_page_file(
      kPage + " /Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R >> /ExtGState << /O << /ca 0.5 >> "
              "/BMul << /BM /Multiply >> >> >>",
      "0.9 0.9 0.3 rg 0 96 240 96 re f 0.3 0.9 0.9 rg 0 0 120 192 re f\n"
      "q /O gs 1 0 0 1 10 110 cm /A Do Q\n"
      "q 1 0 0 1 130 110 cm /B Do Q\n"
      "q /BMul gs 1 0 0 1 10 10 cm /C Do Q\n"
      "q /O gs 1 0 0 1 130 10 cm /D Do Q\n",
      forms);
}

// An isolated group at opacity 0.5 (its two opaque squares must not show
// their overlap), a group whose squares are half transparent, an isolated
// group composited with Multiply, and a group with Multiply inside drawn
// at opacity 0.5.
std::string groups_page() {
  const std::string half = "/Resources << /ExtGState << /H << /ca 0.5 >> /HM << /BM /Multiply >> >> >>";
  return four_forms_page({group_form("/I true", "", kSquares), group_form("/I true", half, "/H gs " + kSquares),
                          group_form("/I true", "", "0.2 0.6 0.2 rg 10 10 60 50 re f 0.9 0.1 0.6 rg 30 0 40 30 re f\n"),
                          group_form("/I true", half, "0.5 g 0 0 50 40 re f /HM gs 1 0.6 0 rg 25 20 50 40 re f\n")});
}

// Isolated knockout groups: where two half-transparent squares meet, the
// second replaces the first instead of covering it.
std::string knockout_page() {
  const std::string half = "/Resources << /ExtGState << /H << /ca 0.5 >> /HM << /ca 0.5 /BM /Multiply >> >> >>";
  return four_forms_page({group_form("/I true /K true", half, "/H gs " + kSquares),
                          group_form("/I true /K true", half, "/H gs " + kSquares),
                          group_form("/I true /K true", half, "/HM gs " + kSquares),
                          group_form("/I true /K true", half, "/H gs 0 0 0 rg 0 0 80 70 re f " + kSquares)});
}

// Ghostscript is the oracle for the non-separable blend modes, which
// pdftoppm computes differently from their definition, and for knockout
// groups, which pdftoppm does not knock out.
TEST(RenderVsGhostscript, NonSeparableBlendModesAndKnockoutGroupsMatchWithinTolerance) {
  if (!testing::require_program("gs")) return;
  testing::TempDir dir;
  for (const Fixture& f : std::vector<Fixture>{{"blend_non_separable", blend_modes_page(12, 16)},
                                               {"knockout_groups", knockout_page()}}) {
    const auto path = dir.file(std::string(f.name) + ".pdf");
    testing::write_file(path, f.file);
    const Document doc =
        Document::from_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(f.file.data()), f.file.size()));
    for (int dpi : {72, 150}) {
      SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(dpi) + " dpi");
      const RenderResult ours = renderer::render_page(doc, 0, {static_cast<double>(dpi), {1, 1, 1, 1}, true});
      testing::expect_pixels_close(testing::rgb_of(ours), testing::ghostscript_page(path, dpi),
                                   "render_" + std::string(f.name) + "_" + std::to_string(dpi));
    }
  }
}

std::vector<Fixture> fixtures() {
  using testing::one_page_file;
  using testing::stream_body;
  return {
      {"paths", one_page_file(kPage,
                              "1 0 0 rg 20 20 100 60 re f\n"
                              "0 0.5 0 RG 6 w 1 J 1 j 20 150 m 80 180 l 140 150 l S\n"
                              "0 0 1 rg 150 20 m 230 20 230 100 150 100 c h f\n"
                              "0.2 g 120 110 m 230 110 l 175 185 l h 150 125 m 200 125 l 175 165 l h f*\n"
                              "0.9 0.5 0 rg 0 0 0.6 RG 4 w 2 j 20 100 m 60 130 l 100 100 l h B\n")},
      {"dashes", one_page_file(kPage,
                               "0 0 0 RG 3 w [12 6] 0 d 20 30 m 220 30 l S\n"
                               "1 0 0 RG 2 w [4 4 12 4] 3 d 20 60 m 220 60 l 220 170 l S\n"
                               "0 0 1 RG 5 w 2 J [10 8] 0 d 20 170 m 120 90 l S\n"
                               "0 0.5 0 RG 1 J 4 w [0 8] 0 d 30 120 m 200 120 l S\n")},
      {"clips", one_page_file(kPage,
                              "q 40 40 160 110 re W n 1 0 0 rg 0 0 240 192 re f Q\n"
                              "q 120 30 m 200 30 200 160 120 160 c 40 160 40 30 120 30 c h 100 70 40 50 re W* n "
                              "0 0 1 rg 0 0 240 192 re f Q\n"
                              "q 1 w 10 10 m 60 180 l 110 10 l h W n 0 1 0 rg 0 0 120 192 re f Q\n")},
      {"rotated", one_page_file(kPage + " /Rotate 90",
                                "1 0 0 rg 10 10 60 40 re f 0 0 1 RG 4 w 100 20 m 220 170 l S\n")},
      {"rotated_270", one_page_file(kPage + " /Rotate -90",
                                    "0 0.6 0 rg 10 140 60 40 re f 0 0 1 RG 4 w 100 20 m 220 170 l S\n")},
      // Annotations without appearance streams whose built-in drawing is
      // the same shape pdftoppm draws for them.
      {"annotations", testing::pdf_file({
           "<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R " + kPage + " /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>",
           "<< /Type /Annot /Subtype /Square /Rect [140 120 220 180] /IC [1 0.8 0] /Border [0 0 0] >>",
           "<< /Type /Annot /Subtype /Line /Rect [0 0 240 192] /L [20 20 200 150] /C [1 0 0] /BS << /W 2 >> >>",
           "<< /Type /Annot /Subtype /Ink /Rect [0 0 240 192] /InkList [[20 60 100 170 200 40]] /C [0 0 1] "
           "/BS << /W 3 >> >>",
           "<< /Type /Annot /Subtype /Polygon /Rect [0 0 240 192] /Vertices [30 20 120 30 80 100] /C [0 0.5 0] "
           "/IC [0.6 1 0.6] /BS << /W 2 >> >>",
       })},
      {"blend_separable", blend_modes_page(0, 12)},
      {"constant_alpha", alpha_page()},
      {"groups", groups_page()},
      {"cropped", one_page_file(kPage + " /CropBox [24 24 216 168]",
                                "1 0 0 rg 0 0 120 96 re f 0 0 1 rg 120 96 120 96 re f 2 w 60 40 120 100 re S\n")},
  };
}

TEST(RenderVsPdftoppm, VectorPagesMatchWithinTolerance) {
  if (!testing::require_program("pdftoppm")) return;
  testing::TempDir dir;
  for (const Fixture& f : fixtures()) {
    const auto path = dir.file(std::string(f.name) + ".pdf");
    testing::write_file(path, f.file);
    const Document doc = Document::from_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(f.file.data()), f.file.size()));
    for (int dpi : {72, 150}) {
      SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(dpi) + " dpi");
      const RenderResult ours = renderer::render_page(doc, 0, {static_cast<double>(dpi), {1, 1, 1, 1}, true});
      testing::expect_pixels_close(testing::rgb_of(ours), testing::pdftoppm_page(path, dpi),
                                   "render_" + std::string(f.name) + "_" + std::to_string(dpi));
    }
  }
}

}  // namespace
}  // namespace quira
