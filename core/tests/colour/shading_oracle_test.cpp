// Shading and colour-space pages rendered through the page driver and by
// pdftoppm, compared under the shared pixel tolerance. The shading pages
// are our own (every shading type, built here) and ghostscript's (shfill of
// types 4 to 7 written from PostScript), so the mesh data of the latter
// comes from an encoder that is not ours.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

// Renders page 0 of doc and the first page of the file at the same dpi, which both sides need for
// their images to agree in size. The caller must make sure that doc and pdf hold the same document
// and that pdftoppm is installed, since nothing here checks either.
void compare_file(const Document& doc, const std::filesystem::path& pdf, const std::string& label, double dpi,
                  PixelTolerance tolerance = {}) {
  RenderOptions options;
  options.dpi = dpi;
  expect_pixels_close(rgb_of(renderer::render_page(doc, 0, options)), pdftoppm_page(pdf, dpi), label, tolerance);
}

// A 200 x 200 page whose content paints shading Sh0 (or pattern P0).
Document shading_page(PdfObject shading, const std::string& content) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(200, 200);
  // The shading becomes an object of its own because two places refer to it, the Sh0 resource and
  // the pattern, and because the mesh types are streams, which PDF allows only as indirect
  // objects.
  ObjectId sh = doc.add_object(std::move(shading));
  // With the identity matrix the pattern paints in the page's own coordinates, so the same Coords
  // land in the same place whether the content uses sh or the pattern.
  ObjectId pattern = doc.add_object(dict({{"PatternType", integer(2)}, {"Shading", PdfObject::reference(sh)},
                                          {"Matrix", nums({1, 0, 0, 1, 0, 0})}}));
  ObjectId contents = doc.add_object(stream({}, content));
  // The page is looked up by its id after the last add_object, so no reference into the document
  // is held while objects are being added.
  PdfObject& p = *doc.get_object_mut(page);
  p.as_dict().set("Contents", PdfObject::reference(contents));
  p.as_dict().set("Resources", dict({{"Shading", dict({{"Sh0", PdfObject::reference(sh)}})},
                                     {"Pattern", dict({{"P0", PdfObject::reference(pattern)}})}}));
  return doc;
}

// Our renderer draws the document in memory while pdftoppm reads the bytes written from it, so a
// difference can come from the writer as well as from the drawing. The label doubles as the file
// name and has to be valid as one. The temporary directory must outlive compare_file, which reads
// the PDF from it.
void compare_page(const Document& doc, const std::string& label, double dpi = 72, PixelTolerance tolerance = {}) {
  if (!require_program("pdftoppm")) return;
  TempDir dir;
  const std::filesystem::path pdf = dir.file(label + ".pdf");
  Bytes bytes = doc.to_bytes();
  write_file(pdf, std::string(bytes.begin(), bytes.end()));
  compare_file(doc, pdf, label, dpi, tolerance);
}

// Coordinates 0..200 in 16 bits, colour components in 8 bits.
void point(BitWriter& w, double x, double y) {
  // The inverse of the first two Decode pairs in mesh: 0 becomes 0, 200 becomes 65535, and 100
  // gives 32767.5, rounded to 32768, which decodes to about 100.0015. Coordinates must stay within
  // 0..200, as others have no 16-bit code.
  w.put(static_cast<std::uint64_t>(std::lround(x / 200 * 65535)), 16);
  w.put(static_cast<std::uint64_t>(std::lround(y / 200 * 65535)), 16);
}
void put_unit_rgb(BitWriter& w, double r, double g, double b) {
  // A half becomes 127.5 and rounds up to 128, so it decodes to about 0.502 in both readers.
  w.put(static_cast<std::uint64_t>(std::lround(r * 255)), 8);
  w.put(static_cast<std::uint64_t>(std::lround(g * 255)), 8);
  w.put(static_cast<std::uint64_t>(std::lround(b * 255)), 8);
}
// The bit widths and the Decode pairs (x, y, then three colour components) must match what point
// and put_unit_rgb write, or every later field is read from the wrong bits. Type 5 records have no
// flag, so BitsPerFlag describes nothing there.
PdfObject mesh(int type, const std::string& data, PdfObject extra_key = PdfObject::null()) {
  PdfObject s = stream({{"ShadingType", integer(type)}, {"ColorSpace", name("DeviceRGB")}, {"BitsPerCoordinate", integer(16)},
                        {"BitsPerComponent", integer(8)}, {"BitsPerFlag", integer(8)},
                        {"Decode", nums({0, 200, 0, 200, 0, 1, 0, 1, 0, 1})}},
                       data);
  // Whatever its name, extra_key is the value of VerticesPerRow. Type 5 needs it and the other
  // callers leave it null, which keeps the key out of the dictionary.
  if (!extra_key.is_null()) s.as_stream().dict.set("VerticesPerRow", std::move(extra_key));
  return s;
}

TEST(ShadingOracle, FunctionAxialAndRadialPages) {
  // Each part has its share of the domain stretched to 0..1: t = 0.2 lies halfway to the bound
  // 0.4, so the first function gets 0.5 and gives (1, 0.5, 0). At 0.4 the colour jumps from yellow
  // to green, so the page has a hard edge across the axis.
  PdfObject stitched = dict({{"FunctionType", integer(3)}, {"Domain", nums({0, 1})}, {"Bounds", nums({0.4})},
                             {"Encode", nums({0, 1, 0, 1})},
                             {"Functions", arr({exponential(nums({1, 0, 0}), nums({1, 1, 0})),
                                                exponential(nums({0, 1, 0}), nums({0, 0, 1}), 2)})}});
  compare_page(shading_page(dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceRGB")},
                                  {"Coords", nums({30, 40, 170, 150})}, {"Function", stitched},
                                  {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(true)})}}),
                             "/Sh0 sh"),
               "axial-stitched-extended");
  // PostScript's sin works in degrees, so t = 0, 0.25 and 0.75 give grey 0.5, 1 and 0, one full
  // wave. The cm moves the axis to x = 50..150, and without Extend the strips on both sides stay
  // unpainted.
  compare_page(shading_page(dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceGray")},
                                  {"Coords", nums({0, 0, 100, 0})},
                                  {"Function", calculator("{ 360 mul sin 1 add 2 div }", nums({0, 1}), nums({0, 1}))}}),
                             "q 1 0 0 1 50 20 cm /Sh0 sh Q"),
               "axial-calculator-unextended", 144);
  // The small circle lies wholly inside the large one. Extending only the start shrinks it on to a
  // point and so fills its disc, while the page outside the large circle stays bare.
  compare_page(shading_page(dict({{"ShadingType", integer(3)}, {"ColorSpace", name("DeviceRGB")},
                                  {"Coords", nums({80, 90, 10, 110, 100, 80})},
                                  {"Function", exponential(nums({1, 1, 0}), nums({0, 0.3, 0.6}))},
                                  {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(false)})}}),
                             "/Sh0 sh"),
               "radial");
  // The program turns x y into xy x y, so red is the product, green is x and blue is y. The Matrix
  // puts the unit square on 20..180: the page's middle (100, 100) is (0.5, 0.5) and gets (0.25,
  // 0.5, 0.5).
  compare_page(shading_page(dict({{"ShadingType", integer(1)}, {"ColorSpace", name("DeviceRGB")},
                                  {"Domain", nums({0, 1, 0, 1})}, {"Matrix", nums({160, 0, 0, 160, 20, 20})},
                                  {"Function", calculator("{ 2 copy mul 3 1 roll }", nums({0, 1, 0, 1}), nums({0, 1, 0, 1, 0, 1}))}}),
                             "/Sh0 sh"),
               "function-based");
  // A tint transform in a Separation space, painted as a pattern fill of a
  // path. The alternate is RGB: pdftoppm converts CMYK by another formula.
  PdfObject sep = arr({name("Separation"), name("Spot"), name("DeviceRGB"),
                       exponential(nums({1, 1, 1}), nums({0.9, 0.2, 0.4}))});
  // The shading's function gives a tint, which the Separation's function then turns into RGB. At y
  // = 100, t and the tint are 0.5 and the colour is (0.95, 0.6, 0.7). The rectangle cuts the axis
  // at y = 20 and y = 140.
  compare_page(shading_page(dict({{"ShadingType", integer(2)}, {"ColorSpace", sep}, {"Coords", nums({0, 0, 0, 200})},
                                  {"Function", exponential(nums({0}), nums({1}))},
                                  {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(true)})}}),
                             "/Pattern cs /P0 scn 20 20 160 120 re f"),
               "separation-pattern-fill");
}

TEST(ShadingOracle, OurMeshPages) {
  BitWriter t4;
  // One record is 8 + 32 + 24 bits, exactly eight bytes, so the next one starts on a byte boundary
  // without padding.
  auto vertex4 = [&](int flag, double x, double y, double r, double g, double b) {
    t4.put(static_cast<std::uint64_t>(flag), 8), point(t4, x, y), put_unit_rgb(t4, r, g, b);
  };
  // Flag 1 on the fourth vertex reuses the edge between the second and third, giving a second
  // triangle (180, 30), (60, 180), (190, 190).
  vertex4(0, 20, 20, 1, 0, 0), vertex4(0, 180, 30, 0, 1, 0), vertex4(0, 60, 180, 0, 0, 1), vertex4(1, 190, 190, 1, 1, 0);
  compare_page(shading_page(mesh(4, t4.bytes()), "/Sh0 sh"), "type4");

  BitWriter t5;
  // Each row is shifted by 10, so the cells are slanted, and the last vertex reaches x = 20 + 160
  // + 20 = 200, the most that point can encode. Blue alternates from vertex to vertex. The row
  // length must equal the VerticesPerRow passed below.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      point(t5, 20 + col * 80 + row * 10, 20 + row * 80),
          put_unit_rgb(t5, col / 2.0, row / 2.0, (col + row) % 2);
  compare_page(shading_page(mesh(5, t5.bytes(), integer(3)), "/Sh0 sh"), "type5");

  // The boundary runs round the patch from (20, 20), with corners at indices 0, 3, 6 and 9 and two
  // Bézier control points between neighbouring corners. Some control points lie on 0 and 200, the
  // ends of the Decode range.
  const std::vector<Point> curved = {{20, 20},   {70, 0},    {130, 40},  {180, 20}, {200, 70},  {160, 130},
                                     {180, 180}, {130, 150}, {70, 200},  {20, 180}, {40, 130},  {0, 70}};
  BitWriter t6;
  // Flag 0 starts a patch that borrows nothing, so the record must bring all twelve points and
  // then all four corner colours.
  t6.put(0, 8);
  for (const Point& p : curved) point(t6, p.x, p.y);
  put_unit_rgb(t6, 1, 0, 0), put_unit_rgb(t6, 0, 1, 0), put_unit_rgb(t6, 0, 0, 1), put_unit_rgb(t6, 1, 1, 0);
  compare_page(shading_page(mesh(6, t6.bytes()), "/Sh0 sh"), "type6");

  BitWriter t7;
  t7.put(0, 8);
  for (const Point& p : curved) point(t7, p.x, p.y);
  // A tensor patch adds four interior points, and they must come after the boundary and before the
  // colours.
  for (const Point& p : std::vector<Point>{{60, 60}, {150, 50}, {140, 140}, {50, 150}}) point(t7, p.x, p.y);
  put_unit_rgb(t7, 0, 0, 1), put_unit_rgb(t7, 1, 0, 1), put_unit_rgb(t7, 1, 1, 1), put_unit_rgb(t7, 0, 1, 1);
  compare_page(shading_page(mesh(7, t7.bytes()), "/Sh0 sh"), "type7");
}

// Ghostscript's shfill turns a PostScript shading into a PDF shading pattern.
void compare_ghostscript(const std::string& shading_dict, const std::string& label) {
  // pdftoppm is checked here too because compare_file runs it without asking.
  if (!require_program("gs") || !require_program("pdftoppm")) return;
  TempDir dir;
  write_file(dir.file("in.ps"), "%!PS\n" + shading_dict + " shfill\nshowpage\n");
  // The fixed 200 x 200 point medium keeps the page the size of the coordinates used, and
  // -dNOPAUSE with -dBATCH lets gs finish without waiting for input.
  CommandResult r = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=200 "
                                "-dDEVICEHEIGHTPOINTS=200 -dFIXEDMEDIA -sOutputFile='" +
                                dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  // A failed conversion ends this call before it reads a PDF that may not exist, and shows what gs
  // printed. The test body goes on with its next label.
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string bytes = read_file(dir.file("gs.pdf"));
  Document doc = Document::from_bytes(as_bytes(bytes));
  compare_file(doc, dir.file("gs.pdf"), label, 72);
}

TEST(ShadingOracle, GhostscriptMeshPages) {
  // An array as DataSource holds plain numbers, so no bit widths or Decode are given. Flag 2 on
  // the last vertex joins it to the first and last corners of the triangle before: (190, 20),
  // (195, 180), (20, 150).
  compare_ghostscript("<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [ 0 10 10 1 0 0  0 190 20 0 1 0  "
                      "0 90 190 0 0 1  1 195 180 1 1 0  2 20 150 0 1 1 ] >>",
                      "gs-type4");
  compare_ghostscript("<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 3 /DataSource [ 10 10 1 0 0  "
                      "100 20 0 1 0  190 10 0 0 1  20 100 1 1 0  100 110 1 1 1  180 100 0 1 1  10 190 1 0 1  "
                      "100 180 0 0 0  190 190 1 0 0 ] >>",
                      "gs-type5");
  // The outline is the one in OurMeshPages, and the type 7 data below repeats its interior points
  // and colours as well. A label that fails there but not here points to our encoding of the data.
  compare_ghostscript("<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [ 0  20 20 70 0 130 40 180 20 200 70 "
                      "160 130 180 180 130 150 70 200 20 180 40 130 0 70  1 0 0 0 1 0 0 0 1 1 1 0 ] >>",
                      "gs-type6");
  compare_ghostscript("<< /ShadingType 7 /ColorSpace /DeviceRGB /DataSource [ 0  20 20 70 0 130 40 180 20 200 70 "
                      "160 130 180 180 130 150 70 200 20 180 40 130 0 70 60 60 150 50 140 140 50 150  "
                      "0 0 1 1 0 1 1 1 1 0 1 1 ] >>",
                      "gs-type7");
}

// A 200 x 200 page filling rectangles in the colour space CS0 that
// `space` builds in the page's document.
using SpaceBuilder = PdfObject (*)(Document&);

Document colour_space_page(SpaceBuilder space, const std::string& content) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(200, 200);
  ObjectId contents = doc.add_object(stream({}, content));
  // The builder runs before the page is looked up because it may add objects of its own, as the
  // ICCBased case does for its profile stream.
  PdfObject spaces = dict({{"CS0", space(doc)}});
  PdfObject& p = *doc.get_object_mut(page);
  p.as_dict().set("Contents", PdfObject::reference(contents));
  p.as_dict().set("Resources", dict({{"ColorSpace", std::move(spaces)}}));
  return doc;
}

// Four 85 x 85 squares, one per colour given as operands before sc.
std::string four_squares(const std::vector<std::string>& colours) {
  std::string content = "/CS0 cs ";
  // Index 3 gives the corner (105, 105), and its square ends at 190. A fifth colour would start at
  // y = 200, off the page, so four is the limit. Each string needs as many operands as the space
  // has components.
  for (std::size_t i = 0; i < colours.size(); ++i)
    content += colours[i] + " sc " + std::to_string(10 + 95 * (i % 2)) + " " + std::to_string(10 + 95 * (i / 2)) +
               " 85 85 re f ";
  return content;
}

PdfObject spot_space(Document&) {
  return arr({name("Separation"), name("Spot"), name("DeviceRGB"), exponential(nums({1, 1, 1}), nums({0.1, 0.5, 0.2}))});
}

TEST(ColourSpaceOracle, PagesInEachSpace) {
  struct Case {
    const char* label;
    SpaceBuilder space;
    std::vector<std::string> colours;
  } cases[] = {
      {"indexed",
       [](Document&) {
         // Index 3 is the highest, so the table needs 4 x 3 = 12 bytes. The length is given
         // because the table contains zero bytes, at the first of which a plain C string would
         // end.
         return arr({name("Indexed"), name("DeviceRGB"), integer(3),
                     PdfObject::string(std::string("\xff\x00\x00\x00\x80\x00\x20\x40\xff\xf0\xe0\x10", 12))});
       },
       {"0", "1", "2", "3"}},
      {"separation", spot_space, {"0", "0.3", "0.7", "1"}},
      {"devicen",
       [](Document&) {
         // The program keeps both inks as red and green and adds their mean as blue, so 0.6 0.3
         // becomes (0.6, 0.3, 0.45).
         return arr({name("DeviceN"), arr({name("A"), name("B")}), name("DeviceRGB"),
                     calculator("{ 2 copy add 2 div }", nums({0, 1, 0, 1}), nums({0, 1, 0, 1, 0, 1}))});
       },
       {"0 0", "1 0", "0 1", "0.6 0.3"}},
      {"lab",
       [](Document&) {
         return arr({name("Lab"), dict({{"WhitePoint", nums({0.9505, 1, 1.089})}, {"Range", nums({-100, 100, -100, 100})}})});
       },
       {"50 0 0", "70 40 -20", "30 -30 30", "90 5 60"}},
      // The profile is no profile: every reader falls back to the alternate.
      {"iccbased",
       [](Document& doc) {
         ObjectId profile = doc.add_object(stream({{"N", integer(3)}, {"Alternate", name("DeviceRGB")}}, "not a profile"));
         return arr({name("ICCBased"), PdfObject::reference(profile)});
       },
       {"1 0 0", "0.2 0.6 0.9", "0.5 0.5 0.5", "0 0.3 0"}},
      // An sRGB-like calibration: through XYZ in both readers (with the
      // identity matrix ours takes the components as they are).
      {"calrgb",
       [](Document&) {
         // The Matrix lists the XYZ of red, then green, then blue. Their sum is (0.9505, 1,
         // 1.089), the WhitePoint, so full components give exactly the white of the space.
         return arr({name("CalRGB"), dict({{"WhitePoint", nums({0.9505, 1, 1.089})}, {"Gamma", nums({2.2, 2.2, 2.2})},
                                           {"Matrix", nums({0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805,
                                                            0.0722, 0.9505})}})});
       },
       {"1 0 0", "0.2 0.6 0.9", "0.5 0.5 0.5", "0 0.3 0"}},
  };
  for (const auto& c : cases)
    compare_page(colour_space_page(c.space, four_squares(c.colours)), std::string("space-") + c.label);
  // Selecting a space without setting a colour paints its initial colour:
  // full ink for a Separation, black for RGB after a grey.
  compare_page(colour_space_page(spot_space, "0.5 g /CS0 cs 10 10 80 80 re f 0.5 g /DeviceRGB cs 110 110 80 80 re f"),
               "initial-colours");
}

}  // namespace
}  // namespace quira::testing
