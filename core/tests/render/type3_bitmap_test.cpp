// Bitmap Type 3 fonts, as TeX's PK fonts and ghostscript's pdfwrite give
// them: d1 glyphs drawn by inline image masks, painted in the text colour;
// ghostscript's own output of a PostScript bitmap font against pdftoppm at
// 150 dpi.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pdf/document.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"
#include "type3_fixtures.h"

namespace quira {
namespace {

using Rgb = std::array<int, 3>;

Rgb at_point(const RenderResult& r, double x, double y) {
  const auto px = static_cast<std::size_t>(x), py = static_cast<std::size_t>(r.height - y);
  const std::size_t i = (py * r.width + px) * 4;
  return {r.pixels[i], r.pixels[i + 1], r.pixels[i + 2]};
}

TEST(Type3Bitmap, InlineImageMaskGlyphsPaintInTheTextColour) {
  // A 2 x 2 mask over the glyph's em: 0 paints, so the top right and the
  // bottom left quarters are inked.
  const std::string glyph = std::string("1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI /IM true /W 2 /H 2 /BPC 1 "
                                        "ID \x80\x40 EI Q");
  testing::Type3FontSpec font;
  font.glyphs = {{"a", glyph}};
  const std::string file = testing::type3_file("0 0 100 100", "0 0 1 rg BT /F1 80 Tf 10 10 Td (a) Tj ET", font);
  const RenderResult page = renderer::render_page(testing::open_bytes(file), 0, {72, {1, 1, 1, 1}, false});
  EXPECT_EQ(at_point(page, 70, 70), (Rgb{0, 0, 255}));
  EXPECT_EQ(at_point(page, 30, 30), (Rgb{0, 0, 255}));
  EXPECT_EQ(at_point(page, 30, 70), (Rgb{255, 255, 255}));
  EXPECT_EQ(at_point(page, 70, 30), (Rgb{255, 255, 255}));
}

// A PostScript Type 3 font whose glyphs are 8 x 8 image masks; ps2pdf
// keeps it a Type 3 font with d1 procedures and inline masks.
constexpr const char* kBitmapFontPostScript = R"(%!PS
/BitFont 8 dict def
BitFont begin
/FontType 3 def
/FontMatrix [0.1 0 0 0.1 0 0] def
/FontBBox [0 0 8 8] def
/Encoding 256 array def
0 1 255 { Encoding exch /.notdef put } for
Encoding 65 /A put Encoding 66 /B put Encoding 67 /C put
/CharData 4 dict def
CharData /A <183C66667E666666> put
CharData /B <7C66667C6666667C> put
CharData /C <3C66606060606C3C> put
CharData /.notdef <0000000000000000> put
/BuildChar {
  1 index /Encoding get exch get
  1 index /CharData get exch get
  exch pop
  10 0 0 0 8 8 setcachedevice
  8 8 true [1 0 0 -1 0 8] 5 -1 roll imagemask
} def
end
/Bit BitFont definefont pop
/Bit findfont 48 scalefont setfont
72 650 moveto (ABCCBA) show
0 0 0.7 setrgbcolor
/Bit findfont 20 scalefont setfont
72 560 moveto (CAB BAC ABC) show
gsave 300 400 translate 30 rotate /Bit findfont 30 scalefont setfont 0 0 moveto (BAC) show grestore
showpage
)";

TEST(Type3Bitmap, GhostscriptBitmapFontMatchesPdftoppm) {
  if (!testing::require_program("ps2pdf") || !testing::require_program("pdftoppm")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("bitmap.ps"), kBitmapFontPostScript);
  const auto pdf = dir.file("bitmap.pdf");
  const auto made = testing::run_command("ps2pdf " + dir.file("bitmap.ps").string() + " " + pdf.string());
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string file = testing::read_file(pdf);
  ASSERT_NE(file.find("/Type3"), std::string::npos);
  const RenderResult ours = renderer::render_page(testing::open_bytes(file), 0, {150, {1, 1, 1, 1}, true});
  testing::expect_pixels_close(testing::rgb_of(ours), testing::pdftoppm_page(pdf, 150), "type3_bitmap_150");
}

}  // namespace
}  // namespace quira
