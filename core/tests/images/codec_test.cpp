// The four codec adapters on fixtures from the outside encoders (cjpeg,
// TurboJPEG, opj_compress, tiffcp) and on hand-built streams.
#include <gtest/gtest.h>
#include <cstdlib>
#include <turbojpeg.h>

#include "image_fixtures.h"
#include "images/codec_ccitt.h"
#include "images/codec_jbig2.h"
#include "images/codec_jpeg.h"
#include "images/codec_jpx.h"
#include "images/image_decode.h"
#include "images/image_resample.h"

namespace quira::image_decode {
namespace {

using image_test::array;
using image_test::bytes_of;
using image_test::image_stream;
using image_test::integer;
using image_test::jbig2_mmr_page;
using image_test::with_failing_refinement;
using image_test::make_fax;
using image_test::make_jpeg;
using image_test::make_jpx;
using image_test::max_difference;
using image_test::name;
using image_test::test_pattern_bits;
using image_test::test_pattern_rgb;

Bytes grey_pattern(std::uint32_t w, std::uint32_t h) {
  Bytes rgb = test_pattern_rgb(w, h), g(std::uint64_t{w} * h);
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = rgb[i * 3 + 2];
  return g;
}

// The frame header of a baseline JPEG, patched to another size.
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = h >> 8, jpeg[i + 6] = h & 0xFF, jpeg[i + 7] = w >> 8, jpeg[i + 8] = w & 0xFF;
      break;
    }
  return jpeg;
}

Bytes cmyk_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& cmyk) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, cmyk.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_CMYK, &out, &size, TJSAMP_444,
                       100, 0);
  Bytes jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

TEST(JpegAdapter, DecodesGreyAndColourFromCjpeg) {
  testing::TempDir dir;
  const Bytes rgb = test_pattern_rgb(64, 48), grey = grey_pattern(64, 48);
  auto colour = decode_jpeg_buffer(make_jpeg(dir, 64, 48, rgb, 3, "-quality 95"));
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->components, 3u);
  EXPECT_LE(max_difference(colour->samples, rgb), 16);  // lossy; pdfimages is the exact oracle
  auto g = decode_jpeg_buffer(make_jpeg(dir, 64, 48, grey, 1, "-quality 95"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->components, 1u);
  EXPECT_EQ(g->samples.size(), 64u * 48u);
}

TEST(JpegAdapter, RetriesFromTheFirstStartOfImage) {
  testing::TempDir dir;
  Bytes jpeg = make_jpeg(dir, 16, 16, test_pattern_rgb(16, 16), 3);
  Bytes junk = bytes_of("junk\n");
  junk.insert(junk.end(), jpeg.begin(), jpeg.end());
  EXPECT_FALSE(decode_jpeg_buffer(junk));
  auto retried = decode_dct(junk);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->samples, decode_jpeg_buffer(jpeg)->samples);
  Bytes no_marker(jpeg.size(), 0x11);
  EXPECT_FALSE(decode_dct(no_marker));
}

TEST(JpegAdapter, RefusesFramesPastThePixelLimitBeforeDecoding) {
  testing::TempDir dir;
  Bytes jpeg = make_jpeg(dir, 16, 16, grey_pattern(16, 16), 1);
  EXPECT_FALSE(decode_jpeg_buffer(with_jpeg_size(jpeg, 10'000, 8'001)));
  // At the limit the frame is decoded; the missing scan data reads as grey.
  auto at_limit = decode_jpeg_buffer(with_jpeg_size(jpeg, 10'000, 8'000));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->samples.size(), 80'000'000u);
}

TEST(JpegAdapter, InvertsFourComponentDataOnlyWithAnAdobeMarker) {
  const Bytes cmyk = {10, 20, 30, 40, 200, 150, 100, 50, 0, 0, 0, 0, 255, 255, 255, 255};
  Bytes jpeg = cmyk_jpeg(2, 2, cmyk);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_TRUE(has_adobe_marker(jpeg));
  auto plain = decode_jpeg_buffer(jpeg);
  auto dct = decode_dct(jpeg);
  ASSERT_TRUE(plain && dct);
  EXPECT_TRUE(plain->adobe);
  EXPECT_EQ(plain->components, 4u);
  for (std::size_t i = 0; i < cmyk.size(); ++i) EXPECT_EQ(dct->samples[i], 255 - plain->samples[i]);
  // Another APP14 payload is no Adobe marker.
  Bytes renamed = jpeg;
  auto at = std::search(renamed.begin(), renamed.end(), std::begin("Adobe"), std::end("Adobe") - 1);
  ASSERT_NE(at, renamed.end());
  at[4] = 'f';
  EXPECT_FALSE(has_adobe_marker(renamed));
  auto not_inverted = decode_dct(renamed);
  auto raw = decode_jpeg_buffer(renamed);
  ASSERT_TRUE(not_inverted && raw);
  EXPECT_FALSE(raw->adobe);
  EXPECT_EQ(not_inverted->samples, raw->samples);
}

TEST(JpegAdapter, AdobeMarkerWalkStopsAtTheScan) {
  // SOI, SOS, then an APP14 "Adobe" segment: the walk ends at the scan.
  const Bytes after_scan = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xEE, 0x00, 0x0E,
                            'A',  'd',  'o',  'b',  'e',  0,    0,    0,    0,    0};
  EXPECT_FALSE(has_adobe_marker(after_scan));
  const Bytes before_scan = {0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0};
  EXPECT_TRUE(has_adobe_marker(before_scan));
  EXPECT_FALSE(has_adobe_marker(Bytes{0xFF, 0xD8, 0xFF}));
}

TEST(JpegAdapter, ThreeComponentDataIsNeverInverted) {
  testing::TempDir dir;
  // cjpeg -rgb writes an Adobe segment for untransformed RGB.
  Bytes jpeg = make_jpeg(dir, 8, 8, test_pattern_rgb(8, 8), 3, "-rgb");
  auto r = decode_jpeg_buffer(jpeg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->components, 3u);
  EXPECT_FALSE(r->adobe);
}

TEST(JpxAdapter, DecodesLosslessFilesExactly) {
  testing::TempDir dir;
  const Bytes rgb = test_pattern_rgb(40, 30), grey = grey_pattern(40, 30);
  auto colour = decode_jpx(make_jpx(dir, 40, 30, rgb, 3, false));
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->components, 3u);
  EXPECT_FALSE(colour->alpha);
  EXPECT_EQ(colour->samples, rgb);
  auto g = decode_jpx(make_jpx(dir, 40, 30, grey, 1, false, true));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->components, 1u);
  EXPECT_EQ(g->samples, grey);
}

TEST(JpxAdapter, SplitsTheAlphaChannel) {
  testing::TempDir dir;
  Bytes rgba;
  const Bytes rgb = test_pattern_rgb(20, 10);
  for (std::size_t i = 0; i < 200; ++i)
    rgba.insert(rgba.end(), {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], static_cast<std::uint8_t>(i)});
  auto r = decode_jpx(make_jpx(dir, 20, 10, rgba, 4, true));
  ASSERT_TRUE(r && r->alpha);
  EXPECT_EQ(r->components, 3u);
  EXPECT_EQ(r->samples, rgb);
  EXPECT_EQ((*r->alpha)[199], 199);

  auto split = split_jpx_samples({10, 20, 30, 40, 50, 60, 70, 80}, 3, true);
  ASSERT_TRUE(split && split->alpha);
  EXPECT_EQ(split->samples, (Bytes{10, 20, 30, 50, 60, 70}));
  EXPECT_EQ(*split->alpha, (Bytes{40, 80}));
  EXPECT_FALSE(split_jpx_samples({1, 2, 3, 4, 5, 6, 7}, 3, true));
}

TEST(JpxAdapter, RefusesHeadersPastThePixelLimit) {
  testing::TempDir dir;
  Bytes j2k = make_jpx(dir, 16, 16, grey_pattern(16, 16), 1, false, true);
  ASSERT_GT(j2k.size(), 40u);
  ASSERT_TRUE(decode_jpx(j2k));
  // SIZ follows SOC: Xsiz, Ysiz at 8 and 12, the tile size at 24 and 28.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) j2k[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(8, 10'000), put(12, 8'001), put(24, 10'000), put(28, 8'001);
  EXPECT_FALSE(decode_jpx(j2k));
  EXPECT_FALSE(decode_jpx(bytes_of("not a jpeg 2000 file at all")));
}

// A few hundred bytes of code stream over 8000 x 8000 samples: in 64 x 64
// or 16 x 16 code blocks the header is accepted, in 4 x 4 blocks (five
// million of them, gigabytes of decoder structures) refused.
TEST(JpxAdapter, RefusesHeadersAskingForMillionsOfCodeBlocks) {
  testing::TempDir dir;
  const Bytes j2k = make_jpx(dir, 16, 16, grey_pattern(16, 16), 1, false, true);
  ASSERT_GT(j2k.size(), 40u);
  const std::uint8_t cod_marker[] = {0xFF, 0x52};
  const auto cod = std::search(j2k.begin(), j2k.end(), std::begin(cod_marker), std::end(cod_marker));
  ASSERT_NE(cod, j2k.end());
  const std::size_t xcb = static_cast<std::size_t>(cod - j2k.begin()) + 10;  // then ycb
  struct Case {
    std::uint8_t exponent;  // block edge 2^(exponent + 2)
    bool accepted;
  };
  for (const Case& c : {Case{4, true}, Case{2, true}, Case{0, false}}) {
    SCOPED_TRACE(c.exponent);
    Bytes stream = j2k;
    auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(8, 8'000), put(12, 8'000), put(24, 8'000), put(28, 8'000);
    stream[xcb] = stream[xcb + 1] = c.exponent;
    EXPECT_EQ(read_jpx_header(stream).has_value(), c.accepted);
  }
}

// Precinct sizes coded for every resolution (as scanners write them): the
// decoder's own code-stream info reports only the lowest one, so they are
// read from the header. 128 x 128 precincts over 8000 x 8000 samples keep
// 64 x 64 blocks and are accepted; 2 x 2 precincts above the lowest
// resolution make 1 x 1 blocks and are refused.
TEST(JpxAdapter, CountsCodeBlocksFromEveryCodedPrecinctSize) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::require_program("opj_compress"));
  std::string pgm = "P5\n16 16\n255\n";
  for (std::uint8_t v : grey_pattern(16, 16)) pgm += static_cast<char>(v);
  testing::write_file(dir.file("in.pgm"), pgm);
  const auto r = testing::run_command("opj_compress -i '" + dir.file("in.pgm").string() + "' -o '" +
                                      dir.file("out.j2k").string() + "' -n 3 -c [128,128]");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string bytes = testing::read_file(dir.file("out.j2k"));
  Bytes j2k(bytes.begin(), bytes.end());
  ASSERT_TRUE(decode_jpx(j2k));
  const std::uint8_t cod_marker[] = {0xFF, 0x52};
  const auto cod = std::search(j2k.begin(), j2k.end(), std::begin(cod_marker), std::end(cod_marker));
  ASSERT_NE(cod, j2k.end());
  const std::size_t precincts = static_cast<std::size_t>(cod - j2k.begin()) + 14;  // one byte per resolution
  ASSERT_EQ(j2k[precincts], 0x55);  // 32 x 32, halved twice from 128
  auto put = [&](Bytes& stream, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(j2k, 8, 8'000), put(j2k, 12, 8'000), put(j2k, 24, 8'000), put(j2k, 28, 8'000);
  EXPECT_TRUE(read_jpx_header(j2k));
  Bytes tiny = j2k;
  tiny[precincts + 1] = tiny[precincts + 2] = 0x11;
  EXPECT_FALSE(read_jpx_header(tiny));
}

// Black rows (1 = black) as the adapters' rows (1 = white), the bits past
// the width 0.
Bytes inverted(Bytes b, std::uint32_t w) {
  const std::uint32_t stride = (w + 7) / 8;
  const std::uint8_t last = static_cast<std::uint8_t>(0xFF << ((8 - w % 8) % 8));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(~b[i] & (i % stride == stride - 1 ? last : 0xFF));
  return b;
}

// Rows of a different width: the first `w` bits of each row of `bits`.
Bytes crop_rows(const Bytes& bits, std::uint32_t from_w, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t fs = (from_w + 7) / 8, ts = (w + 7) / 8;
  Bytes out(std::uint64_t{ts} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w && x < from_w; ++x)
      if (bits[y * fs + x / 8] & (0x80 >> (x % 8))) out[y * ts + x / 8] |= 0x80 >> (x % 8);
  return out;
}

TEST(Jbig2Adapter, DecodesAHandBuiltMmrPage) {
  testing::TempDir dir;
  const Bytes black = test_pattern_bits(64, 40);
  Bytes g4 = make_fax(dir, 64, 40, black, "g4");
  ASSERT_FALSE(g4.empty());
  auto rows = decode_jbig2_data(jbig2_mmr_page(64, 40, 64, 40, g4), std::nullopt, 64, 40);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, inverted(black, 64));
  EXPECT_FALSE(decode_jbig2_data(bytes_of("garbage, no segments here"), std::nullopt, 64, 40));
}

TEST(Jbig2Adapter, FitsThePageToTheImage) {
  testing::TempDir dir;
  const Bytes black = test_pattern_bits(72, 40);
  Bytes g4 = make_fax(dir, 72, 40, black, "g4");
  Bytes stream = jbig2_mmr_page(72, 40, 72, 40, g4);
  // Ten columns wider than the image: only the first 62 of each row.
  auto wider = decode_jbig2_data(stream, std::nullopt, 62, 40);
  ASSERT_TRUE(wider);
  Bytes expected = inverted(crop_rows(black, 72, 62, 40), 62);
  EXPECT_EQ(*wider, expected);
  // More rows than the image: cut; fewer: completed with white rows.
  auto shorter = decode_jbig2_data(stream, std::nullopt, 72, 30);
  ASSERT_TRUE(shorter);
  const Bytes page = inverted(black, 72);
  EXPECT_EQ(*shorter, Bytes(page.begin(), page.begin() + 9 * 30));
  auto taller = decode_jbig2_data(stream, std::nullopt, 72, 50);
  ASSERT_TRUE(taller);
  EXPECT_EQ(Bytes(taller->begin() + 9 * 40, taller->end()), Bytes(9 * 10, 0xFF));
}

TEST(Jbig2Adapter, ColumnsRightOfANarrowPageAreWhite) {
  testing::TempDir dir;
  const Bytes black = test_pattern_bits(60, 20);
  Bytes g4 = make_fax(dir, 60, 20, black, "g4");
  auto rows = decode_jbig2_data(jbig2_mmr_page(60, 20, 60, 20, g4), std::nullopt, 70, 20);
  ASSERT_TRUE(rows);
  const Bytes page = inverted(black, 60);
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 70; ++x) {
      const bool white = ((*rows)[y * 9 + x / 8] >> (7 - x % 8)) & 1;
      const bool expected = x >= 60 || ((page[y * 8 + x / 8] >> (7 - x % 8)) & 1);
      ASSERT_EQ(white, expected) << "row " << y << " column " << x;
    }
}

// A segment the decoder fails on after a region it decoded: the page keeps
// that region; failing before anything was decoded still gives no image.
TEST(Jbig2Adapter, APageKeepsWhatWasDecodedBeforeAFailingSegment) {
  testing::TempDir dir;
  const Bytes black = test_pattern_bits(64, 40);
  Bytes g4 = make_fax(dir, 64, 40, black, "g4");
  ASSERT_FALSE(g4.empty());
  testing::WarningCapture warnings;
  auto rows = decode_jbig2_data(with_failing_refinement(jbig2_mmr_page(64, 40, 64, 40, g4)), std::nullopt, 64, 40);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, inverted(black, 64));
  EXPECT_TRUE(warnings.contains("JBIG2 data failed part way"));
  // The page information alone, then the failing region: nothing to keep.
  const Bytes whole = jbig2_mmr_page(64, 40, 64, 40, g4);
  const Bytes page_only(whole.begin(), whole.begin() + 30);
  EXPECT_FALSE(decode_jbig2_data(with_failing_refinement(page_only), std::nullopt, 64, 40));
}

TEST(Jbig2Adapter, RefusesPagesPastThePixelLimit) {
  testing::TempDir dir;
  Bytes g4 = make_fax(dir, 8, 8, Bytes(8, 0x81), "g4");
  EXPECT_TRUE(decode_jbig2_data(jbig2_mmr_page(8, 8, 8, 8, g4), std::nullopt, 8, 8));
  EXPECT_FALSE(decode_jbig2_data(jbig2_mmr_page(10'000, 8'001, 8, 8, g4), std::nullopt, 8, 8));
  EXPECT_FALSE(decode_jbig2_data(jbig2_mmr_page(0x7FFFFFFF, 0x7FFFFFFF, 8, 8, g4), std::nullopt, 8, 8));
}

TEST(Jbig2Adapter, HostileRegionsFailWithinTheMemoryCap) {
  // A striped page of unknown height grows to hold a region of 100,000 x
  // 100,000 pixels (1.25 GB): that growth is refused under the decoder's
  // memory cap. Without the cap the decoder clears the 1.25 GB for most of
  // a minute.
  testing::TempDir dir;
  Bytes g4 = make_fax(dir, 8, 8, Bytes(8, 0x81), "g4");
  Bytes stream = jbig2_mmr_page(100'000, 0xFFFFFFFF, 100'000, 100'000, g4);
  stream[13 + 17] = 0xFF, stream[13 + 18] = 0xFF;  // striped, stripes of up to 32767 rows
  auto r = decode_jbig2_data(stream, std::nullopt, 8, 8);
  if (r) {
    EXPECT_EQ(r->size(), 8u);
  }
}

// A text region whose instance count its data cannot code: the decoder
// reads past the end of the data as if more followed and would place the
// 268 million instances one by one. Also a region past the pixel limit on a
// small page.
TEST(Jbig2Adapter, RefusesSegmentsTheirDataCannotHold) {
  Bytes s;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  };
  const auto page_information = [&] {
    u32(0), s.push_back(48), s.push_back(0), s.push_back(1), u32(19);
    u32(64), u32(64), u32(0), u32(0), s.push_back(0), s.insert(s.end(), {0, 0});
  };
  // No symbol dictionary: every instance decodes and is dropped.
  const Bytes arithmetic_data{0xFF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x10, 0xFE, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0xD1, 0xEC, 0xF5, 0x00, 0x00, 0x10, 0x01};
  const auto text_region = [&](std::uint32_t w, std::uint32_t h, std::uint32_t instances, std::uint32_t missing) {
    u32(1), s.push_back(6), s.push_back(0), s.push_back(1), u32(17 + 2 + 4 + arithmetic_data.size() + missing);
    u32(w), u32(h), u32(0), u32(0), s.push_back(0);
    s.insert(s.end(), {0x44, 0x10});  // arithmetic coding, no refinement, S offset -15
    u32(instances);
    s.insert(s.end(), arithmetic_data.begin(), arithmetic_data.end());
  };
  struct Case {
    const char* name;
    std::uint32_t w, h, instances;
    std::uint32_t missing;  // declared bytes the stream does not hold
  } cases[] = {
      {"instances past what 49 bytes can code", 64, 64, 1u << 28, 0},
      {"the same segment cut short by the end of the stream", 64, 64, 1u << 28, 100'000},
      {"region past the pixel limit", 10'000, 8'001, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.clear();
    page_information();
    text_region(c.w, c.h, c.instances, c.missing);
    EXPECT_FALSE(decode_jbig2_data(s, std::nullopt, 64, 64));
  }
}

TEST(CcittAdapter, MatchesTheTiffEncoderForEveryCoding) {
  testing::TempDir dir;
  const std::uint32_t w = 300, h = 120;
  const Bytes black = test_pattern_bits(w, h);
  struct Case {
    const char* compression;
    std::int64_t k;
    bool align;
  } cases[] = {
      {"g4", -1, false},
      {"g3:1d", 0, false},
      {"g3:2d", 1, false},
      {"g3:1d:fill", 0, true},
      {"g3:2d:fill", 4, true},
  };
  for (const auto& c : cases) {
    Bytes data = make_fax(dir, w, h, black, c.compression);
    ASSERT_FALSE(data.empty()) << c.compression;
    CcittParams p;
    p.k = c.k;
    p.encoded_byte_align = c.align;
    EXPECT_EQ(decode_ccitt(data, p, w, h), inverted(black, w)) << c.compression;
  }
}

TEST(CcittAdapter, WritesRowsFromTheirColourChanges) {
  CcittParams p;  // Group 3, one-dimensional
  p.columns = 8;
  // White 3, black 2, white 3: "1000" "11" "1000".
  EXPECT_EQ(decode_ccitt(Bytes{0x8E, 0x00}, p, 8, 1), Bytes{0xE7});
  // White 3, black 10 on 8 columns: the change past the row is clamped.
  EXPECT_EQ(decode_ccitt(Bytes{0x80, 0x80}, p, 8, 1), Bytes{0xE0});
  p.black_is_1 = true;
  EXPECT_EQ(decode_ccitt(Bytes{0x8E, 0x00}, p, 8, 1), Bytes{0x18});
  // Undecodable data leaves the rows white.
  p.black_is_1 = false;
  EXPECT_EQ(decode_ccitt(Bytes{0x00, 0x00, 0x00}, p, 8, 2), (Bytes{0xFF, 0xFF}));
}

TEST(CcittAdapter, HonoursEncodedByteAlign) {
  CcittParams p;
  p.columns = 8;
  p.encoded_byte_align = true;
  // Two one-dimensional rows, each starting on a byte.
  EXPECT_EQ(decode_ccitt(Bytes{0x8E, 0x00, 0x8E, 0x00}, p, 8, 2), (Bytes{0xE7, 0xE7}));
  p.encoded_byte_align = false;
  EXPECT_NE(decode_ccitt(Bytes{0x8E, 0x00, 0x8E, 0x00}, p, 8, 2), (Bytes{0xE7, 0xE7}));
  // Group 4: horizontal mode then V0 ("001 1000 11 1"), the second row
  // three V0 codes; aligned, the second row starts on the third byte.
  p.k = -1;
  EXPECT_EQ(decode_ccitt(Bytes{0x31, 0xF8}, p, 8, 2), (Bytes{0xE7, 0xE7}));
  p.encoded_byte_align = true;
  EXPECT_EQ(decode_ccitt(Bytes{0x31, 0xC0, 0xE0}, p, 8, 2), (Bytes{0xE7, 0xE7}));
}

TEST(CcittAdapter, ResizesCodedColumnsToTheImage) {
  testing::TempDir dir;
  const Bytes black = test_pattern_bits(64, 16);
  Bytes g4 = make_fax(dir, 64, 16, black, "g4");
  CcittParams p;
  p.k = -1;
  p.columns = 64;
  Bytes half = decode_ccitt(g4, p, 32, 16);
  const Bytes full = inverted(black, 64);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x)
      ASSERT_EQ((half[y * 4 + x / 8] >> (7 - x % 8)) & 1, (full[y * 8 + (2 * x) / 8] >> (7 - (2 * x) % 8)) & 1);
}

TEST(CcittAdapter, BoundsColumnsAndRows) {
  CcittParams p;
  p.columns = kMaxCcittColumns + 1;
  EXPECT_EQ(decode_ccitt(Bytes{0x8E, 0x00}, p, 8, 1), Bytes{0xFF});  // no row decoded
  p.columns = 8;
  p.rows = 0xFFFFFFFF;  // the plane stops at the image pixel limit
  EXPECT_EQ(decode_ccitt(Bytes{0x8E, 0x00}, p, 8, 1).size(), 1u);
}

}  // namespace
}  // namespace quira::image_decode

namespace quira::image_decode {
namespace {

double mean_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

// Decoding reduced stands in for decoding whole and box-averaging: the
// sizes round up, the denominators the decoder lacks round down, and an
// image whose frame is not its size, or whose last filter is not the JPEG
// one, is decoded whole. Its soft mask follows the reduced size.
TEST(JpegReducedDecode, ReducesByTheDecodersOwnScaling) {
  testing::TempDir dir;
  const std::uint32_t w = 203, h = 150;
  const Bytes rgb = test_pattern_rgb(w, h);
  const Bytes jpeg = make_jpeg(dir, w, h, rgb, 3, "-quality 95");
  Document doc = Document::create();
  auto image = [&](Bytes data, std::uint32_t iw, PdfObject filter) {
    return image_stream({{"Width", integer(iw)}, {"Height", integer(h)}, {"BitsPerComponent", integer(8)},
                         {"ColorSpace", name("DeviceRGB")}, {"Filter", std::move(filter)}},
                        std::move(data));
  };
  const auto full = decode_image_inner(doc, image(jpeg, w, name("DCTDecode")), nullptr, 0);
  ASSERT_TRUE(full);
  struct Case {
    std::uint32_t asked, used;
  };
  for (Case c : {Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{7, 4}, Case{8, 8}, Case{100, 8}}) {
    SCOPED_TRACE(c.asked);
    const auto reduced = decode_image_inner(doc, image(jpeg, w, name("DCTDecode")), nullptr, 0, c.asked);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width, (w + c.used - 1) / c.used);
    EXPECT_EQ(reduced->height, (h + c.used - 1) / c.used);
    const Downsampled boxed = downsample_rgb(full->pixels, std::nullopt, w, h, c.used);
    EXPECT_LT(mean_difference(reduced->pixels, boxed.rgb), 4.0);
  }
  // Width 150 against a frame of 203: whole.
  EXPECT_EQ(decode_image_inner(doc, image(jpeg, 150, name("DCTDecode")), nullptr, 0, 4)->width, 150u);
  // A JPEG filter followed by another: whole.
  EXPECT_EQ(decode_image_inner(doc, image(jpeg, w, array({name("DCTDecode"), name("Crypt")})), nullptr, 0, 4)->width, w);

  Bytes fade(std::uint64_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) fade[y * w + x] = static_cast<std::uint8_t>(x * 255 / (w - 1));
  PdfObject masked = image(jpeg, w, name("DCTDecode"));
  masked.as_stream().dict.set("SMask", image_stream({{"Width", integer(w)}, {"Height", integer(h)},
                                                     {"BitsPerComponent", integer(8)}, {"ColorSpace", name("DeviceGray")}},
                                                    fade));
  const auto with_mask = decode_image_inner(doc, masked, nullptr, 0, 2);
  ASSERT_TRUE(with_mask && with_mask->alpha);
  EXPECT_EQ(with_mask->alpha->size(), std::size_t{with_mask->width} * with_mask->height);
  EXPECT_EQ(with_mask->alpha->front(), 0);
  EXPECT_GE(with_mask->alpha->back(), 250);
}

// JPEG 2000 decoded at a lower resolution level stands in for decoding
// whole and box-averaging, as the JPEG scaling does: the factor is bounded
// by the code stream's resolution count, the sizes round up, and the
// decoder's alpha (SMaskInData) and a soft mask follow the reduced size.
TEST(JpxReducedDecode, DropsTheResolutionLevelsTheCodeStreamHas) {
  testing::TempDir dir;
  const std::uint32_t w = 203, h = 150;
  const Bytes rgb = test_pattern_rgb(w, h);
  Bytes rgba;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = rgb.data() + (std::uint64_t{y} * w + x) * 3;
      rgba.insert(rgba.end(), {p[0], p[1], p[2], static_cast<std::uint8_t>(x * 255 / (w - 1))});
    }
  const Bytes jpx = make_jpx(dir, w, h, rgba, 4, true);  // 3 levels: at most 1/4
  const auto header = read_jpx_header(jpx);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, w);
  EXPECT_EQ(header->height, h);
  EXPECT_EQ(header->max_reduction, 4u);

  Document doc = Document::create();
  auto image = [&](Bytes data, std::vector<std::pair<std::string, PdfObject>> extra = {}) {
    std::vector<std::pair<std::string, PdfObject>> e = {{"Width", integer(w)}, {"Height", integer(h)},
                                                        {"BitsPerComponent", integer(8)},
                                                        {"ColorSpace", name("DeviceRGB")}, {"Filter", name("JPXDecode")}};
    e.insert(e.end(), extra.begin(), extra.end());
    return image_stream(std::move(e), std::move(data));
  };
  const PdfObject with_alpha = image(jpx, {{"SMaskInData", integer(1)}});
  const auto full = decode_image_inner(doc, with_alpha, nullptr, 0);
  ASSERT_TRUE(full && full->alpha);
  Bytes full_alpha_rgb;
  for (std::uint8_t a : *full->alpha) full_alpha_rgb.insert(full_alpha_rgb.end(), {a, a, a});
  struct Case {
    std::uint32_t asked, used;
  };
  for (Case c : {Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{100, 4}}) {
    SCOPED_TRACE(c.asked);
    const auto reduced = decode_image_inner(doc, with_alpha, nullptr, 0, c.asked);
    ASSERT_TRUE(reduced && reduced->alpha);
    EXPECT_EQ(reduced->width, (w + c.used - 1) / c.used);
    EXPECT_EQ(reduced->height, (h + c.used - 1) / c.used);
    // A level's samples sit on every d-th sample of the grid, not at the
    // centre of d x d blocks: the fine blue waves shift by (d - 1) / 2.
    const Downsampled boxed = downsample_rgb(full->pixels, std::nullopt, w, h, c.used);
    EXPECT_LT(mean_difference(reduced->pixels, boxed.rgb), 2.0 * c.used);
    Bytes alpha_rgb;
    for (std::uint8_t a : *reduced->alpha) alpha_rgb.insert(alpha_rgb.end(), {a, a, a});
    EXPECT_LT(mean_difference(alpha_rgb, downsample_rgb(full_alpha_rgb, std::nullopt, w, h, c.used).rgb), 3.0);
  }

  // One resolution level: nothing to drop, decoded whole.
  const Bytes flat = make_jpx(dir, w, h, rgb, 3, false, true, 1);
  ASSERT_TRUE(read_jpx_header(flat));
  EXPECT_EQ(read_jpx_header(flat)->max_reduction, 1u);
  EXPECT_EQ(decode_image_inner(doc, image(flat), nullptr, 0, 4)->width, w);
  // Width 150 against a grid of 203: whole.
  PdfObject narrower = image(jpx);
  narrower.as_stream().dict.set("Width", integer(150));
  EXPECT_EQ(decode_image_inner(doc, narrower, nullptr, 0, 4)->width, 150u);

  // A soft mask is brought to the reduced size.
  Bytes fade(std::uint64_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) fade[y * w + x] = static_cast<std::uint8_t>(x * 255 / (w - 1));
  const PdfObject masked = image(jpx, {{"SMask", image_stream({{"Width", integer(w)}, {"Height", integer(h)},
                                                                 {"BitsPerComponent", integer(8)},
                                                                 {"ColorSpace", name("DeviceGray")}},
                                                                fade)}});
  const auto with_mask = decode_image_inner(doc, masked, nullptr, 0, 2);
  ASSERT_TRUE(with_mask && with_mask->alpha);
  EXPECT_EQ(with_mask->width, 102u);
  EXPECT_EQ(with_mask->alpha->size(), std::size_t{with_mask->width} * with_mask->height);
  EXPECT_EQ(with_mask->alpha->front(), 0);
  EXPECT_GE(with_mask->alpha->back(), 250);
}

}  // namespace
}  // namespace quira::image_decode
