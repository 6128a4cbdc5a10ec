// Image dictionaries, filter chains and masks through decode_image_inner.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "images/image_decode.h"
#include "pdf/filters/filters.h"

namespace quira::image_decode {
namespace {

using image_test::array;
using image_test::bytes_of;
using image_test::image_stream;
using image_test::integer;
using image_test::lzw_encode;
using image_test::name;

// Depth 0 marks a top-level image; masks are decoded at greater depths, which
// MasksNestTwoLevelsBelowTheImage tests directly.
std::optional<DecodedImage> decode(const Document& doc, const PdfObject& image, const PdfObject* resources = nullptr) {
  return decode_image_inner(doc, image, resources, 0);
}

// The extra entries go after the defaults, and a test may repeat a default key:
// ReadsRealSizesAndClampsBitDepths passes its own BitsPerComponent and relies on the later entry
// taking effect.
PdfObject grey(std::int64_t w, std::int64_t h, Bytes data, std::vector<std::pair<std::string, PdfObject>> extra = {}) {
  std::vector<std::pair<std::string, PdfObject>> e = {
      {"Width", integer(w)}, {"Height", integer(h)}, {"BitsPerComponent", integer(8)}, {"ColorSpace", name("DeviceGray")}};
  for (auto& x : extra) e.push_back(std::move(x));
  return image_stream(std::move(e), std::move(data));
}

Bytes flate(const Bytes& b) { return filters::encode_flate(b); }

// The limit is on the area: 10,000 x 8,000 is 80,000,000 pixels and passes, while one more row
// makes 80,010,000 and fails.
TEST(DecodeImage, RejectsBadSizesAndHoldsThePixelLimit) {
  Document doc = Document::create();
  struct Case {
    const char* what;
    PdfObject w, h;
    bool decoded;
  } cases[] = {
      {"zero width", integer(0), integer(5), false},
      {"negative height", integer(5), integer(-1), false},
      {"name width", name("X"), integer(5), false},
      {"one pixel past the limit", integer(10'000), integer(8'001), false},
      {"exactly the limit", integer(10'000), integer(8'000), true},
      {"width past 32 bits", integer(std::int64_t{1} << 33), integer(1), false},
  };
  for (const auto& c : cases) {
    // A stencil yields one byte per pixel, so the accepted case gives exactly 80,000,000 bytes
    // instead of three times that. A single data byte is enough, since short data does not make
    // the decode fail.
    PdfObject im = image_stream({{"Width", c.w}, {"Height", c.h}, {"ImageMask", PdfObject::boolean(true)}}, {0});
    auto d = decode(doc, im);
    EXPECT_EQ(d.has_value(), c.decoded) << c.what;
    if (d) {
      EXPECT_EQ(d->pixels.size(), 80'000'000u) << c.what;
    }
  }
}

TEST(DecodeImage, ReadsRealSizesAndClampsBitDepths) {
  Document doc = Document::create();
  // The width 2.9 is cut to 2, not rounded to 3, so the third byte is left over. BitsPerComponent
  // is absent and the samples are read as 8 bits.
  auto d = decode(doc, image_stream({{"Width", PdfObject::real(2.9)}, {"Height", integer(1)},
                                     {"ColorSpace", name("DeviceGray")}},
                                    {10, 20, 30}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 2u);
  EXPECT_EQ(d->pixels, (Bytes{10, 10, 10, 20, 20, 20}));
  // BitsPerComponent 0 reads as 1 and 32 as 16.
  auto one = decode(doc, grey(1, 1, {0x80}, {{"BitsPerComponent", integer(0)}}));
  auto sixteen = decode(doc, grey(1, 1, {0x80, 0x00}, {{"BitsPerComponent", integer(32)}}));
  ASSERT_TRUE(one && sixteen);
  // At 1 bit the top bit of 0x80 is a full sample, hence 255; read at 8 bits the same byte would
  // give 128.
  EXPECT_EQ(one->pixels[0], 255);
  // 0x8000 is 32768 of 65535, about half, which scales to 128.
  EXPECT_EQ(sixteen->pixels[0], 128);
}

TEST(DecodeImage, FullKeysWinOverAbbreviations) {
  Document doc = Document::create();
  // "Width" present but a Name: "W" is not consulted.
  EXPECT_FALSE(decode(doc, image_stream({{"Width", name("X")}, {"W", integer(1)}, {"H", integer(1)}}, {0})));
  // The hex data 0A14 is the bytes 10 and 20, and the > ends it. Every key and value that has a
  // short form uses it here, so equal pixels show that both spellings take the same route.
  PdfObject inline_image = image_stream({{"W", integer(2)}, {"H", integer(1)}, {"BPC", integer(8)}, {"CS", name("G")},
                                         {"F", name("AHx")}},
                                        bytes_of("0A14>"));
  PdfObject full = image_stream({{"Width", integer(2)}, {"Height", integer(1)}, {"BitsPerComponent", integer(8)},
                                 {"ColorSpace", name("DeviceGray")}, {"Filter", name("ASCIIHexDecode")}},
                                bytes_of("0A14>"));
  auto a = decode(doc, inline_image), b = decode(doc, full);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_EQ(a->pixels, (Bytes{10, 10, 10, 20, 20, 20}));
  // With BPC left out, three bytes make one 8-bit RGB pixel, so the short name RGB must have been
  // read as three components.
  auto rgb = decode(doc, image_stream({{"W", integer(1)}, {"H", integer(1)}, {"CS", name("RGB")}}, {1, 2, 3}));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->pixels, (Bytes{1, 2, 3}));
}

TEST(DecodeImage, InlineColourSpaceNamesResolveThroughResources) {
  Document doc = Document::create();
  // The explicit length 6 is needed because the table contains zero bytes, at which a plain C
  // string would end. Entry 0 is red and entry 1 is green.
  PdfObject palette = array({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::string(std::string("\xFF\0\0\0\xFF\0", 6))});
  PdfObject resources = PdfObject::dict(Dictionary{{"ColorSpace", PdfObject::dict(Dictionary{{"P0", palette}})}});
  PdfObject im = image_stream({{"W", integer(2)}, {"H", integer(1)}, {"BPC", integer(8)}, {"CS", name("P0")}}, {0, 1});
  auto d = decode(doc, im, &resources);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels, (Bytes{255, 0, 0, 0, 255, 0}));
  // Without resources the name is no colour space: grey by component count.
  auto plain = decode(doc, im);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pixels, (Bytes{0, 0, 0, 1, 1, 1}));
}

TEST(DecodeImage, ParameterSlotsFollowTheFilterList) {
  Document doc = Document::create();
  const Bytes raw = {1, 2, 3, 4, 5, 6};
  // The parameter array runs parallel to the filter array: null belongs to FlateDecode and the
  // predictor dictionary to Crypt. If the null were skipped, the predictor would land on
  // FlateDecode and take the first byte of the data for a row tag. Crypt itself leaves the bytes
  // as they are.
  PdfObject im = image_stream({{"Width", integer(2)}, {"Height", integer(1)}, {"ColorSpace", name("DeviceRGB")},
                               {"Filter", array({name("FlateDecode"), name("Crypt")})},
                               {"DecodeParms", array({PdfObject::null(), PdfObject::dict(Dictionary{
                                                                             {"Predictor", integer(12)},
                                                                             {"Columns", integer(5)}})})}},
                              flate(raw));
  auto d = decode(doc, im);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels, raw);
}

TEST(DecodeImage, PredictorDefaultsComeFromTheImage) {
  Document doc = Document::create();
  // Two RGB rows of two pixels, PNG "Up" on the second row.
  const Bytes predicted = {0, 10, 20, 30, 40, 50, 60, 2, 1, 1, 1, 1, 1, 1};
  // Columns and Colors are missing from the parameters, so the row length has to come from the
  // image: 2 pixels x 3 components plus a tag byte is 7, and the 14 bytes form two rows. With a
  // default of one column and one colour, the rows would be cut in the wrong places.
  PdfObject im = image_stream({{"Width", integer(2)}, {"Height", integer(2)}, {"ColorSpace", name("DeviceRGB")},
                               {"Filter", name("FlateDecode")},
                               {"DecodeParms", PdfObject::dict(Dictionary{{"Predictor", integer(15)}})}},
                              flate(predicted));
  auto d = decode(doc, im);
  ASSERT_TRUE(d);
  // Tag 0 keeps the first row; tag 2 adds the byte above, so 1 + 10 gives 11 and 1 + 60 gives 61.
  EXPECT_EQ(d->pixels, (Bytes{10, 20, 30, 40, 50, 60, 11, 21, 31, 41, 51, 61}));
}

TEST(DecodeImage, TruncatedFlateKeepsTheRowsItCouldInflate) {
  Document doc = Document::create();
  Bytes raw(100 * 100);
  std::uint32_t seed = 7;
  // Values run from 1 to 250 and are never 0, so a black pixel in the result can only be missing
  // data. The noise also compresses poorly, which keeps row 10 well inside the first half of the
  // stream. The fixed seed makes every run the same.
  for (auto& v : raw) v = static_cast<std::uint8_t>(1 + ((seed = seed * 1103515245u + 12345u) >> 16) % 250);
  Bytes z = flate(raw);
  z.resize(z.size() / 2);
  auto d = decode(doc, grey(100, 100, z, {{"Filter", name("FlateDecode")}}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels[0], raw[0]);
  // Grey becomes three equal bytes per pixel, so row 10 starts at 3 x 100 x 10 in the output but
  // at 100 x 10 in raw.
  EXPECT_EQ(d->pixels[3 * 100 * 10], raw[100 * 10]);  // row 10 came through
  EXPECT_EQ(d->pixels.back(), 0);                     // the last row is missing: black
}

TEST(DecodeImage, FlateFallbackStopsAtItsCap) {
  Bytes z = flate(Bytes(10'000'000, 0));
  z.resize(z.size() - 6);  // no checksum: the strict decoder fails
  // The output must stop exactly at the cap although far more could be inflated. The next check
  // lifts the cap and shows that cutting the tail costs less than a tenth of the data; it needs
  // kMaxDecodedBytes to be above 9,000,000.
  EXPECT_EQ(filters::inflate_prefix(z, 12'345).size(), 12'345u);
  EXPECT_GT(filters::inflate_prefix(z, filters::kMaxDecodedBytes).size(), 9'000'000u);
}

TEST(DecodeImage, LzwHonoursEarlyChange) {
  Document doc = Document::create();
  // Enough distinct strings for the codes to pass 9 bits.
  Bytes raw(40 * 40);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i * i + i / 40) % 97);
  // The setting decides whether codes grow wider one code sooner. 1 is the default in PDF, so the
  // parameter is written only for 0, and the other pass also tests the default.
  for (int early : {0, 1}) {
    Bytes lzw = lzw_encode(raw, early);
    // An empty result would mean that the fixture encoder produced nothing, and the decode below
    // would then test nothing.
    ASSERT_FALSE(lzw.empty());
    std::vector<std::pair<std::string, PdfObject>> extra = {{"Filter", name("LZWDecode")}};
    if (early == 0) extra.push_back({"DecodeParms", PdfObject::dict(Dictionary{{"EarlyChange", integer(0)}})});
    auto d = decode(doc, grey(40, 40, lzw, extra));
    ASSERT_TRUE(d);
    Bytes expected;
    for (std::uint8_t v : raw) expected.insert(expected.end(), {v, v, v});
    EXPECT_EQ(d->pixels, expected) << "early change " << early;
    // Read with the other setting, the codes past 9 bits come apart.
    if (early == 0) {
      auto wrong = decode(doc, grey(40, 40, lzw, {{"Filter", name("LZWDecode")}}));
      // A failed decode and wrong pixels both count; only a correct picture would mean that
      // EarlyChange was ignored.
      EXPECT_TRUE(!wrong || wrong->pixels != expected);
    }
  }
}

TEST(DecodeImage, StencilDecodeInvertsFromHalf) {
  Document doc = Document::create();
  // In painted, 1 marks a pixel that takes paint. The byte 0x40 starts with the bits 0, 1; by
  // default a 0 sample paints, giving {1, 0}, and Decode [1 0] swaps them.
  struct Case {
    std::optional<std::vector<double>> decode;
    Bytes painted;
  } cases[] = {
      {std::nullopt, {1, 0}},
      {std::vector<double>{0, 1}, {1, 0}},
      {std::vector<double>{1, 0}, {0, 1}},
  };
  for (const auto& c : cases) {
    // ColorSpace and BitsPerComponent contradict ImageMask on purpose. The stencil must still be
    // read at 1 bit with one output byte per pixel, because as 8-bit RGB this image would need six
    // bytes.
    std::vector<std::pair<std::string, PdfObject>> e = {
        {"Width", integer(2)}, {"Height", integer(1)}, {"ImageMask", PdfObject::boolean(true)},
        {"ColorSpace", name("DeviceRGB")}, {"BitsPerComponent", integer(8)}};
    if (c.decode) {
      PdfObject::Array a;
      for (double v : *c.decode) a.push_back(PdfObject::real(v));
      e.push_back({"Decode", PdfObject::array(a)});
    }
    auto d = decode(doc, image_stream(e, {0x40}));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->stencil);
    EXPECT_FALSE(d->alpha);
    EXPECT_EQ(d->pixels, c.painted);
  }
}

TEST(DecodeImage, MasksGiveTheAlphaPlane) {
  Document doc = Document::create();
  PdfObject smask = grey(2, 2, {0, 85, 170, 255});
  PdfObject stencil = image_stream({{"Width", integer(4)}, {"Height", integer(1)},
                                    {"ImageMask", PdfObject::boolean(true)}},
                                   {0x50});
  // The soft mask is stored as an indirect object, so the decoder has to resolve the reference
  // through doc; the explicit mask below is embedded directly.
  ObjectId smask_id = doc.add_object(smask);
  // A 2 x 2 soft mask on a 4 x 4 image is enlarged by nearest neighbour.
  auto soft = decode(doc, grey(4, 4, Bytes(16, 9), {{"SMask", PdfObject::reference(smask_id)}}));
  ASSERT_TRUE(soft && soft->alpha);
  // Each mask sample covers a 2 x 2 block, so the values 0, 85, 170 and 255 appear unchanged, with
  // no blended steps between them.
  EXPECT_EQ(*soft->alpha, (Bytes{0, 0, 85, 85, 0, 0, 85, 85, 170, 170, 255, 255, 170, 170, 255, 255}));
  // An explicit mask: painted mask pixels are opaque.
  auto explicit_mask = decode(doc, grey(4, 1, Bytes(4, 9), {{"Mask", stencil}}));
  ASSERT_TRUE(explicit_mask && explicit_mask->alpha);
  // 0x50 starts with the bits 0, 1, 0, 1. A 0 sample is painted, so the first and third pixels are
  // opaque.
  EXPECT_EQ(*explicit_mask->alpha, (Bytes{255, 0, 255, 0}));
  // An SMask that is no stream hides the Mask, and the image stays opaque.
  auto hidden = decode(doc, grey(4, 1, Bytes(4, 9), {{"SMask", name("None")}, {"Mask", stencil}}));
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->alpha);
}

TEST(DecodeImage, ColourKeyNeedsIntegersForEveryComponent) {
  Document doc = Document::create();
  // Two RGB pixels, (5, 5, 5) and (5, 50, 5). With a range of 0 to 10 per component the first
  // matches fully and turns transparent; the second fails on its green alone and stays opaque.
  const Bytes data = {5, 5, 5, 5, 50, 5};
  auto rgb = [&](PdfObject mask) {
    return decode(doc, image_stream({{"Width", integer(2)}, {"Height", integer(1)}, {"ColorSpace", name("DeviceRGB")},
                                     {"Mask", std::move(mask)}},
                                    data));
  };
  PdfObject::Array ints, reals;
  for (int i = 0; i < 3; ++i) {
    ints.insert(ints.end(), {integer(0), integer(10)});
    reals.insert(reals.end(), {PdfObject::real(0), PdfObject::real(10)});
  }
  auto keyed = rgb(PdfObject::array(ints));
  ASSERT_TRUE(keyed && keyed->alpha);
  EXPECT_EQ(*keyed->alpha, (Bytes{0, 255}));
  // The numbers are the same and only their type differs. A mask array that isn't usable is
  // dropped as a whole, and the image still decodes, without alpha.
  auto with_reals = rgb(PdfObject::array(reals));
  ASSERT_TRUE(with_reals);
  EXPECT_FALSE(with_reals->alpha);
  // Five entries remain where three components need six, so the last range has no upper end.
  ints.pop_back();
  auto too_short = rgb(PdfObject::array(ints));
  ASSERT_TRUE(too_short);
  EXPECT_FALSE(too_short->alpha);
}

TEST(DecodeImage, MasksNestTwoLevelsBelowTheImage) {
  Document doc = Document::create();
  PdfObject inner = grey(1, 1, {200});
  PdfObject middle = grey(1, 1, {100}, {{"SMask", inner}});
  // The last argument is the depth of the image being decoded, and 3 is refused outright. At depth
  // 2 the image decodes but loses its own mask; at depth 1 the mask sits at 2 and is applied.
  EXPECT_FALSE(decode_image_inner(doc, middle, nullptr, 3));
  auto at_two = decode_image_inner(doc, middle, nullptr, 2);
  ASSERT_TRUE(at_two);
  EXPECT_FALSE(at_two->alpha);  // its mask would sit at depth 3
  auto at_one = decode_image_inner(doc, middle, nullptr, 1);
  ASSERT_TRUE(at_one && at_one->alpha);
  EXPECT_EQ((*at_one->alpha)[0], 200);
}

TEST(DecodeImage, RefusesMoreComponentsThanAPixelMayHave) {
  Document doc = Document::create();
  // 32 is the last accepted count. The 64 data bytes are enough for one 8-bit pixel at either
  // count, so running out of data can't explain the refusal of 33.
  for (std::int64_t n : {32, 33}) {
    PdfObject icc = image_stream({{"N", integer(n)}}, {});
    auto d = decode(doc, image_stream({{"Width", integer(1)}, {"Height", integer(1)},
                                       {"ColorSpace", array({name("ICCBased"), icc})}},
                                      Bytes(64, 0)));
    EXPECT_EQ(d.has_value(), n <= 32) << n;
  }
}

TEST(DecodeImage, FailsWithoutStreamOrData) {
  Document doc = Document::create();
  // A plain dictionary has no stream to read, and the next line has a stream with no bytes. Empty
  // data fails, unlike data that is merely too short.
  EXPECT_FALSE(decode(doc, PdfObject::dict(Dictionary{{"Width", integer(1)}, {"Height", integer(1)}})));
  EXPECT_FALSE(decode(doc, grey(1, 1, {})));
  // A known short name is expanded, and a name without an expansion comes back unchanged.
  EXPECT_EQ(normalize_filter("CCF"), "CCITTFaxDecode");
  EXPECT_EQ(normalize_filter("JPX"), "JPX");
}

}  // namespace
}  // namespace quira::image_decode
