// Pages where pdftoppm and mutool agree and we drew otherwise, each rebuilt
// small: a device colour after a pattern, codes outside /FirstChar and
// /LastChar, a /Mask stream without /ImageMask, a soft mask finer than its
// image, an indexed image over Lab,
// a shading's /BBox, a stencil filled with a pattern, a Type 1 font whose
// /FontMatrix slants or moves its glyphs.
// Page 1 is compared with both peers pixel by pixel, against mutool within
// twice the peers' own distance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fonts/standard14.h"
#include "pdf/document.h"
#include "render/draw_font.h"
#include "render/page_render.h"
#include "render_fixtures.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using testing::one_page_file;
using testing::stream_body;

// A red-striped tiling pattern fills and strokes, then plain colours set
// with g, rg and k (and G, RG, K) must paint in its place. CMYK stays grey:
// the peers convert other CMYK colours each their own way.
std::string device_colour_after_pattern_page() {
  const std::string content =
      "/Pattern cs /P1 scn 10 110 50 40 re f 0 0 1 rg 70 110 50 40 re f\n"
      "/Pattern cs /P1 scn 0.5 g 130 110 50 40 re f\n"
      "/Pattern cs /P1 scn 0 0 0 0.3 k 10 60 50 40 re f\n"
      "8 w /Pattern CS /P1 SCN 0 0.6 0 RG 70 80 m 180 80 l S\n"
      "/Pattern CS /P1 SCN 0.2 G 70 60 m 180 60 l S\n"
      "/Pattern CS /P1 SCN 0 0 0 0.7 K 10 30 m 180 30 l S\n"
      "/Pattern cs /P1 scn 10 5 170 10 re f\n";
  return one_page_file(
      "/MediaBox [0 0 200 160] /Resources << /Pattern << /P1 5 0 R >> >>", content,
      {stream_body("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] "
                   "/XStep 8 /YStep 8 /Resources << >>",
                   "1 0 0 rg 0 0 4 8 re f")});
}

std::string widths_of_capitals() {
  std::string w = "[";
  for (char c = 'A'; c <= 'Z'; ++c)
    w += std::to_string(fonts::HELVETICA.code_width(static_cast<unsigned char>(c))) + " ";
  return w + "]";
}

// Capitals have /Widths; lower case and spaces fall outside them and
// advance the descriptor's /MissingWidth, or nothing without one.
std::string codes_outside_widths_page() {
  const auto program = renderer::get_bundled_font("arial.ttf");
  EXPECT_TRUE(program);
  const std::string bytes = program ? std::string(*program) : std::string();
  auto font = [&](int descriptor) {
    return "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 65 /LastChar 90 "
           "/Widths " +
           widths_of_capitals() + " /Encoding /WinAnsiEncoding /FontDescriptor " +
           std::to_string(descriptor) + " 0 R >>";
  };
  auto descriptor = [](const std::string& missing) {
    return "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /FontBBox [-200 -300 1200 "
           "1000] "
           "/ItalicAngle 0 /Ascent 900 /Descent -220 /CapHeight 700 /StemV 80 " +
           missing + " /FontFile2 9 0 R >>";
  };
  return one_page_file("/MediaBox [0 0 300 120] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >>",
                       "BT /F1 24 Tf 10 80 Td (AB cd EFgh I) Tj /F2 24 Tf 0 -50 Td (AB cd EFgh I) Tj ET\n",
                       {font(7), font(8), descriptor("/MissingWidth 500"), descriptor(""),
                        stream_body("/Length1 " + std::to_string(bytes.size()), bytes)});
}

// NimbusSans with its /FontMatrix replaced.
std::string type1_with_matrix_page(const std::string& matrix) {
  std::string program = testing::installed_file("fonts-urw-base35", "NimbusSans-Regular.t1");
  EXPECT_FALSE(program.empty()) << "fonts-urw-base35 is not installed";
  const std::string plain = "/FontMatrix [0.001 0.0 0.0 0.001 0.0 0.0]";
  const std::size_t at = program.find(plain);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return {};
  program.replace(at, plain.size(), "/FontMatrix [" + matrix + "]");
  std::string widths = "[";
  for (std::uint16_t w : fonts::HELVETICA.widths) widths += std::to_string(w) + " ";
  widths += "]";
  return one_page_file(
      "/MediaBox [0 0 300 100] /Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 30 Tf 10 40 Td (Slanted Hamburgefonts) Tj ET\n",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 126 /Widths " +
           widths + " /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontBBox [-200 -300 1200 1000] "
       "/ItalicAngle 0 /Ascent 900 /Descent -220 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>",
       stream_body(testing::type1_length_entries(program), program)});
}

// A red and blue image whose /Mask stream lacks /ImageMask true: its one-bit
// samples mask the image in bands of four rows, 1 (white) showing it.
std::string mask_without_image_mask_page() {
  std::string rgb, mask;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      rgb += {static_cast<char>(x < 8 ? 220 : 20), 0, static_cast<char>(x < 8 ? 0 : 200)};
    mask += y / 4 % 2 ? "\xF0\x0F" : "\x0F\xF0";
  }
  return one_page_file("/MediaBox [0 0 160 160] /Resources << /XObject << /Im0 5 0 R >> >>",
                       "q 140 0 0 140 10 10 cm /Im0 Do Q\n",
                       {stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                                    "/ColorSpace /DeviceRGB /Mask 6 0 R",
                                    rgb),
                        stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 1 "
                                    "/ColorSpace /DeviceGray",
                                    mask)});
}

// An indexed image over Lab: lookup bytes span L* 0..100 and a*, b* over
// the space's /Range, four colours in four columns.
std::string indexed_over_lab_page() {
  // Light grey, red, green-yellow, blue.
  const std::string palette = "<C08080 80E0C0 A040E0 609020>";
  std::string indices;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) indices += static_cast<char>(x);
  return one_page_file(
      "/MediaBox [0 0 160 160] /Resources << /XObject << /Im0 5 0 R >> >>",
      "q 140 0 0 140 10 10 cm /Im0 Do Q\n",
      {stream_body("/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                   "/ColorSpace [/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 "
                   "-128 127] >>] 3 " +
                       palette + "]",
                   indices)});
}

// An axial shading with a /BBox, painted by sh over the page and through a
// shading pattern filling a wide rectangle: the box clips both.
std::string shading_bbox_page() {
  const std::string shading =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true true] /BBox [30 90 150 "
      "140] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
  return one_page_file(
      "/MediaBox [0 0 200 160] /Resources << /Shading << /Sh0 5 0 R >> /Pattern << /P0 6 0 R >> >>",
      "q /Sh0 sh Q /Pattern cs /P0 scn 10 10 180 50 re f\n",
      {shading, "<< /Type /Pattern /PatternType 2 /Shading 5 0 R /Matrix [1 0 0 1 0 -70] >>"});
}

// A 2 x 2 image under a 96 x 24 soft mask of smooth waves: the mask keeps
// its detail. The image is one colour and the mask has no hard edges: the
// peers smooth stretched pictures and masks each their own way.
std::string fine_soft_mask_page() {
  constexpr int kW = 96, kH = 24;
  std::string mask;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      mask += static_cast<char>(
          std::lround(127.5 + 127.5 * std::sin(x * 4 * M_PI / kW) * std::cos(y * M_PI / kH)));
  return one_page_file(
      "/MediaBox [0 0 200 80] /Resources << /XObject << /Im0 5 0 R >> >>", "q 192 0 0 48 4 16 cm /Im0 Do Q\n",
      {stream_body("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                   "/ColorSpace /DeviceRGB /SMask 6 0 R",
                   std::string("\xC0\x20\x20\xC0\x20\x20\xC0\x20\x20\xC0\x20\x20", 12)),
       stream_body("/Type /XObject /Subtype /Image /Width " + std::to_string(kW) + " /Height " +
                       std::to_string(kH) + " /BitsPerComponent 8 /ColorSpace /DeviceGray",
                   mask)});
}

// A 16 x 16 stencil image filled with an axial shading pattern: the
// stencil clips, the shading paints through it. (Through a tiling pattern
// the peers disagree: pdftoppm paints the tile's empty part black.)
std::string pattern_filled_stencil_page() {
  std::string stencil;
  for (int y = 0; y < 16; ++y)
    for (int b = 0; b < 2; ++b) stencil += static_cast<char>((y / 4 + b) % 2 ? 0x0F : 0xF0);
  // Stencil samples on whole pixels at 100 dpi: the peers round their
  // edges each their own way.
  return one_page_file(
      "/MediaBox [0 0 201.6 144] /Resources << /XObject << /Im0 5 0 R >> /Pattern << /S0 6 0 R >> >>",
      "q /Pattern cs /S0 scn 184.32 0 0 115.2 7.2 14.4 cm /Im0 Do Q\n",
      {stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 1 /ImageMask true",
                   stencil),
       "<< /Type /Pattern /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 0 190 "
       "0] "
       "/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> "
       ">>"});
}

struct PeersAgreeCase {
  const char* label;
  std::string (*build)();
};

class DrawnAsPeersAgree : public ::testing::TestWithParam<PeersAgreeCase> {};

TEST_P(DrawnAsPeersAgree, PageOneMatchesBothPeers) {
  const PeersAgreeCase& c = GetParam();
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  ASSERT_TRUE(testing::require_program("mutool"));
  const std::string pdf = c.build();
  ASSERT_FALSE(pdf.empty());
  testing::TempDir dir;
  const auto file = dir.file(std::string(c.label) + ".pdf");
  testing::write_file(file, pdf);
  const Document doc = Document::from_bytes(as_bytes(pdf));
  constexpr double kDpi = 100;
  const testing::RgbImage ours = testing::rgb_of(renderer::render_page(doc, 0, {kDpi, {1, 1, 1, 1}, true}));
  const testing::RgbImage pdftoppm = testing::pdftoppm_page(file, kDpi);
  const testing::RgbImage mutool = testing::mutool_page(file, kDpi);
  // Within the peers' own spread of each other (glyph smoothing differs
  // between all three), never beyond the usual tolerance's off-pixel share.
  const testing::PixelTolerance spread = testing::mutool_tolerance(pdftoppm, mutool);
  const testing::PixelScore peers = testing::compare_pixels(pdftoppm, mutool);
  ::testing::Test::RecordProperty("peers_mean", std::to_string(peers.mean));
  ::testing::Test::RecordProperty("pdftoppm_mean",
                                  std::to_string(testing::compare_pixels(ours, pdftoppm).mean));
  ::testing::Test::RecordProperty("mutool_mean", std::to_string(testing::compare_pixels(ours, mutool).mean));
  testing::expect_pixels_close(ours, pdftoppm, c.label, spread);
  testing::expect_pixels_close(ours, mutool, std::string(c.label) + "-mutool", spread);
}

INSTANTIATE_TEST_SUITE_P(
    SmallForms, DrawnAsPeersAgree,
    ::testing::Values(
        PeersAgreeCase{"device_colour_after_pattern", device_colour_after_pattern_page},
        PeersAgreeCase{"codes_outside_widths", codes_outside_widths_page},
        PeersAgreeCase{"mask_without_image_mask", mask_without_image_mask_page},
        PeersAgreeCase{"indexed_over_lab", indexed_over_lab_page},
        PeersAgreeCase{"fine_soft_mask", fine_soft_mask_page},
        PeersAgreeCase{"shading_bbox", shading_bbox_page},
        PeersAgreeCase{"pattern_filled_stencil", pattern_filled_stencil_page},
        PeersAgreeCase{"type1_plain", [] { return type1_with_matrix_page("0.001 0.0 0.0 0.001 0.0 0.0"); }},
        PeersAgreeCase{"type1_slanted",
                       [] { return type1_with_matrix_page("0.001 0.0 0.0003 0.001 0.0 0.0"); }},
        PeersAgreeCase{"type1_moved", [] { return type1_with_matrix_page("0.001 0.0 0.0 0.001 0.1 0.2"); }},
        PeersAgreeCase{"type1_narrowed",
                       [] { return type1_with_matrix_page("0.0007 0.0 0.0 0.001 0.0 0.0"); }}),
    [](const ::testing::TestParamInfo<PeersAgreeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quira
