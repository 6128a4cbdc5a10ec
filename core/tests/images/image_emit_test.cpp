// Images reaching the display list: the Do hook and inline images give Image
// entries with shared decoded samples, stencils carry the fill colour, and
// one image XObject drawn from forms is decoded once per interpretation.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "content/interpreter.h"
#include "image_fixtures.h"
#include "images/image_cache.h"
#include "images/image_decoded.h"

namespace quira::graphics {
namespace {

using image_test::array;
using image_test::bytes_of;
using image_test::image_stream;
using image_test::integer;
using image_test::name;

// Two pixels, red then blue, as 2 * 1 * 3 = 6 stored bytes. With DeviceRGB, 8 bits and no Decode
// array the samples pass through unchanged, so tests compare the decoded pixels with these same
// bytes.
PdfObject rgb_2x1(std::vector<std::pair<std::string, PdfObject>> extra = {}) {
  std::vector<std::pair<std::string, PdfObject>> entries = {
      {"Type", name("XObject")}, {"Subtype", name("Image")}, {"Width", integer(2)}, {"Height", integer(1)},
      {"BitsPerComponent", integer(8)}, {"ColorSpace", name("DeviceRGB")}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return image_stream(std::move(entries), Bytes{255, 0, 0, 0, 0, 255});
}

// The result points into the list's own commands, so the list must outlive it. Callers that look
// inside the images keep the list in a local variable first.
std::vector<const DrawCommand::Image*> images_of(const DisplayList& list) {
  std::vector<const DrawCommand::Image*> out;
  for (const DrawCommand& c : list)
    if (const auto* im = c.image_if()) out.push_back(im);
  return out;
}

// Holds the document and the resource dictionaries that its content strings name. The resources
// are put together anew at each run, so objects and graphics states have to be added before it.
struct Page {
  Document doc = Document::create();
  Dictionary xobjects;
  Dictionary ext_gstates;

  // The dictionary gets a reference, not the object itself, so copying an entry to another
  // dictionary still leads to the same object in the document.
  void add(const std::string& n, const PdfObject& object) { xobjects.set(n, PdfObject::reference(doc.add_object(object))); }
  PdfObject resources() const {
    return PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(xobjects)}, {"ExtGState", PdfObject::dict(ext_gstates)}});
  }
  // Each call makes a fresh interpreter. A test of sharing therefore has to put its draws into one
  // content string.
  DisplayList run(const std::string& content) {
    ContentStreamInterpreter interp(doc, resources());
    return interp.interpret(bytes_of(content));
  }
};

TEST(EmitImage, ImageXObjectDrawnFromFormsIsDecodedOnceAndShared) {
  Page page;
  page.add("Im0", rgb_2x1());
  // A form without resources draws through the page's; one with its own
  // resources names the same image object under another name.
  page.add("Fm0", image_stream({{"Type", name("XObject")}, {"Subtype", name("Form")},
                                {"BBox", array({integer(0), integer(0), integer(1), integer(1)})}},
                               bytes_of("/Im0 Do /Im0 Do")));
  // This copies the reference, so X in the form below and Im0 on the page lead to one object.
  const PdfObject im0 = *page.xobjects.get("Im0");
  page.add("Fm1", image_stream({{"Type", name("XObject")}, {"Subtype", name("Form")},
                                {"BBox", array({integer(0), integer(0), integer(1), integer(1)})},
                                {"Resources", PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(Dictionary{{"X", im0}})}})}},
                               bytes_of("/X Do")));
  // The page draws once, Fm0 twice, Fm1 once and Fm0 twice again: 1 + 2 + 1 + 2 = 6 entries.
  const DisplayList list = page.run("q 10 0 0 20 5 6 cm /Im0 Do Q /Fm0 Do /Fm1 Do /Fm0 Do");
  const auto images = images_of(list);
  ASSERT_EQ(images.size(), 6u);
  // Compares addresses, not pixels: a second decoding would give equal pixels in another object
  // and go unnoticed.
  for (const auto* im : images) EXPECT_EQ(im->image.get(), images[0]->image.get());
  EXPECT_EQ(images[0]->ctm, (Matrix{10, 0, 0, 20, 5, 6}));
  EXPECT_EQ(images[0]->image->pixels, (Bytes{255, 0, 0, 0, 0, 255}));
  EXPECT_FALSE(images[0]->image->stencil);
}

TEST(EmitImage, CopiesOfOneStreamWithOtherEntriesAreDecodedApart) {
  Page page;
  const PdfObject plain = rgb_2x1();
  PdfObject inverted = plain;  // shares the stored bytes
  // Each 1 0 pair turns a sample v into 255 - v, so red 255, 0, 0 becomes 0, 255, 255. The change
  // must stay in this copy, which the check of the first image's pixels confirms.
  inverted.as_stream().dict.set("Decode", array({integer(1), integer(0), integer(1), integer(0), integer(1), integer(0)}));
  page.add("A", plain);
  page.add("B", inverted);
  // The draws alternate so that each image is looked up again after the other was decoded. A
  // lookup that went by the stored bytes alone would hand A's pixels to B.
  const DisplayList list = page.run("/A Do /B Do /A Do /B Do");
  const auto images = images_of(list);
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0]->image->pixels, (Bytes{255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(images[1]->image->pixels, (Bytes{0, 255, 255, 255, 255, 0}));
  EXPECT_EQ(images[2]->image.get(), images[0]->image.get());
  EXPECT_EQ(images[3]->image.get(), images[1]->image.get());
}

TEST(EmitImage, EntryCarriesFillColourAlphaAndInterpolate) {
  Page page;
  // 0x0F is 00001111. In an image mask without a Decode array a 0 bit is painted, so the first
  // four pixels come out as 1 and the last four as 0.
  page.add("M", image_stream({{"Subtype", name("Image")}, {"Width", integer(8)}, {"Height", integer(1)},
                              {"ImageMask", PdfObject::boolean(true)}, {"Interpolate", PdfObject::boolean(true)}},
                             Bytes{0x0F}));
  // ca is the alpha for fills, and it arrives as the alpha of the entry's colour, next to the red
  // set by rg.
  page.ext_gstates.set("Half", PdfObject::dict(Dictionary{{"ca", PdfObject::real(0.5)}}));
  const DisplayList list = page.run("1 0 0 rg /Half gs /M Do");
  const auto images = images_of(list);
  ASSERT_EQ(images.size(), 1u);
  const DrawCommand::Image& e = *images[0];
  EXPECT_TRUE(e.image->stencil);
  EXPECT_EQ(e.image->pixels, (Bytes{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(e.color.r, 1);
  EXPECT_DOUBLE_EQ(e.color.g, 0);
  EXPECT_DOUBLE_EQ(e.color.b, 0);
  EXPECT_DOUBLE_EQ(e.color.a, 0.5);
  EXPECT_TRUE(e.interpolate);
}

TEST(EmitImage, InlineImagesTakeTheSamePath) {
  Page page;
  std::string content = "q 2 0 0 1 0 0 cm BI /W 2 /H 1 /CS /RGB /BPC 8 /I true ID ";
  // The length 6 is needed because the samples hold zero bytes; without it the string would end
  // after the first 0xFF.
  content += std::string("\xFF\x00\x00\x00\x00\xFF", 6);
  content += "\nEI Q BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 00FF> EI";
  const DisplayList list = page.run(content);
  const auto images = images_of(list);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]->image->pixels, (Bytes{255, 0, 0, 0, 0, 255}));
  EXPECT_TRUE(images[0]->interpolate);
  EXPECT_EQ(images[1]->image->pixels, (Bytes{0, 0, 0, 255, 255, 255}));
}

TEST(EmitImage, ImagesThatDoNotDecodeAppendNothing) {
  Page page;
  // The cases fail in different ways: no width, data that is not JPEG, a dictionary instead of a
  // stream, and a name absent from the resources. BadJpeg is drawn twice so that a repeat after a
  // failure is covered too.
  page.add("Zero", image_stream({{"Subtype", name("Image")}, {"Width", integer(0)}, {"Height", integer(1)}}, Bytes{0}));
  page.add("BadJpeg", image_stream({{"Subtype", name("Image")}, {"Width", integer(1)}, {"Height", integer(1)},
                                    {"ColorSpace", name("DeviceGray")}, {"Filter", name("DCTDecode")}},
                                   Bytes{1, 2, 3}));
  page.add("Dict", PdfObject::dict(Dictionary{{"Subtype", name("Image")}, {"Width", integer(1)}}));
  EXPECT_TRUE(images_of(page.run("/Zero Do /BadJpeg Do /Dict Do /BadJpeg Do /Missing Do")).empty());
}

TEST(ImageCache, StopsKeepingImagesAtItsLimits) {
  // Only the size of the pixel buffer matters here, so it need not agree with the 1 x 1
  // dimensions.
  auto image = [](std::size_t bytes) {
    auto im = std::make_shared<DecodedImage>();
    im->width = 1, im->height = 1, im->pixels.assign(bytes, 0);
    return CachedImage{SharedImage(im), nullptr};
  };
  // The count limit as built in: one image past it is not kept.
  std::vector<PdfObject> streams;
  // The <= makes one stream more than the limit, and N gives each a dictionary of its own.
  for (std::size_t i = 0; i <= kMaxCachedImages; ++i)
    streams.push_back(image_stream({{"N", integer(static_cast<std::int64_t>(i))}}, Bytes{1}));
  ImageCache cache;
  // Three bytes each keep the total low, so that the count and not the byte limit is reached.
  for (const PdfObject& s : streams) cache.add(s.as_stream(), image(3));
  EXPECT_EQ(cache.size(), kMaxCachedImages);
  bool found = false;
  // The last image that fits has index kMaxCachedImages - 1; the next one was turned away.
  EXPECT_TRUE(cache.find(streams[kMaxCachedImages - 1].as_stream(), found).image);
  EXPECT_TRUE(found);
  EXPECT_FALSE(cache.find(streams[kMaxCachedImages].as_stream(), found).image);
  EXPECT_FALSE(found);

  // The byte limit, small here: the image that would pass it is dropped,
  // a failed decoding (no bytes) is still remembered.
  ImageCache small(10, 100);
  // Room for 10 images and 100 bytes. The first takes 60, the second would make 120 and is
  // dropped, and the third adds 0, so two remain. Adding the empty one last shows that a refusal
  // does not stop later additions.
  small.add(streams[0].as_stream(), image(60));
  small.add(streams[1].as_stream(), image(60));
  small.add(streams[2].as_stream(), {});
  EXPECT_EQ(small.size(), 2u);
  small.find(streams[1].as_stream(), found);
  EXPECT_FALSE(found);
  // The null image together with found set to true is what tells a remembered failure from a
  // stream not yet seen.
  EXPECT_FALSE(small.find(streams[2].as_stream(), found).image);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quira::graphics
