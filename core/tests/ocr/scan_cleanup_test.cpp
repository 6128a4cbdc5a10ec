/*
 * Runs the scan clean-up steps on tiny images made in memory and checks exact pixels, sizes and
 * error texts. Single steps work in place on an RGBA buffer with four bytes to the pixel. The two
 * entry points take encoded bytes, so their tests build PNG data, pass it through and decode the
 * answer back into the same buffer form. Sizes, distances and grey values sit right at the limits
 * of each step, so a changed threshold makes a test fail.
 */
#include "ocr/scan_cleanup.h"

#include <zlib.h>

#include <cmath>

#include <gtest/gtest.h>

#include "content/image_file.h"
#include "pdf/error.h"
#include "render/png.h"
#include "support/test_support.h"

namespace quira {
namespace {

using ocr::ScanImage;

struct Rgb {
  std::uint8_t r, g, b;
};

ScanImage filled(std::uint32_t w, std::uint32_t h, Rgb colour) {
  // The width is widened to size_t before multiplying, so the byte count is not worked out in 32
  // bits. Filling with 255 makes alpha opaque, and the loop then writes only the three colour
  // bytes.
  ScanImage image{w, h, Bytes(std::size_t{w} * h * 4, 255)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = colour.r;
    image.rgba[i + 1] = colour.g;
    image.rgba[i + 2] = colour.b;
  }
  return image;
}

// Leaves alpha as it was. The coordinates are not checked, so x must be below the width and y
// below the height.
void set(ScanImage& image, std::uint32_t x, std::uint32_t y, Rgb c) {
  std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

Rgb at(const ScanImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

bool is_white(Rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// A PNG written from our own chunks, for depths our encoder does not make.
Bytes png_of(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour_type, const Bytes& rows) {
  // The fixed eight-byte signature every PNG starts with; the chunks have to follow in the order
  // header, data, end.
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Width and height are stored with the high byte first. The three zeros at the end select
  // deflate, the standard filter set and no interlacing.
  Bytes header = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                  static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                  static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h), depth, colour_type, 0, 0, 0};
  renderer::write_png_chunk(out, "IHDR", header);
  // compressBound gives the worst case, so the buffer is large enough; compress then sets size to
  // the bytes it used, and the rest is cut off.
  uLongf size = compressBound(rows.size());
  Bytes packed(size);
  EXPECT_EQ(compress(packed.data(), &size, rows.data(), rows.size()), Z_OK);
  packed.resize(size);
  renderer::write_png_chunk(out, "IDAT", packed);
  renderer::write_png_chunk(out, "IEND", {});
  return out;
}

// The reader keeps colour and alpha in separate planes, so they are woven together again: pixel i
// is read from byte 3 * i of the colours and byte i of alpha, and lands at byte 4 * i.
ScanImage decoded(const Bytes& png) {
  const images::Image image = images::Image::from_png(png);
  EXPECT_EQ(image.kind, images::ImageKind::Rgb);
  EXPECT_EQ(image.bits_per_component, 8);
  EXPECT_TRUE(image.alpha.has_value());
  ScanImage out{image.width, image.height, Bytes(std::size_t{image.width} * image.height * 4)};
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    std::copy_n(image.data.begin() + i * 3, 3, out.rgba.begin() + i * 4);
    out.rgba[i * 4 + 3] = (*image.alpha)[i];
  }
  return out;
}

TEST(ScanCleanup, NoFlagReturnsTheInputUnread) {
  const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // These bytes are no image, so getting them back unchanged shows that nothing tried to decode
  // them.
  EXPECT_EQ(ocr::preprocess_scan_image(junk, {}), junk);
  const ScanImage image = filled(7, 5, {10, 20, 30});
  const Bytes png = renderer::encode_png(7, 5, image.rgba);
  const ocr::CleanPng same = ocr::preprocess_ocr_png(png, {});
  EXPECT_EQ(same.png, png);
  EXPECT_EQ(same.width, 7u);
  EXPECT_EQ(same.height, 5u);
  // This entry point also reports width and height, so it has to read the input even with no step
  // switched on, and junk fails.
  EXPECT_THROW(ocr::preprocess_ocr_png(junk, {}), PdfError);
}

TEST(ScanCleanup, AnyFlagGivesOpaqueEightBitRgba) {
  // Grey 8-bit, then 16-bit RGB (kept to its high bytes), then grey 1-bit.
  const Bytes grey8 = png_of(2, 1, 8, 0, {0, 0x40, 0x80});
  const Bytes rgb16 = png_of(1, 1, 16, 2, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  // One-bit samples are packed from the top bit down, so the three pixels are 1, 0, 1 and come out
  // white, black, white. The leading 0 in each row is the PNG filter byte for no filter.
  const Bytes grey1 = png_of(3, 1, 1, 0, {0, 0b10100000});
  // Every pixel of these one-row images lies on the border, which despeckling leaves alone, so the
  // results show the decoding and nothing else.
  ocr::ScanEnhanceOptions despeckle_only;
  despeckle_only.despeckle = true;
  const ScanImage a = decoded(ocr::preprocess_scan_image(grey8, despeckle_only));
  EXPECT_EQ(a.rgba, (Bytes{0x40, 0x40, 0x40, 255, 0x80, 0x80, 0x80, 255}));
  const ScanImage b = decoded(ocr::preprocess_scan_image(rgb16, despeckle_only));
  EXPECT_EQ(b.rgba, (Bytes{0x12, 0x56, 0x9A, 255}));
  const ScanImage c = decoded(ocr::preprocess_scan_image(grey1, despeckle_only));
  EXPECT_EQ(c.rgba, (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
  // An alpha plane is kept.
  const Bytes grey_alpha = png_of(1, 1, 8, 4, {0, 0x20, 0x70});
  EXPECT_EQ(decoded(ocr::preprocess_scan_image(grey_alpha, despeckle_only)).rgba, (Bytes{0x20, 0x20, 0x20, 0x70}));
}

TEST(ScanCleanup, WhitenBackgroundTolerance) {
  // Against a background of 200, the values 172 and 228 are exactly 28 away and turn white. The
  // value 171 is 29 away, and being off in red alone is enough to keep that pixel.
  ScanImage image = filled(5, 3, {200, 200, 200});
  set(image, 1, 1, {172, 172, 172});
  set(image, 2, 1, {228, 228, 228});
  set(image, 3, 1, {171, 200, 200});
  ocr::whiten_background(image);
  EXPECT_TRUE(is_white(at(image, 1, 1)));
  EXPECT_TRUE(is_white(at(image, 2, 1)));
  EXPECT_EQ(at(image, 3, 1).r, 171);
  EXPECT_TRUE(is_white(at(image, 0, 0)));
}

TEST(ScanCleanup, StretchContrast) {
  ScanImage image = filled(3, 1, {50, 50, 50});
  set(image, 1, 0, {200, 200, 200});
  set(image, 2, 0, {125, 125, 125});
  // The range 50 to 200 is spread over 0 to 255, so 125 becomes (125 - 50) * 255 / 150 = 127.5.
  ocr::stretch_contrast(image);
  EXPECT_EQ(at(image, 0, 0).r, 0);
  EXPECT_EQ(at(image, 1, 0).g, 255);
  EXPECT_EQ(at(image, 2, 0).b, 128);  // 127.5 away from zero
  // All pixels are alike, so there is no range to spread. The channels differ, 90 against 10, and
  // that must not count as contrast.
  ScanImage flat = filled(2, 2, {90, 10, 10});
  const Bytes before = flat.rgba;
  ocr::stretch_contrast(flat);
  EXPECT_EQ(flat.rgba, before);
}

TEST(ScanCleanup, DespeckleCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dark;
    std::vector<bool> kept;
  };
  // A dark pixel needs two dark neighbours to stay. In the row of three the ends have one each and
  // go, while the middle has two. It stays only if neighbours are judged on the image as it was,
  // since whitening the left end first would leave it with one.
  const Case cases[] = {
      {"single dot", {{4, 4}}, {false}},
      {"pair", {{4, 4}, {5, 4}}, {false, false}},
      {"three in a row", {{3, 4}, {4, 4}, {5, 4}}, {false, true, false}},
      {"on the border", {{0, 4}, {4, 0}, {9, 9}}, {true, true, true}},
  };
  for (const auto& c : cases) {
    ScanImage image = filled(10, 10, {255, 255, 255});
    for (auto [x, y] : c.dark) set(image, x, y, {0, 0, 0});
    ocr::despeckle(image);
    for (std::size_t i = 0; i < c.dark.size(); ++i)
      EXPECT_EQ(!is_white(at(image, c.dark[i].first, c.dark[i].second)), c.kept[i]) << c.name << " " << i;
  }
}

TEST(ScanCleanup, CropToContent) {
  ScanImage dot = filled(101, 81, {255, 255, 255});
  set(dot, 50, 40, {0, 0, 0});
  // The box round the dot gets 8 pixels on each side, 8 + 1 + 8 = 17, which puts the dot at (8,
  // 8).
  ocr::crop_to_content(dot);
  EXPECT_EQ(dot.width, 17u);
  EXPECT_EQ(dot.height, 17u);
  EXPECT_FALSE(is_white(at(dot, 8, 8)));

  ScanImage wide = filled(101, 81, {255, 255, 255});
  set(wide, 5, 40, {0, 0, 0});
  set(wide, 95, 40, {0, 0, 0});
  // With 8 pixels added, columns 5 and 95 reach from -3 to 103, past both edges, so the width has
  // nothing to give up.
  ocr::crop_to_content(wide);
  EXPECT_EQ(wide.width, 101u);
  EXPECT_EQ(wide.height, 81u);  // the height is not cut alone
}

TEST(ScanCleanup, DeskewStraightensTiltedLines) {
  ScanImage blank = filled(60, 40, {255, 255, 255});
  // With no dark pixels there is no angle to find, so the size must not change.
  ocr::deskew(blank);
  EXPECT_EQ(blank.width, 60u);
  EXPECT_EQ(blank.height, 40u);

  // Three dark lines at 2 degrees: y = y0 - x tan(2 deg) in image rows.
  ScanImage tilted = filled(400, 200, {255, 255, 255});
  const double slope = std::tan(2.0 * 3.14159265358979 / 180.0);
  for (int y0 : {60, 100, 140})
    for (std::uint32_t x = 0; x < 400; ++x) {
      // The line crosses y0 at x = 200 and ends about 7 rows below it on the left and 7 above on
      // the right. One row step takes about 29 columns, so two rows of thickness put some 57 dark
      // pixels of a line into one image row.
      const auto y = static_cast<std::uint32_t>(std::lround(y0 + (200.0 - x) * slope));
      set(tilted, x, y, {0, 0, 0});
      set(tilted, x, y + 1, {0, 0, 0});
    }
  ocr::deskew(tilted);
  // The canvas grows so that the turned corners still fit, and the new corner areas are filled
  // with white.
  EXPECT_GT(tilted.width, 400u);
  EXPECT_GT(tilted.height, 200u);
  EXPECT_TRUE(is_white(at(tilted, 0, 0)));
  // Each line now lies in a band of a few rows.
  std::vector<int> rows(tilted.height, 0);
  for (std::uint32_t y = 0; y < tilted.height; ++y)
    for (std::uint32_t x = 0; x < tilted.width; ++x) rows[y] += !is_white(at(tilted, x, y));
  int full_rows = 0;
  // Over 300 dark pixels in one row is out of reach for a line that is still tilted.
  for (int n : rows) full_rows += n > 300;
  EXPECT_GE(full_rows, 3) << "lines still tilted";
}

TEST(ScanCleanup, JpegIsCleanedLikeThePngOfItsPixels) {
  if (!testing::require_program("cjpeg") || !testing::require_program("djpeg")) return;
  const testing::TempDir dir;
  // A binary PGM: width, height and the highest value in the header, then one byte per pixel.
  std::string pgm = "P5 64 48 255\n";
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pgm += static_cast<char>((x * 4 + y * 2) % 256 > 128 ? 30 : 220);
  testing::write_file(dir.file("in.pgm"), pgm);
  ASSERT_EQ(testing::run_command("cjpeg -grayscale -quality 90 '" + dir.file("in.pgm").string() + "' > '" +
                                 dir.file("in.jpg").string() + "'").exit_code, 0);
  ASSERT_EQ(testing::run_command("djpeg -pnm '" + dir.file("in.jpg").string() + "' > '" +
                                 dir.file("out.pgm").string() + "'").exit_code, 0);
  // The PNG is built from what djpeg decoded and not from the PGM, because JPEG coding changes the
  // samples.
  const std::string jpeg = testing::read_file(dir.file("in.jpg"));
  const std::string pixels = testing::read_file(dir.file("out.pgm"));
  // Taken from the end of the file, 64 * 48 = 3072 bytes, so the length of the header djpeg writes
  // doesn't matter.
  const std::string samples = pixels.substr(pixels.size() - 64 * 48);
  Bytes rows;
  for (int y = 0; y < 48; ++y) {
    // Each PNG row needs a filter byte in front, and 0 leaves the samples as they are.
    rows.push_back(0);
    rows.insert(rows.end(), samples.begin() + y * 64, samples.begin() + (y + 1) * 64);
  }
  const auto options = ocr::ScanEnhanceOptions::all(true);
  EXPECT_EQ(ocr::preprocess_scan_image(as_bytes(jpeg), options),
            ocr::preprocess_scan_image(png_of(64, 48, 8, 0, rows), options));
}

TEST(ScanCleanup, ReaderErrorsAndTheSizeLimit) {
  const auto on = ocr::ScanEnhanceOptions::all(true);
  struct Case {
    const char* name;
    Bytes input;
    const char* message;
  };
  // 10000 x 9000 pixels passes no reader's limit.
  const Bytes huge_png = png_of(10000, 9000, 8, 0, {0});
  // The frame header stores height before width, 0x2328 = 9000 and 0x2710 = 10000, and the data
  // ends right after it.
  Bytes huge_jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0x23, 0x28, 0x27, 0x10, 1, 1, 0x11, 0};
  // Input that doesn't start like a JPEG goes to the PNG reader, which is why plain letters give
  // the PNG message.
  const Case cases[] = {
      {"not an image", {'x', 'y', 'z'}, "Not a valid PNG file"},
      {"JPEG without a frame", {0xFF, 0xD8, 0xFF, 0xD9}, "Could not find JPEG dimensions"},
      {"PNG past the pixel limit", huge_png, "above the limit"},
      {"JPEG past the pixel limit", huge_jpeg, "above the clean-up limit"},
  };
  for (const auto& c : cases) {
    try {
      ocr::preprocess_scan_image(c.input, on);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const PdfError& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << c.name << ": " << e.message();
    }
  }
}

TEST(ScanCleanup, OcrPathKeepsThePageSize) {
  ScanImage page = filled(120, 90, {255, 255, 255});
  set(page, 60, 45, {0, 0, 0});
  for (std::uint32_t x = 20; x < 100; ++x) set(page, x, 30 + x / 20, {0, 0, 0});
  auto options = ocr::ScanEnhanceOptions::all(true);
  // Straightening can enlarge the image and cropping can shrink it, and either would shift the
  // pixel positions from which words are placed on the page.
  options.deskew = false;
  options.crop_to_content = false;
  const ocr::CleanPng clean = ocr::preprocess_ocr_png(renderer::encode_png(120, 90, page.rgba), options);
  EXPECT_EQ(clean.width, 120u);
  EXPECT_EQ(clean.height, 90u);
  EXPECT_TRUE(is_white(at(decoded(clean.png), 60, 45)));  // the speck went
}

}  // namespace
}  // namespace quira
