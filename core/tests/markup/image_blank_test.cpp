// Blanking decoded pixels under areas and writing the result back as an
// image XObject: the exact pixel window, background sampling, the choice
// of encoding, and the small encoders.
#include "markup/image_blank.h"

#include <gtest/gtest.h>

#include <cmath>

#include "images/image_decode.h"
#include "pdf/filters/filters.h"

namespace quira::redaction {
namespace {

// All three channels get the same value, so the image is a flat grey until a test changes single
// bytes. The product is formed in size_t, which keeps large sizes from overflowing 32 bits.
DecodedImage rgb_image(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(std::size_t(w) * h * 3, v);
  return img;
}

std::uint8_t red_at(const DecodedImage& img, std::uint32_t col, std::uint32_t row) {
  return img.pixels[(std::size_t(row) * img.width + col) * 3];
}

TEST(ImageBlank, ChangesExactlyThePixelsWhoseCentresLieUnderTheArea) {
  DecodedImage img = rgb_image(100, 100, 200);
  // The matrix stretches the unit square to 100 x 100, one unit per pixel, with row 0 at the top.
  // Row r has its centre at y = 99.5 - r, so y 10..20 takes rows 80 (19.5) to 89 (10.5), and x
  // 10..20 takes columns 10 to 19.
  blank_pixels(img, {100, 0, 0, 100, 0, 0}, {{10, 10, 20, 20}}, Rgb{0, 0, 0});
  for (std::uint32_t row = 0; row < 100; ++row)
    for (std::uint32_t col = 0; col < 100; ++col) {
      const bool inside = col >= 10 && col <= 19 && row >= 80 && row <= 89;
      ASSERT_EQ(red_at(img, col, row), inside ? 0 : 200) << col << "," << row;
    }
}

TEST(ImageBlank, SingularMatricesAndEdgeContactChangeNothing) {
  const DecodedImage original = rgb_image(10, 10, 90);
  // The first matrix has no inverse, so page areas cannot be mapped to pixels. The second is a
  // plain 10 x 10 placement whose box shares only an edge with the area.
  for (const Matrix& m : {Matrix{0, 0, 0, 0, 0, 0}, Matrix{10, 0, 0, 10, 0, 0}}) {
    DecodedImage img = original;
    // The second rectangle only touches the image's box along x = 10.
    blank_pixels(img, m, {{10, 0, 20, 10}}, Rgb{0, 0, 0});
    EXPECT_EQ(img.pixels, original.pixels);
  }
}

TEST(ImageBlank, FillColoursRoundToBytesAndAlphaBecomesOpaque) {
  DecodedImage img = rgb_image(4, 4, 10);
  img.alpha = std::vector<std::uint8_t>(16, 0);
  // 0.5 * 255 is 127.5, which rounds up to 128. The alpha starts fully transparent and must become
  // 255, or the fill would not show.
  blank_pixels(img, {4, 0, 0, 4, 0, 0}, {{0, 0, 4, 4}}, Rgb{0.5, 0, 1});
  EXPECT_EQ(img.pixels[0], 128);
  EXPECT_EQ(img.pixels[1], 0);
  EXPECT_EQ(img.pixels[2], 255);
  EXPECT_EQ((*img.alpha)[15], 255);
}

TEST(ImageBlank, BackgroundMarginsGrowWithTheWindow) {
  // The expected values fit a sixth of the rows, rounded down and held between 2 and 8: 17 gives
  // 2, 18 gives 3, 30 gives 5, and 100 stops at 8.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{5, 2}, {17, 2}, {18, 3}, {30, 5}, {100, 8}};
  for (auto [rows, margin] : cases) EXPECT_EQ(background_margin(rows), margin) << rows;
}

TEST(ImageBlank, SampledBackgroundIsTheRingsUpperQuartile) {
  // Light grey paper with a black word: the word's box becomes paper.
  DecodedImage img = rgb_image(60, 60, 200);
  for (std::uint32_t row = 25; row < 35; ++row)
    for (std::uint32_t col = 20; col < 40; ++col)
      for (int k = 0; k < 3; ++k) img.pixels[(row * 60 + col) * 3 + k] = 0;
  // A dark speck in the ring does not win: fewer than a quarter are dark.
  for (int k = 0; k < 3; ++k) img.pixels[(24 * 60 + 20) * 3 + k] = 0;
  // Passing no colour asks for the background to be sampled. An average over the ring would be
  // pulled below 200 by the speck; the upper quartile stays at exactly 200.
  blank_pixels(img, {60, 0, 0, 60, 0, 0}, {{20, 25, 40, 35}}, std::nullopt);
  for (std::uint32_t row = 25; row < 35; ++row)
    for (std::uint32_t col = 20; col < 40; ++col) ASSERT_EQ(red_at(img, col, row), 200);

  // A rectangle over the whole image leaves no ring: white.
  DecodedImage whole = rgb_image(8, 8, 30);
  blank_pixels(whole, {8, 0, 0, 8, 0, 0}, {{-1, -1, 9, 9}}, std::nullopt);
  EXPECT_EQ(whole.pixels, rgb_image(8, 8, 255).pixels);
}

TEST(ImageBlank, StencilsLoseTheirPaintedPixels) {
  DecodedImage img;
  img.width = img.height = 4;
  img.stencil = true;
  img.pixels.assign(16, 1);
  // A stencil holds one byte per pixel, 1 where it paints. The area covers x 0..2, so columns 0
  // and 1 are cleared and column 3 keeps its 1.
  blank_pixels(img, {4, 0, 0, 4, 0, 0}, {{0, 0, 2, 4}}, std::nullopt);
  EXPECT_EQ(img.pixels[0], 0);
  EXPECT_EQ(img.pixels[3], 1);
}

// The key must be present, because the result of get is dereferenced at once; absent keys are
// tested with get directly.
const std::string& name_of(const PdfObject& image, std::string_view key) { return image.get(key)->as_name(); }

TEST(ImageBlank, EncodingFollowsTheTonesOfThePixels) {
  DecodedImage bilevel = rgb_image(9, 2, 255);
  bilevel.pixels[0] = bilevel.pixels[1] = bilevel.pixels[2] = 0;
  // JPEG is allowed by the second argument, yet pure black and white still goes to one bit per
  // pixel with Flate.
  const EncodedImage b = encode_image(bilevel, true);
  EXPECT_EQ(name_of(b.image, "ColorSpace"), "DeviceGray");
  EXPECT_EQ(name_of(b.image, "Filter"), "FlateDecode");
  EXPECT_EQ(b.image.get_i64("BitsPerComponent"), 1);
  // Dark pixels are 0 bits (black); rows are padded to whole bytes.
  EXPECT_EQ(filters::decode_flate(b.image.as_stream().data.bytes()), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));

  const EncodedImage g = encode_image(rgb_image(4, 4, 128), false);
  EXPECT_EQ(name_of(g.image, "ColorSpace"), "DeviceGray");
  EXPECT_EQ(g.image.get_i64("BitsPerComponent"), 8);
  EXPECT_EQ(filters::decode_flate(g.image.as_stream().data.bytes()), Bytes(16, 128));

  // A JPEG side cannot exceed 65535 pixels, so a width of 70000 falls back to Flate even when JPEG
  // is allowed. The changed green byte makes one pixel coloured, which keeps the grey encodings
  // out of play.
  DecodedImage wide = rgb_image(70000, 10, 40);
  wide.pixels[1] = 90;
  EXPECT_EQ(name_of(encode_image(wide, true).image, "Filter"), "FlateDecode");

  DecodedImage masked = rgb_image(2, 2, 50);
  masked.alpha = std::vector<std::uint8_t>{0, 64, 128, 255};
  const EncodedImage m = encode_image(masked, false);
  // The alpha comes back as a separate image, and the main dictionary does not refer to it;
  // linking the two is left to the caller.
  ASSERT_TRUE(m.smask);
  EXPECT_EQ(name_of(*m.smask, "ColorSpace"), "DeviceGray");
  EXPECT_EQ(filters::decode_flate(m.smask->as_stream().data.bytes()), (Bytes{0, 64, 128, 255}));
  EXPECT_FALSE(m.image.get("SMask"));
}

TEST(ImageBlank, JpegImagesComeBackAsDecodableJpeg) {
  DecodedImage img = rgb_image(64, 32, 0);
  // The column, i / 3 % 64, sets a ramp of 3 per pixel, and the channels are offset by 0, 40 and
  // 80. Blue passes 255 from column 59 on and wraps: 59 * 3 + 80 = 257 becomes 1.
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>((i / 3 % 64) * 3 + (i % 3) * 40);
  const EncodedImage e = encode_image(img, true);
  EXPECT_EQ(name_of(e.image, "Filter"), "DCTDecode");
  EXPECT_EQ(name_of(e.image, "ColorSpace"), "DeviceRGB");
  const Document doc = Document::create();
  const auto back = image_decode::decode_image_inner(doc, e.image, nullptr, 0);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->pixels.size(), img.pixels.size());
  double error = 0;
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    error += std::pow(double(back->pixels[i]) - img.pixels[i], 2);
  // JPEG is lossy, so the pixels are compared by error instead of equality. Above 25 dB the mean
  // squared error must stay below about 206, roughly 14 levels per byte.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (error / img.pixels.size()));
  EXPECT_GT(psnr, 25);
}

TEST(ImageBlank, StencilPackingAndFilterTests) {
  // Painted pixels become 0 bits, which is what an image mask paints by default: 1, 0, 1 turns
  // into 010, and five padding ones make 01011111, or 0x5F.
  EXPECT_EQ(pack_stencil(Bytes{1, 0, 1}, 3, 1), Bytes{0x5F});
  EXPECT_EQ(pack_stencil(Bytes{1}, 3, 2), (Bytes{0x7F, 0xFF}));  // missing pixels stay 1

  DecodedImage stencil;
  stencil.width = 3;
  stencil.height = 1;
  stencil.stencil = true;
  stencil.pixels = {1, 0, 1};
  const EncodedImage s = encode_image(stencil, true);
  EXPECT_TRUE(s.image.get("ImageMask")->as_bool());
  EXPECT_FALSE(s.image.get("ColorSpace"));
  EXPECT_EQ(filters::decode_flate(s.image.as_stream().data.bytes()), Bytes{0x5F});

  Document doc = Document::create();
  const auto with_filter = [](PdfObject filter) {
    return PdfObject::stream(Dictionary{{"Filter", std::move(filter)}}, Bytes{});
  };
  // The filter name is stored as an object of its own, so the second check passes only if
  // references inside the filter array are resolved.
  const ObjectId dct = doc.add_object(PdfObject::name("DCTDecode"));
  EXPECT_TRUE(has_filter(
      doc, with_filter(PdfObject::array({PdfObject::name("FlateDecode"), PdfObject::name("DCTDecode")}))));
  EXPECT_TRUE(has_filter(doc, with_filter(PdfObject::array({PdfObject::reference(dct)}))));
  EXPECT_FALSE(has_filter(doc, with_filter(PdfObject::name("JPXDecode"))));

  const PdfObject blank = blank_image_object();
  EXPECT_EQ(blank.get_i64("Width"), 1);
  // The bytes are compared without decoding, which works because the object has no filter.
  EXPECT_EQ(blank.as_stream().data.bytes(), (Bytes{0, 0, 0}));
  EXPECT_FALSE(blank.get("Filter"));
}

}  // namespace
}  // namespace quira::redaction
