// PNG writer: exact bytes for the small cases, and outside decoders (libpng,
// loaded at run time, and Python's zlib) reading our files back.
#include "render/png.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "pdf/error.h"
#include "support/test_support.h"

namespace quira {
namespace {

using renderer::encode_png;

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string fmt_hex(std::uint8_t b) {
  static const char* digits = "0123456789abcdef";
  return {digits[b >> 4], digits[b & 15]};
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// libpng's simplified reader, resolved at run time so the test needs no link
// flags: decodes any PNG to straight RGBA.
struct LibPng {
  void* handle = nullptr;
  decltype(&png_image_begin_read_from_memory) begin = nullptr;
  decltype(&png_image_finish_read) finish = nullptr;
  decltype(&png_image_free) free_image = nullptr;

  LibPng() {
    handle = dlopen("libpng16.so.16", RTLD_NOW);
    if (!handle) return;
    begin = reinterpret_cast<decltype(begin)>(dlsym(handle, "png_image_begin_read_from_memory"));
    finish = reinterpret_cast<decltype(finish)>(dlsym(handle, "png_image_finish_read"));
    free_image = reinterpret_cast<decltype(free_image)>(dlsym(handle, "png_image_free"));
  }
  ~LibPng() {
    if (handle) dlclose(handle);
  }
  bool ok() const { return begin && finish && free_image; }

  // Returns false with the library's message on failure.
  bool decode(const Bytes& file, std::uint32_t& w, std::uint32_t& h, Bytes& rgba, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!begin(&image, file.data(), file.size())) {
      error = image.message;
      return false;
    }
    image.format = PNG_FORMAT_RGBA;
    w = image.width;
    h = image.height;
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    bool done = finish(&image, nullptr, rgba.data(), 0, nullptr);
    if (!done) error = image.message;
    free_image(&image);
    return done;
  }
};

TEST(PngWriter, OnePixelImageIsByteExact) {
  Bytes png = encode_png(1, 1, Bytes{0xFF, 0x00, 0x00, 0xFF});
  // Reference file assembled outside our code (Python struct, binascii, zlib level 3).
  EXPECT_EQ(png, from_hex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                          "0000000d49444154785e63f8cfc0f01f00050001ff35067b92"
                          "0000000049454e44ae426082"));
}

// A page image holds the fewest channels every pixel allows (grey, RGB or
// RGBA: colour type 0, 2 or 6), and libpng reads back the same RGBA.
TEST(PngWriter, PageImageHoldsTheFewestChannelsEveryPixelAllows) {
  LibPng lib;
  ASSERT_TRUE(lib.ok()) << "libpng16 is needed to check our PNG files";
  const std::uint32_t w = 300, h = 200;
  struct Case {
    const char* name;
    std::size_t x, y;                   // the one pixel that differs
    std::array<std::uint8_t, 4> pixel;  // from grey text on white paper
    std::size_t bytes;                  // of the buffer, 0: the whole image
    std::uint8_t type;
  } cases[] = {
      {"grey text", 10, 10, {90, 90, 90, 255}, 0, 0},
      {"one red pixel", 299, 150, {255, 0, 0, 255}, 0, 2},
      {"one pixel off grey in blue", 5, 199, {7, 7, 8, 255}, 0, 2},
      {"one translucent grey pixel", 0, 0, {9, 9, 9, 254}, 0, 6},
      {"one translucent pixel in flat paper", 150, 100, {255, 255, 255, 0}, 0, 6},
      {"a short buffer: the rest transparent", 10, 10, {90, 90, 90, 255}, w * 4 * 150 + 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels(std::size_t{w} * h * 4, 255);
    // Rows 0 to 59 are paper alone: long enough to be a piece of flat rows.
    for (std::size_t y = 60; y < h; y += 9)
      for (std::size_t x = y % 7; x < w; x += 5) std::memset(pixels.data() + (y * w + x) * 4, 40 + x % 100, 3);
    std::memcpy(pixels.data() + (c.y * w + c.x) * 4, c.pixel.data(), 4);
    if (c.bytes) pixels.resize(c.bytes);
    Bytes expected(std::size_t{w} * h * 4, 0);
    std::copy(pixels.begin(), pixels.end(), expected.begin());
    const Bytes png = renderer::encode_page_png(w, h, pixels);
    EXPECT_EQ(png[25], c.type);
    std::uint32_t dw = 0, dh = 0;
    Bytes rgba;
    std::string error;
    ASSERT_TRUE(lib.decode(png, dw, dh, rgba, error)) << error;
    EXPECT_TRUE(rgba == expected);
  }
}

TEST(PngWriter, LayoutHoldsForEverySize) {
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {3, 0}, {0, 4}, {2, 5}, {300, 200}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    Bytes pixels(std::size_t{w} * h * 4, 0x5A);
    Bytes png = encode_png(w, h, pixels);
    ASSERT_GE(png.size(), 57u);
    EXPECT_EQ(be32(png, 16), w);
    EXPECT_EQ(be32(png, 20), h);
    std::uint32_t n = be32(png, 33);
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    EXPECT_EQ(png.size(), 57u + n);
    EXPECT_EQ(Bytes(png.end() - 12, png.end()), from_hex("0000000049454e44ae426082"));
  }
}

TEST(PngWriter, ZeroHeightHoldsTheZlibStreamOfNothing) {
  Bytes png = encode_png(5, 0, {});
  ASSERT_EQ(be32(png, 33), 8u);
  EXPECT_EQ(Bytes(png.begin() + 41, png.begin() + 49), from_hex("785e030000000001"));
}

TEST(PngWriter, ChunkCrcCoversTypeAndData) {
  Bytes out;
  renderer::write_png_chunk(out, "IEND", {});
  EXPECT_EQ(out, from_hex("0000000049454e44ae426082"));
  out.clear();
  renderer::write_png_chunk(out, "tEXt", as_bytes("123456789"));
  EXPECT_EQ(out, from_hex("00000009" "74455874" "313233343536373839" "cddba47b"));
}

TEST(PngWriter, LibpngReadsBackTheSameRgbaAlphaIncluded) {
  LibPng lib;
  ASSERT_TRUE(lib.ok()) << "libpng16 is needed to check our PNG files";
  std::mt19937 rng(7);
  // Noise does not compress, so the output buffer has to grow many times.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {37, 23}, {640, 480}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    Bytes pixels(std::size_t{w} * h * 4);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng());
    Bytes png = encode_png(w, h, pixels);
    std::uint32_t dw = 0, dh = 0;
    Bytes rgba;
    std::string error;
    ASSERT_TRUE(lib.decode(png, dw, dh, rgba, error)) << error;
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_TRUE(rgba == pixels);
  }
}

TEST(PngWriter, ShortPixelBufferGivesTransparentRows) {
  LibPng lib;
  ASSERT_TRUE(lib.ok()) << "libpng16 is needed to check our PNG files";
  // Pixel bytes for the first row and half of the second of a 2 x 3 image.
  Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes png = encode_png(2, 3, pixels);
  std::uint32_t w = 0, h = 0;
  Bytes rgba;
  std::string error;
  ASSERT_TRUE(lib.decode(png, w, h, rgba, error)) << error;
  Bytes expected(24, 0);
  std::copy(pixels.begin(), pixels.end(), expected.begin());
  EXPECT_EQ(rgba, expected);
}

// A page image spans several pieces compressed apart; they must join into
// one stream that reads back exactly (short buffer ending mid-image
// included) and compresses about as well as a single stream at level 3.
TEST(PngWriter, LargeImageJoinsItsPiecesIntoOneStream) {
  LibPng lib;
  ASSERT_TRUE(lib.ok()) << "libpng16 is needed to check our PNG files";
  const std::uint32_t w = 1000, h = 700;
  Bytes pixels(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t{y} * w + x) * 4;
      const bool ink = (x / 7 + y / 13) % 5 == 0;
      p[0] = ink ? 20 : static_cast<std::uint8_t>(200 + x % 50);
      p[1] = ink ? 20 : 230, p[2] = static_cast<std::uint8_t>(y % 256), p[3] = 255;
    }
  const Bytes short_pixels(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(pixels.size() * 2 / 3 + 6));
  Bytes expected(pixels.size(), 0);
  std::copy(short_pixels.begin(), short_pixels.end(), expected.begin());
  Bytes png = encode_png(w, h, short_pixels);
  std::uint32_t dw = 0, dh = 0;
  Bytes rgba;
  std::string error;
  ASSERT_TRUE(lib.decode(png, dw, dh, rgba, error)) << error;
  EXPECT_TRUE(rgba == expected);

  Bytes raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), expected.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * 4),
               expected.begin() + static_cast<std::ptrdiff_t>(std::size_t{y + 1} * w * 4));
  }
  uLongf single = compressBound(raw.size());
  Bytes one(single);
  ASSERT_EQ(compress2(one.data(), &single, raw.data(), raw.size(), 3), Z_OK);
  const std::size_t idat = (std::size_t{png[33]} << 24) | (std::size_t{png[34]} << 16) | (std::size_t{png[35]} << 8) | png[36];
  EXPECT_EQ(png.size(), 57 + idat);
  EXPECT_LT(static_cast<double>(idat), 1.02 * static_cast<double>(single));
}

// Rows of one colour are written apart from the compressor; whatever the
// row width (the run of zeros ends in a long copy, a short one or single
// bytes), the colour changes and the rows of ink around them, libpng reads
// back every pixel and the zlib checksum of the whole stream.
TEST(PngWriter, FlatRowsReadBackExactly) {
  LibPng lib;
  ASSERT_TRUE(lib.ok()) << "libpng16 is needed to check our PNG files";
  struct Case {
    const char* name;
    std::uint32_t w, h;
    // Pixel of column x in row y.
    std::array<std::uint8_t, 4> (*pixel)(std::uint32_t x, std::uint32_t y);
  };
  const Case cases[] = {
      {"white page", 1275, 1650, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{255, 255, 255, 255}; }},
      {"two columns", 2, 300, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{9, 8, 7, 6}; }},
      {"zeros end in one copy", 3, 200, [](std::uint32_t, std::uint32_t y) { return std::array<std::uint8_t, 4>{1, 2, 3, static_cast<std::uint8_t>(y / 50)}; }},
      {"zeros end in single bytes", 66, 130, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{0, 0, 0, 0}; }},
      {"colour bands", 333, 400, [](std::uint32_t, std::uint32_t y) { return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(y / 40 * 25), 200, 30, 255}; }},
      {"ink between flat runs", 500, 700, [](std::uint32_t x, std::uint32_t y) {
         const bool ink = (y / 100) % 2 == 1 && (x * 7 + y * 3) % 11 < 4;
         return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(ink ? 0 : 250), 250, 250, static_cast<std::uint8_t>(ink ? 128 : 255)};
       }},
      {"short flat runs in ink", 200, 300, [](std::uint32_t x, std::uint32_t y) {
         return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(y % 9 < 3 ? 255 : x), 255, 255, 255};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const auto p = c.pixel(x, y);
        pixels.insert(pixels.end(), p.begin(), p.end());
      }
    const Bytes png = encode_png(c.w, c.h, pixels);
    std::uint32_t dw = 0, dh = 0;
    Bytes rgba;
    std::string error;
    ASSERT_TRUE(lib.decode(png, dw, dh, rgba, error)) << error;
    EXPECT_EQ(dw, c.w);
    EXPECT_EQ(dh, c.h);
    EXPECT_TRUE(rgba == pixels);
  }
}

// Flat rows carry the Sub filter (their first pixel, then zeros), other
// rows none, and the stream reads as zlib data; undoing the filters gives
// the pixels back.
TEST(PngWriter, PythonZlibReadsTheImageData) {
  ASSERT_TRUE(testing::require_program("python3"));
  testing::TempDir dir;
  // Rows 0 and 1 vary along the row; 2 to 41 are flat and long enough to
  // be a piece of their own, 42 is flat between varied rows, 43 varies.
  const std::uint32_t w = 3, h = 44;
  Bytes pixels;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool varies = y < 2 || y == 43;
      const auto v = static_cast<std::uint8_t>(varies ? y * 30 + x * 10 : y);
      pixels.insert(pixels.end(), {v, static_cast<std::uint8_t>(v + 1), 7, 255});
    }
  Bytes png = encode_png(w, h, pixels);
  testing::write_file(dir.file("a.png"), std::string(png.begin(), png.end()));
  testing::write_file(dir.file("read.py"),
                      "import sys, struct, zlib, binascii\n"
                      "d = open(sys.argv[1], 'rb').read()\n"
                      "assert d[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
                      "p = 8; raw = b''\n"
                      "while p < len(d):\n"
                      "    n, t = struct.unpack('>I4s', d[p:p+8]); body = d[p+8:p+8+n]\n"
                      "    assert struct.unpack('>I', d[p+8+n:p+12+n])[0] == binascii.crc32(t + body)\n"
                      "    if t == b'IDAT': raw += body\n"
                      "    p += 12 + n\n"
                      "data = zlib.decompress(raw); stride = 1 + 4 * int(sys.argv[2])\n"
                      "filters = ''; out = bytearray()\n"
                      "for r in range(0, len(data), stride):\n"
                      "    f, row = data[r], bytearray(data[r + 1:r + stride])\n"
                      "    filters += str(f)\n"
                      "    if f == 1:\n"
                      "        for i in range(4, len(row)): row[i] = (row[i] + row[i - 4]) & 255\n"
                      "    out += row\n"
                      "print(filters, out.hex())\n");
  auto result = testing::run_command("python3 " + dir.file("read.py").string() + " " + dir.file("a.png").string() +
                                     " " + std::to_string(w));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::string hex;
  for (std::uint8_t b : pixels) hex += fmt_hex(b);
  EXPECT_EQ(result.output, "00" + std::string(41, '1') + "0 " + hex + "\n");
}

}  // namespace
}  // namespace quira
