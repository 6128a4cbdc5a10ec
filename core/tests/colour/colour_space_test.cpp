/*
 * Checks how colour spaces are parsed from PDF names, arrays and streams, and how their components
 * become RGBA. Parse tests compare the family, the stored entries or the exact error text;
 * conversion tests feed components to the parsed space and compare channels within a tolerance.
 * Spaces come from from_name, from from_pdf_object, or from from_pdf_object_in where references or
 * tint transforms need a Document. Objects must be added to that Document before a space that
 * refers to them is parsed. The nesting and colorant limits are tested on both sides, at the cap
 * and one past it.
 */
#include "content/colour_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "content/function.h"
#include "pdf/error.h"

namespace quira::testing {
namespace {

// Checks the four channels separately with an absolute tolerance, so one wrong channel does not
// hide the others. Failures are reported at these lines, not at the caller's.
void expect_rgba(const Rgba& got, const Rgba& want, double tol = 1e-9) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  EXPECT_NEAR(got.a, want.a, tol);
}

// Turns the outcome of a call into a string, so that one EXPECT_EQ covers both that it threw and
// what it said. A call that returns normally gives "no error", which then shows up in the
// mismatch. Exceptions other than PdfError pass through and fail the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const PdfError& e) {
    // Checked here so that every expected message also implies the InvalidStructure kind.
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidStructure);
    return e.text();
  }
  return "no error";
}

TEST(ColorSpaceParse, NamesAndErrors) {
  EXPECT_EQ(ColorSpace::from_name("G").family(), ColorSpace::Family::DeviceGray);
  EXPECT_EQ(ColorSpace::from_name("RGB").family(), ColorSpace::Family::DeviceRGB);
  EXPECT_EQ(ColorSpace::from_name("DeviceCMYK").family(), ColorSpace::Family::DeviceCMYK);
  EXPECT_EQ(ColorSpace::from_name("Pattern").family(), ColorSpace::Family::Pattern);
  // The first three are families that need parameters, so the bare name is refused; "devicergb"
  // shows that case matters.
  for (const char* n : {"Indexed", "CalRGB", "DeviceN", "devicergb"})
    EXPECT_EQ(error_of([&] { ColorSpace::from_name(n); }), std::string("Unknown color space: ") + n);
  // An empty array and an object that is neither name nor array share one message; an array headed
  // by a non-name has its own.
  EXPECT_EQ(error_of([] { ColorSpace::from_pdf_object(arr({})); }), "Invalid color space object");
  EXPECT_EQ(error_of([] { ColorSpace::from_pdf_object(integer(3)); }), "Invalid color space object");
  EXPECT_EQ(error_of([] { ColorSpace::from_pdf_object(arr({integer(1), integer(2)})); }),
            "Color space array must start with a name");
  // With only two elements the array is reported under its own name, though the conversion table
  // below parses "I" with all four.
  EXPECT_EQ(error_of([] { ColorSpace::from_pdf_object(arr({name("I"), name("DeviceRGB")})); }),
            "Unknown color space: I");
  // An array holding just a device name means the same as the name alone.
  EXPECT_EQ(ColorSpace::from_pdf_object(arr({name("DeviceRGB")})).family(), ColorSpace::Family::DeviceRGB);
  EXPECT_EQ(ColorSpace::from_pdf_object(arr({name("Pattern"), name("DeviceRGB")})).family(),
            ColorSpace::Family::Pattern);
  // A nested space's error is passed on unchanged.
  EXPECT_EQ(error_of([] { ColorSpace::from_pdf_object(arr({name("Indexed"), name("Foo"), integer(1), integer(0)})); }),
            "Unknown color space: Foo");
}

TEST(ColorSpaceParse, CalibrationEntriesAndDefaults) {
  // Both entries are partly usable: the white point has a name in the middle, and Range holds two
  // of its four numbers.
  ColorSpace lab = ColorSpace::from_pdf_object(
      arr({name("Lab"), dict({{"WhitePoint", arr({num(0.9), name("x"), num(1.2)})}, {"Range", nums({-50, 50})}})}));
  // std::get throws when the space holds another alternative, so this line checks the family too.
  const auto& l = std::get<ColorSpace::Lab>(lab.value());
  // Only the bad middle entry becomes 1.0; its neighbours 0.9 and 1.2 are kept.
  EXPECT_EQ(l.white_point, (ColorSpace::WhitePoint{0.9, 1.0, 1.2}));
  // The given pair fills the first two places, and the missing pair becomes -100 and 100.
  EXPECT_EQ(l.range, (std::array<double, 4>{-50, 50, -100, 100}));
  ColorSpace cal = ColorSpace::from_pdf_object(arr({name("CalGray"), dict({{"Gamma", name("x")}})}));
  EXPECT_EQ(std::get<ColorSpace::CalGray>(cal.value()).gamma, 1.0);
  // A white point of two numbers is not used at all.
  ColorSpace short_wp = ColorSpace::from_pdf_object(arr({name("CalRGB"), dict({{"WhitePoint", nums({1, 1})}})}));
  EXPECT_EQ(std::get<ColorSpace::CalRGB>(short_wp.value()).white_point, ColorSpace::kDefaultWhitePoint);
  // A calibration dictionary by reference gives the defaults.
  Document doc = Document::create();
  ObjectId d = doc.add_object(dict({{"WhitePoint", nums({0.5, 0.5, 0.5})}}));
  ColorSpace by_ref = ColorSpace::from_pdf_object_in(doc, arr({name("Lab"), PdfObject::reference(d)}));
  EXPECT_EQ(std::get<ColorSpace::Lab>(by_ref.value()).white_point, ColorSpace::kDefaultWhitePoint);
}

// One row of the conversion table. The components go to the conversion as they stand, so a row may
// hold too few, out-of-range or NaN values.
struct ConvCase {
  const char* name;
  ColorSpace space;
  std::vector<double> components;
  Rgba expected;
};

TEST(ColorConversion, Table) {
  Document doc = Document::create();
  // Parses without a Document, for rows with no references and no tint transform to evaluate.
  auto plain = [](PdfObject o) { return ColorSpace::from_pdf_object(o); };
  ObjectId icc4 = doc.add_object(stream({{"N", integer(4)}}, ""));
  // N and Alternate disagree on purpose: three different channels in the result can only come from
  // the RGB alternate.
  ObjectId icc1_alt = doc.add_object(stream({{"N", integer(1)}, {"Alternate", name("DeviceRGB")}}, ""));
  // The function alone would give 0.7 in all four inks, an opaque dark colour; the expected zero
  // alpha shows that the name None decides instead.
  const ColorSpace cmyk_sep_none = ColorSpace::from_pdf_object_in(
      doc, arr({name("Separation"), name("None"), name("DeviceCMYK"), exponential(nums({0, 0, 0, 0}), nums({1, 1, 1, 1}))}));
  // Runs from white to red, so tint 0.5 gives 1, 0.5, 0.5.
  const ColorSpace sep_rgb = ColorSpace::from_pdf_object_in(
      doc, arr({name("Separation"), name("Spot"), name("DeviceRGB"), exponential(nums({1, 1, 1}), nums({1, 0, 0}))}));
  // The function yields one value where DeviceCMYK needs four, which forces the grey fallback.
  // Tints 0.2 and 0.6 give 1 - 0.6 = 0.4.
  const ColorSpace devicen_short = ColorSpace::from_pdf_object_in(
      doc, arr({name("DeviceN"), arr({name("A"), name("B")}), name("DeviceCMYK"), exponential(nums({0}), nums({1}))}));
  // The length is passed explicitly because the data begins with a zero byte, which would end a
  // plain literal. Index 1.7 is cut to 1 and reads 0x80, 128/255; rounding would have read the
  // white entry.
  const ColorSpace gray_lookup = ColorSpace::from_pdf_object_in(
      doc, arr({name("I"), name("G"), integer(2), stream({}, std::string_view("\x00\x80\xff", 3))}));
  // Lookup bytes span the base's component ranges, not 0..1 for every base.
  ObjectId icc1_range = doc.add_object(stream({{"N", integer(1)}, {"Alternate", name("DeviceGray")}, {"Range", nums({0, 2})}}, ""));
  // Byte 0x40 is 64, and over the range 0 to 2 it becomes 64 / 255 * 2 = 128/255. Scaling to 0..1
  // would give half of that.
  const ColorSpace indexed_icc_range = ColorSpace::from_pdf_object_in(
      doc, arr({name("Indexed"), arr({name("ICCBased"), PdfObject::reference(icc1_range)}), integer(0), PdfObject::string(std::string("\x40", 1))}));
  // With a range of -128 to 127, byte 0x80 maps to -128 + 128 = 0, so both entries are neutral and
  // differ only in L: 0 for the first, 100 for the second.
  const ColorSpace indexed_lab = plain(arr({name("Indexed"), arr({name("Lab"), dict({{"Range", nums({-128, 127, -128, 127})}})}), integer(1),
                                            PdfObject::string(std::string("\x00\x80\x80\xff\x80\x80", 6))}));
  // Device spaces pass 1.5 and -0.2 through, while CalRGB clamps. A missing component counts as 0,
  // so CMYK 0.5, 0, 1 has no black. The six-byte RGB table holds red, then green: a negative or
  // NaN index reads red, one past the end gives black, and 1e19 is more than a signed 64-bit
  // integer holds. The CalGray row expects 0.5 because a gamma this close to 1 skips the sRGB
  // encoding, which would give about 0.735.
  const std::vector<ConvCase> cases = {
      {"indexed over lab spans L 0..100", indexed_lab, {1}, {1, 1, 1, 1}},
      {"indexed over lab byte 0 is black", indexed_lab, {0}, {0, 0, 0, 1}},
      {"indexed over iccbased spans its /Range", indexed_icc_range, {0}, {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"gray unclamped", ColorSpace(ColorSpace::DeviceGray{}), {1.5}, {1.5, 1.5, 1.5, 1}},
      {"gray missing component", ColorSpace(ColorSpace::DeviceGray{}), {}, {0, 0, 0, 1}},
      {"rgb unclamped", ColorSpace(ColorSpace::DeviceRGB{}), {1.5, -0.2, 0.5}, {1.5, -0.2, 0.5, 1}},
      {"cmyk red", ColorSpace(ColorSpace::DeviceCMYK{}), {0, 1, 1, 0}, {1, 0, 0, 1}},
      {"cmyk with three components", ColorSpace(ColorSpace::DeviceCMYK{}), {0.5, 0, 1}, {0.5, 1, 0, 1}},
      {"cmyk black", ColorSpace(ColorSpace::DeviceCMYK{}), {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"indexed entry 1", plain(arr({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::string(std::string("\xff\x00\x00\x00\xff\x00", 6))})),
       {1}, {0, 1, 0, 1}},
      {"indexed past the table", plain(arr({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::string(std::string("\xff\x00\x00\x00\xff\x00", 6))})),
       {2}, {0, 0, 0, 1}},
      {"indexed huge index", plain(arr({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::string(std::string("\xff\x00\x00\x00\xff\x00", 6))})),
       {1e19}, {0, 0, 0, 1}},
      {"indexed negative and NaN read entry 0", plain(arr({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::string(std::string("\xff\x00\x00\x00\xff\x00", 6))})),
       {-3}, {1, 0, 0, 1}},
      {"indexed NaN", plain(arr({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::string(std::string("\xff\x00\x00\x00\xff\x00", 6))})),
       {std::numeric_limits<double>::quiet_NaN()}, {1, 0, 0, 1}},
      {"indexed stream table", gray_lookup, {1.7}, {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"indexed past hival still reads the table", gray_lookup, {2}, {1, 1, 1, 1}},
      {"iccbased N 4 as cmyk", ColorSpace::from_pdf_object_in(doc, arr({name("ICCBased"), PdfObject::reference(icc4)})),
       {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"iccbased alternate wins over N", ColorSpace::from_pdf_object_in(doc, arr({name("ICCBased"), PdfObject::reference(icc1_alt)})),
       {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3, 1}},
      {"separation None is transparent", cmyk_sep_none, {0.7}, {0, 0, 0, 0}},
      {"separation without tint transform is grey", plain(arr({name("Separation"), name("Spot"), name("DeviceRGB")})),
       {0.25}, {0.75, 0.75, 0.75, 1}},
      {"separation tint through alternate", sep_rgb, {0.5}, {1, 0.5, 0.5, 1}},
      {"devicen with too few outputs falls back to grey", devicen_short, {0.2, 0.6}, {0.4, 0.4, 0.4, 1}},
      {"devicen grey fallback ignores NaN and clamps", devicen_short, {std::numeric_limits<double>::quiet_NaN(), 3}, {0, 0, 0, 1}},
      {"lab white", plain(arr({name("Lab"), dict({})})), {100, 0, 0}, {1, 1, 1, 1}},
      {"lab black", plain(arr({name("Lab"), dict({})})), {0, 0, 0}, {0, 0, 0, 1}},
      {"calgray gamma near 1 is direct", plain(arr({name("CalGray"), dict({{"Gamma", num(1.0000001)}})})), {0.5},
       {0.5, 0.5, 0.5, 1}},
      {"calrgb identity is direct and clamped", plain(arr({name("CalRGB"), dict({})})), {1.5, 0.25, -1}, {1, 0.25, 0, 1}},
      {"pattern is black", ColorSpace(ColorSpace::Pattern{}), {1, 1}, {0, 0, 0, 1}},
  };
  for (const ConvCase& c : cases) {
    // Names the row in a failure, since the checks sit in a shared helper and would all report the
    // same lines.
    SCOPED_TRACE(c.name);
    expect_rgba(color::components_to_color(c.space, c.components), c.expected, 1e-6);
  }
}

TEST(ColorConversion, CalibratedSpacesGoThroughSrgbEncoding) {
  // CalGray gamma 2.2 at 0.5: Y = 0.5^2.2, white point D65, so linear R = G = B = Y
  // up to the matrix's rounding, then sRGB-encoded.
  ColorSpace cal = ColorSpace::from_pdf_object(arr({name("CalGray"), dict({{"Gamma", num(2.2)}})}));
  Rgba got = color::components_to_color(cal, std::vector<double>{0.5});
  double y = std::pow(0.5, 2.2);
  // The factors of y add up to about 1.00001 here and 1.00005 for green, so the channels differ
  // slightly and each needs its own expected value.
  double lin_r = 3.2406 * 0.9505 * y - 1.5372 * y - 0.4986 * 1.089 * y;
  double lin_g = -0.9689 * 0.9505 * y + 1.8758 * y + 0.0415 * 1.089 * y;
  // The power branch of the sRGB curve applies because y is about 0.218, far above the short
  // linear part near black.
  EXPECT_NEAR(got.r, 1.055 * std::pow(lin_r, 1 / 2.4) - 0.055, 1e-9);
  EXPECT_NEAR(got.g, 1.055 * std::pow(lin_g, 1 / 2.4) - 0.055, 1e-9);
  EXPECT_NEAR(got.r, 0.5, 0.01);  // sRGB's curve is close to gamma 2.2
  // A CalRGB with a non-identity matrix goes through XYZ.
  ColorSpace rgb = ColorSpace::from_pdf_object(arr({name("CalRGB"), dict({{"Matrix", nums({0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505})}})}));
  // The first three Matrix numbers are the XYZ of the first component, here sRGB's red primary, so
  // full A must come back as red. The wide tolerance allows for rounded matrices and for the
  // curve's steep start near 0.
  expect_rgba(color::components_to_color(rgb, std::vector<double>{1, 0, 0}), {1, 0, 0, 1}, 0.01);
  // XYZ equal to the white point passed after it must give white.
  expect_rgba(color::xyz_to_rgb({0.9505, 1, 1.089}, 0.9505, 1, 1.089), {1, 1, 1, 1}, 0.002);
  // A zero white point leaves XYZ unscaled.
  expect_rgba(color::xyz_to_rgb({0, 0, 0}, 0, 0, 0), {0, 0, 0, 1});
}

TEST(ColorSpaceParse, SelfReferenceEndsAtTheCap) {
  Document doc = Document::create();
  // A null placeholder comes first because the array needs the object's id before it can refer to
  // itself.
  ObjectId self = doc.add_object(PdfObject::null());
  doc.set_object(self, arr({name("Indexed"), PdfObject::reference(self), integer(1), PdfObject::string("ab")}));
  EXPECT_EQ(error_of([&] { ColorSpace::from_pdf_object_in(doc, PdfObject::reference(self)); }),
            "Invalid color space object");
  // A longer cycle: the space refers to the ICC stream, whose Alternate refers back to the space.
  // N is valid, yet the result is an error and not a fallback to N.
  ObjectId icc = doc.add_object(PdfObject::null());
  ObjectId icc_space = doc.add_object(arr({name("ICCBased"), PdfObject::reference(icc)}));
  doc.set_object(icc, stream({{"N", integer(3)}, {"Alternate", PdfObject::reference(icc_space)}}, ""));
  EXPECT_EQ(error_of([&] { ColorSpace::from_pdf_object_in(doc, PdfObject::reference(icc_space)); }),
            "Invalid color space object");
  // Nesting up to the cap parses.
  PdfObject space = name("DeviceRGB");
  // Each pass wraps the space in one more Indexed level, so the loop ends exactly at the cap. The
  // one-byte lookup is too short for an RGB entry, but that does not stop parsing.
  for (int i = 0; i < color::kMaxColorSpaceNesting; ++i)
    space = arr({name("Indexed"), space, integer(0), PdfObject::string("\x01")});
  EXPECT_EQ(ColorSpace::from_pdf_object(space).family(), ColorSpace::Family::Indexed);
  // One level more than the cap; the error from the innermost level reaches the caller.
  space = arr({name("Indexed"), space, integer(0), PdfObject::string("\x01")});
  EXPECT_EQ(error_of([&] { ColorSpace::from_pdf_object(space); }), "Invalid color space object");
}

TEST(ColorSpaceParse, DeviceNColorantLimit) {
  Document doc = Document::create();
  PdfObject::Array names;
  // Fills the list to exactly the limit, with distinct names so that duplicates play no part.
  for (std::size_t i = 0; i < color::kMaxColorants; ++i) names.push_back(name("C" + std::to_string(i)));
  ColorSpace ok = ColorSpace::from_pdf_object_in(doc, arr({name("DeviceN"), PdfObject::array(names), name("DeviceGray")}));
  // The count follows the colorant names, not the single component of the DeviceGray alternate.
  EXPECT_EQ(ok.component_count(), color::kMaxColorants);
  names.push_back(name("extra"));
  EXPECT_EQ(error_of([&] { ColorSpace::from_pdf_object_in(doc, arr({name("DeviceN"), PdfObject::array(names), name("DeviceGray")})); }),
            "Invalid color space object");
}

TEST(ColorSpaceParse, DocumentFormsResolveAndParseTintTransforms) {
  Document doc = Document::create();
  // Leaves three copies of the tint on the stack, matching the three Range pairs and the RGB
  // alternate.
  ObjectId fn = doc.add_object(calculator("{ dup dup }", nums({0, 1}), nums({0, 1, 0, 1, 0, 1})));
  ObjectId alt = doc.add_object(name("DeviceRGB"));
  ColorSpace sep = ColorSpace::from_pdf_object_in(
      doc, arr({name("Separation"), name("Spot"), PdfObject::reference(alt), PdfObject::reference(fn)}));
  const auto& s = std::get<ColorSpace::Separation>(sep.value());
  ASSERT_TRUE(s.tint_transform);
  EXPECT_EQ(s.alternate->family(), ColorSpace::Family::DeviceRGB);
  // The value tells the two paths apart: the transform gives 0.3 in each channel, whereas the grey
  // fallback would give 1 - 0.3 = 0.7.
  expect_rgba(color::components_to_color(sep, std::vector<double>{0.3}), {0.3, 0.3, 0.3, 1});
  // A tint transform that does not parse is dropped, not an error.
  ColorSpace broken = ColorSpace::from_pdf_object_in(doc, arr({name("DeviceN"), arr({name("A")}), name("DeviceGray"), integer(7)}));
  EXPECT_FALSE(std::get<ColorSpace::DeviceN>(broken.value()).tint_transform);
  // Without a document the tint transform is never parsed.
  ColorSpace nodoc = ColorSpace::from_pdf_object(arr({name("Separation"), name("Spot"), name("DeviceRGB"), PdfObject::reference(fn)}));
  EXPECT_FALSE(std::get<ColorSpace::Separation>(nodoc.value()).tint_transform);
  // ICCBased without a document: N picks the alternate.
  ColorSpace icc = ColorSpace::from_pdf_object(arr({name("ICCBased"), stream({{"N", integer(1)}}, "")}));
  EXPECT_EQ(std::get<ColorSpace::ICCBased>(icc.value()).alternate->family(), ColorSpace::Family::DeviceGray);
  EXPECT_EQ(icc.component_count(), 1u);
}

}  // namespace
}  // namespace quira::testing
