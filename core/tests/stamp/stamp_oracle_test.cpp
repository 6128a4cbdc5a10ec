// Stamped files checked by outside programs: qpdf --check on every file,
// pdftotext reading the text back, pdftoppm showing text and images where
// they were placed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <string>

#include "content/image_embed.h"
#include "content/page_content.h"
#include "content/text_stamp.h"
#include "stamp_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using stamp_testing::document_with_pages;
using stamp_testing::Pixels;

// Requires both the exit code 0 and the closing phrase in qpdf's output. The ASSERT leaves only
// this helper when qpdf is missing: the failure is recorded, but the calling test runs on.
void expect_qpdf_clean(const std::filesystem::path& file) {
  ASSERT_TRUE(testing::require_program("qpdf"));
  auto result = testing::run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("No syntax or stream encoding errors"), std::string::npos) << result.output;
}

// The dash as output file sends the text to standard output, where run_command picks it up, and
// -enc UTF-8 lets callers compare it with their UTF-8 literals. EXPECT is used because gtest's
// ASSERT macros need a function returning void; after a failure the output is still returned.
std::string pdftotext(const std::filesystem::path& file) {
  EXPECT_TRUE(testing::require_program("pdftotext"));
  auto result = testing::run_command("pdftotext -enc UTF-8 '" + file.string() + "' -");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.output;
}

// Compares channel by channel, and a difference equal to the tolerance still passes. With 40,
// {220, 30, 35} is near {255, 0, 0} since the differences are 35, 30 and 35, while a single
// channel off by 41 is enough to fail.
bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 40) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  return true;
}

std::string show(std::array<int, 3> c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// Pixels darker than mid-grey inside a rectangle of device pixels.
int dark_pixels(const Pixels& p, int x0, int y0, int x1, int y1) {
  // The rectangle is half-open, x1 and y1 being excluded, and is clamped to the image, so one that
  // reaches past an edge counts only existing pixels and an empty one gives 0.
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) {
      auto c = p.at(x, y);
      // The sum of the channels is compared with 384: {128, 128, 128} is not dark, {127, 128, 128}
      // is.
      if (c[0] + c[1] + c[2] < 3 * 128) ++n;
    }
  return n;
}

TEST(StampOracle, TextReadsBackExactlyAccentsIncluded) {
  testing::TempDir dir;
  Document doc = document_with_pages(2);
  // Mixes accented letters, a dash and the euro sign, which WinAnsi can encode, with parentheses
  // and a backslash, which have to be escaped inside a PDF string.
  const std::string accented = "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94 na\xC3\xAFve, 5 \xE2\x82\xAC (\xC3\x9F) \\ ok";
  content::add_simple_text(doc, 0, accented, 72, 720, 12);
  content::TextBlock block;
  block.text = "Z\xC3\xBCrich \xC3\x85ngstr\xC3\xB6m\nsecond line";
  block.x = 72;
  block.y = 600;
  block.font = content::StandardFont::TimesBoldItalic;
  block.color = {0.2, 0.4, 0.8};
  content::add_text(doc, 0, block);
  content::TextBlock wrapped;
  wrapped.text = "one two three four five six seven";
  wrapped.x = 72;
  wrapped.y = 400;
  wrapped.font = content::StandardFont::Courier;
  wrapped.max_width = 60;  // ten characters at 12 points
  content::add_text(doc, 1, wrapped);
  // Numbering starts at 41 with six digits and takes one number per page, hence 000041 and 000042
  // in the checks below.
  content::add_bates_numbers(doc, "VEL-", "", 10, 41, 6, "bottom-right");

  const auto file = stamp_testing::save_to(doc, dir.path(), "text.pdf");
  expect_qpdf_clean(file);
  const std::string text = pdftotext(file);
  EXPECT_NE(text.find(accented), std::string::npos) << text;
  EXPECT_NE(text.find("Z\xC3\xBCrich \xC3\x85ngstr\xC3\xB6m\nsecond line"), std::string::npos) << text;
  // Wrapping is greedy within ten characters: "one two" has 7 and would reach 13 with "three",
  // "three four" fills the ten exactly, and "five six" has 8 and would reach 14 with "seven".
  EXPECT_NE(text.find("one two\nthree four\nfive six\nseven"), std::string::npos) << text;
  EXPECT_NE(text.find("VEL-000041"), std::string::npos) << text;
  EXPECT_NE(text.find("VEL-000042"), std::string::npos) << text;

  // Reopened, the document keeps its fonts: stamping again reuses them.
  Bytes saved = doc.to_bytes();
  Document reopened = Document::from_bytes(saved);
  // Read before the stamp, so that the growth of next_id tells how many objects the stamp
  // allocates. A font written a second time would push it past two.
  const std::uint64_t before = reopened.next_id;
  content::add_simple_text(reopened, 0, "again", 72, 100, 12);
  EXPECT_EQ(reopened.next_id, before + 2);  // the q stream and the new content, no font
}

TEST(StampOracle, TextBeyondWinAnsiIsDrawnInFacesOfItsKind) {
  testing::TempDir dir;
  Document doc = document_with_pages(1);
  const std::string fonts = testing::fallback_font_dir(dir).string();
  content::TextBlock block;
  // One block mixes text that WinAnsi covers with Cyrillic, Greek and Chinese characters that it
  // lacks, so the font has to change within a line and again after the line break.
  block.text = "Times \xD0\x96\xD1\x83\xD0\xBA  \xCE\xB1\xCE\xB2\n\xE8\x8D\x89\xE7\xA8\xBF two";  // Жук  αβ / 草稿
  block.x = 72;
  block.y = 700;
  block.font = content::StandardFont::TimesRoman;
  block.fallback.fontconfig_dirs = {fonts};
  content::add_text(doc, 0, block);

  const auto file = stamp_testing::save_to(doc, dir.path(), "beyond.pdf");
  expect_qpdf_clean(file);
  const std::string text = pdftotext(file);
  EXPECT_NE(text.find("Times \xD0\x96\xD1\x83\xD0\xBA"), std::string::npos) << text;
  // Greek is searched for apart from the Cyrillic before it, so the test does not depend on how
  // many spaces pdftotext puts between the two runs.
  EXPECT_NE(text.find("\xCE\xB1\xCE\xB2"), std::string::npos) << text;
  EXPECT_NE(text.find("\xE8\x8D\x89\xE7\xA8\xBF two"), std::string::npos) << text;
  // The serif's kin for Cyrillic and Greek, the CJK face for the rest.
  const auto listed = testing::run_command("pdffonts '" + file.string() + "'");
  // The text would read back from any face that has the characters; only the font list tells which
  // faces were chosen.
  EXPECT_NE(listed.output.find("DejaVu Serif"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Droid Sans Fallback"), std::string::npos) << listed.output;
}

TEST(StampOracle, SymbolFontTextReadsBack) {
  testing::TempDir dir;
  Document doc = document_with_pages(1);
  content::TextBlock block;
  // The text is given as Unicode, while Symbol has a built-in encoding of its own. Reading it back
  // shows that the codes written to the page select the intended characters; the dingbats below do
  // the same for their font.
  block.text = "\xCE\xB1\xCE\xB2\xCE\xB3 \xE2\x88\x91";  // αβγ ∑
  block.x = 72;
  block.y = 700;
  block.font = content::StandardFont::Symbol;
  content::add_text(doc, 0, block);
  content::TextBlock dingbats;
  dingbats.text = "\xE2\x9C\x93\xE2\x9C\x88";  // ✓✈
  dingbats.x = 72;
  dingbats.y = 650;
  dingbats.font = content::StandardFont::ZapfDingbats;
  content::add_text(doc, 0, dingbats);
  const auto file = stamp_testing::save_to(doc, dir.path(), "symbol.pdf");
  expect_qpdf_clean(file);
  const std::string text = pdftotext(file);
  EXPECT_NE(text.find(block.text), std::string::npos) << text;
  EXPECT_NE(text.find(dingbats.text), std::string::npos) << text;
}

TEST(StampOracle, RenderedTextAndImagesSitWhereTheyWerePlaced) {
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  ASSERT_TRUE(testing::require_program("cjpeg"));
  testing::TempDir dir;
  Document doc = document_with_pages(1, 200, 200);

  // 4 x 4 RGB: top half red, bottom half blue, so that turns show.
  stamp_testing::PngFixture halves{4, 4, 8, 2, false, {}};
  // Pixels go in row order, four to a row, so the first eight are the two upper rows. Each adds
  // three bytes, 48 in all.
  for (int i = 0; i < 16; ++i) {
    const bool top = i < 8;
    halves.samples.insert(halves.samples.end(), {std::uint8_t(top ? 255 : 0), 0, std::uint8_t(top ? 0 : 255)});
  }
  const std::string halves_png = stamp_testing::make_png(halves);
  images::Image image = images::Image::from_png(as_bytes(halves_png));
  ObjectId id = images::embed_image(doc, image);
  images::place_image(doc, 0, id, {10, 10, 40, 40}, image.width, image.height);
  // The turn is counterclockwise: the red top edge ends up on the left, as the probes below
  // expect.
  images::place_image_rotated(doc, 0, id, {60, 10, 40, 40}, image.width, image.height, 90);

  // An interlaced palette PNG with a transparent index: green where opaque.
  stamp_testing::PngFixture keyed(8, 8, 8, 3, true, {});
  // Index 0 is opaque green and index 1 is magenta with alpha 0. If the transparency were lost,
  // the probe on the right half would find magenta instead of the white page.
  keyed.with_palette({0, 255, 0, 255, 0, 255}).with_trns({255, 0});
  for (int i = 0; i < 64; ++i) keyed.samples.push_back(i % 8 < 4 ? 0 : 1);  // left half green, right half clear
  const std::string keyed_png = stamp_testing::make_png(keyed);
  images::Image keyed_image = images::Image::from_png(as_bytes(keyed_png));
  ObjectId keyed_id = images::embed_image(doc, keyed_image);
  images::place_image(doc, 0, keyed_id, {110, 10, 40, 40}, 8, 8);

  // A greyscale JPEG from cjpeg: mid grey.
  std::string pgm = "P5\n4 4\n255\n" + std::string(16, '\x80');
  testing::write_file(dir.file("grey.pgm"), pgm);
  auto made = testing::run_command("cjpeg -outfile '" + dir.file("grey.jpg").string() + "' '" +
                                   dir.file("grey.pgm").string() + "'");
  // Asserted, because the next step reads the file that cjpeg should have written.
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string jpeg = testing::read_file(dir.file("grey.jpg"));
  images::Image grey = images::Image::from_jpeg(Bytes(jpeg.begin(), jpeg.end()));
  images::place_image(doc, 0, images::embed_image(doc, grey), {10, 110, 40, 40}, 4, 4);

  content::add_simple_text(doc, 0, "\xC3\x89t\xC3\xA9", 110, 150, 24);  // Été

  const auto file = stamp_testing::save_to(doc, dir.path(), "images.pdf");
  expect_qpdf_clean(file);
  // At 72 dpi a pixel is one point, so page coordinates serve as pixel coordinates once y is
  // flipped.
  const Pixels p = stamp_testing::render_with_pdftoppm(file, 72);
  // The size is asserted before any pixel is read, since the probes use fixed positions within 200
  // by 200.
  ASSERT_EQ(p.width, 200);
  ASSERT_EQ(p.height, 200);
  // Device y = 200 - page y.
  struct Probe {
    const char* what;
    int x, y;
    std::array<int, 3> colour;
  } probes[] = {
      {"upright: red top", 30, 200 - 45, {255, 0, 0}},
      {"upright: blue bottom", 30, 200 - 15, {0, 0, 255}},
      {"turned 90: red on the left", 65, 200 - 30, {255, 0, 0}},
      {"turned 90: blue on the right", 95, 200 - 30, {0, 0, 255}},
      {"palette: green where opaque", 115, 200 - 30, {0, 255, 0}},
      {"palette: page shows through", 145, 200 - 30, {255, 255, 255}},
      {"grey JPEG", 30, 200 - 130, {128, 128, 128}},
      {"outside every image", 180, 200 - 100, {255, 255, 255}},
  };
  // The probes inside images keep about five pixels or more from the image edges and lie well away
  // from the colour boundary, so smoothing there does not decide the result.
  for (const auto& probe : probes)
    EXPECT_TRUE(near(p.at(probe.x, probe.y), probe.colour)) << probe.what << ": " << show(p.at(probe.x, probe.y));
  // The text's ink lies above its baseline at (110, 150), and nowhere below.
  EXPECT_GT(dark_pixels(p, 110, 200 - 170, 160, 200 - 150), 40);
  // The band that must stay empty covers rows 55 to 99 and the baseline is at row 50. The gap of
  // five points keeps smoothed edges, or letters dipping slightly under the baseline, out of the
  // count.
  EXPECT_EQ(dark_pixels(p, 110, 200 - 145, 200, 200 - 100), 0);
}

TEST(StampOracle, CmykJpegFromGhostscriptKeepsItsColours) {
  ASSERT_TRUE(testing::require_program("gs"));
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  testing::TempDir dir;
  // Left half cyan, right half white, as a CMYK JPEG with an Adobe marker
  // (Ghostscript stores the samples inverted, as Adobe applications do).
  testing::write_file(dir.file("halves.ps"),
                      "%!PS\n<< /PageSize [20 10] >> setpagedevice\n"
                      "0 0 0 0 setcmykcolor 0 0 20 10 rectfill\n1 0 0 0 setcmykcolor 0 0 10 10 rectfill\nshowpage\n");
  auto made = testing::run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=jpegcmyk -r72 -sOutputFile='" +
                                   dir.file("halves.jpg").string() + "' '" + dir.file("halves.ps").string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string jpeg = testing::read_file(dir.file("halves.jpg"));
  images::Image image = images::Image::from_jpeg(Bytes(jpeg.begin(), jpeg.end()));
  // The colour checks mean something only for a four-component JPEG with the Adobe marker, so the
  // input is confirmed before it is embedded.
  ASSERT_EQ(image.jpeg_components, 4);
  ASSERT_TRUE(image.jpeg_adobe_marker);

  Document doc = document_with_pages(1, 100, 100);
  // The image fills the lower half of the page, which puts its cyan half at x 0 to 50, directly
  // under the vector fill that starts at y 50.
  images::place_image(doc, 0, images::embed_image(doc, image), {0, 0, 100, 50}, image.width, image.height);
  // The same cyan painted as a vector fill above it is the reference.
  content::append_to_page_contents(doc, doc.collect_page_refs()[0], as_bytes("1 0 0 0 k 0 50 50 50 re f\n"));
  const auto file = stamp_testing::save_to(doc, dir.path(), "cmyk.pdf");
  expect_qpdf_clean(file);
  const Pixels p = stamp_testing::render_with_pdftoppm(file, 72);
  // Row 75 is page y 25, in the image; row 25 is page y 75, in the vector fill. Comparing the two
  // avoids a fixed RGB value, which would depend on how the renderer converts CMYK.
  EXPECT_TRUE(near(p.at(20, 75), p.at(20, 25), 12)) << show(p.at(20, 75)) << " vs " << show(p.at(20, 25));
  // Guards the comparison above, which would also hold if both spots had stayed white.
  EXPECT_FALSE(near(p.at(20, 25), {255, 255, 255}, 40)) << show(p.at(20, 25));
  // The white half has no ink, so samples read with the wrong polarity would turn it dark here.
  EXPECT_TRUE(near(p.at(80, 75), {255, 255, 255}, 30)) << show(p.at(80, 75));
}

}  // namespace
}  // namespace quira
