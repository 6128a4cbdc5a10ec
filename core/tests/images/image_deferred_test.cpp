// Images decoded when drawn: JPEG and JPEG 2000 entries carry a shared
// record instead of pixels, each draw decodes at the largest reduction that
// still covers the output size (a turned image by its own edges), one
// image drawn many times decodes once per reduction, failures are not
// retried, the record's cache is bounded, and the pages match pdftoppm,
// also where tiling cells, soft-mask groups and Type 3 glyphs draw the
// image.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content/interpreter.h"
#include "image_fixtures.h"
#include "images/image_deferred.h"
#include "pdf/filters/filters.h"
#include "render/image_draw.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"

namespace quira {
namespace {

using image_test::array;
using image_test::bytes_of;
using image_test::image_stream;
using image_test::integer;
using image_test::make_jpx;
using image_test::name;

using Size = std::pair<std::uint32_t, std::uint32_t>;

// Broad gradients and soft waves: detail a reduced decode keeps, so that
// the comparison with pdftoppm measures placement and colour.
Bytes smooth_rgb(std::uint32_t w, std::uint32_t h) {
  Bytes rgb(std::uint64_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rgb.data() + (std::uint64_t{y} * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.008));
    }
  return rgb;
}

// TurboJPEG straight from memory (large fixtures without temporary files).
Bytes jpeg_of(std::uint32_t w, std::uint32_t h, const Bytes& samples, bool grey) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, samples.data(), static_cast<int>(w), 0, static_cast<int>(h),
                             grey ? TJPF_GRAY : TJPF_RGB, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_420, 90, 0);
  Bytes jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  EXPECT_FALSE(jpeg.empty());
  return jpeg;
}

PdfObject image_of(std::uint32_t w, std::uint32_t h, PdfObject filter, Bytes data, const char* space = "DeviceRGB") {
  return image_stream({{"Type", name("XObject")}, {"Subtype", name("Image")}, {"Width", integer(w)},
                       {"Height", integer(h)}, {"BitsPerComponent", integer(8)}, {"ColorSpace", name(space)},
                       {"Filter", std::move(filter)}},
                      std::move(data));
}

PdfObject smooth_jpeg(std::uint32_t w, std::uint32_t h) {
  return image_of(w, h, name("DCTDecode"), jpeg_of(w, h, smooth_rgb(w, h), false));
}

PdfObject content_stream(Dictionary dict, const std::string& content) {
  return PdfObject::stream(std::move(dict), bytes_of(content));
}

PdfObject numbers(std::vector<double> v) {
  PdfObject::Array a;
  for (double x : v) a.push_back(PdfObject::real(x));
  return PdfObject::array(std::move(a));
}

// A one-page file of the given size whose resources the caller fills.
struct PageFile {
  Document doc = Document::create();
  ObjectId page;
  Dictionary xobjects, patterns, ext_gstates, fonts;

  PageFile(double w, double h) : page(doc.add_page(w, h)) {}
  PdfObject add(PdfObject object) { return PdfObject::reference(doc.add_object(std::move(object))); }
  PdfObject resources() const {
    return PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(xobjects)},
                                      {"Pattern", PdfObject::dict(patterns)},
                                      {"ExtGState", PdfObject::dict(ext_gstates)},
                                      {"Font", PdfObject::dict(fonts)}});
  }
  // Writes the file and reads it back, as pdftoppm will.
  Document finish(const testing::TempDir& dir, const std::string& content) {
    const PdfObject contents = add(content_stream(Dictionary{}, content));
    PdfObject* p = doc.get_object_mut(page);
    p->as_dict().set("Resources", resources());
    p->as_dict().set("Contents", contents);
    const Bytes bytes = doc.to_bytes();
    testing::write_file(dir.file("page.pdf"), std::string(bytes.begin(), bytes.end()));
    return Document::from_bytes(bytes);
  }
};

std::vector<const DrawCommand::Image*> images_of(const DisplayList& list) {
  std::vector<const DrawCommand::Image*> out;
  for (const DrawCommand& c : list)
    if (const auto* im = c.image_if()) out.push_back(im);
  return out;
}

Size latest_size(const DeferredImage& record) {
  const auto kept = record.kept();
  return kept.empty() ? Size{0, 0} : Size{kept.front()->width, kept.front()->height};
}

std::vector<Size> kept_sizes(const DeferredImage& record) {
  std::vector<Size> out;
  for (const SharedImage& im : record.kept()) out.emplace_back(im->width, im->height);
  return out;
}

void expect_like_pdftoppm(const testing::TempDir& dir, const Document& doc, const renderer::PageContent& content,
                          double dpi, const std::string& label) {
  const RenderResult ours = renderer::draw_page(doc, 0, RenderOptions{dpi}, content);
  testing::expect_pixels_close(testing::rgb_of(ours), testing::pdftoppm_page(dir.file("page.pdf"), dpi), label);
}

TEST(DeferredImage, ReductionCoversTheDeviceSizeOnBothEdges) {
  Document doc = Document::create();
  const auto record = DeferredImage::make(doc, smooth_jpeg(2000, 1000), nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width(), 2000u);
  EXPECT_EQ(record->height(), 1000u);
  EXPECT_EQ(record->max_reduction(), 8u);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double w, h;
    std::uint32_t d;
  };
  for (Case c : {Case{2000, 1000, 1}, Case{1000, 500, 2}, Case{999, 10, 2}, Case{1000.5, 10, 1}, Case{10, 500.5, 1},
                 Case{250, 125, 8}, Case{251, 10, 4}, Case{0.5, 0.5, 8}, Case{-5, -5, 8}, Case{nan, 1, 1},
                 Case{1, inf, 1}, Case{5000, 5000, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(record->reduction_for(c.w, c.h), c.d);
  }
}

TEST(DeferredImage, OnlyImagesTheDecoderCanShrinkAreDeferred) {
  Document doc = Document::create();
  const Bytes jpeg = jpeg_of(64, 32, smooth_rgb(64, 32), false);
  EXPECT_TRUE(DeferredImage::make(doc, image_of(64, 32, name("DCTDecode"), jpeg), nullptr));
  // Headers are read for a lone codec filter only: a frame of another
  // size, or data that is no JPEG, is decoded (or fails) at once.
  EXPECT_FALSE(DeferredImage::make(doc, image_of(63, 32, name("DCTDecode"), jpeg), nullptr));
  EXPECT_FALSE(DeferredImage::make(doc, image_of(64, 32, name("DCTDecode"), Bytes{1, 2, 3}), nullptr));
  EXPECT_TRUE(DeferredImage::make(doc, image_of(64, 32, array({name("FlateDecode"), name("DCTDecode")}), Bytes{1, 2, 3}),
                                  nullptr));
  EXPECT_FALSE(DeferredImage::make(doc, image_of(64, 32, array({name("DCTDecode"), name("FlateDecode")}), jpeg), nullptr));
  EXPECT_FALSE(DeferredImage::make(doc, image_of(64, 32, name("FlateDecode"), jpeg), nullptr));
  PdfObject stencil = image_of(64, 32, name("DCTDecode"), jpeg);
  stencil.as_stream().dict.set("ImageMask", PdfObject::boolean(true));
  EXPECT_FALSE(DeferredImage::make(doc, stencil, nullptr));
  EXPECT_FALSE(DeferredImage::make(doc, image_of(0, 32, name("DCTDecode"), jpeg), nullptr));
  EXPECT_FALSE(DeferredImage::make(doc, PdfObject::integer(1), nullptr));
}

// 1600 x 2000 samples over a 300 x 400 point page: at 72 dpi the output is
// 300 x 400 pixels (a quarter, 400 x 500, still covers it), at 150 dpi 625
// x 833 (a half), at 300 dpi more than the image (whole). The list is
// interpreted once and drawn at every zoom.
TEST(DeferredImage, LargeJpegDrawnSmallDecodesReducedAndWholeAtHighZoom) {
  testing::TempDir dir;
  PageFile file(300, 400);
  file.xobjects.set("Im0", file.add(smooth_jpeg(1600, 2000)));
  const Document doc = file.finish(dir, "q 300 0 0 400 0 0 cm /Im0 Do Q");
  const renderer::PageContent content = renderer::interpret_page(doc, 0);
  const auto images = images_of(content.commands);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_FALSE(images[0]->image);
  ASSERT_TRUE(images[0]->deferred);
  const DeferredImage& record = *images[0]->deferred;
  EXPECT_EQ(record.decode_count(), 0u);

  expect_like_pdftoppm(dir, doc, content, 72, "deferred-jpeg-72");
  EXPECT_EQ(latest_size(record), (Size{400, 500}));
  expect_like_pdftoppm(dir, doc, content, 150, "deferred-jpeg-150");
  EXPECT_EQ(latest_size(record), (Size{800, 1000}));
  // Without supersampling the canvas is the output: the same reduction.
  (void)renderer::draw_page(doc, 0, RenderOptions{72, {1, 1, 1, 1}, false}, content);
  EXPECT_EQ(latest_size(record), (Size{400, 500}));
  EXPECT_EQ(record.decode_count(), 2u);
  (void)renderer::draw_page(doc, 0, RenderOptions{300, {1, 1, 1, 1}, false}, content);
  EXPECT_EQ(latest_size(record), (Size{1600, 2000}));
  EXPECT_EQ(record.decode_count(), 3u);

  // Readers that do not render ask for the whole image explicitly.
  const SharedImage whole = renderer::full_image(doc, *images[0]);
  ASSERT_TRUE(whole);
  EXPECT_EQ((Size{whole->width, whole->height}), (Size{1600, 2000}));
  EXPECT_EQ(record.decode_count(), 3u);
}

// 3200 x 2000 samples turned a quarter: the image's width runs up 200
// points of the page and its height across 400. At 72 dpi a quarter (800 x
// 500) covers both edges and an eighth does not; taking the page's axes
// instead of the image's would pick the eighth.
TEST(DeferredImage, TurnedImageReducesByItsOwnEdges) {
  testing::TempDir dir;
  PageFile file(400, 200);
  file.xobjects.set("Im0", file.add(smooth_jpeg(3200, 2000)));
  const Document doc = file.finish(dir, "q 0 200 -400 0 400 0 cm /Im0 Do Q");
  const renderer::PageContent content = renderer::interpret_page(doc, 0);
  const auto images = images_of(content.commands);
  ASSERT_EQ(images.size(), 1u);
  ASSERT_TRUE(images[0]->deferred);
  expect_like_pdftoppm(dir, doc, content, 72, "deferred-turned-72");
  EXPECT_EQ(latest_size(*images[0]->deferred), (Size{800, 500}));
  expect_like_pdftoppm(dir, doc, content, 150, "deferred-turned-150");
  EXPECT_EQ(latest_size(*images[0]->deferred), (Size{1600, 1000}));
}

// A form drawing the image 1,000 times at 10 x 12.5 points, a tiling cell
// drawing it at 50 x 62.5 and one large draw share one record: at 72 dpi
// the small ones take an eighth and the large one a quarter, two decodes
// for the whole render; drawing the list again decodes nothing, and a
// zoom where the large draw needs a half adds that one.
TEST(DeferredImage, OneImageDrawnManyTimesDecodesOncePerReduction) {
  testing::TempDir dir;
  PageFile file(400, 500);
  const PdfObject image = file.add(smooth_jpeg(1600, 2000));
  file.xobjects.set("Im0", image);
  const PdfObject own_resources =
      PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(Dictionary{{"Im0", image}})}});
  file.xobjects.set("Fm0", file.add(content_stream(Dictionary{{"Type", name("XObject")},
                                                              {"Subtype", name("Form")},
                                                              {"BBox", numbers({0, 0, 1, 1})}},
                                                   "/Im0 Do")));
  file.patterns.set("P0", file.add(content_stream(Dictionary{{"PatternType", integer(1)},
                                                             {"PaintType", integer(1)},
                                                             {"TilingType", integer(1)},
                                                             {"BBox", numbers({0, 0, 50, 62.5})},
                                                             {"XStep", PdfObject::real(50)},
                                                             {"YStep", PdfObject::real(62.5)},
                                                             {"Resources", own_resources}},
                                                  "q 50 0 0 62.5 0 0 cm /Im0 Do Q")));
  std::string content;
  for (int i = 0; i < 1000; ++i)
    content += "q 10 0 0 12.5 " + std::to_string(i % 40 * 10) + " " + std::to_string(i / 40 * 12.5) + " cm /Fm0 Do Q\n";
  content += "q /Pattern cs /P0 scn 0 375 200 125 re f Q\nq 300 0 0 375 100 125 cm /Im0 Do Q\n";
  const Document doc = file.finish(dir, content);
  const renderer::PageContent list = renderer::interpret_page(doc, 0);
  const auto images = images_of(list.commands);
  ASSERT_GT(images.size(), 1000u + 1u + 1u);  // and the cells
  for (const auto* im : images) ASSERT_EQ(im->deferred.get(), images[0]->deferred.get());
  const DeferredImage& record = *images[0]->deferred;

  (void)renderer::draw_page(doc, 0, RenderOptions{72}, list);
  EXPECT_EQ(record.decode_count(), 2u);
  EXPECT_EQ(kept_sizes(record), (std::vector<Size>{{400, 500}, {200, 250}}));
  (void)renderer::draw_page(doc, 0, RenderOptions{72}, list);
  EXPECT_EQ(record.decode_count(), 2u);
  (void)renderer::draw_page(doc, 0, RenderOptions{150}, list);
  EXPECT_EQ(record.decode_count(), 3u);
  // Bands drawn side by side use the reductions in no fixed order, so the
  // most recent one is not known: the new reduction is among those kept.
  const std::vector<Size> kept = kept_sizes(record);
  EXPECT_NE(std::find(kept.begin(), kept.end(), Size{800, 1000}), kept.end());
}

// Inline images take the same path: hex-coded JPEG data, deferred without
// its header read, drawn where it is placed.
TEST(DeferredImage, InlineJpegIsDecodedWhenDrawn) {
  testing::TempDir dir;
  Bytes red(64 * 64 * 3);
  for (std::size_t i = 0; i < red.size(); i += 3) red[i] = 220, red[i + 1] = 20, red[i + 2] = 30;
  const Bytes jpeg = jpeg_of(64, 64, red, false);
  static const char* kHex = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t b : jpeg) hex += {kHex[b >> 4], kHex[b & 15]};
  PageFile file(100, 100);
  const Document doc =
      file.finish(dir, "q 50 0 0 50 25 25 cm BI /W 64 /H 64 /CS /RGB /BPC 8 /F [/AHx /DCT] ID " + hex + "> EI Q");
  const renderer::PageContent content = renderer::interpret_page(doc, 0);
  const auto images = images_of(content.commands);
  ASSERT_EQ(images.size(), 1u);
  ASSERT_TRUE(images[0]->deferred);
  const RenderResult page = renderer::draw_page(doc, 0, RenderOptions{72}, content);
  EXPECT_EQ(latest_size(*images[0]->deferred), (Size{64, 64}));  // 50 pixels: a half would not cover them
  const std::uint8_t* centre = page.pixels.data() + (50 * 100 + 50) * 4;
  EXPECT_NEAR(centre[0], 220, 4);
  EXPECT_NEAR(centre[1], 20, 4);
  EXPECT_NEAR(centre[2], 30, 4);
  const std::uint8_t* corner = page.pixels.data();
  EXPECT_EQ(corner[0], 255);
}

TEST(DeferredImage, ThreadsDrawingOneRecordAtOnceDecodeItOnce) {
  Document doc = Document::create();
  const auto record = DeferredImage::make(doc, smooth_jpeg(800, 600), nullptr);
  ASSERT_TRUE(record);
  std::vector<SharedImage> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = record->decode(doc, 2); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(record->decode_count(), 1u);
  for (const SharedImage& im : got) EXPECT_EQ(im.get(), got[0].get());
  EXPECT_EQ(got[0]->width, 400u);
}

// Data behind a Flate step whose JPEG is garbage: deferred (its header is
// not read at interpretation), fails at the first draw, never again tried,
// and the page stays white.
TEST(DeferredImage, ImageThatFailsToDecodeDrawsNothingAndIsNotRetried) {
  testing::TempDir dir;
  PageFile file(100, 100);
  const Bytes garbage = filters::encode_flate(bytes_of("no JPEG here"));
  file.xobjects.set("Im0", file.add(image_of(64, 64, array({name("FlateDecode"), name("DCTDecode")}), garbage)));
  const Document doc = file.finish(dir, "q 100 0 0 100 0 0 cm /Im0 Do Q q 50 0 0 50 0 0 cm /Im0 Do Q");
  const renderer::PageContent content = renderer::interpret_page(doc, 0);
  const auto images = images_of(content.commands);
  ASSERT_EQ(images.size(), 2u);
  ASSERT_TRUE(images[0]->deferred);
  for (double dpi : {72.0, 150.0}) {
    const RenderResult page = renderer::draw_page(doc, 0, RenderOptions{dpi}, content);
    for (std::uint8_t v : page.pixels) ASSERT_EQ(v, 255);
  }
  EXPECT_EQ(images[0]->deferred->decode_count(), 1u);
  EXPECT_TRUE(images[0]->deferred->kept().empty());
  EXPECT_FALSE(renderer::full_image(doc, *images[0]));
}

TEST(DeferredImage, KeepsAtMostItsCountOfDecodes) {
  testing::TempDir dir;
  Document doc = Document::create();
  const Bytes jpx = make_jpx(dir, 64, 64, smooth_rgb(64, 64), 3, false, false, 6);  // down to 1/32
  const auto record = DeferredImage::make(doc, image_of(64, 64, name("JPXDecode"), jpx), nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->max_reduction(), 32u);
  for (std::uint32_t d : {1u, 2u, 4u, 8u, 16u}) ASSERT_TRUE(record->decode(doc, d));
  EXPECT_EQ(record->decode_count(), 5u);
  EXPECT_EQ(record->kept().size(), image_decode::kMaxKeptDecodes);
  EXPECT_EQ(latest_size(*record), (Size{4, 4}));
  record->decode(doc, 16);
  EXPECT_EQ(record->decode_count(), 5u);
  record->decode(doc, 1);  // the oldest, let go
  EXPECT_EQ(record->decode_count(), 6u);
  EXPECT_EQ(latest_size(*record), (Size{64, 64}));
  // Asking past the largest reduction clamps to it, and between powers of
  // two rounds down.
  EXPECT_EQ(record->decode(doc, 1000)->width, 2u);
  EXPECT_EQ(record->decode(doc, 3)->width, 32u);
}

// A 6000 x 4000 grey scan decodes whole to 72 MB of RGB, past the byte
// bound alone: only the latest decode stays.
TEST(DeferredImage, KeepsOlderDecodesOnlyWithinItsByteBound) {
  const std::uint32_t w = 6000, h = 4000;
  static_assert(std::uint64_t{6000} * 4000 * 3 > image_decode::kMaxKeptDecodeBytes);
  Document doc = Document::create();
  const auto record = DeferredImage::make(doc, image_of(w, h, name("DCTDecode"), jpeg_of(w, h, Bytes(std::uint64_t{w} * h, 200), true),
                                                        "DeviceGray"),
                                          nullptr);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->decode(doc, 8));
  ASSERT_TRUE(record->decode(doc, 2));
  EXPECT_EQ(kept_sizes(*record), (std::vector<Size>{{3000, 2000}, {750, 500}}));
  ASSERT_TRUE(record->decode(doc, 1));
  EXPECT_EQ(kept_sizes(*record), (std::vector<Size>{{6000, 4000}}));
  ASSERT_TRUE(record->decode(doc, 8));
  EXPECT_EQ(kept_sizes(*record), (std::vector<Size>{{750, 500}}));
  EXPECT_EQ(record->decode_count(), 4u);
}

// Tiling cells, soft-mask groups (drawn on a canvas of their own) and a
// Type 3 glyph (drawn from its procedure) reach the record through the
// executor like the page does, each at its own device size; a masked
// image is drawn reduced beside them.
TEST(DeferredImage, ImagesInCellsMasksAndGlyphsMatchPdftoppm) {
  testing::TempDir dir;
  PageFile file(400, 500);
  const PdfObject image = file.add(smooth_jpeg(1600, 2000));
  const PdfObject own = PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(Dictionary{{"Im0", image}})}});
  file.xobjects.set("Im0", image);
  file.patterns.set("P0", file.add(content_stream(Dictionary{{"PatternType", integer(1)},
                                                             {"PaintType", integer(1)},
                                                             {"TilingType", integer(1)},
                                                             {"BBox", numbers({0, 0, 100, 125})},
                                                             {"XStep", PdfObject::real(100)},
                                                             {"YStep", PdfObject::real(125)},
                                                             {"Resources", own}},
                                                  "q 100 0 0 125 0 0 cm /Im0 Do Q")));
  const PdfObject group = file.add(content_stream(
      Dictionary{{"Type", name("XObject")}, {"Subtype", name("Form")}, {"BBox", numbers({0, 0, 400, 500})},
                 {"Group", PdfObject::dict(Dictionary{{"S", name("Transparency")}, {"CS", name("DeviceRGB")}})},
                 {"Resources", own}},
      "q 200 0 0 250 200 0 cm /Im0 Do Q"));
  file.ext_gstates.set("Mask", PdfObject::dict(Dictionary{
                                   {"SMask", PdfObject::dict(Dictionary{{"Type", name("Mask")},
                                                                        {"S", name("Luminosity")},
                                                                        {"G", group}})}}));
  const PdfObject glyph = file.add(content_stream(Dictionary{}, "1000 0 d0 q 1000 0 0 1250 0 0 cm /Im0 Do Q"));
  file.fonts.set("T3", file.add(PdfObject::dict(Dictionary{
                           {"Type", name("Font")},
                           {"Subtype", name("Type3")},
                           {"FontBBox", numbers({0, 0, 1000, 1250})},
                           {"FontMatrix", numbers({0.001, 0, 0, 0.001, 0, 0})},
                           {"CharProcs", PdfObject::dict(Dictionary{{"a", glyph}})},
                           {"Encoding", PdfObject::dict(Dictionary{{"Type", name("Encoding")},
                                                                   {"Differences", array({integer(97), name("a")})}})},
                           {"FirstChar", integer(97)},
                           {"LastChar", integer(97)},
                           {"Widths", array({integer(1000)})},
                           {"Resources", own}})));
  // And a JPEG with a soft mask (a Flate gradient of its own size), drawn
  // reduced with its mask brought to the reduced size.
  Bytes fade(std::uint64_t{1600} * 2000);
  for (std::uint32_t y = 0; y < 2000; ++y)
    for (std::uint32_t x = 0; x < 1600; ++x) fade[std::uint64_t{y} * 1600 + x] = static_cast<std::uint8_t>(x * 255 / 1599);
  PdfObject masked = smooth_jpeg(1600, 2000);
  masked.as_stream().dict.set("SMask", file.add(image_of(1600, 2000, name("FlateDecode"), filters::encode_flate(fade),
                                                         "DeviceGray")));
  file.xobjects.set("Im1", file.add(std::move(masked)));
  const Document doc = file.finish(dir,
                                   "q 200 0 0 250 0 0 cm /Im1 Do Q\n"
                                   "q /Pattern cs /P0 scn 0 250 200 250 re f Q\n"
                                   "q /Mask gs 0.8 0.1 0.1 rg 200 0 200 250 re f Q\n"
                                   "BT /T3 160 Tf 220 280 Td (a) Tj ET\n");
  const renderer::PageContent content = renderer::interpret_page(doc, 0);
  const auto images = images_of(content.commands);
  ASSERT_FALSE(images.empty());
  const DeferredImage* masked_record = images.front()->deferred.get();  // Im1 comes first
  ASSERT_TRUE(masked_record);
  for (double dpi : {72.0, 150.0})
    expect_like_pdftoppm(dir, doc, content, dpi, "deferred-cells-masks-glyphs-" + std::to_string(static_cast<int>(dpi)));
  const SharedImage reduced = masked_record->kept().front();  // 150 dpi: 417 x 521 pixels, a half
  EXPECT_EQ((Size{reduced->width, reduced->height}), (Size{800, 1000}));
  ASSERT_TRUE(reduced->alpha);
  EXPECT_EQ(reduced->alpha->size(), std::size_t{800} * 1000);
}

}  // namespace
}  // namespace quira
