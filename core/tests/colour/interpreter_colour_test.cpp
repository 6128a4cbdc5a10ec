// The colour operators through real colour spaces: named spaces from the
// resources, the colour CS and cs start with, uncoloured patterns in an
// underlying space, shading-pattern fallbacks, and the parsed spaces and
// shadings one interpretation (forms included) shares.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "content/colour_space.h"
#include "content/interpreter.h"
#include "content/interpreter_colour.h"
#include "content/shading.h"

namespace quira::testing {
namespace {

// Holds what a run leaves behind, and is read after the interpreter that filled it has been
// destroyed.
struct Outcome {
  InterpState state;
  DisplayList list;
};

// Each call starts from a new interpreter and a default state, so no colour, space or cached parse
// carries over from one case to the next.
Outcome interpret(const Document& doc, const std::string& content, std::optional<PdfObject> resources) {
  ContentStreamInterpreter interp(doc, std::move(resources));
  Outcome r;
  interp.interpret_segment(as_bytes(content), r.state, r.list);
  return r;
}

void expect_labelled_rgba(const Rgba& got, const Rgba& want, const std::string& label) {
  EXPECT_NEAR(got.r, want.r, 1e-9) << label;
  EXPECT_NEAR(got.g, want.g, 1e-9) << label;
  EXPECT_NEAR(got.b, want.b, 1e-9) << label;
  EXPECT_NEAR(got.a, want.a, 1e-9) << label;
}

// Resources whose ColorSpace entries are stored as the test gives them.
PdfObject space_resources(Document& doc) {
  // With no Alternate, the component count is what tells the space apart: four components are read
  // as CMYK.
  ObjectId icc4 = doc.add_object(stream({{"N", integer(4)}}, "profile"));
  // N and Alternate disagree on purpose. The Alternate decides, so three operands still give a
  // grey taken from the first.
  ObjectId icc_alt = doc.add_object(stream({{"N", integer(3)}, {"Alternate", name("DeviceGray")}}, "profile"));
  // Two RGB entries of three bytes each: black, then 255, 128, 0. The explicit length keeps the
  // leading zero bytes.
  ObjectId table = doc.add_object(stream({}, std::string("\x00\x00\x00\xff\x80\x00", 6)));
  ObjectId indexed = doc.add_object(arr({name("Indexed"), name("DeviceRGB"), integer(1), PdfObject::reference(table)}));
  // Broken entries stand beside good ones: NoTint lacks its tint transform, Bad starts with a
  // number where a family name belongs, and PatBad names an underlying space that does not exist.
  // The tests depend on each failing in its own way, so repairing an entry here changes what they
  // cover.
  return dict({{"ColorSpace",
                dict({{"Spot", arr({name("Separation"), name("Spot"), name("DeviceRGB"),
                                    exponential(nums({1, 1, 1}), nums({1, 0, 0}))})},
                      {"NoTint", arr({name("Separation"), name("Ink"), name("DeviceCMYK")})},
                      {"None", arr({name("Separation"), name("None"), name("DeviceCMYK"),
                                    exponential(nums({0, 0, 0, 0}), nums({0, 0, 0, 1}))})},
                      {"Two", arr({name("DeviceN"), arr({name("A"), name("B")}), name("DeviceRGB"),
                                   calculator("{ pop pop 0 1 1 }", nums({0, 1, 0, 1}), nums({0, 1, 0, 1, 0, 1}))})},
                      {"Idx", PdfObject::reference(indexed)},
                      {"Icc4", arr({name("ICCBased"), PdfObject::reference(icc4)})},
                      {"IccGray", arr({name("ICCBased"), PdfObject::reference(icc_alt)})},
                      {"Lab", arr({name("Lab"), dict({{"Range", nums({10, 20, -5, -1})}})})},
                      {"Cal", arr({name("CalRGB"), dict({})})},
                      {"Bad", arr({integer(1), integer(2)})},
                      {"PatCMYK", arr({name("Pattern"), name("DeviceCMYK")})},
                      {"PatSpot", arr({name("Pattern"), arr({name("Separation"), name("S"), name("DeviceRGB"),
                                                             exponential(nums({1, 1, 1}), nums({0, 0, 1}))})})},
                      {"PatBad", arr({name("Pattern"), name("Nonsense")})}})},
               {"Pattern", dict({{"U", dict({{"PatternType", integer(1)}, {"PaintType", integer(2)}})}})}});
}

// The argument is the number of components. Equality between the returned handles shows that a
// space is one shared record, so a selected device space can be recognised by comparing handles.
TEST(InterpreterColour, DeviceSpacesAreSharedRecords) {
  EXPECT_EQ(graphics::device_color_space(1), graphics::device_color_space(1));
  EXPECT_EQ(graphics::device_color_space(1)->family(), ColorSpace::Family::DeviceGray);
  EXPECT_EQ(graphics::device_color_space(3)->family(), ColorSpace::Family::DeviceRGB);
  EXPECT_EQ(graphics::device_color_space(4)->family(), ColorSpace::Family::DeviceCMYK);
  Document doc = Document::create();
  // g and RG select a space as well as a colour, each on its own side, and need no resources for
  // it.
  Outcome r = interpret(doc, "0.5 g 1 0 0 RG", std::nullopt);
  EXPECT_EQ(r.state.graphics.fill_color_space, graphics::device_color_space(1));
  EXPECT_EQ(r.state.graphics.stroke_color_space, graphics::device_color_space(3));
}

TEST(InterpreterColour, ComponentsConvertInTheSelectedSpace) {
  Document doc = Document::create();
  PdfObject resources = space_resources(doc);
  // Spot runs from white to red, so tint 0.5 gives 1, 0.5, 0.5. NoTint gives one minus the tint: 1
  // - 0.25 is 0.75. The colorant None comes out with alpha 0 whatever its tint transform says.
  // Index 2 is past the last entry of the table and reads as black; it is not pulled back to entry
  // 1, which would be orange. In the last case 0 1 1 0 is red because the CMYK space is still
  // selected after Bad fails.
  struct Case {
    const char* content;
    Rgba fill;
  } cases[] = {
      // The initial space is DeviceGray, whatever the operand count.
      {"0.25 0.5 0.75 sc", {0.25, 0.25, 0.25, 1}},
      {"/DeviceRGB cs 0.25 0.5 0.75 sc", {0.25, 0.5, 0.75, 1}},
      {"/CMYK cs 0 1 1 0 scn", {1, 0, 0, 1}},
      {"/Spot cs 0.5 scn", {1, 0.5, 0.5, 1}},
      // Separation without a tint transform: the grey of the tint.
      {"/NoTint cs 0.25 sc", {0.75, 0.75, 0.75, 1}},
      {"/None cs 0.7 sc", {0, 0, 0, 0}},
      {"/Two cs 0.3 0.9 scn", {0, 1, 1, 1}},
      // A lookup table in a stream, reached by reference.
      {"/Idx cs 1 sc", {1, 128 / 255.0, 0, 1}},
      {"/Idx cs 2 sc", {0, 0, 0, 1}},
      {"/Icc4 cs 0 0 0 1 sc", {0, 0, 0, 1}},
      {"/IccGray cs 0.4 0.9 0.9 sc", {0.4, 0.4, 0.4, 1}},
      {"/Cal cs 0.2 0.4 0.6 sc", {0.2, 0.4, 0.6, 1}},
      {"/Lab cs 100 0 0 sc", {1, 1, 1, 1}},
      // A name the resources lack selects DeviceRGB; one whose entry does not
      // parse leaves the space as it was.
      {"/Missing cs 0.1 0.2 0.3 sc", {0.1, 0.2, 0.3, 1}},
      {"/DeviceCMYK cs /Bad cs 0 1 1 0 sc", {1, 0, 0, 1}},
  };
  // The content string doubles as the label, so a mismatch names the operators that caused it.
  for (const auto& c : cases)
    expect_labelled_rgba(interpret(doc, c.content, resources).state.graphics.fill_color, c.fill, c.content);
  // The stroke side goes through its own space.
  expect_labelled_rgba(interpret(doc, "/Spot CS 1 SCN", resources).state.graphics.stroke_color, {1, 0, 0, 1},
                       "SCN");
}

TEST(InterpreterColour, SelectingASpaceSetsItsInitialColour) {
  Document doc = Document::create();
  PdfObject resources = space_resources(doc);
  // The leading 0.5 g sets a grey that differs from the expected initial colours, so a cs that
  // fails to reset the colour is noticed. It also makes the last two cases meaningful, where that
  // grey has to survive. Full ink means a tint of 1: red for Spot, and 1 - 1 = 0, black, for
  // NoTint.
  struct Case {
    const char* content;
    Rgba fill;
  } cases[] = {
      {"0.5 g /DeviceRGB cs", {0, 0, 0, 1}},
      {"0.5 g /DeviceGray cs", {0, 0, 0, 1}},
      {"0.5 g /DeviceCMYK cs", {0, 0, 0, 1}},
      // Full ink for Separation and DeviceN.
      {"0.5 g /Spot cs", {1, 0, 0, 1}},
      {"0.5 g /NoTint cs", {0, 0, 0, 1}},
      {"0.5 g /Two cs", {0, 1, 1, 1}},
      {"0.5 g /Idx cs", {0, 0, 0, 1}},
      // Pattern keeps the colour; so does a space that does not parse.
      {"0.5 g /Pattern cs", {0.5, 0.5, 0.5, 1}},
      {"0.5 g /Bad cs", {0.5, 0.5, 0.5, 1}},
  };
  for (const auto& c : cases)
    expect_labelled_rgba(interpret(doc, c.content, resources).state.graphics.fill_color, c.fill, c.content);
  // White is set first on the stroke side, so the red can have come from CS alone.
  expect_labelled_rgba(interpret(doc, "1 G /Spot CS", resources).state.graphics.stroke_color, {1, 0, 0, 1},
                       "CS");
  // The ranges are 10 to 20 for a and -5 to -1 for b. Zero lies in neither, so each component
  // moves to the nearest end: a up to 10, b down to -1.
  auto space = std::make_shared<const ColorSpace>(ColorSpace::from_pdf_object(*resources.get("ColorSpace")->get("Lab")));
  // L* 0 with a and b brought into their ranges: components 0, 10, -1.
  expect_labelled_rgba(*graphics::initial_color(space),
                       color::components_to_color(*space, std::vector<double>{0, 10, -1}), "Lab range");
}

TEST(InterpreterColour, UncolouredPatternsTakeComponentsInTheUnderlyingSpace) {
  Document doc = Document::create();
  PdfObject resources = space_resources(doc);
  // The two PatSpot cases tell a tint from a grey: tint 1 is blue where grey 1 would be white, and
  // tint 0 is white where grey 0 would be black.
  struct Case {
    const char* content;
    // Empty where no colour can be worked out from the operands; the pattern itself is still
    // selected.
    std::optional<Rgba> fallback;
  } cases[] = {
      {"/PatCMYK cs 0 1 1 0 /U scn", Rgba{1, 0, 0, 1}},
      // One component in a Separation underlying space is a tint, not a grey.
      {"/PatSpot cs 1 /U scn", Rgba{0, 0, 1, 1}},
      {"/PatSpot cs 0 /U scn", Rgba{1, 1, 1, 1}},
      // Without an underlying space (or with one that does not parse) the
      // count names the device space; two components give no colour.
      {"/Pattern cs 0.2 /U scn", Rgba{0.2, 0.2, 0.2, 1}},
      {"/PatBad cs 1 0 0 /U scn", Rgba{1, 0, 0, 1}},
      {"/Pattern cs 1 0 /U scn", std::nullopt},
  };
  for (const auto& c : cases) {
    Outcome r = interpret(doc, c.content, resources);
    ASSERT_TRUE(r.state.graphics.fill_pattern) << c.content;
    // Both sides have to agree on whether a colour exists before the block below dereferences
    // them.
    ASSERT_EQ(r.state.graphics.fill_pattern->color.has_value(), c.fallback.has_value()) << c.content;
    if (c.fallback) {
      expect_labelled_rgba(*r.state.graphics.fill_pattern->color, *c.fallback, c.content);
      // The colour is kept twice, on the pattern and as the plain fill colour, and the two must
      // match.
      expect_labelled_rgba(r.state.graphics.fill_color, *c.fallback, c.content);
    }
  }
  // A Pattern space reports no components of its own, even with an underlying space that has
  // three.
  EXPECT_EQ(ColorSpace::from_pdf_object(arr({name("Pattern"), name("DeviceRGB")})).component_count(), 0u);
}

// A free-form mesh of one triangle, red, green and blue.
PdfObject triangle_mesh() {
  std::string data;
  // Writes one vertex as six bytes: the edge flag, x, y, then red, green and blue. The flag is 0
  // each time, so every vertex belongs to a new triangle and none is shared with an earlier one.
  auto vertex = [&](int x, int y, int r, int g, int b) {
    for (int v : {0, x, y, r, g, b}) data.push_back(static_cast<char>(v));
  };
  vertex(0, 0, 255, 0, 0), vertex(100, 0, 0, 255, 0), vertex(0, 100, 0, 0, 255);
  // Each field is 8 bits wide, which is why one byte per value is enough. Decode maps coordinates
  // from 0 to 255 onto themselves and colour bytes onto 0 to 1, so 255 becomes full intensity.
  return stream({{"ShadingType", integer(4)}, {"ColorSpace", name("DeviceRGB")}, {"BitsPerCoordinate", integer(8)},
                 {"BitsPerComponent", integer(8)}, {"BitsPerFlag", integer(8)},
                 {"Decode", nums({0, 255, 0, 255, 0, 1, 0, 1, 0, 1})}},
                data);
}

// Code that cannot paint a shading still needs a plain colour, and the average stands in for it.
TEST(InterpreterColour, ShadingPatternFallbackIsTheAverageColour) {
  Document doc = Document::create();
  ObjectId mesh = doc.add_object(triangle_mesh());
  PdfObject resources = dict(
      {{"Pattern",
        dict({{"S", dict({{"PatternType", integer(2)}, {"Shading", PdfObject::reference(mesh)}})},
              {"Direct", dict({{"PatternType", integer(2)},
                               {"Shading", dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceRGB")},
                                                 {"Coords", nums({0, 0, 1, 0})},
                                                 {"Function", exponential(nums({1, 0, 0}), nums({1, 0, 0}))}})}})},
              {"Broken", dict({{"PatternType", integer(2)}, {"Shading", integer(7)}})}})}});
  // The corners are pure red, green and blue, so each channel averages (1 + 0 + 0) / 3. The grey
  // set first would show if no average were taken.
  Outcome r = interpret(doc, "0.5 g /Pattern cs /S scn", resources);
  ASSERT_TRUE(r.state.graphics.fill_pattern && r.state.graphics.fill_pattern->color);
  expect_labelled_rgba(r.state.graphics.fill_color, {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}, "mesh average");
  // The function is red at both ends, so the average is red however many points along the axis are
  // used.
  r = interpret(doc, "/Pattern cs /Direct scn", resources);
  expect_labelled_rgba(r.state.graphics.fill_color, {1, 0, 0, 1}, "axial average");
  r = interpret(doc, "0.5 g /Pattern cs /Broken scn", resources);
  // The Shading entry is a number, so there is nothing to average. The pattern is selected without
  // a colour and the earlier grey stays in place.
  EXPECT_FALSE(r.state.graphics.fill_pattern->color);
  expect_labelled_rgba(r.state.graphics.fill_color, {0.5, 0.5, 0.5, 1}, "no shading");
}

// Gives null for commands that draw no shading. The pointer does not own the shading; it serves to
// compare identity while the display list is alive.
const Shading* shading_of(const DrawCommand& command) {
  const auto* sh = command.shading_if();
  return sh ? sh->shading.get() : nullptr;
}

TEST(InterpreterColour, MeshesAndSpacesAreParsedOncePerInterpretation) {
  Document doc = Document::create();
  ObjectId mesh = doc.add_object(triangle_mesh());
  ObjectId spot = doc.add_object(arr({name("Separation"), name("Spot"), name("DeviceRGB"),
                                      exponential(nums({1, 1, 1}), nums({1, 0, 0}))}));
  // The pattern refers to the same mesh object as the Shading resource, so a pattern fill and the
  // sh operator can end up with one parsed shading.
  ObjectId pattern = doc.add_object(dict({{"PatternType", integer(2)}, {"Shading", PdfObject::reference(mesh)}}));
  // Spot is stored by reference and Inline as a direct array, because the cache has to recognise
  // both: one across different resource dictionaries, the other across repeated use of the same
  // entry.
  PdfObject shared_resources =
      dict({{"Shading", dict({{"M", PdfObject::reference(mesh)}})},
            {"Pattern", dict({{"P", PdfObject::reference(pattern)}})},
            {"ColorSpace", dict({{"Spot", PdfObject::reference(spot)},
                                 {"Inline", arr({name("Indexed"), name("DeviceRGB"), integer(0),
                                                 PdfObject::string(std::string("\xff\x00\x00", 3))})}})}});
  // A form drawing the same mesh and selecting the same space.
  ObjectId form = doc.add_object(stream(
      {{"Type", name("XObject")}, {"Subtype", name("Form")}, {"BBox", nums({0, 0, 200, 200})},
       {"Resources", dict({{"Shading", dict({{"M", PdfObject::reference(mesh)}})},
                           {"ColorSpace", dict({{"Spot", PdfObject::reference(spot)}})}})}},
      "/Spot cs /M sh"));
  // The form has to exist before its reference can be stored, so XObject is added to a copy
  // afterwards. The form keeps its own resources, and what it shares with the page are the object
  // references inside them.
  PdfObject page_resources = shared_resources;
  page_resources.as_dict().set("XObject", dict({{"F", PdfObject::reference(form)}}));

  // Built here and not through interpret, because the counters of its cache are read after the
  // run.
  ContentStreamInterpreter interp(doc, page_resources);
  std::string content;
  // Alternating between two spaces in each round means that remembering the last space alone would
  // not keep the parse count down.
  for (int i = 0; i < 50; ++i) content += "/Spot cs 0.5 sc /Inline cs 0 sc /M sh ";
  content += "/Pattern cs /P scn 0 0 10 10 re f /F Do";
  InterpState state;
  DisplayList list;
  interp.interpret_segment(as_bytes(content), state, list);

  std::vector<const Shading*> shadings;
  for (const auto& command : list)
    if (const Shading* s = shading_of(command)) shadings.push_back(s);
  // Must hold before front() is used below, which needs at least one element.
  ASSERT_EQ(shadings.size(), 52u);  // 50 sh, the pattern fill, the form's sh
  // Equal addresses show that the commands share one parsed mesh; equal contents would not prove
  // it.
  for (const Shading* s : shadings) EXPECT_EQ(s, shadings.front());
  // The sh operator, the pattern fill and the form each reach the mesh by a different route, yet
  // it is parsed a single time.
  EXPECT_EQ(interp.colour_cache().shadings_parsed(), 1u);
  // The referenced space once for page and form, the direct one once.
  EXPECT_EQ(interp.colour_cache().spaces_parsed(), 2u);
}

TEST(ShadingCache, KeepsReferencedShadingsOnly) {
  Document doc = Document::create();
  ObjectId id = doc.add_object(triangle_mesh());
  ShadingCache cache;
  SharedShading a = cache.get(doc, PdfObject::reference(id));
  SharedShading b = cache.get(doc, PdfObject::reference(id));
  // Needed before the comparison, since two failed lookups would both be null and count as equal.
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.size(), 1u);
  // A direct object is parsed at each use and not kept.
  SharedShading c = cache.get(doc, *doc.get_object(id));
  ASSERT_TRUE(c);
  // The first shading is still held by a, so its address cannot have been reused and a different
  // pointer means a separate parse.
  EXPECT_NE(c.get(), a.get());
  EXPECT_EQ(cache.size(), 1u);
  // A direct object that is no shading fails without leaving an entry; the final size below would
  // otherwise be 3.
  EXPECT_FALSE(cache.get(doc, integer(3)));
  // A reference to something that is no shading is kept as a failure.
  ObjectId number = doc.add_object(integer(3));
  EXPECT_FALSE(cache.get(doc, PdfObject::reference(number)));
  // The two entries are the mesh and the failed number. Keeping the failure means that a bad
  // reference used many times need not be parsed again.
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quira::testing
