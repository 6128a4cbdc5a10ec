// Image colour spaces through the colour-space module: calibrated, Lab,
// ICC-based, Indexed, Separation and DeviceN images decode to the colours
// their spaces define, not to what their component count suggests.
#include <gtest/gtest.h>

#include <string>

#include "image_fixtures.h"
#include "images/image_decode.h"

namespace quira::image_decode {
namespace {

using image_test::array;
using image_test::bytes_of;
using image_test::image_stream;
using image_test::integer;
using image_test::name;

PdfObject real(double v) { return PdfObject::real(v); }

// One row of w samples, so the data needs w times the component count times bits, rounded up to
// whole bytes, and no case has to think about rows.
PdfObject image(std::int64_t w, PdfObject space, std::int64_t bits, Bytes data) {
  return image_stream({{"Width", integer(w)}, {"Height", integer(1)}, {"BitsPerComponent", integer(bits)},
                       {"ColorSpace", std::move(space)}},
                      std::move(data));
}

// f(t) = C0 + t (C1 - C0): white to the given colour.
PdfObject tint_to(std::vector<PdfObject> c1, std::size_t n) {
  // C0 and C1 are paired entry by entry, so n must equal both the length of c1 and the component
  // count of the alternate space. All ones is white in DeviceRGB: tint 0 stays white and tint 1
  // gives c1 itself.
  std::vector<PdfObject> c0(n, integer(1));
  return PdfObject::dict(Dictionary{{"FunctionType", integer(2)},
                                    {"Domain", array({integer(0), integer(1)})},
                                    {"C0", array(std::move(c0))},
                                    {"C1", array(std::move(c1))},
                                    {"N", integer(1)}});
}

// The stream body can't be parsed as an ICC profile, so the colours have to come from the
// Alternate when one is given, or else from N alone.
PdfObject icc(std::int64_t n, std::optional<PdfObject> alternate = std::nullopt) {
  Dictionary d{{"N", integer(n)}};
  if (alternate) d.set("Alternate", *alternate);
  return array({name("ICCBased"), PdfObject::stream(d, bytes_of("not a profile"))});
}

TEST(ImageColour, SpacesConvertThroughTheirOwnDefinitions) {
  Document doc = Document::create();
  // The two tints are averaged into one grey: samples 255 and 0 become 1 and 0, then 0.5, which
  // rounds to 128.
  const PdfObject calculator = PdfObject::stream(
      Dictionary{{"FunctionType", integer(4)},
                 {"Domain", array({integer(0), integer(1), integer(0), integer(1)})},
                 {"Range", array({integer(0), integer(1)})}},
      bytes_of("{ add 2 div }"));
  // Each case is one row, and rgb holds three bytes per output pixel. In the Lab case the range
  // spans 255 steps, so byte 128 maps to -128 + 128 = 0. At 4 bits 0x0F is two samples, 0 and 15,
  // hence tints 0 and 1. The Indexed table holds two RGB entries, and samples 1, 0 pick them in
  // reverse order. The 16-bit pixel takes two bytes for each of three components.
  struct Case {
    const char* what;
    PdfObject image;
    Bytes rgb;
  } cases[] = {
      {"Separation through its tint transform",
       image(2, array({name("Separation"), name("Spot"), name("DeviceRGB"), tint_to({integer(1), integer(0), integer(0)}, 3)}),
             8, {0, 255}),
       {255, 255, 255, 255, 0, 0}},
      {"DeviceN through a calculator",
       image(2, array({name("DeviceN"), array({name("A"), name("B")}), name("DeviceGray"), calculator}), 8,
             {255, 0, 255, 255}),
       {128, 128, 128, 255, 255, 255}},
      {"Lab with its range: L* 100 and a*, b* 0 are white",
       image(1, array({name("Lab"), PdfObject::dict(Dictionary{{"WhitePoint", array({real(0.9505), integer(1), real(1.089)})},
                                                              {"Range", array({integer(-128), integer(127), integer(-128), integer(127)})}})}),
             8, {255, 128, 128}),
       {255, 255, 255}},
      {"ICC-based grey without an alternate",
       image(2, icc(1), 8, {10, 200}), {10, 10, 10, 200, 200, 200}},
      {"ICC-based with a Separation alternate at 4 bits",
       image(2, icc(1, array({name("Separation"), name("Spot"), name("DeviceRGB"), tint_to({integer(0), integer(0), integer(1)}, 3)})),
             4, {0x0F}),
       {255, 255, 255, 0, 0, 255}},
      {"Indexed over an ICC-based base",
       image(2, array({name("Indexed"), icc(3), integer(1), PdfObject::string(std::string("\x01\x02\x03\xFA\xFB\xFC", 6))}), 8,
             {1, 0}),
       {250, 251, 252, 1, 2, 3}},
      {"16-bit CalRGB takes the general path through the space",
       image(1, array({name("CalRGB"), PdfObject::dict(Dictionary{{"WhitePoint", array({real(0.9505), integer(1), real(1.089)})}})}),
             16, {0, 0, 0, 0, 0, 0}),
       {0, 0, 0}},
      {"an unreadable space leaves the image to its component count",
       image(2, array({name("NoSuchSpace")}), 8, {0, 255}), {0, 0, 0, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    // No resources are passed, so a space must be complete within the image dictionary itself.
    auto decoded = decode_image_inner(doc, c.image, nullptr, 0);
    ASSERT_TRUE(decoded) << c.what;
    EXPECT_EQ(decoded->pixels, c.rgb) << c.what;
  }
}

TEST(ImageColour, NamedSpacesComeFromTheResources) {
  Document doc = Document::create();
  // The tint runs from white to green, so a full tint of 255 can't be mistaken for the white that
  // a plain grey reading of the same byte gives.
  const PdfObject resources = PdfObject::dict(Dictionary{{"ColorSpace", PdfObject::dict(Dictionary{
      {"Spot", array({name("Separation"), name("Spot"), name("DeviceRGB"), tint_to({integer(0), integer(1), integer(0)}, 3)})}})}});
  // The image carries only the bare name. Both decodes below share it, so the resources argument
  // alone accounts for the different pixels.
  const PdfObject im = image(1, name("Spot"), 8, {255});
  auto with = decode_image_inner(doc, im, &resources, 0);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->pixels, (Bytes{0, 255, 0}));
  auto without = decode_image_inner(doc, im, nullptr, 0);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->pixels, (Bytes{255, 255, 255}));  // no space: grey by count
}

}  // namespace
}  // namespace quira::image_decode
