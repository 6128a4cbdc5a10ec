/*
 * Checks how a decoded image becomes an image XObject in a document and how a page comes to paint
 * it. embed_image turns pixels or a JPEG into stream objects; place_image and place_image_rotated
 * then enter such an object in the page's resources through add_xobject_to_page and append a small
 * content stream that scales and paints it. The document is the state they share, so the tests
 * compare its objects, next_id and page contents before and after. Refused calls are expected to
 * leave the object table as it was.
 */
#include "content/image_embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <string>

#include "pdf/filters/filters.h"
#include "stamp_fixtures.h"

namespace quira::images {
namespace {

using O = PdfObject;
using stamp_testing::document_with_pages;

// Contents may be one stream or an array, of which the last element is the newest. A leading Q,
// which restores a graphics state saved earlier, is cut off so that a page's first placement and
// later ones compare alike. The page must already have Contents.
std::string last_appended(const Document& doc, std::size_t page_index) {
  const PdfObject* contents = doc.get_object(doc.collect_page_refs()[page_index])->get("Contents");
  const PdfObject& last = contents->is_array() ? contents->as_array().back() : *contents;
  Bytes data = doc.decompress_stream(last);
  std::string text(data.begin(), data.end());
  return text.starts_with("Q\n") ? text.substr(2) : text;
}

// Follows a reference at both levels, so it works for direct and indirect dictionaries. The result
// refers into the document, so read it again after a change.
const Dictionary& xobjects_of(const Document& doc, ObjectId page) {
  const PdfObject& resources = doc.resolve(*doc.get_object(page)->get("Resources"));
  return doc.resolve(*resources.get("XObject")).as_dict();
}

// Two pixels of four bytes each, (1,2,3) with alpha 4 and (5,6,7) with alpha 8. With all bytes
// different, a mix-up of colour and alpha shows.
Image rgba_2x1() {
  const std::string file = stamp_testing::make_png({2, 1, 8, 6, false, {1, 2, 3, 4, 5, 6, 7, 8}});
  return Image::from_png(as_bytes(file));
}

TEST(EmbedImage, RgbaGivesSoftMaskThenImage) {
  Document doc = document_with_pages(1);
  // Read before embedding, as new objects are numbered from here: the mask takes first and the
  // image first + 1, because the image's SMask entry needs the mask's number.
  const std::uint64_t first = doc.next_id;
  ObjectId id = embed_image(doc, rgba_2x1());
  EXPECT_EQ(id, (ObjectId{first + 1, 0}));
  const Stream& mask = doc.get_object({first, 0})->as_stream();
  EXPECT_EQ(mask.dict, (Dictionary{{"BitsPerComponent", O::integer(8)}, {"ColorSpace", O::name("DeviceGray")},
                                   {"Filter", O::name("FlateDecode")}, {"Height", O::integer(1)},
                                   {"Subtype", O::name("Image")}, {"Type", O::name("XObject")},
                                   {"Width", O::integer(2)}}));
  // The alpha bytes are taken out of the pixels into the mask; the image keeps the six colour
  // bytes.
  EXPECT_EQ(filters::decode_flate(mask.data.view()), (Bytes{4, 8}));
  const Stream& image = doc.get_object(id)->as_stream();
  EXPECT_EQ(image.dict, (Dictionary{{"BitsPerComponent", O::integer(8)}, {"ColorSpace", O::name("DeviceRGB")},
                                    {"Filter", O::name("FlateDecode")}, {"Height", O::integer(1)},
                                    {"SMask", O::reference({first, 0})}, {"Subtype", O::name("Image")},
                                    {"Type", O::name("XObject")}, {"Width", O::integer(2)}}));
  EXPECT_EQ(filters::decode_flate(image.data.view()), (Bytes{1, 2, 3, 5, 6, 7}));
}

TEST(EmbedImage, JpegIsLabelledByItsComponents) {
  // The length is passed because the text contains zero bytes, at which a plain C string would
  // end. The segment's own length, 0E, is 14: all 16 bytes except the two of the marker. The
  // literal is split before "Adobe" since A would be read as another hex digit.
  const std::string adobe = std::string("\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x02", 16);
  struct Case {
    std::string file;
    const char* space;
    bool decode;
  } cases[] = {
      {stamp_testing::jpeg_header(0xC0, 4, 3, 3), "DeviceRGB", false},
      {stamp_testing::jpeg_header(0xC0, 4, 3, 1), "DeviceGray", false},
      {stamp_testing::jpeg_header(0xC0, 4, 3, 4), "DeviceCMYK", false},
      {stamp_testing::jpeg_header(0xC2, 4, 3, 4, adobe), "DeviceCMYK", true},
  };
  for (const auto& c : cases) {
    Document doc = document_with_pages(1);
    const std::uint64_t before = doc.next_id;
    ObjectId id = embed_image(doc, Image::from_jpeg(Bytes(c.file.begin(), c.file.end())));
    // A JPEG adds exactly one object: it has no mask, and the file's bytes go into the stream
    // unchanged, with DCTDecode as the filter.
    EXPECT_EQ(doc.next_id, before + 1);
    const Stream& stream = doc.get_object(id)->as_stream();
    EXPECT_EQ(stream.data.bytes(), Bytes(c.file.begin(), c.file.end()));
    EXPECT_EQ(*stream.dict.get("Filter"), O::name("DCTDecode"));
    EXPECT_EQ(*stream.dict.get("ColorSpace"), O::name(c.space));
    EXPECT_EQ(*stream.dict.get("Width"), O::integer(4));
    EXPECT_EQ(*stream.dict.get("Height"), O::integer(3));
    if (c.decode) {
      // A pair of numbers for each of the four components makes eight. A pair that starts with 1
      // turns the samples round, expected here only for the CMYK file with the Adobe segment.
      EXPECT_EQ(stream.dict.get("Decode")->as_array().size(), 8u);
      EXPECT_EQ(stream.dict.get("Decode")->as_array()[0], O::integer(1));
    } else {
      EXPECT_FALSE(stream.dict.contains("Decode"));
    }
  }
}

TEST(EmbedImage, SamplesMustFillTheDimensions) {
  Image good;
  good.kind = ImageKind::Rgb;
  good.width = 2;
  good.height = 2;
  // 2 * 2 pixels with 3 bytes each need 12 bytes. Each change below breaks one condition; "no
  // pixels" empties the data as well, so the sizes agree at 0 and the zero width itself must be
  // refused.
  good.data = Bytes(12, 0);
  struct Case {
    const char* name;
    std::function<void(Image&)> change;
  } cases[] = {
      {"short data", [](Image& i) { i.data.pop_back(); }},
      {"no pixels", [](Image& i) { i.width = 0; i.data.clear(); }},
      {"short alpha", [](Image& i) { i.alpha = Bytes(3, 0); }},
      {"odd depth", [](Image& i) { i.bits_per_component = 3; }},
  };
  for (const auto& c : cases) {
    Image image = good;
    c.change(image);
    Document doc = document_with_pages(1);
    // A copy of the whole table shows that the checks come before the first object is added: a
    // refused image leaves no stray mask behind.
    const ObjectTable before = doc.objects();
    EXPECT_THROW(embed_image(doc, image), PdfError) << c.name;
    EXPECT_EQ(doc.objects(), before) << c.name;
  }
  Document doc = document_with_pages(1);
  // One alpha byte for each of the four pixels: the counterpart of "short alpha", which had three.
  good.alpha = Bytes(4, 255);
  EXPECT_NO_THROW(embed_image(doc, good));
}

TEST(PlaceImage, ContentAndResource) {
  Document doc = document_with_pages(1);
  while (doc.next_id < 12) doc.add_object(O::null());
  ObjectId id = doc.add_object(O::stream({{"Subtype", O::name("Image")}}, Bytes{0}));
  // The resource name comes from the object number, so the filler objects above make it 12 and the
  // expected text can say Im12.
  ASSERT_EQ(id.id, 12u);
  // A width or height of zero or less is replaced by the size passed after the rectangle: height 0
  // becomes 400 here, and below 0 and -3 become 2 and 3. It is not scaled by the other side, which
  // would give 360.
  place_image(doc, 0, id, {36, 36, 540, 0}, 600, 400);
  EXPECT_EQ(last_appended(doc, 0), "q\n540 0 0 400 36 36 cm\n/Im12 Do\nQ\n");
  place_image(doc, 0, id, {0.5, 1, 0, -3}, 2, 3);
  EXPECT_EQ(last_appended(doc, 0), "q\n2 0 0 3 0.5 1 cm\n/Im12 Do\nQ\n");
  // Placed twice: one resource entry, two paintings.
  ObjectId page = doc.collect_page_refs()[0];
  EXPECT_EQ(xobjects_of(doc, page).size(), 1u);
  Bytes all = doc.collect_stream_data(*doc.get_object(page)->get("Contents"));
  std::string text(all.begin(), all.end());
  std::size_t paintings = 0;
  for (std::size_t at = text.find("/Im12 Do"); at != std::string::npos; at = text.find("/Im12 Do", at + 1)) ++paintings;
  EXPECT_EQ(paintings, 2u);
}

TEST(PlaceImage, RotationMatrices) {
  // The image is painted in a unit square, and the last two numbers move the turned box back to
  // its corner at 100, 200. For 90 degrees x runs from 110 - 10 = 100 to 110 and y from 200 to
  // 220. Full turns are taken off, so 450 acts as 90 and -90 as 270; 45 is no quarter turn and
  // paints upright.
  struct Case {
    std::int64_t rotation;
    std::string cm;
  } cases[] = {
      {0, "20 0 0 10 100 200 cm"},     {90, "0 20 -10 0 110 200 cm"}, {180, "-20 0 0 -10 120 210 cm"},
      {270, "0 -20 10 0 100 220 cm"},  {450, "0 20 -10 0 110 200 cm"}, {360, "20 0 0 10 100 200 cm"},
      {-90, "0 -20 10 0 100 220 cm"},  {-270, "0 20 -10 0 110 200 cm"}, {45, "20 0 0 10 100 200 cm"},
  };
  for (const auto& c : cases) {
    Document doc = document_with_pages(1);
    ObjectId id = doc.add_object(O::stream({}, Bytes{0}));
    place_image_rotated(doc, 0, id, {100, 200, 20, 10}, 1, 1, c.rotation);
    EXPECT_EQ(last_appended(doc, 0), "q\n" + c.cm + "\n/Im" + std::to_string(id.id) + " Do\nQ\n") << c.rotation;
  }
}

TEST(AddXObject, TakenNamesAreNeverReplaced) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  ObjectId image = doc.add_object(O::stream({}, Bytes{0}));
  const std::string name = "Im" + std::to_string(image.id);
  ObjectId other = doc.add_object(O::stream({}, Bytes{1}));
  // The wanted name belongs to another object and the first suffix to a plain number. An entry of
  // either kind counts as taken, so _2 is the first free name.
  doc.get_object_mut(page)->dict_if()->set(
      "Resources", O::dict({{"XObject", O::dict({{name, O::reference(other)}, {name + "_1", O::integer(0)}})}}));
  EXPECT_EQ(add_xobject_to_page(doc, page, name, image), name + "_2");
  EXPECT_EQ(*xobjects_of(doc, page).get(name), O::reference(other));
  // A second request finds _2 already pointing at this image and returns it, so the dictionary
  // stays at three entries.
  EXPECT_EQ(add_xobject_to_page(doc, page, name, image), name + "_2");
  EXPECT_EQ(xobjects_of(doc, page).size(), 3u);

  place_image(doc, 0, image, {0, 0, 10, 10}, 1, 1);
  // The content has to use the name that was really given out, not the one first asked for, or it
  // would paint the other object.
  EXPECT_EQ(last_appended(doc, 0), "q\n10 0 0 10 0 0 cm\n/" + name + "_2 Do\nQ\n");

  Dictionary full{{name, O::integer(0)}};
  // Takes the plain name and each permitted suffix, so the search has to end with an error.
  for (int k = 1; k <= kMaxImageNameSuffixes; ++k) full.set(name + "_" + std::to_string(k), O::integer(0));
  doc.get_object_mut(page)->dict_if()->set("Resources", O::dict({{"XObject", O::dict(full)}}));
  try {
    add_xobject_to_page(doc, page, name, image);
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.text(), "Could not find unused image resource name");
  }
}

TEST(AddXObject, InheritedResourcesAreCopied) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  ObjectId font = doc.add_object(O::dict({{"Type", O::name("Font")}}));
  const PdfObject inherited = O::dict({{"Font", O::dict({{"F1", O::reference(font)}})}});
  ObjectId inherited_id = doc.add_object(inherited);
  // Object 1 is the parent node the page inherits from. Its resources may serve other pages too,
  // so the page gets a dictionary of its own with the font entry copied, and the shared object
  // must stay equal to what it was.
  doc.get_object_mut({1, 0})->dict_if()->set("Resources", O::reference(inherited_id));
  ObjectId image = doc.add_object(O::stream({}, Bytes{0}));
  // An empty rectangle has no width or height, so the 5 by 5 size is used.
  place_image(doc, 0, image, {}, 5, 5);
  EXPECT_EQ(*doc.get_object(inherited_id), inherited);
  const PdfObject& own = *doc.get_object(page)->get("Resources");
  EXPECT_EQ(*own.get("Font"), *inherited.get("Font"));
  EXPECT_EQ(*own.get("XObject"), O::dict({{"Im" + std::to_string(image.id), O::reference(image)}}));
}

TEST(AddXObject, ErrorsLeaveTheContentAlone) {
  struct Case {
    const char* name;
    std::function<void(Document&, ObjectId)> setup;
    std::string text;
  } cases[] = {
      {"resources refer to an array",
       [](Document& d, ObjectId p) {
         d.get_object_mut(p)->dict_if()->set("Resources", O::reference(d.add_object(O::array({}))));
       },
       "Resources indirect obj not a dict"},
      {"direct resources of the wrong kind",
       [](Document& d, ObjectId p) { d.get_object_mut(p)->dict_if()->set("Resources", O::integer(3)); },
       "Resources not a dict"},
      {"XObject entry refers to a name",
       [](Document& d, ObjectId p) {
         d.get_object_mut(p)->dict_if()->set("Resources",
                                              O::dict({{"XObject", O::reference(d.add_object(O::name("x")))}}));
       },
       "XObject not a dict"},
      {"direct XObject of the wrong kind",
       [](Document& d, ObjectId p) {
         d.get_object_mut(p)->dict_if()->set("Resources", O::dict({{"XObject", O::array({})}}));
       },
       "XObject not a dict"},
  };
  for (const auto& c : cases) {
    Document doc = document_with_pages(1);
    ObjectId page = doc.collect_page_refs()[0];
    ObjectId image = doc.add_object(O::stream({}, Bytes{0}));
    c.setup(doc, page);
    // Taken after setup, which may itself add objects. The page is part of the table, so the
    // comparison also shows that neither its resources nor its contents changed.
    const ObjectTable before = doc.objects();
    try {
      place_image(doc, 0, image, {}, 1, 1);
      ADD_FAILURE() << c.name;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::InvalidStructure) << c.name;
      EXPECT_EQ(e.text(), c.text) << c.name;
    }
    EXPECT_EQ(doc.objects(), before) << c.name;
  }

  Document doc = document_with_pages(1);
  ObjectId image = doc.add_object(O::stream({}, Bytes{0}));
  // The document has a single page, so index 1 is out of range.
  EXPECT_THROW(place_image(doc, 1, image, {}, 1, 1), PdfError);
  EXPECT_THROW(place_image(doc, 0, {999, 0}, {}, 1, 1), PdfError);  // no such XObject
  // PDF has no way to write an infinite number, so such a rectangle must be refused before any
  // content is written.
  EXPECT_THROW(place_image(doc, 0, image, {INFINITY, 0, 1, 1}, 1, 1), PdfError);
  EXPECT_THROW(add_xobject_to_page(doc, {998, 0}, "Im1", image), PdfError);
  // The page started without Contents, so their absence shows that none of the refused calls
  // appended anything.
  EXPECT_FALSE(doc.get_object(doc.collect_page_refs()[0])->get("Contents"));
}

}  // namespace
}  // namespace quira::images
