/*
 * Checks how Image reads PNG and JPEG bytes, comparing decoded planes, header values and error
 * texts with known results. PNG input is built in memory, from a PngFixture or chunk by chunk, and
 * comes back from Image::from_png as colour samples with an optional separate alpha plane. JPEG
 * input is read for its header fields and its bytes are kept whole. Format errors must arrive as
 * PdfError, mostly checked through one helper. One test runs the external cjpeg program and writes
 * temporary files.
 */
#include "content/image_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <string>

#include "pdf/filters/filters.h"
#include "stamp_fixtures.h"
#include "support/test_support.h"

namespace quira::images {
namespace {

using stamp_testing::make_png;
using stamp_testing::PngFixture;

Image png(const PngFixture& fixture) {
  const std::string file = make_png(fixture);
  return Image::from_png(as_bytes(file));
}

// Fails without stopping the test when read returns normally, or when the error differs in kind,
// offset or text. The offset has to be 0 even where the fault lies deeper in the file, and the
// text must match in full. An exception of another type is not caught here.
void expect_parse_error(const std::function<void()>& read, const std::string& text) {
  try {
    read();
    ADD_FAILURE() << "accepted; expected " << text;
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Parse) << e.message();
    EXPECT_EQ(e.offset(), 0u);
    EXPECT_EQ(e.text(), text);
  }
}

// Alpha is taken out of the interleaved samples at full sample width. The grey and alpha row {7,
// 200, 8, 100} becomes data {7, 8} and alpha {200, 100}; at 16 bits the last two bytes of an RGBA
// pixel form one alpha sample.
TEST(PngFile, ColourTypesAndDepths) {
  struct Case {
    const char* name;
    PngFixture fixture;
    ImageKind kind;
    std::uint8_t bits;
    Bytes data;
    std::optional<Bytes> alpha;
  } cases[] = {
      {"1x1 RGBA splits alpha", {1, 1, 8, 6, false, {10, 20, 30, 40}}, ImageKind::Rgb, 8, {10, 20, 30}, Bytes{40}},
      {"RGB", {2, 1, 8, 2, false, {1, 2, 3, 4, 5, 6}}, ImageKind::Rgb, 8, {1, 2, 3, 4, 5, 6}, std::nullopt},
      {"grey and alpha", {2, 1, 8, 4, false, {7, 200, 8, 100}}, ImageKind::Gray, 8, {7, 8}, Bytes{200, 100}},
      {"16-bit grey keeps two bytes per sample", {2, 1, 16, 0, false, {0x12, 0x34, 0xAB, 0xCD}}, ImageKind::Gray,
       16, {0x12, 0x34, 0xAB, 0xCD}, std::nullopt},
      {"16-bit RGBA", {1, 1, 16, 6, false, {1, 2, 3, 4, 5, 6, 7, 8}}, ImageKind::Rgb, 16, {1, 2, 3, 4, 5, 6},
       Bytes{7, 8}},
      {"1-bit grey 10 wide has 2-byte rows", {10, 2, 1, 0, false, {0xA5, 0xC0, 0xFF, 0x40}}, ImageKind::Gray, 1,
       {0xA5, 0xC0, 0xFF, 0x40}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = png(c.fixture);
    EXPECT_EQ(image.width, c.fixture.width);
    EXPECT_EQ(image.height, c.fixture.height);
    EXPECT_EQ(image.kind, c.kind);
    EXPECT_EQ(image.bits_per_component, c.bits);
    EXPECT_EQ(image.data, c.data);
    EXPECT_EQ(image.alpha, c.alpha);
  }
}

TEST(PngFile, PalettesAreExpandedAndTransparencyBecomesAlpha) {
  const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  // 2-bit indices 0, 1, 2, 1 in one byte.
  Image plain = png(PngFixture(4, 1, 2, 3, false, {0x19}).with_palette(palette));
  EXPECT_EQ(plain.kind, ImageKind::Rgb);
  // Four 2-bit indices grow to twelve bytes: red, green, blue, green. Component depth is 8 because
  // palette entries are bytes, whatever the index depth.
  EXPECT_EQ(plain.bits_per_component, 8);
  EXPECT_EQ(plain.data, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0}));
  EXPECT_FALSE(plain.alpha);

  // tRNS gives the first entry alpha 0 and the second 128; the third is opaque.
  Image keyed = png(PngFixture(3, 1, 8, 3, false, {0, 1, 2}).with_palette(palette).with_trns({0, 128}));
  EXPECT_EQ(keyed.data, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(keyed.alpha, (Bytes{0, 128, 255}));

  // A grey colour key: samples equal to 0x20 become transparent.
  Image grey = png(PngFixture(3, 1, 8, 0, false, {0x20, 0x40, 0x20}).with_trns({0, 0x20}));
  EXPECT_EQ(grey.kind, ImageKind::Gray);
  EXPECT_EQ(grey.data, (Bytes{0x20, 0x40, 0x20}));
  EXPECT_EQ(grey.alpha, (Bytes{0, 255, 0}));

  // An RGB colour key at 16 bits gives a 16-bit alpha plane.
  Image rgb16 = png(PngFixture(2, 1, 16, 2, false, {0, 1, 0, 2, 0, 3, 0, 9, 0, 9, 0, 9}).with_trns({0, 1, 0, 2, 0, 3}));
  EXPECT_EQ(rgb16.bits_per_component, 16);
  // The first pixel (1, 2, 3) equals the key and gets 0x0000, the second (9, 9, 9) gets 0xFFFF.
  EXPECT_EQ(rgb16.alpha, (Bytes{0, 0, 0xFF, 0xFF}));
}

TEST(PngFile, InterlacedFilesAreDeinterlaced) {
  // The sizes cover passes without pixels and images larger than one 8 x 8 tile. At width 1 the
  // second, fourth and sixth passes start at columns 4, 2 and 1 and so are empty. Height differs
  // from width, so swapped axes would show.
  for (std::uint32_t size : {1u, 3u, 9u, 17u}) {
    PngFixture fixture{size, size + 2, 8, 2, true, {}};
    for (std::uint32_t i = 0; i < fixture.width * fixture.height * 3; ++i) fixture.samples.push_back(static_cast<std::uint8_t>(i * 7));
    Image image = png(fixture);
    EXPECT_EQ(image.data, fixture.samples) << size;
    PngFixture plain = fixture;
    plain.interlaced = false;
    EXPECT_EQ(png(plain).data, image.data);
  }
}

TEST(PngFile, ShortImageDataLeavesRowsZero) {
  PngFixture fixture{2, 4, 8, 0, false, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A filtered row is 3 bytes, one filter byte and two samples, so the compressed stream holds 6
  // bytes and ends cleanly after the second row. The other two rows must read as zero rather than
  // raise an error.
  fixture.keep_rows = 2;
  Image image = png(fixture);
  EXPECT_EQ(image.data, (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));

  // A file cut in the middle of its image data reads as far as it goes.
  std::string file = make_png({2, 4, 8, 0, false, {1, 2, 3, 4, 5, 6, 7, 8}});
  // The cut removes IEND, its length field, the CRC of the last IDAT and the 12 bytes before that.
  // How much survives depends on the compressor, so the size of the data is checked and not its
  // values.
  file.resize(file.find("IEND") - 20);
  EXPECT_EQ(Image::from_png(as_bytes(file)).data.size(), 8u);
}

TEST(PngFile, FormatErrors) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  expect_parse_error([] { Image::from_png(as_bytes(std::string("GIF89a..."))); }, "Not a valid PNG file");
  // Without an IHDR the dimensions count as invalid, the same report as for a width of 0.
  expect_parse_error([&] { Image::from_png(as_bytes(signature)); }, "Invalid PNG dimensions");
  expect_parse_error([&] { Image::from_png(as_bytes(signature + stamp_testing::png_chunk("IEND", ""))); },
                     "Invalid PNG dimensions");
  expect_parse_error([] { png({0, 1, 8, 0, false, {}}); }, "Invalid PNG dimensions");
  expect_parse_error([] { png({1, 1, 8, 5, false, {1, 2, 3, 4}}); }, "Unsupported PNG color type: 5");

  // A file of an allowed colour type that libpng still refuses (RGB at 4 bits).
  try {
    png({1, 1, 4, 2, false, {0, 0}});
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Parse);
    EXPECT_TRUE(e.text().starts_with("Invalid PNG file: ")) << e.text();
  }

  // Damaged compressed data is a decompression error.
  std::string file = make_png({4, 4, 8, 0, false, Bytes(16, 9)});
  std::size_t idat = file.find("IDAT");
  // Data starts 4 bytes after the type name, in the first of the two IDAT chunks. The chunk's CRC
  // is left as it was, so it no longer matches either; the error must still be reported as
  // Decompression.
  file[idat + 4] = '\x00';  // no longer a zlib header
  file[idat + 5] = '\x00';
  try {
    Image::from_png(as_bytes(file));
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Decompression) << e.message();
  }
}

TEST(PngFile, DimensionsAreBoundedBeforeAllocation) {
  // 10000 x 8001 is just above the pixel limit; the header alone is refused.
  std::string header = stamp_testing::be32(10000) + stamp_testing::be32(8001) + std::string("\x08\x02\0\0\0", 5);
  // The product is 80,010,000 pixels. The header string was given an explicit length of 5 for its
  // tail because the zero bytes would otherwise end the literal; that tail is depth 8, colour type
  // 2, then three zero method bytes.
  std::string file = "\x89PNG\r\n\x1a\n" + stamp_testing::png_chunk("IHDR", header) + stamp_testing::png_chunk("IEND", "");
  try {
    Image::from_png(as_bytes(file));
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_NE(e.text().find("above the limit of 80000000 pixels"), std::string::npos) << e.text();
  }
  // 16-bit RGBA at 60,000,000 pixels is within the pixel limit but needs
  // 480,000,000 sample bytes.
  header = stamp_testing::be32(10000) + stamp_testing::be32(6000) + std::string("\x10\x06\0\0\0", 5);
  // The IDAT holds a complete zlib stream of no data, so the refusal has to come from the size
  // computed out of the header, 60,000,000 x 8 bytes, and not from damaged compression.
  file = "\x89PNG\r\n\x1a\n" + stamp_testing::png_chunk("IHDR", header) +
         stamp_testing::png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         stamp_testing::png_chunk("IEND", "");
  try {
    Image::from_png(as_bytes(file));
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_NE(e.text().find("above the limit of 400000000 bytes"), std::string::npos) << e.text();
  }
}

// libpng decodes under the first IHDR while the limits are checked on the
// last: IHDRs that disagree are refused, whichever is the larger.
TEST(PngFile, DisagreeingHeadersAreRefused) {
  const std::string zero_rows(40 * 4, '\0');  // 40 rows of a filter byte and 3 grey samples
  const Bytes idat = filters::encode_flate(as_bytes(zero_rows));
  const auto ihdr = [](std::uint32_t width, std::uint32_t height) {
    return stamp_testing::png_chunk("IHDR", stamp_testing::be32(width) + stamp_testing::be32(height) +
                                                std::string("\x08\x00\0\0\0", 5));
  };
  const std::string data = stamp_testing::png_chunk("IDAT", std::string(idat.begin(), idat.end()));
  const std::string signature = "\x89PNG\r\n\x1a\n";
  const std::string end = stamp_testing::png_chunk("IEND", "");
  const std::string cases[] = {
      signature + ihdr(3, 40) + data + ihdr(3, 1) + end,           // more rows than the last header holds
      signature + ihdr(0x43000002, 1) + data + ihdr(3, 40) + end,  // a first header far over the limit
  };
  for (const std::string& file : cases) {
    expect_parse_error([&] { Image::from_png(as_bytes(file)); }, "Invalid PNG file: IHDR chunks disagree");
  }
  // The same image data under a single IHDR is accepted, which shows that the refusals above come
  // from the disagreement and not from the hand-built chunks.
  EXPECT_EQ(Image::from_png(as_bytes(signature + ihdr(3, 40) + data + end)).height, 40u);
}

TEST(JpegFile, FrameHeaderAndMarkers) {
  const std::string dht = std::string("\xFF\xC4\x00\x05\xC0\xC1\xC2", 7);  // would look like frames inside
  // The segment length 14 covers itself, the name and seven more bytes. The literal is split
  // before Adobe because A and d would be read as further digits of the hex escape.
  const std::string adobe = std::string("\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x02", 16);
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t width, height;
    std::uint8_t components;
    bool adobe;
  } cases[] = {
      {"baseline", stamp_testing::jpeg_header(0xC0, 640, 480, 3), 640, 480, 3, false},
      {"progressive", stamp_testing::jpeg_header(0xC2, 3, 5, 1), 3, 5, 1, false},
      {"a DHT segment is skipped by its length", stamp_testing::jpeg_header(0xC1, 7, 9, 3, dht), 7, 9, 3, false},
      {"Adobe CMYK", stamp_testing::jpeg_header(0xC0, 2, 2, 4, adobe), 2, 2, 4, true},
      {"fill bytes and a restart marker", stamp_testing::jpeg_header(0xC0, 4, 4, 3, std::string("\xFF\xFF\xFF\xD0", 4)),
       4, 4, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = Image::from_jpeg(Bytes(c.file.begin(), c.file.end()));
    EXPECT_EQ(image.kind, ImageKind::Jpeg);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.jpeg_components, c.components);
    EXPECT_EQ(image.jpeg_adobe_marker, c.adobe);
    EXPECT_EQ(image.bits_per_component, 8);
    EXPECT_FALSE(image.alpha);
    // JPEG data is passed on byte for byte, with no recompression.
    EXPECT_EQ(image.compressed_data(), Bytes(c.file.begin(), c.file.end()));
  }
}

TEST(JpegFile, FormatErrors) {
  auto read = [](std::string file) { return [file] { Image::from_jpeg(Bytes(file.begin(), file.end())); }; };
  expect_parse_error(read("\xFF"), "Not a valid JPEG file");
  expect_parse_error(read("\x89PNG"), "Not a valid JPEG file");
  expect_parse_error(read(std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xD9", 10)), "Could not find JPEG dimensions");
  std::string cut = stamp_testing::jpeg_header(0xC0, 8, 8, 3);
  // Ten bytes end inside the width: two for the start marker, two for the frame marker, two for
  // the length, one for precision, two for height, then the first of width.
  expect_parse_error(read(cut.substr(0, 10)), "Could not find JPEG dimensions");
  expect_parse_error(read(stamp_testing::jpeg_header(0xC0, 0, 8, 3)), "Invalid JPEG dimensions");
  expect_parse_error(read(stamp_testing::jpeg_header(0xC0, 8, 8, 2)), "Unsupported JPEG component count: 2");
  std::string twelve_bit = stamp_testing::jpeg_header(0xC1, 8, 8, 1);
  twelve_bit[6] = 12;
  expect_parse_error(read(twelve_bit), "Unsupported JPEG sample precision: 12");
}

TEST(JpegFile, RealFilesFromCjpeg) {
  ASSERT_TRUE(testing::require_program("cjpeg"));
  testing::TempDir dir;
  // A 5 x 3 PPM and its greyscale version through cjpeg.
  std::string ppm = "P6\n5 3\n255\n";
  for (int i = 0; i < 15; ++i) ppm += std::string{static_cast<char>(i * 10), 'd', static_cast<char>(255 - i)};
  testing::write_file(dir.file("in.ppm"), ppm);
  for (auto [flags, components] : {std::pair{"", 3}, std::pair{"-grayscale -progressive", 1}}) {
    auto result = testing::run_command(std::string("cjpeg ") + flags + " -outfile '" + dir.file("out.jpg").string() +
                                       "' '" + dir.file("in.ppm").string() + "'");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::string file = testing::read_file(dir.file("out.jpg"));
    Image image = Image::from_jpeg(Bytes(file.begin(), file.end()));
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.jpeg_components, components);
  }
}

TEST(CompressedData, SamplesAsOneZlibStream) {
  Image image;
  image.kind = ImageKind::Gray;
  image.width = 4;
  image.height = 1;
  image.data = {1, 2, 3, 4};
  Bytes packed = image.compressed_data();
  // 0x78 opens a zlib header; decoding then returns the four samples alone, with no row filter
  // byte added.
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(filters::decode_flate(packed), image.data);
}

}  // namespace
}  // namespace quira::images
