// Pages with forms and their groups, soft masks, tiling and shading patterns
// and optional content, rendered through the page driver and compared with
// pdftoppm (ghostscript for tiling) on the same files at 72 and 150 dpi
// (default tolerance: mean error under 3, under 0.5% of pixels off by more
// than 32). A failing page leaves ours, theirs and a diff as PNGs in the
// working folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/document.h"
#include "render/page_render.h"
#include "render_fixtures.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using testing::one_page_file;
using testing::stream_body;

const std::string kFormsPage = "/MediaBox [0 0 240 192]";

std::string form(const std::string& entries, const std::string& body) {
  return stream_body("/Type /XObject /Subtype /Form " + entries, body);
}

// Luminosity masks (a grey ramp of bars, with a grey backdrop, with an
// inverting transfer) and alpha masks (half-transparent group content,
// with a transfer), each over a striped backdrop.
std::string soft_masks_page() {
  const std::string invert = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
  const std::string bars = "1 g 0 0 20 50 re f 0.75 g 20 0 20 50 re f 0.5 g 40 0 20 50 re f 0.25 g 60 0 20 50 re f\n";
  const std::string content =
      "0.2 0.6 0.9 rg 0 0 240 96 re f 0.9 0.8 0.2 rg 0 96 240 96 re f\n"
      "q 1 0 0 1 10 120 cm /L gs 0.8 0 0 rg 0 0 100 50 re f Q\n"
      "q 1 0 0 1 130 120 cm /LB gs 0.8 0 0 rg 0 0 100 50 re f Q\n"
      "q 1 0 0 1 10 20 cm /LT gs 0 0.5 0 rg 0 0 100 50 re f Q\n"
      "q 1 0 0 1 130 20 cm /A gs 0.3 0 0.6 rg 0 0 100 50 re f Q\n"
      "q 1 0 0 1 130 75 cm /AT gs 0 0 0 rg 0 0 100 15 re f Q\n";
  return one_page_file(
      kFormsPage + " /Resources << /ExtGState << "
                   "/L << /SMask << /S /Luminosity /G 5 0 R >> >> "
                   "/LB << /SMask << /S /Luminosity /G 5 0 R /BC [0.5] >> >> "
                   "/LT << /SMask << /S /Luminosity /G 5 0 R /TR " +
          invert +
          " >> >> "
          "/A << /SMask << /S /Alpha /G 6 0 R >> >> "
          "/AT << /SMask << /S /Alpha /G 7 0 R /TR " +
          invert + " >> >> >> >>",
      content,
      {form("/BBox [0 0 100 50] /Group << /S /Transparency /CS /DeviceGray >>", bars),
       form("/BBox [0 0 100 50] /Group << /S /Transparency >> /Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
            "0 g 0 0 50 50 re f /H gs 50 0 50 50 re f\n"),
       form("/BBox [0 0 100 15] /Group << /S /Transparency >>", "0 g 0 0 40 15 re f\n")});
}

// Coloured tiling patterns: a two-colour checker cell, a hatch whose lines
// run past the cell box over the whole page (many more than 256 tiles at
// this step), and a scaled, rotated cell; an uncoloured cell filled in two
// colours given to scn and stroked through SCN.
std::string tiling_page() {
  const std::string checker =
      stream_body("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 24 24] /XStep 24 /YStep 24 /Resources << >>",
                  "0.9 0.1 0.1 rg 0 0 12 12 re f 12 12 12 12 re f 0.1 0.1 0.9 rg 12 0 12 12 re f 0 12 12 12 re f\n");
  const std::string hatch =
      stream_body("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12 /Resources << >>",
                  "0.75 0.9 0.75 RG 3 w -2 -2 m 14 14 l S\n");
  const std::string turned = stream_body(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 12 /YStep 12 "
      "/Matrix [1.2 0.7 -0.7 1.2 0 0] /Resources << >>",
      "0.9 0.6 0 rg 5 5 m 10 5 l 5 10 l h f\n");
  const std::string dots =
      stream_body("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12 /Resources << >>",
                  "3 3 6 6 re f\n");
  return one_page_file(kFormsPage + " /Resources << /Pattern << /C 5 0 R /H 6 0 R /T 7 0 R /D 8 0 R >> "
                                    "/ColorSpace << /PU [/Pattern /DeviceRGB] >> >>",
                       "/Pattern cs /H scn 0 0 240 192 re f\n"
                       "/Pattern cs /C scn 16 96 96 80 re f\n"
                       "/Pattern cs /T scn 130 100 m 230 100 l 180 185 l h f\n"
                       "/PU cs 0 0 0.8 /D scn 8 8 96 72 re f\n"
                       "/PU cs 0.8 0 0.5 /D scn 128 8 96 32 re f\n"
                       "/PU CS 0 0.4 0 /D SCN 10 w 135 60 m 225 60 l S\n",
                       {checker, hatch, turned, dots});
}

// An axial shading pattern filling a shape and painting a stroke, and a
// radial one under a pattern matrix.
std::string shading_patterns_page() {
  const std::string axial =
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 240 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >> >>";
  const std::string radial =
      "<< /PatternType 2 /Matrix [1 0 0 1 180 60] /Shading << /ShadingType 3 /ColorSpace /DeviceRGB "
      "/Coords [0 0 0 0 0 50] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> "
      "/Extend [false true] >> >>";
  return one_page_file(kFormsPage + " /Resources << /Pattern << /A 5 0 R /R 6 0 R >> >>",
                       "/Pattern cs /A scn 20 110 m 220 110 l 120 185 l h f\n"
                       "/Pattern CS /A SCN 14 w 20 30 m 100 90 l S\n"
                       "/Pattern cs /R scn 130 10 100 100 re f\n",
                       {axial, radial});
}

// Optional content: a group switched off by the default configuration, one
// on, a membership dictionary that hides, and a hidden form Do.
std::string optional_content_page() {
  return testing::pdf_file({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " + kFormsPage +
          " /Resources << /Properties << /Off 5 0 R /On 6 0 R /All 7 0 R >> /XObject << /X 8 0 R >> >> "
          "/Contents 4 0 R >>",
      stream_body("", "/OC /Off BDC 1 0 0 rg 10 10 100 80 re f EMC\n"
                      "/OC /On BDC 0 0 1 rg 130 10 100 80 re f EMC\n"
                      "/OC /All BDC 0 1 0 rg 10 100 100 80 re f EMC\n"
                      "/OC /Off BDC /X Do EMC\n"
                      "0.5 g 130 100 100 80 re f\n"),
      "<< /Type /OCG /Name (off) >>",
      "<< /Type /OCG /Name (on) >>",
      "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>",
      form("/BBox [0 0 240 192]", "0 0 0 rg 0 0 240 192 re f\n"),
  });
}

// Groups drawn from forms: a form group not drawn as a group (opacity 1,
// Normal) whose Multiply content blends with the page, an isolated group
// whose Multiply content does not, a non-isolated knockout group at
// opacity 0.6 (its second half-transparent square knocks the first out),
// and a non-isolated group under a luminosity soft mask whose Multiply
// content blends with the page.
std::string form_groups_page(const std::string& knockout_body, const std::string& knockout_gs) {
  const std::string half = "/Resources << /ExtGState << /M << /BM /Multiply >> /H << /ca 0.6 >> >> >>";
  const std::string body = "/M gs 0.9 0.2 0.2 rg 0 0 60 50 re f 0.2 0.2 0.9 rg 30 25 60 50 re f\n";
  return one_page_file(
      kFormsPage + " /Resources << /XObject << /N 5 0 R /I 6 0 R /K 7 0 R /S 8 0 R >> /ExtGState << "
                   "/O << /ca 0.6 >> /OS << /ca 0.6 /BM /Screen >> "
                   "/SM << /SMask << /S /Luminosity /G 9 0 R >> >> >> >>",
      "0.3 0.8 0.3 rg 0 0 120 192 re f 0.9 0.9 0.2 rg 120 0 120 192 re f\n"
      "q 1 0 0 1 10 110 cm /N Do Q\n"
      "q 1 0 0 1 130 110 cm /I Do Q\n"
      "q /" + knockout_gs + " gs 1 0 0 1 10 10 cm /K Do Q\n"
      "q /SM gs 1 0 0 1 130 10 cm /S Do Q\n",
      {form("/BBox [0 0 100 80] /Group << /S /Transparency >> " + half, body),
       form("/BBox [0 0 100 80] /Group << /S /Transparency /I true >> " + half, body),
       form("/BBox [0 0 100 80] /Group << /S /Transparency /K true >> " + half, "/H gs " + knockout_body),
       form("/BBox [0 0 100 80] /Group << /S /Transparency >> " + half, body),
       form("/BBox [0 0 240 192] /Group << /S /Transparency /CS /DeviceGray >>",
            "1 g 0 0 240 192 re f 0 g 130 10 45 80 re f\n")});
}

std::string form_groups_page() {
  return form_groups_page("0.9 0.2 0.2 rg 0 0 60 50 re f 0.2 0.2 0.9 rg 30 25 60 50 re f\n", "O");
}

void expect_pages_match(const std::vector<std::pair<const char*, std::string>>& pages, bool ghostscript) {
  testing::TempDir dir;
  for (const auto& [label, file] : pages) {
    const auto path = dir.file(std::string(label) + ".pdf");
    testing::write_file(path, file);
    const Document doc = Document::from_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    for (int dpi : {72, 150}) {
      SCOPED_TRACE(std::string(label) + " at " + std::to_string(dpi) + " dpi");
      const RenderResult ours = renderer::render_page(doc, 0, {static_cast<double>(dpi), {1, 1, 1, 1}, true});
      testing::expect_pixels_close(
          testing::rgb_of(ours), ghostscript ? testing::ghostscript_page(path, dpi) : testing::pdftoppm_page(path, dpi),
          "forms_" + std::string(label) + "_" + std::to_string(dpi));
    }
  }
}

TEST(FormsVsPdftoppm, PagesMatchWithinTolerance) {
  if (!testing::require_program("pdftoppm")) return;
  expect_pages_match({{"soft_masks", soft_masks_page()},
                      {"shading_patterns", shading_patterns_page()},
                      {"optional_content", optional_content_page()},
                      {"groups", form_groups_page()}},
                     false);
}

// Against ghostscript, which follows the tiling rules where pdftoppm 22.12
// lays tiles half a period off in y (its top-left checker square is red
// where the cell puts blue). Ghostscript rounds tile steps to whole device
// pixels, so the page's steps are whole pixels at 72 and 150 dpi. The
// groups page is checked by it as well.
TEST(FormsVsGhostscript, GroupAndTilingPagesMatchWithinTolerance) {
  if (!testing::require_program("gs")) return;
  expect_pages_match({{"groups", form_groups_page()}, {"tiling", tiling_page()}}, true);
}

// Blend modes inside a non-isolated knockout group (Multiply with the page
// beneath), and such a group composited with Screen, whose colour must not
// carry its backdrop.
TEST(FormsVsGhostscript, NonIsolatedKnockoutGroupBlendsWithItsBackdrop) {
  if (!testing::require_program("gs")) return;
  expect_pages_match(
      {{"knockout_blend",
        form_groups_page("/M gs 0.9 0.2 0.2 rg 0 0 60 50 re f 0.2 0.2 0.9 rg 30 25 60 50 re f\n", "OS")}},
      true);
}

}  // namespace
}  // namespace quira
