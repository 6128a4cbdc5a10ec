/*
 * Checks image downsampling from the placement scan to the stored pixels, on small documents built
 * in memory. An image is drawn with a matrix in points; its drawn size in inches times the target
 * resolution gives the new pixel size, and the result counts the images rewritten. The tests read
 * the stream back from the document, and an image that must stay is compared whole with its
 * earlier state. Grey results are stored without loss, so they are held against
 * `bilinear_downsample` run on the same source samples, and the last test pins that function's
 * arithmetic.
 */
#include "pages/downsample.h"

#include <gtest/gtest.h>

#include <functional>

#include "pages/image_fixtures.h"
#include "pdf/filters/filters.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::add_form;
using testing::add_image;
using testing::draw_xobject;
using testing::gradient_samples;
using testing::make_paged_doc;

// The reference points into `doc`, so a test that needs the stream as it was must copy it into a
// `Stream` before downsampling.
const Stream& stream_of(const Document& doc, ObjectId id) { return doc.get_object(id)->as_stream(); }

// At 10 inches wide, target 150 gives 1500 pixels and the image is rewritten. Targets 280 and 250
// give 2800 and 2500, both above 2400, four fifths of 3000, so the image stays although its
// resolution is over the target.
TEST(Downsample, ResolutionDecidesAndTheWidthMustShrinkByAFifth) {
  // 3000 x 2000 drawn at 720 x 480 pt (10 x 6.67 in): 300 ppi.
  auto p = make_paged_doc({"photo"});
  const ObjectId image = add_image(p.doc, 3000, 2000, 3);
  draw_xobject(p, 0, "Im", image, "720 0 0 480 0 0");
  struct Case {
    double target;
    std::uint64_t rewritten;
    std::int64_t width, height;
  };
  for (const Case c : {Case{150, 1, 1500, 1000}, Case{280, 0, 3000, 2000}, Case{250, 0, 3000, 2000}}) {
    Document doc = p.doc;
    EXPECT_EQ(compress::downsample_images(doc, c.target), c.rewritten) << c.target;
    const Stream& s = stream_of(doc, image);
    EXPECT_EQ(s.dict.get("Width")->as_i64(), c.width) << c.target;
    EXPECT_EQ(s.dict.get("Height")->as_i64(), c.height) << c.target;
    if (c.rewritten) {
      EXPECT_EQ(s.data.bytes_in_memory(), 0u) << "the new image waits for the save in a temporary file";
      EXPECT_EQ(s.dict.get("Filter")->as_name(), "DCTDecode");
      EXPECT_EQ(s.dict.get("Length")->as_i64(), static_cast<std::int64_t>(s.data.size()));
      EXPECT_EQ(s.dict.get("ColorSpace")->as_name(), "DeviceRGB");
      testing::TempDir dir;
      testing::expect_qpdf_clean(doc, dir.file("resampled.pdf"));
    } else {
      EXPECT_EQ(s, stream_of(p.doc, image)) << c.target;
    }
  }
  Document unchanged = p.doc;
  EXPECT_EQ(compress::downsample_images(unchanged, 0), 0u);
  EXPECT_EQ(compress::downsample_images(unchanged, -5), 0u);
}

// Sizes are in points and are the side lengths of the transformed unit square, so the rotated case
// `0 100 -50 0` still measures 100 by 50. An image drawn twice keeps the larger drawing whichever
// comes first.
TEST(Downsample, PlacementsTakeTheLargestDrawingAndEnterForms) {
  struct Case {
    const char* label;
    // Builds the page's drawing of `image` and gives the expected size, or
    // a negative width when the image has no placement.
    std::function<void(testing::PagedDoc&, ObjectId)> draw;
    double width, height;
  };
  // `levels` counts the forms around the image: the innermost draws it at 10 x 10 and the loop
  // adds `levels - 1` more with identity matrices. The cases 16 and 17 therefore differ only in
  // whether the scan still reaches the image.
  auto form_chain = [](int levels) {
    return [levels](testing::PagedDoc& p, ObjectId image) {
      ObjectId inner = add_form(p.doc, image, "10 0 0 10 0 0");
      for (int i = 1; i < levels; ++i) inner = add_form(p.doc, inner, "1 0 0 1 0 0");
      draw_xobject(p, 0, "F", inner, "1 0 0 1 0 0");
    };
  };
  const std::vector<Case> cases = {
      {"full width, then a thumbnail",
       [](testing::PagedDoc& p, ObjectId image) {
         draw_xobject(p, 0, "Im", image, "612 0 0 396 0 0");
         draw_xobject(p, 0, "Im", image, "61.2 0 0 39.6 500 700");
       },
       612, 396},
      {"a thumbnail, then full width",
       [](testing::PagedDoc& p, ObjectId image) {
         draw_xobject(p, 0, "Im", image, "61.2 0 0 39.6 500 700");
         draw_xobject(p, 0, "Im", image, "612 0 0 396 0 0");
       },
       612, 396},
      {"rotated",
       [](testing::PagedDoc& p, ObjectId image) { draw_xobject(p, 0, "Im", image, "0 100 -50 0 0 0"); }, 100,
       50},
      {"through a form with /Matrix",
       [](testing::PagedDoc& p, ObjectId image) {
         // The scales multiply: 100 x 2 x 1.5 gives 300 and 50 x 2 x 1.5 gives 150.
         draw_xobject(p, 0, "F", add_form(p.doc, image, "100 0 0 50 0 0", "2 0 0 2 0 0"), "1.5 0 0 1.5 0 0");
       },
       300, 150},
      {"a form that draws itself",
       [](testing::PagedDoc& p, ObjectId image) {
         // The form's /Matrix halves the image's 10 points to 5. Its call to itself would halve
         // again to 2.5, so 5 is right however far the recursion is followed; the case mainly
         // demands that the scan ends.
         const ObjectId form = add_form(p.doc, image, "10 0 0 10 0 0", "0.5 0 0 0.5 0 0");
         Stream& s = p.doc.get_object_mut(form)->as_stream();
         s.dict.get_mut("Resources")->get_mut("XObject")->dict_if()->set("Self", O::reference(form));
         // `Q` comes before `/Self Do`, so the inner scale of 10 doesn't carry into the nested
         // drawing and make it larger than the first.
         const std::string ops = "q 10 0 0 10 0 0 cm /Im0 Do Q /Self Do\n";
         s.data = StreamData(Bytes(ops.begin(), ops.end()));
         draw_xobject(p, 0, "F", form, "1 0 0 1 0 0");
       },
       5, 5},
      {"16 forms deep", form_chain(16), 10, 10},
      {"17 forms deep", form_chain(17), -1, -1},
      {"zero scale",
       [](testing::PagedDoc& p, ObjectId image) { draw_xobject(p, 0, "Im", image, "0 0 0 50 0 0"); }, -1, -1},
      {"never drawn", [](testing::PagedDoc&, ObjectId) {}, -1, -1},
  };
  for (const Case& c : cases) {
    auto p = make_paged_doc({"page"}, /*inherit=*/true);
    const ObjectId image = add_image(p.doc, 8, 8, 3);
    c.draw(p, image);
    const auto placements = compress::collect_image_placements(p.doc);
    const auto it = placements.find(image);
    if (c.width < 0) {
      EXPECT_EQ(it, placements.end()) << c.label;
      continue;
    }
    ASSERT_NE(it, placements.end()) << c.label;
    EXPECT_NEAR(it->second.width, c.width, 1e-9) << c.label;
    EXPECT_NEAR(it->second.height, c.height, 1e-9) << c.label;
  }
}

// 300 pixels across 72 points, one inch, is 300 ppi, so at target 100 each image here is due for
// 100 x 67 (66.67 rounded). One that stays does so because of its dictionary, not its resolution.
TEST(Downsample, OnlyImagesItCanStoreBackAreResampled) {
  // /N picks the outcome: the cases for 3 and 4 hold the same three-component samples and differ
  // only in that number.
  auto icc = [](std::int64_t n) {
    return [n](Document& doc, Dictionary& d) {
      const ObjectId profile = doc.add_object(O::stream({{"N", O::integer(n)}}, Bytes{1, 2, 3}));
      d.set("ColorSpace", O::array({O::name("ICCBased"), O::reference(profile)}));
    };
  };
  auto set = [](std::string key, O value) {
    return [key, value](Document&, Dictionary& d) { d.set(key, value); };
  };
  // `six(0, 0)` gives a colour key range of 0 to 0 for each of three components, and `six(1, 0)` a
  // /Decode that inverts each of them.
  auto six = [](std::int64_t a, std::int64_t b) {
    return O::array(
        {O::integer(a), O::integer(b), O::integer(a), O::integer(b), O::integer(a), O::integer(b)});
  };
  struct Case {
    const char* label;
    std::uint32_t components;
    std::function<void(Document&, Dictionary&)> edit;
    const char* new_filter;  // nullptr: untouched
  };
  // /Mask appears in two forms with opposite results. A stream mask allows resampling, while an
  // array names the colour values to hide, and blending neighbouring pixels would change which
  // ones match.
  const std::vector<Case> cases = {
      {"DeviceRGB", 3, [](Document&, Dictionary&) {}, "DCTDecode"},
      {"DeviceGray", 1, [](Document&, Dictionary&) {}, "FlateDecode"},
      {"ICCBased 3", 3, icc(3), "DCTDecode"},
      {"ICCBased 1", 1, icc(1), "FlateDecode"},
      {"explicit mask stream", 3,
       [](Document& doc, Dictionary& d) { d.set("Mask", O::reference(add_image(doc, 4, 4, 1))); }, "DCTDecode"},
      {"ICCBased 4", 3, icc(4), nullptr},
      {"DeviceCMYK", 3, set("ColorSpace", O::name("DeviceCMYK")), nullptr},
      {"no colour space", 3, [](Document&, Dictionary& d) { d.remove("ColorSpace"); }, nullptr},
      {"Indexed", 3,
       set("ColorSpace", O::array({O::name("Indexed"), O::name("DeviceRGB"), O::integer(255),
                                   O::string(std::string(768, 'x'))})),
       nullptr},
      {"CalRGB", 3, set("ColorSpace", O::array({O::name("CalRGB"), O::dict({})})), nullptr},
      {"16 bits", 3, set("BitsPerComponent", O::integer(16)), nullptr},
      {"colour key", 3, set("Mask", six(0, 0)), nullptr},
      {"Decode", 3, set("Decode", six(1, 0)), nullptr},
      {"stencil", 1,
       [](Document&, Dictionary& d) {
         d.set("ImageMask", O::boolean(true));
         d.remove("ColorSpace");
       },
       nullptr},
      {"LZW", 3, set("Filter", O::name("LZWDecode")), nullptr},
      {"JPX", 3, set("Filter", O::name("JPXDecode")), nullptr},
      {"JBIG2", 1, set("Filter", O::name("JBIG2Decode")), nullptr},
      {"CCITT", 1, set("Filter", O::name("CCITTFaxDecode")), nullptr},
      {"Flate then LZW", 3, set("Filter", O::array({O::name("FlateDecode"), O::name("LZWDecode")})), nullptr},
      {"external file", 3,
       [](Document&, Dictionary& d) {
         d.remove("Filter");
         d.set("F", O::string("photo.raw"));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    auto p = make_paged_doc({"page"});
    const ObjectId image = add_image(p.doc, 300, 200, c.components);
    // The edit works on a copy because it may add objects to the document while it runs, so it
    // doesn't rely on a reference into the document staying valid.
    Dictionary dict = stream_of(p.doc, image).dict;
    c.edit(p.doc, dict);
    p.doc.get_object_mut(image)->as_stream().dict = dict;
    draw_xobject(p, 0, "Im", image, "72 0 0 48 0 0");  // 300 ppi
    const Stream before = stream_of(p.doc, image);
    const std::uint64_t rewritten = compress::downsample_images(p.doc, 100);
    const Stream& after = stream_of(p.doc, image);
    if (!c.new_filter) {
      EXPECT_EQ(rewritten, 0u) << c.label;
      EXPECT_EQ(after, before) << c.label;
      continue;
    }
    EXPECT_EQ(rewritten, 1u) << c.label;
    EXPECT_EQ(after.dict.get("Filter")->as_name(), c.new_filter) << c.label;
    EXPECT_EQ(after.dict.get("Width")->as_i64(), 100) << c.label;
    EXPECT_EQ(after.dict.get("Height")->as_i64(), 67) << c.label;
    EXPECT_EQ(*after.dict.get("ColorSpace"), *before.dict.get("ColorSpace")) << c.label;
    testing::TempDir dir;
    testing::expect_qpdf_clean(p.doc, dir.file("resampled.pdf"));
    // Flate gives back the exact bytes, so the grey result can be compared sample by sample. DCT
    // is lossy, which rules this out for the three-component cases.
    if (c.components == 1) {
      EXPECT_EQ(p.doc.decompress_stream(*p.doc.get_object(image)),
                compress::bilinear_downsample(gradient_samples(300, 200, 1), 300, 200, 100, 67, 1))
          << c.label;
    }
  }
}

TEST(Downsample, PredictorsAndFilterChainsAreUndoneBeforeResampling) {
  // PNG Up rows (filter byte 2, each row the difference to the one above),
  // then Flate, then ASCIIHex.
  const std::uint32_t w = 300, h = 200;
  const Bytes samples = gradient_samples(w, h, 1);
  Bytes predicted;
  // Row 0 has no row above and is stored as it is. The differences wrap modulo 256: going from 5
  // down to 3 is stored as 254, and the decoder's addition wraps back to 3.
  for (std::uint32_t y = 0; y < h; ++y) {
    predicted.push_back(2);
    for (std::uint32_t x = 0; x < w; ++x)
      predicted.push_back(static_cast<std::uint8_t>(samples[y * w + x] - (y ? samples[(y - 1) * w + x] : 0)));
  }
  Bytes hex;
  // The data is packed with Flate first and hex last, while /Filter lists the filters in decoding
  // order, so `AHx` comes first there. /DecodeParms is matched by position, hence the null for the
  // hex step.
  for (std::uint8_t b : filters::encode_flate(predicted)) {
    static const char* digits = "0123456789ABCDEF";
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  hex.push_back('>');
  auto p = make_paged_doc({"page"});
  const ObjectId image = p.doc.add_object(O::stream(
      {{"Subtype", O::name("Image")},
       {"Width", O::integer(w)},
       {"Height", O::integer(h)},
       {"BitsPerComponent", O::integer(8)},
       {"ColorSpace", O::name("DeviceGray")},
       {"Filter", O::array({O::name("AHx"), O::name("FlateDecode")})},
       {"DecodeParms",
        O::array({O::null(), O::dict({{"Predictor", O::integer(15)}, {"Columns", O::integer(w)}})})}},
      hex));
  draw_xobject(p, 0, "Im", image, "72 0 0 48 0 0");
  ASSERT_EQ(compress::downsample_images(p.doc, 100), 1u);
  const Stream& after = stream_of(p.doc, image);
  // The new data has no predictor rows; leftover parameters would make a reader take samples for
  // filter bytes.
  EXPECT_EQ(after.dict.get("DecodeParms"), nullptr);
  EXPECT_EQ(after.dict.get("Filter")->as_name(), "FlateDecode");
  EXPECT_EQ(p.doc.decompress_stream(*p.doc.get_object(image)),
            compress::bilinear_downsample(samples, w, h, 100, 67, 1));
}

// The image is drawn one inch wide, so at 20 ppi it becomes 20 x 13 (13.33 rounded), and an
// eligible mask has to land on the same size. Running both id orders shows that the result doesn't
// depend on which of the two has the lower id.
TEST(Downsample, SoftMasksFollowTheirImageOnce) {
  struct Case {
    const char* label;
    bool mask_first;     // the mask's id below the image's
    bool mask_eligible;  // 8-bit DeviceGray
  };
  for (const Case c : {Case{"mask after image", false, true}, Case{"mask before image", true, true},
                       Case{"one-bit mask", false, false}}) {
    auto p = make_paged_doc({"page"});
    ObjectId mask{}, image{};
    auto make_mask = [&] {
      mask = add_image(p.doc, 300, 200, 1);
      if (!c.mask_eligible)
        p.doc.get_object_mut(mask)->as_stream().dict.set("BitsPerComponent", O::integer(1));
    };
    if (c.mask_first) make_mask();
    image = add_image(p.doc, 300, 200, 3);
    if (!c.mask_first) make_mask();
    p.doc.get_object_mut(image)->as_stream().dict.set("SMask", O::reference(mask));
    draw_xobject(p, 0, "Im", image, "72 0 0 48 0 0");
    const Stream mask_before = stream_of(p.doc, mask);
    // A low target: alone at 6.5 inches, the mask itself would qualify.
    EXPECT_EQ(compress::downsample_images(p.doc, 20), 1u) << c.label << ": masks are not counted";
    EXPECT_EQ(stream_of(p.doc, image).dict.get("Width")->as_i64(), 20) << c.label;
    const Stream& m = stream_of(p.doc, mask);
    if (!c.mask_eligible) {
      EXPECT_EQ(m, mask_before) << c.label;
      continue;
    }
    // Sized on its own at 6.5 inches, the mask would be 130 pixels wide; 20 shows that it took its
    // size from the image.
    EXPECT_EQ(m.dict.get("Width")->as_i64(), 20) << c.label;
    EXPECT_EQ(m.dict.get("Height")->as_i64(), 13) << c.label;
    EXPECT_EQ(m.dict.get("Filter")->as_name(), "FlateDecode") << c.label;
    EXPECT_EQ(p.doc.decompress_stream(*p.doc.get_object(mask)),
              compress::bilinear_downsample(gradient_samples(300, 200, 1), 300, 200, 20, 13, 1))
        << c.label << ": resampled once, from the original";
  }
}

TEST(Downsample, OversizedImagesStayAndSidesNeverVanish) {
  auto p = make_paged_doc({"page"});
  // Over the decoder's pixel limit: 100,000 x 1,000 grey, a few bytes.
  const ObjectId huge = p.doc.add_object(O::stream({{"Subtype", O::name("Image")},
                                                    {"Width", O::integer(100'000)},
                                                    {"Height", O::integer(1'000)},
                                                    {"BitsPerComponent", O::integer(8)},
                                                    {"ColorSpace", O::name("DeviceGray")},
                                                    {"Filter", O::name("FlateDecode")}},
                                                   filters::encode_flate(Bytes(1000, 7))));
  // Very wide and 2 rows high: the height rounds to 0, kept at 1.
  const ObjectId strip = add_image(p.doc, 3000, 2, 1);
  // Here 100,000 pixels share 1/72 inch, far above the target, so only the pixel limit can keep
  // this image unchanged.
  draw_xobject(p, 0, "Huge", huge, "1 0 0 1 0 0");
  // One inch wide gives 100 of 3000 columns, and 2 rows x 100 / 3000 is 0.07, which needs the
  // minimum of 1.
  draw_xobject(p, 0, "Strip", strip, "72 0 0 1 0 0");
  const Stream huge_before = stream_of(p.doc, huge);
  EXPECT_EQ(compress::downsample_images(p.doc, 100), 1u);
  EXPECT_EQ(stream_of(p.doc, huge), huge_before);
  EXPECT_EQ(stream_of(p.doc, strip).dict.get("Width")->as_i64(), 100);
  EXPECT_EQ(stream_of(p.doc, strip).dict.get("Height")->as_i64(), 1);
}

// The expected values follow from mapping pixel centres: output x reads the source at (x + 0.5) *
// w / nw - 0.5. For 4 to 2 columns that is 0.5 and 2.5, halfway between 0 and 10 and between 20
// and 30. For 2 to 4 it is -0.25, 0.25, 0.75 and 1.25, giving 0, 63.75, 191.25 and 255. A new
// width of 0 gives no bytes.
TEST(Downsample, BilinearSamplesBetweenTheFourNearest) {
  struct Case {
    Bytes source;
    std::uint32_t w, h, nw, nh, c;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {{0, 100, 200, 50}, 2, 2, 1, 1, 1, {88}},  // 87.5, half away from zero
      {{0, 10, 20, 30}, 4, 1, 2, 1, 1, {5, 25}},
      {{0, 0, 0, 255, 255, 255}, 2, 1, 1, 1, 3, {128, 128, 128}},
      {{0, 255}, 2, 1, 4, 1, 1, {0, 64, 191, 255}},  // edges clamp
      {{1, 2, 3}, 3, 1, 0, 1, 1, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compress::bilinear_downsample(c.source, c.w, c.h, c.nw, c.nh, c.c), c.expected)
        << c.w << "x" << c.h << " to " << c.nw << "x" << c.nh;
}

}  // namespace
}  // namespace quira
