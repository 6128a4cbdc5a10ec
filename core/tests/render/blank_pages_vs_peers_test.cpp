// Pages that pdftoppm and mutool both draw and that came out blank here, each
// rebuilt in the form the real file had: a tiled JPEG 2000 scan with coded
// precincts, an image with its own soft mask under an empty luminosity mask
// of a CMYK group, a text note of zero size without appearance, a
// non-embedded CID TrueType font drawn with the system's face, a TeX math
// symbol font embedded as a bare CFF subset, an inline image written
// without a space after BI, and Japanese in a CID font neither carried nor
// mapped to Unicode. Page 1 is compared with both peers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A picture with detail everywhere, as binary PPM: diagonal bands over two
// ramps.
std::string banded_ppm(int width, int height) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      ppm += static_cast<char>(x * 255 / width);
      ppm += static_cast<char>(y * 255 / height);
      ppm += static_cast<char>((x + y) / 40 % 2 ? 40 : 220);
    }
  return ppm;
}

std::string zlib_packed(const std::string& plain) {
  uLongf packed_size = compressBound(static_cast<uLong>(plain.size()));
  std::string packed(packed_size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                      reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 6),
            Z_OK);
  packed.resize(packed_size);
  return packed;
}

// A scanner's JP2: tiled 3 x 2, ten quality layers, PCRL order, two
// resolution levels and 128 x 128 precincts; the image dictionary names
// neither colour space nor depth.
std::string tiled_jp2_page(const testing::TempDir& dir) {
  EXPECT_TRUE(testing::require_program("opj_compress"));
  testing::write_file(dir.file("scan.ppm"), banded_ppm(1090, 725));
  const auto r = testing::run_command("opj_compress -i '" + dir.file("scan.ppm").string() + "' -o '" +
                                      dir.file("scan.jp2").string() +
                                      "' -t 512,512 -n 2 -p PCRL -c [128,128] -r 40,30,20,15,10,8,6,4,2,1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return one_page_file(
      "/MediaBox [0 0 1090 725] /Resources << /XObject << /Im0 5 0 R >> >>",
      "/Part <</MCID 0>> BDC q 1090 0 0 725 0 0 cm /Im0 Do Q EMC\n",
      {stream_body("/Type /XObject /Subtype /Image /Filter /JPXDecode /Width 1090 /Height 725",
                   testing::read_file(dir.file("scan.jp2")))});
}

// A form in a CMYK transparency group sets a luminosity soft mask whose own
// CMYK group draws nothing and gives no backdrop; the form then draws an
// sRGB image with a soft mask of its own, which both peers show.
std::string image_mask_under_empty_luminosity_page(const testing::TempDir&) {
  const std::string profile = testing::read_file("/usr/share/color/icc/ghostscript/srgb.icc");
  EXPECT_FALSE(profile.empty()) << "the sRGB profile of libgs-common is not installed";
  std::string rgb, ramp;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      rgb += {static_cast<char>(x < 8 ? 220 : 30), static_cast<char>(y < 8 ? 40 : 200),
              static_cast<char>((x < 8) == (y < 8) ? 60 : 230)};
      ramp += static_cast<char>(x * 255 / 15);
    }
  const std::string cmyk_group = "/Group << /S /Transparency /CS /DeviceCMYK >>";
  return one_page_file(
      "/MediaBox [0 0 200 160] /Resources << /XObject << /Fm0 5 0 R >> >>", "q 1 0 0 1 20 20 cm /Fm0 Do Q\n",
      {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 160 120] " + cmyk_group +
                       " /Resources << /ExtGState << /G0 6 0 R >> /XObject << /Im1 8 0 R >> >>",
                   "/G0 gs q 160 0 0 120 0 0 cm /Im1 Do Q\n"),
       "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 7 0 R >> >>",
       stream_body("/Type /XObject /Subtype /Form /BBox [0 0 160 120] " + cmyk_group, "q Q"),
       stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                   "/ColorSpace [/ICCBased 9 0 R] /SMask 10 0 R",
                   rgb),
       stream_body("/N 3", profile),
       stream_body(
           "/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray",
           ramp)});
}

std::string zero_size_note_page(const testing::TempDir&) {
  return testing::pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 160] /Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /Text /Name /Note /Rect [50 50 50 50] /Contents (Hello World!) "
      "/RC (<p>Hello World!</p>) >>",
  });
}

// Identity-H codes are the glyph ids of a face the file does not carry;
// only its ToUnicode map says which characters they are.
std::string system_face_cid_font_page(const testing::TempDir&) {
  const std::string text = "Hello World";
  std::string codes, pairs;
  std::vector<char> seen;
  for (char c : text) {
    const std::size_t index = static_cast<std::size_t>(std::find(seen.begin(), seen.end(), c) - seen.begin());
    char code[8];
    std::snprintf(code, sizeof code, "%04zX", 0x30 + index * 7);
    codes += code;
    if (index < seen.size()) continue;
    seen.push_back(c);
    char pair[24];
    std::snprintf(pair, sizeof pair, "<%s> <%04X>\n", code, static_cast<unsigned>(c));
    pairs += pair;
  }
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(seen.size()) + " beginbfchar\n" + pairs +
      "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  return one_page_file(
      "/MediaBox [0 0 200 160] /Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 28 Tf 10 70 Td <" + codes + "> Tj ET\n",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /TimesNewRomanPS-BoldMT /Encoding /Identity-H "
       "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>",
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TimesNewRomanPS-BoldMT /CIDSystemInfo << /Registry "
       "(Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 /CIDToGIDMap /Identity >>",
       "<< /Type /FontDescriptor /FontName /TimesNewRomanPS-BoldMT /Flags 32 /FontBBox [-558 -328 2000 1056] "
       "/ItalicAngle 0 /Ascent 891 /Descent -216 /CapHeight 662 /StemV 136 >>",
       stream_body("", to_unicode)});
}

// TeX's Japanese classes name Ryumin-Light without carrying it or a
// ToUnicode map: the codes are Adobe-Japan1 CIDs, here those of the three
// characters U+541B U+5B50 U+306F. With a Japanese face installed the peers
// draw them with it, without one pdftoppm draws boxes.
std::string japanese_cid_font_page(const std::string& encoding, const std::string& content) {
  return one_page_file(
      "/MediaBox [0 0 200 160] /Resources << /Font << /F1 5 0 R >> >>", content,
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light-" + encoding + " /Encoding /" + encoding +
           " /DescendantFonts [6 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
       "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [-170 -331 1024 903] "
       "/ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>"});
}

std::string japanese_horizontal_page(const testing::TempDir&) {
  return japanese_cid_font_page("Identity-H", "BT /F1 24 Tf 20 100 Td <070508a00378> Tj ET\n");
}

std::string japanese_vertical_page(const testing::TempDir&) {
  return japanese_cid_font_page("Identity-V", "BT /F1 24 Tf 100 140 Td <070508a00378> Tj ET\n");
}

// Ghostscript's pdfwrite output for the codes 0 to 99 of cmsy10 (TeX's math
// symbols): a Type 1C subset of 100 glyphs with a custom encoding.
std::string tex_math_cff_subset_page(const testing::TempDir&) {
  const char* source = std::getenv("QUIRA_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "QUIRA_SOURCE_DIR must name the source folder";
  if (!source) return {};
  return testing::read_file(std::filesystem::path(source) /
                            "core/tests/render/fixtures/tex-math-symbols-cff-subset.pdf");
}

// A web page's screenshot as its only content: an inline image whose first
// key follows BI without a space, with a 256-colour palette written as a hex
// string wrapped over lines, and abbreviated Flate data.
std::string inline_palette_image_page(const testing::TempDir&) {
  constexpr int kWidth = 48, kHeight = 24;
  std::string palette_hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 256; ++i)
    for (int byte : {i, 255 - i, (i * 7) % 256}) {
      palette_hex += kHex[byte >> 4];
      palette_hex += kHex[byte & 15];
      if (palette_hex.size() % 81 == 80) palette_hex += '\n';
    }
  std::string indices;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) indices += static_cast<char>((x * 5 + y * 11) % 256);
  const std::string packed = zlib_packed(indices);
  return one_page_file("/MediaBox [0 0 240 120] /Resources << /ProcSet [/PDF /ImageI] >>",
                       "q\n240 0 0 120 0 0 cm\nBI/Interpolate false/W " + std::to_string(kWidth) + "/H " +
                           std::to_string(kHeight) + "/CS[/Indexed/DeviceRGB 255\n<" + palette_hex +
                           ">]/BPC 8/F/Fl ID\n" + packed + "\nEI\nQ\n");
}

// Identity-H codes of a face the file does not carry, with /ToUnicode
// written as the name /Identity-H: the codes are the characters.
std::string identity_name_to_unicode_page(const testing::TempDir&) {
  std::string codes;
  for (char c : std::string("Hello World")) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
    codes += code;
  }
  return one_page_file(
      "/MediaBox [0 0 200 160] /Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 28 Tf 10 70 Td <" + codes + "> Tj ET\n",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /ArialMT /Encoding /Identity-H "
       "/DescendantFonts [6 0 R] /ToUnicode /Identity-H >>",
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ArialMT /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 >>",
       "<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 /FontBBox [-665 -325 2000 1040] "
       "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>"});
}

// Strokes in many colours, Flate-packed and cut off two thirds of the way.
std::string cut_short_flate(int strokes) {
  std::string ops = "4 w 1 J\n";
  for (int i = 0; i < strokes; ++i) {
    const int y = 10 + i * 140 / strokes;
    ops += std::to_string(i * 37 % 100 / 100.0) + " 0.3 " + std::to_string(i * 53 % 100 / 100.0) + " RG " +
           std::to_string(10 + i * 7 % 40) + " " + std::to_string(y) + " m " + std::to_string(150 + i * 11 % 40) +
           " " + std::to_string(y + i % 5) + " l S\n";
  }
  std::string packed = zlib_packed(ops);
  packed.resize(packed.size() * 2 / 3);
  return packed;
}

std::string cut_short_content_page(const testing::TempDir&) {
  return testing::pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 160] /Contents 4 0 R >>",
                            stream_body("/Filter /FlateDecode", cut_short_flate(40))});
}

// An ink annotation whose appearance stream was cut short.
std::string cut_short_appearance_page(const testing::TempDir&) {
  return testing::pdf_file(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 160] /Annots [4 0 R] >>",
       "<< /Type /Annot /Subtype /Ink /Rect [0 0 200 160] /InkList [[10 10 150 150]] /AP << /N 5 0 R >> >>",
       stream_body("/Type /XObject /Subtype /Form /BBox [0 0 200 160] /Filter /FlateDecode", cut_short_flate(40))});
}

// Pixels: the same drawing, compared pixel by pixel. InkBox: the peers draw
// their own icon or substitute face, so the inked area is compared: its
// edges with pdftoppm's, its size with mutool's (which centres note icons
// on the rectangle where pdftoppm hangs them from its top-left corner).
// InkShare: characters drawn with whatever face the machine has, or as
// frames without one; the inked share of the page is compared, closely
// with pdftoppm's (which finds the same faces) and loosely with mutool's
// (its own built-in face), and the ink's edges with pdftoppm's.
enum class Measure { Pixels, InkBox, InkShare };

struct BlankPageCase {
  const char* label;
  std::string (*build)(const testing::TempDir&);
  Measure measure;
};

struct InkBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // empty when x0 >= x1
  std::int64_t width() const { return x1 - x0; }
  std::int64_t height() const { return y1 - y0; }
};

InkBox ink_box(const testing::RgbImage& img) {
  InkBox box{img.width, img.height, 0, 0};
  for (std::int64_t y = 0; y < img.height; ++y)
    for (std::int64_t x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.rgb.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
      if (std::min({p[0], p[1], p[2]}) >= 255 - 32) continue;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
    }
  return box;
}

void expect_same_ink_box(const testing::RgbImage& ours, const testing::RgbImage& pdftoppm,
                         const testing::RgbImage& mutool) {
  const InkBox o = ink_box(ours), p = ink_box(pdftoppm), m = ink_box(mutool);
  ASSERT_GT(o.width(), 0) << "nothing drawn";
  constexpr std::int64_t kEdgeSlack = 4;
  EXPECT_NEAR(o.x0, p.x0, kEdgeSlack);
  EXPECT_NEAR(o.y0, p.y0, kEdgeSlack);
  EXPECT_NEAR(o.x1, p.x1, kEdgeSlack);
  EXPECT_NEAR(o.y1, p.y1, kEdgeSlack);
  EXPECT_NEAR(static_cast<double>(o.width()), static_cast<double>(m.width()),
              0.3 * static_cast<double>(m.width()));
  EXPECT_NEAR(static_cast<double>(o.height()), static_cast<double>(m.height()),
              0.3 * static_cast<double>(m.height()));
}

double ink_share(const testing::RgbImage& img) {
  std::size_t inked = 0;
  for (std::size_t i = 0; i + 2 < img.rgb.size(); i += 3)
    inked += std::min({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]}) < 255 - 32;
  return img.rgb.empty() ? 0 : static_cast<double>(inked) / static_cast<double>(img.rgb.size() / 3);
}

void expect_same_ink_share(const testing::RgbImage& ours, const testing::RgbImage& pdftoppm,
                           const testing::RgbImage& mutool) {
  const double o = ink_share(ours), p = ink_share(pdftoppm), m = ink_share(mutool);
  ASSERT_GT(o, 0) << "nothing drawn";
  EXPECT_NEAR(o, p, 0.25 * p);
  EXPECT_NEAR(o, m, 0.4 * m);
  // A quarter of the test pages' em: frames and faces differ at their edges.
  constexpr std::int64_t kEdgeSlack = 6;
  const InkBox ob = ink_box(ours), pb = ink_box(pdftoppm);
  EXPECT_NEAR(ob.x0, pb.x0, kEdgeSlack);
  EXPECT_NEAR(ob.y0, pb.y0, kEdgeSlack);
  EXPECT_NEAR(ob.x1, pb.x1, kEdgeSlack);
  EXPECT_NEAR(ob.y1, pb.y1, kEdgeSlack);
}

class BlankPagesVsPeers : public ::testing::TestWithParam<BlankPageCase> {};

// A font folder holding only DejaVu Sans, the sans face of a machine
// without CJK faces: none, whatever the machine has installed.
std::filesystem::path latin_only_fonts(const testing::TempDir& dir) {
  const std::string face = testing::installed_file("fonts-dejavu-core", "DejaVuSans.ttf");
  EXPECT_FALSE(face.empty()) << "fonts-dejavu-core is not installed";
  std::filesystem::create_directories(dir.file("fonts"));
  testing::write_file(dir.file("fonts") / "DejaVuSans.ttf", face);
  return dir.file("fonts");
}

TEST_P(BlankPagesVsPeers, PageOneIsDrawnAsBothPeersDrawIt) {
  const BlankPageCase& c = GetParam();
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  ASSERT_TRUE(testing::require_program("mutool"));
  testing::TempDir dir;
  const std::string pdf = c.build(dir);
  ASSERT_FALSE(pdf.empty());
  const auto file = dir.file(std::string(c.label) + ".pdf");
  testing::write_file(file, pdf);
  const Document doc = Document::from_bytes(as_bytes(pdf));
  constexpr double kDpi = 72;
  RenderOptions options{kDpi, {1, 1, 1, 1}, true};
  // Characters no installed face may decide: we and pdftoppm see the same
  // folder of fonts, so CJK faces the machine has change nothing.
  std::filesystem::path fonts;
  if (c.measure == Measure::InkShare) {
    fonts = latin_only_fonts(dir);
    options.cjk_font_dirs = {fonts.string()};
  }
  const testing::RgbImage ours = testing::rgb_of(renderer::render_page(doc, 0, options));
  const testing::RgbImage pdftoppm = testing::pdftoppm_page(file, kDpi, 1, fonts);
  const testing::RgbImage mutool = testing::mutool_page(file, kDpi);
  if (c.measure == Measure::InkBox) {
    expect_same_ink_box(ours, pdftoppm, mutool);
    return;
  }
  if (c.measure == Measure::InkShare) {
    expect_same_ink_share(ours, pdftoppm, mutool);
    return;
  }
  testing::expect_pixels_close(ours, pdftoppm, c.label);
  testing::expect_pixels_close(ours, mutool, std::string(c.label) + "-mutool",
                               testing::mutool_tolerance(pdftoppm, mutool));
}

INSTANTIATE_TEST_SUITE_P(
    RealFileForms, BlankPagesVsPeers,
    ::testing::Values(BlankPageCase{"tiled_jp2", tiled_jp2_page, Measure::Pixels},
                      BlankPageCase{"image_mask_under_empty_luminosity",
                                    image_mask_under_empty_luminosity_page, Measure::Pixels},
                      BlankPageCase{"zero_size_note", zero_size_note_page, Measure::InkBox},
                      BlankPageCase{"system_face_cid_font", system_face_cid_font_page, Measure::InkBox},
                      BlankPageCase{"tex_math_cff_subset", tex_math_cff_subset_page, Measure::Pixels},
                      BlankPageCase{"inline_palette_image", inline_palette_image_page, Measure::Pixels},
                      BlankPageCase{"identity_name_to_unicode", identity_name_to_unicode_page, Measure::InkBox},
                      BlankPageCase{"cut_short_content", cut_short_content_page, Measure::Pixels},
                      BlankPageCase{"cut_short_appearance", cut_short_appearance_page, Measure::Pixels},
                      BlankPageCase{"japanese_horizontal", japanese_horizontal_page, Measure::InkShare},
                      BlankPageCase{"japanese_vertical", japanese_vertical_page, Measure::InkShare}),
    [](const ::testing::TestParamInfo<BlankPageCase>& info) { return std::string(info.param.label); });

// The Japanese pages drawn with a CJK face the test puts in its own font
// folder, which pdftoppm alone is given too: the same glyphs in the same
// places.
TEST(CjkFallbackFace, DrawsAsPdftoppmDrawsWithTheSameFace) {
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  const std::string face = testing::installed_file("fonts-droid-fallback", "DroidSansFallbackFull.ttf");
  ASSERT_FALSE(face.empty()) << "fonts-droid-fallback is not installed";
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("fonts"));
  testing::write_file(dir.file("fonts") / "DroidSansFallbackFull.ttf", face);
  constexpr double kDpi = 150;
  RenderOptions options{kDpi, {1, 1, 1, 1}, true};
  options.cjk_font_dirs = {dir.file("fonts").string()};
  using Build = std::string (*)(const testing::TempDir&);
  for (auto [label, build] : {std::pair<const char*, Build>{"cjk-horizontal", japanese_horizontal_page},
                              std::pair<const char*, Build>{"cjk-vertical", japanese_vertical_page}}) {
    const std::string pdf = build(dir);
    const auto file = dir.file(std::string(label) + ".pdf");
    testing::write_file(file, pdf);
    const Document doc = Document::from_bytes(as_bytes(pdf));
    const testing::RgbImage ours = testing::rgb_of(renderer::render_page(doc, 0, options));
    EXPECT_GT(ink_share(ours), 0.01) << label;
    testing::expect_pixels_close(ours, testing::pdftoppm_page(file, kDpi, 1, dir.file("fonts")), label);
  }
}

// The Japanese pages' plain text: the collection's table gives the
// characters that pdftotext reads.
TEST(JapaneseCidFontText, IsWhatPdftotextReads) {
  ASSERT_TRUE(testing::require_program("pdftotext"));
  testing::TempDir dir;
  for (auto build : {japanese_horizontal_page, japanese_vertical_page}) {
    const std::string pdf = build(dir);
    const auto file = dir.file("japanese.pdf");
    testing::write_file(file, pdf);
    const auto oracle = testing::run_command("pdftotext -q '" + file.string() + "' -");
    ASSERT_EQ(oracle.exit_code, 0) << oracle.output;
    const Document doc = Document::from_bytes(as_bytes(pdf));
    const std::string ours = doc.extract_text(0);
    EXPECT_EQ(ours, "\u541B\u5B50\u306F");
    EXPECT_EQ(ours, oracle.output.substr(0, oracle.output.find_last_not_of("\n\f") + 1));
  }
}

}  // namespace
}  // namespace quira
