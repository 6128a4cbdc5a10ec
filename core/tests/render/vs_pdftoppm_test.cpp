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
