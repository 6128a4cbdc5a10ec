// Sample conversion, stencils, colour keys and the two resamplers.
#include <gtest/gtest.h>

#include "images/image_resample.h"
#include "images/image_samples.h"

namespace quira::image_decode {
namespace {

using Family = SampleSpace::Family;

// Builds the device space and passes its own component count on, so a table row's data must hold
// whole pixels of that family, such as four bytes a pixel for 8-bit CMYK.
Bytes rgb_of(ByteView data, std::uint32_t w, std::uint32_t h, std::uint8_t bits, Family family,
             std::optional<std::vector<double>> decode = std::nullopt) {
  SampleSpace s = SampleSpace::device(family);
  return samples_to_rgb(data, w, h, bits, s.components, s, decode);
}

// One call of rgb_of and its result. An empty `decode` means the family's default range, and
// `expected` holds three bytes per pixel whatever the source family.
struct SampleCase {
  const char* what;
  Bytes data;
  std::uint32_t w, h;
  std::uint8_t bits;
  Family family;
  std::optional<std::vector<double>> decode;
  Bytes expected;
};

// Worked values: the byte 0x1B splits into the 2-bit samples 0, 1, 2 and 3, each scaled by 255 / 3
// to 0, 85, 170 and 255. The 16-bit sample 0x8000 is 32768 / 65535 of full scale, which rounds to
// 128; read low byte first it would round to 0. Under Decode [1 0] the grey sample 10 becomes 255
// - 10 = 245.
TEST(SamplesToRgb, ConvertsDeviceSamplesAtEveryDepth) {
  const SampleCase cases[] = {
      {"8-bit RGB copied", {1, 2, 3, 4, 5, 6}, 2, 1, 8, Family::DeviceRGB, {}, {1, 2, 3, 4, 5, 6}},
      {"8-bit RGB, half the data: the rest black", {9, 9, 9}, 1, 2, 8, Family::DeviceRGB, {}, {9, 9, 9, 0, 0, 0}},
      {"CMYK 0 0 0 0 is white, 0 255 255 0 red",
       {0, 0, 0, 0, 0, 255, 255, 0}, 2, 1, 8, Family::DeviceCMYK, {}, {255, 255, 255, 255, 0, 0}},
      {"missing CMYK data is white", {}, 1, 1, 8, Family::DeviceCMYK, {}, {255, 255, 255}},
      {"grey with Decode [1 0] is inverted", {0, 255, 10}, 3, 1, 8, Family::DeviceGray, std::vector<double>{1, 0},
       {255, 255, 255, 0, 0, 0, 245, 245, 245}},
      {"grey with an almost default Decode keeps the fast path", {7}, 1, 1, 8, Family::DeviceGray,
       std::vector<double>{0, 1.0000000001}, {7, 7, 7}},
      {"1-bit grey: 0 black, 1 white", {0x40}, 2, 1, 1, Family::DeviceGray, {}, {0, 0, 0, 255, 255, 255}},
      {"2-bit grey levels", {0x1B}, 4, 1, 2, Family::DeviceGray, {},
       {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"3-bit samples all take sample 0", {0xFF, 0xFF}, 2, 1, 3, Family::DeviceGray, {}, {0, 0, 0, 0, 0, 0}},
      {"16-bit RGB reads the high byte first", {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}, 1, 1, 16, Family::DeviceRGB, {},
       {255, 128, 0}},
      {"1-bit rows start on byte boundaries", {0x80, 0x00}, 1, 2, 1, Family::DeviceGray, {},
       {255, 255, 255, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rgb_of(c.data, c.w, c.h, c.bits, c.family, c.decode), c.expected) << c.what;
}

TEST(SamplesToRgb, IndexedUsesItsDefaultDecodeAndTheConversion) {
  SampleSpace indexed;
  indexed.family = Family::Indexed;
  indexed.components = 1;
  // Dividing by 15 shows which value arrives. The default Decode of a 4-bit Indexed image hands
  // over the index itself, so sample 5 gives 5 / 15 of 255 = 85. Had samples been scaled to 0..1
  // first, the red would come out near 6.
  indexed.convert = [](std::span<const double> c) { return Rgba{c[0] / 15, 0, 0, 1}; };
  // 4-bit samples 5 and 15: palette entries 5 and 15.
  Bytes rgb = samples_to_rgb(Bytes{0x5F}, 2, 1, 4, 1, indexed, std::nullopt);
  EXPECT_EQ(rgb, (Bytes{85, 0, 0, 255, 0, 0}));
}

TEST(SamplesToRgb, LabDefaultDecodeMapsLightnessTo100) {
  SampleSpace lab;
  lab.family = Family::Lab;
  lab.components = 3;
  std::vector<double> seen;
  lab.convert = [&](std::span<const double> c) {
    // The components are copied out because the span is only a view of storage owned by the
    // caller.
    seen.assign(c.begin(), c.end());
    return Rgba{1, 1, 1, 1};
  };
  // The returned pixels are ignored; what counts is the triple the callback saw. Lightness 255
  // maps to 100, while the other two components run from -100 at sample 0 to 100 at sample 255.
  samples_to_rgb(Bytes{255, 0, 255}, 1, 1, 8, 3, lab, std::nullopt);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0], 100);
  EXPECT_DOUBLE_EQ(seen[1], -100);
  EXPECT_DOUBLE_EQ(seen[2], 100);
}

// The two colours alternate from pixel to pixel, so remembering just the previous colour would
// still convert 1000 times. Two calls prove that results are kept across the row and found again.
TEST(SamplesToRgb, GeneralPathConvertsEachDistinctColourOnce) {
  SampleSpace two;
  two.family = Family::DeviceN;
  two.components = 2;
  int calls = 0;
  two.convert = [&](std::span<const double> c) {
    ++calls;
    return Rgba{c[0], c[1], 0, 1};
  };
  Bytes data;
  for (int i = 0; i < 1000; ++i) data.insert(data.end(), {static_cast<std::uint8_t>(i % 2 ? 255 : 0), 0});
  Bytes rgb = samples_to_rgb(data, 1000, 1, 8, 2, two, std::nullopt);
  EXPECT_EQ(calls, 2);
  // Bytes 0 and 3 are the reds of the first two pixels, which shows that reused results still land
  // on the right pixels.
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[3], 255);
}

TEST(StencilPaintBytes, PaintsZeroBitsUnlessInverted) {
  // Nine pixels, data FF 00: only the ninth bit is 0.
  EXPECT_EQ(stencil_paint_bytes(Bytes{0xFF, 0x00}, 9, 1, false), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The ninth pixel beyond the data reads as bit 1.
  EXPECT_EQ(stencil_paint_bytes(Bytes{0xFF}, 9, 1, false), Bytes(9, 0));
  // Inversion is applied after missing data has been read as 1, so with `true` the ninth pixel is
  // painted although it has no data.
  EXPECT_EQ(stencil_paint_bytes(Bytes{0xFF}, 9, 1, true), Bytes(9, 1));
}

// The ranges come as a minimum and maximum per component, both ends included: of 9, 10, 20 and 21
// against 10..20, the middle two become clear.
TEST(ColorKeyAlpha, MakesSamplesInsideEveryRangeTransparent) {
  const std::int64_t grey[] = {10, 20};
  EXPECT_EQ(color_key_alpha(Bytes{9, 10, 20, 21}, 4, 1, 8, 1, grey), (Bytes{255, 0, 0, 255}));
  const std::int64_t rgb[] = {0, 10, 0, 10, 0, 10};
  // One component out of range keeps a pixel opaque: 5, 11, 5 fails on its green alone.
  EXPECT_EQ(color_key_alpha(Bytes{5, 5, 5, 5, 11, 5}, 2, 1, 8, 3, rgb), (Bytes{0, 255}));
  // Odd depths read 0: transparent exactly when every range holds 0.
  EXPECT_EQ(color_key_alpha(Bytes{0xFF}, 2, 1, 3, 1, grey), (Bytes{255, 255}));
  const std::int64_t zero[] = {0, 0};
  EXPECT_EQ(color_key_alpha(Bytes{0xFF}, 2, 1, 3, 1, zero), (Bytes{0, 0}));
}

TEST(ResampleNearest, FollowsTheWorkedExamples) {
  EXPECT_EQ(resample_nearest(Bytes{10, 20, 30, 40}, 2, 2, 4, 4),
            (Bytes{10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40}));
  // A target column takes the sample at its left edge: columns 0 and 1 of two map to source
  // columns 0 and 2, giving 1 and 3. Sampling at pixel centres would give 2 and 4.
  EXPECT_EQ(resample_nearest(Bytes{1, 2, 3, 4}, 4, 1, 2, 1), (Bytes{1, 3}));
  EXPECT_EQ(resample_nearest(Bytes{1, 2, 3}, 2, 2, 2, 2), (Bytes{1, 2, 3, 255}));
  // A source without width has nothing to sample, so the whole target is filled with 255.
  EXPECT_EQ(resample_nearest(Bytes{}, 0, 3, 2, 2), Bytes(4, 255));
  // Source rows beyond a short plane read 255.
  EXPECT_EQ(resample_nearest(Bytes{5, 6}, 2, 2, 1, 2), (Bytes{5, 255}));
}

// Five pixels at factor 2 make three blocks, the last one pixel wide or high. Each sum is divided
// by the pixels actually in the block, so the edges do not darken. Only red is set, and its
// largest value, 240, still fits a byte.
TEST(DownsampleRgb, AveragesBlocksWithSmallerEdgeBlocks) {
  Bytes rgb(5 * 5 * 3);
  for (std::size_t i = 0; i < 25; ++i) rgb[i * 3] = static_cast<std::uint8_t>(i * 10);
  Downsampled d = downsample_rgb(rgb, std::nullopt, 5, 5, 2);
  ASSERT_EQ(d.width, 3u);
  ASSERT_EQ(d.height, 3u);
  EXPECT_FALSE(d.alpha);
  EXPECT_EQ(d.rgb[0], (0 + 10 + 50 + 60) / 4);
  EXPECT_EQ(d.rgb[2 * 3], (40 + 90) / 2);      // right column: 1 x 2 block
  EXPECT_EQ(d.rgb[6 * 3], (200 + 210) / 2);    // bottom row: 2 x 1 block
  EXPECT_EQ(d.rgb[8 * 3], 240);                // bottom-right: one pixel
  // Factors 0 and 1 both mean no reduction and return the pixels unchanged.
  for (std::uint32_t f : {0u, 1u}) EXPECT_EQ(downsample_rgb(rgb, std::nullopt, 5, 5, f).rgb, rgb);
}

// In the first case a plain average would give red 191 and alpha 63; weighing by alpha keeps the
// clear white pixels out of the colour, and the lone opaque pixel keeps alpha 255. In the second,
// 510 / 4 is cut to 127. In the third the weights sum to zero, so there is no weighted mean to
// take and the colour is 765 / 4, cut to 191.
TEST(DownsampleRgb, WeighsColourByAlphaAndKeepsSparseOpaquePixels) {
  const Bytes one_black = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const Bytes two_black = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  struct Case {
    Bytes rgb, alpha;
    std::uint8_t red, alpha_out;
  } cases[] = {
      {one_black, {255, 0, 0, 0}, 0, 255},    // one opaque black pixel among clear white ones
      {two_black, {255, 255, 0, 0}, 0, 127},  // half covered: the plain alpha average
      {one_black, {0, 0, 0, 0}, 191, 0},      // nothing opaque: the plain colour average
  };
  for (const auto& c : cases) {
    const Bytes& rgb = c.rgb;
    Downsampled d = downsample_rgb(rgb, ByteView(c.alpha), 2, 2, 2);
    ASSERT_TRUE(d.alpha);
    EXPECT_EQ(d.rgb[0], c.red);
    EXPECT_EQ((*d.alpha)[0], c.alpha_out);
  }
}

}  // namespace
}  // namespace quira::image_decode
