// Form XObjects (nesting, groups, bounding boxes), graphics-state
// dictionaries and optional content, checked on the recorded display list.
#include <gtest/gtest.h>

#include "content/soft_mask.h"
#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

// Builds a Form XObject as a direct stream. It sets no Resources entry, so names used in the
// content must come from the resources of whoever draws the form. An empty bbox still writes a
// BBox entry, an array without numbers.
PdfObject form(std::string content, PdfObject::Array bbox, std::optional<PdfObject> group = std::nullopt) {
  Dictionary d;
  d.set("Subtype", name("Form"));
  d.set("BBox", array(std::move(bbox)));
  if (group) d.set("Group", *group);
  return PdfObject::stream(std::move(d), Bytes(content.begin(), content.end()));
}

// Interprets content against the caller's document, so references to objects added there can
// resolve. Each call makes a new interpreter, so nothing carries over from one case to the next
// except changes to doc.
DisplayList run_doc(Document& doc, std::string_view content, PdfObject resources) {
  ContentStreamInterpreter interp(doc, std::move(resources));
  return interp.interpret(as_bytes(content));
}

TEST(FormXObject, GroupCommandsFollowAlphaAndFlags) {
  struct Case {
    const char* content;
    std::optional<PdfObject> group;
    const char* expected;
  };
  auto transparency = dict({{"S", name("Transparency")}});
  auto knockout = dict({{"S", name("Transparency")}, {"K", PdfObject::boolean(true)}});
  auto isolated = dict({{"S", name("Transparency")}, {"I", PdfObject::boolean(true)}});
  auto other = dict({{"S", name("Other")}});
  const Case cases[] = {
      {"/F Do", transparency, "Save; Clip[m0,0 l100,0 l100,100 l0,100 h|nz]; Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; Restore"},
      {"/A gs /F Do", transparency,
       "Save; BeginGroup; SetSoftMask; Clip[m0,0 l100,0 l100,100 l0,100 h|nz]; Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; "
       "EndGroup; Restore"},
      {"/A gs /F Do", other, "Save; Clip[m0,0 l100,0 l100,100 l0,100 h|nz]; Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; Restore"},
      {"/F Do", knockout,
       "Save; BeginGroup; SetSoftMask; Clip[m0,0 l100,0 l100,100 l0,100 h|nz]; Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; "
       "EndGroup; Restore"},
      {"/F Do", isolated,
       "Save; BeginGroup; SetSoftMask; Clip[m0,0 l100,0 l100,100 l0,100 h|nz]; Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; "
       "EndGroup; Restore"},
  };
  for (const auto& c : cases) {
    Document doc = Document::create();
    // The BBox corners are given in reverse, 100 100 0 0, yet the expected clip starts at 0,0 and
    // runs to 100,100: the box is normalised before it becomes a path.
    auto res = dict({{"XObject", dict({{"F", form("0 0 1 1 re f", {integer(100), integer(100), integer(0), integer(0)},
                                                  c.group)}})},
                     {"ExtGState", dict({{"A", dict({{"ca", real(0.5)}})}})}});
    auto list = run_doc(doc, c.content, res);
    EXPECT_EQ(describe(list), c.expected) << c.content;
    for (const auto& command : list) {
      if (const auto* g = command.begin_group_if()) {
        // Isolated only when /I says so; a group without /I blends with its backdrop.
        bool k = c.group && c.group->get("K");
        bool i = c.group && c.group->get("I");
        EXPECT_EQ(g->knockout, k);
        EXPECT_EQ(g->isolated, i);
        EXPECT_DOUBLE_EQ(g->opacity, (k || i) ? 1.0 : 0.5);
      }
      if (const auto* f = command.fill_if()) {
        // The group carries the opacity; without one the form's content does.
        bool grouped = describe(list).find("BeginGroup") != std::string::npos;
        bool half = std::string_view(c.content).starts_with("/A gs");
        // With /A gs and a group, the fill must be at 1.0: at 0.5 the alpha would count twice,
        // giving 0.25 in the end. The S /Other case has no group, so its fill carries the 0.5
        // itself.
        EXPECT_DOUBLE_EQ(f->color.a, half && !grouped ? 0.5 : 1.0) << c.content;
      }
    }
  }
}

TEST(FormXObject, NestingStopsAfterSixteenLevels) {
  Document doc = Document::create();
  // Each form draws a rectangle and the next form, all through one shared resource.
  Dictionary xobjects;
  // The dictionary is added empty to get an id for the resources to refer to; the forms are put in
  // after the loop.
  auto xo_ref = doc.add_object(PdfObject::dict(Dictionary{}));
  auto res = dict({{"XObject", PdfObject::reference(xo_ref)}});
  // Twenty forms are more than the limit, so the chain is cut by the depth rule and not by the
  // missing F20 that the last form names.
  for (int i = 0; i < 20; ++i) {
    std::string content = "0 0 1 1 re f /F" + std::to_string(i + 1) + " Do";
    Dictionary d;
    d.set("Subtype", name("Form"));
    xobjects.set("F" + std::to_string(i), PdfObject::stream(std::move(d), Bytes(content.begin(), content.end())));
  }
  // This must come before run_doc, since until then the reference leads to an empty dictionary and
  // /F0 would not be found.
  doc.set_object(xo_ref, PdfObject::dict(std::move(xobjects)));
  auto list = run_doc(doc, "/F0 Do", res);
  int fills = 0;
  for (const auto& command : list) fills += command.fill_if() != nullptr;
  // F0 to F15 each fill once; the Do that would enter F16 draws nothing.
  EXPECT_EQ(fills, 16);
}

TEST(FormXObject, MatrixOfFiveNumbersIsIgnoredAndCtmApplies) {
  Document doc = Document::create();
  Dictionary d;
  d.set("Subtype", name("Form"));
  // Were the five numbers used, the CTM would be scaled by 2. The translation checked below is
  // that of cm alone.
  d.set("Matrix", array({integer(2), integer(0), integer(0), integer(2), integer(5)}));
  std::string content = "0 0 1 1 re f";
  auto res = dict({{"XObject", dict({{"F", PdfObject::stream(std::move(d), Bytes(content.begin(), content.end()))}})}});
  auto list = run_doc(doc, "1 0 0 1 10 20 cm /F Do", res);
  // Without a BBox there is no Clip, so the fill is entry 1. The assertion stops the test before
  // the lines below dereference an entry of another kind.
  ASSERT_EQ(describe(list), "Save; Fill[m0,0 l1,0 l1,1 l0,1 h|nz]; Restore");
  EXPECT_DOUBLE_EQ(list[1].fill_if()->ctm.e, 10);
  EXPECT_DOUBLE_EQ(list[1].fill_if()->ctm.f, 20);
}

TEST(ExtGState, KeysApplyWithTheirRules) {
  // Applies one ExtGState dictionary to a fresh state and returns the graphics state that results,
  // so a key that is ignored shows as the default value.
  auto gs = [](PdfObject d) {
    return run_state("/X gs", dict({{"ExtGState", dict({{"X", std::move(d)}})}})).graphics;
  };
  // Caps and joins out of range are ignored, not clamped: LC 5 leaves 0 and does not become 2.
  EXPECT_EQ(gs(dict({{"LC", integer(5)}})).line_cap, 0);
  EXPECT_EQ(gs(dict({{"LC", integer(1)}})).line_cap, 1);
  EXPECT_EQ(gs(dict({{"LJ", integer(-1)}})).line_join, 0);
  EXPECT_EQ(gs(dict({{"LJ", integer(2)}})).line_join, 2);
  EXPECT_DOUBLE_EQ(gs(dict({{"ca", real(1.5)}})).fill_alpha, 1);
  // Alphas are clamped to 0 to 1, so -0.2 gives 0 instead of leaving the opaque default.
  EXPECT_DOUBLE_EQ(gs(dict({{"CA", real(-0.2)}})).stroke_alpha, 0);
  EXPECT_DOUBLE_EQ(gs(dict({{"LW", PdfObject::reference({7, 0})}})).line_width, 1);
  // D holds the dash array and then the phase. When the phase is left out, as in the second D
  // below, it reads as 0.
  auto d1 = gs(dict({{"D", array({array({integer(3), integer(2)}), integer(1)})}}));
  EXPECT_EQ(d1.dash_array, (std::vector<double>{3, 2}));
  EXPECT_DOUBLE_EQ(d1.dash_phase, 1);
  EXPECT_DOUBLE_EQ(gs(dict({{"D", array({array({integer(3)})})}})).dash_phase, 0);
  // An array of blend modes gives its first name here, and an unknown name falls back to Normal.
  EXPECT_EQ(gs(dict({{"BM", array({name("Multiply"), name("Screen")})}})).blend_mode, BlendMode::Multiply);
  EXPECT_EQ(gs(dict({{"BM", name("NoSuchMode")}})).blend_mode, BlendMode::Normal);
}

TEST(ExtGState, SoftMaskRecordsAndSetSoftMaskEntries) {
  Document doc = Document::create();
  // The mask's form is empty because only the recorded entries matter. BC has a single component,
  // which the backdrop check below expects to be spread over red, green and blue.
  auto smask = dict({{"S", name("Luminosity")}, {"G", form("", {})}, {"BC", array({real(0.5)})}});
  auto res = dict({{"ExtGState", dict({{"M", dict({{"SMask", smask}})}, {"N", dict({{"SMask", name("None")}})}})}});
  // Selecting None while no mask is set records nothing. After a mask it does record an entry, one
  // that holds no mask, as the last check shows.
  EXPECT_EQ(describe(run_doc(doc, "/N gs", res)), "");
  auto list = run_doc(doc, "/M gs /M gs /N gs", res);
  ASSERT_EQ(describe(list), "SetSoftMask; SetSoftMask; SetSoftMask");
  const auto& a = list[0].set_soft_mask_if()->soft_mask;
  const auto& b = list[1].set_soft_mask_if()->soft_mask;
  ASSERT_TRUE(a && b);
  // Selecting the same dictionary twice is not folded into one: each gs records its own mask.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->luminosity);
  EXPECT_EQ(describe(a->backdrop), "(0.5 0.5 0.5 1)");
  EXPECT_FALSE(list[2].set_soft_mask_if()->soft_mask);
}

TEST(OptionalContent, DefaultConfigurationAndMembershipPolicies) {
  Document doc = Document::create();
  auto a = doc.add_object(dict({{"Type", name("OCG")}}));
  auto b = doc.add_object(dict({{"Type", name("OCG")}}));
  auto ref = [](ObjectId id) { return PdfObject::reference(id); };
  // Group a is listed in both ON and OFF and ends up off, so OFF wins; b is turned on against the
  // OFF base state.
  auto ocprops = dict({{"OCGs", array({ref(a), ref(b)})},
                       {"D", dict({{"BaseState", name("OFF")}, {"ON", array({ref(b), ref(a)})},
                                   {"OFF", array({ref(a)})}})}});
  doc.get_object_mut(doc.root())->dict_if()->set("OCProperties", ocprops);
  // Builds a membership dictionary over the given groups. An empty policy leaves P out, which
  // tests the default.
  auto md = [&](const char* policy, PdfObject::Array groups) {
    Dictionary d;
    d.set("Type", name("OCMD"));
    d.set("OCGs", array(std::move(groups)));
    if (*policy) d.set("P", name(policy));
    return PdfObject::dict(std::move(d));
  };
  struct Case {
    PdfObject prop;
    bool drawn;
  };
  // With a off and b on, a missing P draws because one group is on, AllOn fails on a, AnyOff holds
  // through a and AllOff fails on b. A membership without groups draws, and so does a group given
  // directly instead of by reference, despite the OFF base state.
  const Case cases[] = {
      {ref(a), false},  // in both ON and OFF
      {ref(b), true},
      {md("", {ref(a), ref(b)}), true},
      {md("AllOn", {ref(a), ref(b)}), false},
      {md("AnyOff", {ref(a), ref(b)}), true},
      {md("AllOff", {ref(a), ref(b)}), false},
      {md("AllOff", {}), true},
      {dict({{"Type", name("OCG")}}), true},
  };
  for (const auto& c : cases) {
    auto res = dict({{"Properties", dict({{"P", c.prop}})}});
    auto list = run_doc(doc, "/OC /P BDC q 0 0 1 1 re f /OC /Q BDC 0 0 2 2 re f EMC Q EMC 0 0 3 3 re f", res);
    // When drawn, the list is Save, Fill, Fill, Restore, Fill; /Q has no entry in Properties and
    // counts as visible. When hidden, q and Q leave no entries either and only the last fill
    // remains. The inner EMC must close just /Q: if it ended the hidden part, a Restore would
    // appear as well.
    EXPECT_EQ(list.size(), c.drawn ? 5u : 1u);
  }
}

}  // namespace
}  // namespace quira::interp_test
