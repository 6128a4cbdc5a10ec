// Pages that pdftoppm and MuPDF both draw, in forms real producers write and
// that once rendered blank here: a JP2 image whose colour comes from its own
// header, an ICC-based image with a soft mask inside a form, non-embedded
// symbolic fonts with /Differences at codes below 32, an embedded CFF subset
// in a file that needs repair, page boxes of indirect numbers and a
// free-text annotation with rich text and an appearance. Each is compared
// with pdftoppm under the render tolerance.
#include <gtest/gtest.h>

#include <string>

#include "pdf/document.h"
#include "render/page_render.h"
#include "render_fixtures.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using testing::one_page_file;
using testing::stream_body;

const std::string kInkedPage = "/MediaBox [0 0 200 160]";

void expect_like_pdftoppm(const std::string& pdf, const std::string& label, testing::PixelTolerance tolerance = {}) {
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  testing::TempDir dir;
  const auto file = dir.file(label + ".pdf");
  testing::write_file(file, pdf);
  const Document doc = Document::from_bytes(as_bytes(pdf));
  for (int dpi : {72, 150}) {
    SCOPED_TRACE(label + " at " + std::to_string(dpi) + " dpi");
    const RenderResult ours = renderer::render_page(doc, 0, {static_cast<double>(dpi), {1, 1, 1, 1}, true});
    testing::expect_pixels_close(testing::rgb_of(ours), testing::pdftoppm_page(file, dpi),
                                 label + "-" + std::to_string(dpi), tolerance);
  }
}

// An RGB picture of four flat quadrants, as binary PPM.
std::string quadrants_ppm(int size) {
  std::string ppm = "P6\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n";
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool left = x < size / 2, top = y < size / 2;
      ppm += static_cast<char>(left ? 220 : 30);
      ppm += static_cast<char>(top ? 40 : 200);
      ppm += static_cast<char>(left == top ? 60 : 230);
    }
  return ppm;
}

std::string image_page(const std::string& image) {
  return one_page_file(kInkedPage + " /Resources << /XObject << /Im0 5 0 R >> >>",
                       "q 160 0 0 120 20 20 cm /Im0 Do Q\n", {image});
}

// The JP2 file format (signature and colour boxes) as scanners write it:
// the image dictionary names neither a colour space nor a depth.
TEST(InkedPagesVsPdftoppm, Jp2ImageWithoutColourSpaceOrDepth) {
  ASSERT_TRUE(testing::require_program("opj_compress"));
  testing::TempDir dir;
  testing::write_file(dir.file("in.ppm"), quadrants_ppm(32));
  const auto r = testing::run_command("opj_compress -i '" + dir.file("in.ppm").string() + "' -o '" +
                                      dir.file("out.jp2").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string jp2 = testing::read_file(dir.file("out.jp2"));
  expect_like_pdftoppm(
      image_page(stream_body("/Type /XObject /Subtype /Image /Width 32 /Height 32 /Filter /JPXDecode", jp2)), "jp2");
}

std::string gray_ramp(int size) {
  std::string s;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) s += static_cast<char>(x * 255 / (size - 1));
  return s;
}

std::string rgb_samples(int size) {
  const std::string ppm = quadrants_ppm(size);
  return ppm.substr(ppm.size() - static_cast<std::size_t>(size * size * 3));
}

// The page draws a form; the form draws an ICC-based RGB image (a real
// sRGB profile) whose soft mask fades it in from the left.
TEST(InkedPagesVsPdftoppm, IccImageWithSoftMaskInsideForm) {
  const std::string profile = testing::read_file("/usr/share/color/icc/ghostscript/srgb.icc");
  ASSERT_FALSE(profile.empty()) << "the sRGB profile of libgs-common is not installed";
  const std::string pdf = one_page_file(
      kInkedPage + " /Resources << /XObject << /Fm0 5 0 R >> >>",
      "0.9 0.9 0.5 rg 0 0 200 80 re f q 1 0 0 1 20 20 cm /Fm0 Do Q\n",
      {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 160 120] /Resources << /XObject << /Im1 6 0 R >> >>",
                   "q 160 0 0 120 0 0 cm /Im1 Do Q\n"),
       stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace 7 0 R "
                   "/SMask 9 0 R",
                   rgb_samples(16)),
       "[/ICCBased 8 0 R]", stream_body("/N 3", profile),
       stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                   gray_ramp(16))});
  expect_like_pdftoppm(pdf, "icc-smask-form");
}

// Codes 1 to 4 name glyphs through /Differences; they are not control
// characters in these fonts.
TEST(InkedPagesVsPdftoppm, NonEmbeddedSymbolicFontsWithLowDifferences) {
  const std::string content =
      "BT /F1 36 Tf 20 100 Td <01020304> Tj /F2 36 Tf 0 -70 Td <01020304> Tj ET\n";
  const std::string pdf = one_page_file(
      kInkedPage + " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >>", content,
      {"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Type /Encoding "
       "/Differences [1 /a109 /a110 /a111 /a112] >> >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding << /Type /Encoding "
       "/Differences [1 /alpha /beta /Gamma /Sigma] >> >>"});
  // pdftoppm draws URW's faces where the machine has them; ours may be
  // another face of the same metrics, as for the other standard fonts.
  expect_like_pdftoppm(pdf, "symbolic-differences", {6, 0.02});
}

// Ghostscript's CFF subsets, in a file whose cross-reference offsets all
// miss after bytes were inserted before the first object, and in one whose
// startxref points nowhere: both open only by repair.
TEST(InkedPagesVsPdftoppm, EmbeddedCffSubsetInRepairedFile) {
  ASSERT_TRUE(testing::require_program("ps2pdf"));
  testing::TempDir dir;
  testing::write_file(dir.file("cff.ps"),
                      "%!PS\n<< /PageSize [200 160] >> setpagedevice\n"
                      "/NimbusSans-Bold findfont 28 scalefont setfont 10 100 moveto (Repaired) show\n"
                      "/NimbusRoman-Regular findfont 20 scalefont setfont 10 40 moveto (CFF subset) show\n"
                      "showpage\n");
  const auto r = testing::run_command("ps2pdf -dEmbedAllFonts=true -dSubsetFonts=true '" +
                                      dir.file("cff.ps").string() + "' '" + dir.file("cff.pdf").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string pdf = testing::read_file(dir.file("cff.pdf"));
  ASSERT_NE(pdf.find("FontFile3"), std::string::npos);
  const auto first_object = pdf.find(" 0 obj");
  const auto line_start = pdf.rfind('\n', first_object) + 1;
  std::string shifted = pdf;
  shifted.insert(line_start, "% bytes a mail gateway added\n");
  expect_like_pdftoppm(shifted, "cff-shifted-offsets");
  std::string lost = pdf;
  const auto startxref = lost.rfind("startxref");
  ASSERT_NE(startxref, std::string::npos);
  lost.replace(startxref, std::string::npos, "startxref\n99999999\n%%EOF\n");
  expect_like_pdftoppm(lost, "cff-lost-startxref");
}

// Every number of both boxes is an indirect object, and the boxes do not
// start at the origin.
TEST(InkedPagesVsPdftoppm, PageBoxesOfIndirectNumbers) {
  const std::string boxes = "/MediaBox [6 0 R 7 0 R 8 0 R 9 0 R] /CropBox [6 0 R 7 0 R 8 0 R 9 0 R]";
  const std::string pdf = one_page_file(
      boxes + " /Resources << /Font << /F1 5 0 R >> >>",
      "1 0 0 rg 60 70 80 50 re f 0 0 1 rg 150 140 60 60 re f\n"
      "BT /F1 24 Tf 0 g 60 200 Td (Boxed) Tj ET\n",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "50", "60", "250",
       "240"});
  expect_like_pdftoppm(pdf, "indirect-boxes", {6, 0.02});
}

// The appearance stream is what a reader draws, its text in the font the
// appearance embeds (a face no fallback stands in for); the rich text only
// feeds an editor that regenerates it.
TEST(InkedPagesVsPdftoppm, FreeTextWithRichTextAndAppearance) {
  const std::string program = testing::installed_file("fonts-urw-base35", "NimbusMonoPS-Bold.t1");
  ASSERT_FALSE(program.empty()) << "fonts-urw-base35 is not installed";
  const std::string appearance = stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 160 80] /Resources << /Font << /FN 6 0 R >> >>",
      "0.95 0.9 0.3 rg 0 0 160 80 re f 0 0 0.8 RG 3 w 6 6 148 68 re S\n"
      "BT 0.6 0 0 rg /FN 40 Tf 14 26 Td (Note) Tj ET\n");
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += "600 ";
  const std::string pdf = testing::pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " + kInkedPage + " /Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /FreeText /Rect [20 40 180 120] /Contents (Note) /F 4 "
      "/DA (0 0 1 rg /Helv 12 Tf) /RC (<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<p style=\"color:#0000FF\">Note</p></body>) /AP << /N 5 0 R >> >>",
      appearance,
      "<< /Type /Font /Subtype /Type1 /BaseFont /QRSTUV+NoteFace /FirstChar 32 /LastChar 126 /Widths " + widths +
          "] /Encoding /WinAnsiEncoding /FontDescriptor 7 0 R >>",
      "<< /Type /FontDescriptor /FontName /QRSTUV+NoteFace /Flags 32 /FontBBox [-100 -200 700 800] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 600 /StemV 100 /FontFile 8 0 R >>",
      stream_body(testing::type1_length_entries(program), program),
  });
  expect_like_pdftoppm(pdf, "freetext-rich");
}

}  // namespace
}  // namespace quira
