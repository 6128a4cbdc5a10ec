// Decoded pixels against what pdfimages extracts from the same file: exact
// for lossless filters, within 2 for JPEG.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "images/image_decode.h"
#include "pdf/filters/filters.h"

namespace quira::image_decode {
namespace {

using image_test::array;
using image_test::document_with_images;
using image_test::image_stream;
using image_test::integer;
using image_test::jbig2_mmr_page;
using image_test::make_fax;
using image_test::make_jpeg;
using image_test::make_jpx;
using image_test::max_difference;
using image_test::name;
using image_test::pdfimages_extract;
using image_test::Pnm;
using image_test::test_pattern_bits;
using image_test::test_pattern_rgb;

// `tolerance` is the largest difference accepted in a pixel byte. It stays 0, an exact match,
// unless a case sets it, as the two JPEG cases do.
struct OracleCase {
  std::string what;
  PdfObject image;
  int tolerance = 0;
};

// The entries in `extra` follow the fixed ones, which is where a case puts its filter and decode
// parameters. `data` must already be encoded to match them, since nothing is compressed here.
PdfObject image_xobject(std::uint32_t w, std::uint32_t h, int bpc, PdfObject colour_space,
                        std::vector<std::pair<std::string, PdfObject>> extra, Bytes data) {
  std::vector<std::pair<std::string, PdfObject>> e = {{"Type", name("XObject")},      {"Subtype", name("Image")},
                                                      {"Width", integer(w)},          {"Height", integer(h)},
                                                      {"BitsPerComponent", integer(bpc)}, {"ColorSpace", colour_space}};
  for (auto& x : extra) e.push_back(std::move(x));
  return image_stream(std::move(e), std::move(data));
}

// Keeps the high four bits of each grey byte and packs two pixels to a byte, the left one in the
// high half: 0x9C and 0x5F become 0x95. Rows start on a byte boundary, so an odd width leaves the
// last low half zero.
Bytes pack_4bit(const Bytes& grey, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t stride = (w + 1) / 2;
  Bytes out(std::uint64_t{stride} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out[y * stride + x / 2] |= static_cast<std::uint8_t>((grey[y * w + x] >> 4) << (x % 2 ? 0 : 4));
  return out;
}

TEST(PdfImagesOracle, DecodedPixelsMatchPdfimages) {
  testing::TempDir dir;
  const Bytes rgb = test_pattern_rgb(50, 40);
  Bytes grey(50 * 40);
  // Grey is the third component of each pixel, not a weighted luminance. Any varied plane will do,
  // because both decoders get the same one.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[i * 3 + 2];
  Bytes palette_indices(50 * 40);
  // Indices stay within 0..2, the three entries of the palette below.
  for (std::size_t i = 0; i < palette_indices.size(); ++i) palette_indices[i] = static_cast<std::uint8_t>(i % 3);
  // A width of 300 is not a multiple of eight, so packed one-bit rows end in half a byte of
  // padding.
  const std::uint32_t fw = 300, fh = 120;
  const Bytes fax_bits = test_pattern_bits(fw, fh);
  // `k` has to agree with `compression`: negative for Group 4, 0 for one-dimensional Group 3 and
  // positive for mixed Group 3. A mismatch would have the data decoded by the wrong scheme.
  auto ccitt = [&](const std::string& compression, std::int64_t k) {
    Bytes data = make_fax(dir, fw, fh, fax_bits, compression);
    return image_xobject(
        fw, fh, 1, name("DeviceGray"),
        {{"Filter", name("CCITTFaxDecode")},
         {"DecodeParms",
          PdfObject::dict(Dictionary{{"K", integer(k)}, {"Columns", integer(fw)}, {"Rows", integer(fh)}})}},
        data);
  };
  // JBIG2: one MMR generic region over the whole page.
  Bytes g4 = make_fax(dir, fw, fh, fax_bits, "g4");
  const Bytes jbig2 = jbig2_mmr_page(fw, fh, fw, fh, g4);

  std::vector<OracleCase> cases;
  cases.push_back(
      {"8-bit RGB, Flate", image_xobject(50, 40, 8, name("DeviceRGB"), {{"Filter", name("FlateDecode")}},
                                         filters::encode_flate(rgb))});
  cases.push_back({"4-bit grey", image_xobject(50, 40, 4, name("DeviceGray"), {}, pack_4bit(grey, 50, 40))});
  // The palette string is built with an explicit length of 9 because it contains zero bytes;
  // without it the string would end after the first byte. Index 1 stands for the colour 16, 128,
  // 32.
  cases.push_back(
      {"Indexed",
       image_xobject(50, 40, 8,
                     array({name("Indexed"), name("DeviceRGB"), integer(2),
                            PdfObject::string(std::string("\xFF\x00\x00\x10\x80\x20\x00\x00\xFF", 9))}),
                     {}, palette_indices)});
  cases.push_back({"JPEG colour",
                   image_xobject(50, 40, 8, name("DeviceRGB"), {{"Filter", name("DCTDecode")}},
                                 make_jpeg(dir, 50, 40, rgb, 3, "-quality 90")),
                   2});
  cases.push_back({"JPEG grey",
                   image_xobject(50, 40, 8, name("DeviceGray"), {{"Filter", name("DCTDecode")}},
                                 make_jpeg(dir, 50, 40, grey, 1, "-quality 90")),
                   2});
  // Unlike JPEG this keeps tolerance 0, so both decoders must agree on each byte.
  cases.push_back({"JPEG 2000", image_xobject(50, 40, 8, name("DeviceRGB"), {{"Filter", name("JPXDecode")}},
                                              make_jpx(dir, 50, 40, rgb, 3, false))});
  cases.push_back({"CCITT G4", ccitt("g4", -1)});
  cases.push_back({"CCITT G3 1-D", ccitt("g3:1d", 0)});
  cases.push_back({"CCITT G3 2-D", ccitt("g3:2d", 1)});
  cases.push_back(
      {"JBIG2", image_xobject(fw, fh, 1, name("DeviceGray"), {{"Filter", name("JBIG2Decode")}}, jbig2)});

  // From here on a case is known by its position: the same index picks the case, the extracted
  // picture and the XObject named Im0, Im1 and so on. The order of `images` must therefore follow
  // `cases`.
  std::vector<PdfObject> images;
  for (const auto& c : cases) images.push_back(c.image);
  Document doc = document_with_images(images);
  std::vector<Pnm> extracted = pdfimages_extract(dir, doc);
  // Fatal on a mismatch, since the loop below indexes `extracted` by case number and a missing
  // picture would shift the later pairs.
  ASSERT_EQ(extracted.size(), cases.size());
  // Decoded from the written file, as any reader of it would.
  Document reread = Document::from_bytes(doc.to_bytes());
  const PdfObject& page = *reread.get_object(reread.page_id(0));
  // Both Resources and XObject go through resolve, so it makes no difference whether the written
  // file holds them directly or as references.
  const Dictionary& xobjects = reread.resolve(*reread.resolve(*page.get("Resources")).get("XObject")).as_dict();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto d = decode_image_inner(reread, *xobjects.get("Im" + std::to_string(i)), nullptr, 0);
    // Stops before `d` is dereferenced when decoding gives no image.
    ASSERT_TRUE(d) << cases[i].what;
    EXPECT_EQ(d->width, extracted[i].width) << cases[i].what;
    EXPECT_EQ(d->height, extracted[i].height) << cases[i].what;
    EXPECT_LE(max_difference(d->pixels, extracted[i].rgb), cases[i].tolerance) << cases[i].what;
  }
}

}  // namespace
}  // namespace quira::image_decode
