// Transfer functions of graphics-state dictionaries (TR, TR2) as painted
// colours show them, and the transfer and backdrop of soft-mask records.
#include <gtest/gtest.h>

#include "content/function.h"
#include "content/soft_mask.h"
#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

// v -> 1 - v.
PdfObject invert() {
  // Type 2 computes C0 + v^N * (C1 - C0). With N 1, C0 1 and C1 0 that is 1 - v, so 0.2 becomes
  // 0.8.
  return dict({{"FunctionType", integer(2)},
               {"Domain", array({integer(0), integer(1)})},
               {"C0", array({integer(1)})},
               {"C1", array({integer(0)})},
               {"N", integer(1)}});
}

// v -> v / 2.
PdfObject halve() {
  return dict({{"FunctionType", integer(2)},
               {"Domain", array({integer(0), integer(1)})},
               {"C0", array({integer(0)})},
               {"C1", array({real(0.5)})},
               {"N", integer(1)}});
}

// Wraps the given states as a resource dictionary; the keys are the names that the content passes
// to the gs operator.
PdfObject with_gs(std::initializer_list<std::pair<const char*, PdfObject>> states) {
  Dictionary ext;
  for (const auto& [k, v] : states) ext.set(k, v);
  return dict({{"ExtGState", PdfObject::dict(std::move(ext))}});
}

// Runs the content and describes the first fill it records, skipping other commands. "none" cannot
// equal a colour, so content that paints nothing fails the comparison.
std::string fill_colour(std::string_view content, PdfObject res) {
  for (const auto& command : run(content, std::move(res))) {
    if (const auto* f = command.fill_if()) return describe(f->color);
  }
  return "none";
}

TEST(TransferFunctions, GraphicsStateKeysSetThePaintedColour) {
  // PDF defines no function type 7, so this dictionary never yields a usable function.
  const PdfObject bad = dict({{"FunctionType", integer(7)}});
  struct Case {
    PdfObject gs;
    const char* expected;  // fill of 0.2 0.4 0.6 rg after /T gs
  };
  // An array acts per component: Identity, invert and halve turn 0.2 0.4 0.6 into 0.2 0.6 0.3, and
  // the fourth entry has no RGB component to act on. A bad entry leaves just its own component
  // alone. TR2 wins over TR even when its value is Default, so the inversion there is not used.
  // Two entries are too few, and the whole array is ignored.
  const Case cases[] = {
      {dict({{"TR", invert()}}), "(0.8 0.6 0.4 1)"},
      {dict({{"TR", array({name("Identity"), invert(), halve(), invert()})}}), "(0.2 0.6 0.3 1)"},
      {dict({{"TR", array({bad, invert(), name("Default")})}}), "(0.2 0.6 0.6 1)"},
      {dict({{"TR2", halve()}, {"TR", invert()}}), "(0.1 0.2 0.3 1)"},
      {dict({{"TR2", name("Default")}, {"TR", invert()}}), "(0.2 0.4 0.6 1)"},
      {dict({{"TR", array({invert(), invert()})}}), "(0.2 0.4 0.6 1)"},
      {dict({{"TR", bad}}), "(0.2 0.4 0.6 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_colour("/T gs 0.2 0.4 0.6 rg 0 0 1 1 re f", with_gs({{"T", c.gs}})), c.expected);
  }
  // A name removes functions set before; a bad or short value keeps them.
  auto res = with_gs({{"I", dict({{"TR", invert()}})},
                      {"N", dict({{"TR", name("Identity")}})},
                      {"B", dict({{"TR", bad}})},
                      {"S", dict({{"TR", array({halve()})}})}});
  EXPECT_EQ(fill_colour("/I gs /N gs 0.2 g 0 0 1 1 re f", res), "(0.2 0.2 0.2 1)");
  // The result is still the inversion from /I: 1 - 0.2 = 0.8. Had /S put its halving in place, the
  // grey would be 0.1.
  EXPECT_EQ(fill_colour("/I gs /B gs /S gs 0.2 g 0 0 1 1 re f", res), "(0.8 0.8 0.8 1)");
  // q/Q restores them.
  EXPECT_EQ(fill_colour("q /I gs Q 0.2 g 0 0 1 1 re f", res), "(0.2 0.2 0.2 1)");
}

TEST(TransferFunctions, ReachStrokesAndTextButNotImageColours) {
  auto res = with_gs({{"I", dict({{"TR", invert()}, {"ca", real(0.5)}})}});
  std::string content = "/I gs 0.25 g 0.75 G 0 0 1 1 re S BT /F 1 Tf (a) Tj ET BI /IM true /W 1 /H 1 ID ";
  // The mask's single data byte is zero and is appended on its own, because a zero inside the
  // literal would end the string there.
  content += '\0';
  content += " EI";
  auto list = run(content, res);
  ASSERT_EQ(list.size(), 3u);
  // Fatal, because the checks below dereference these pointers. The commands come in painting
  // order: stroke, text, stencil.
  ASSERT_TRUE(list[0].stroke_if() && list[1].text_if() && list[2].image_if());
  // The stroke grey 0.75 is inverted to 0.25, and its alpha stays 1 because `ca` applies to fills
  // alone. The text fill shows both effects: 0.25 becomes 0.75 at alpha 0.5.
  EXPECT_EQ(describe(list[0].stroke_if()->color), "(0.25 0.25 0.25 1)");
  EXPECT_EQ(describe(list[1].text_if()->color), "(0.75 0.75 0.75 0.5)");
  EXPECT_EQ(describe(list[1].text_if()->stroke_color), "(0.25 0.25 0.25 1)");
  // A stencil paints the fill colour as the state holds it.
  EXPECT_EQ(describe(list[2].image_if()->color), "(0.25 0.25 0.25 0.5)");
}

// Without `cs` the form has no Group entry at all, which leaves the mask no colour space to read
// the backdrop in. The stream is empty since only the dictionary matters to these tests.
PdfObject group_form(std::optional<PdfObject> cs) {
  Dictionary d;
  d.set("Subtype", name("Form"));
  if (cs) d.set("Group", dict({{"S", name("Transparency")}, {"CS", *cs}}));
  return PdfObject::stream(std::move(d), Bytes{});
}

// Setting the state is the only operation in the content, so the mask is expected in the first
// command. An empty list gives null, which the callers assert against.
SharedSoftMask mask_of(PdfObject smask) {
  auto list = run("/M gs", with_gs({{"M", dict({{"SMask", std::move(smask)}})}}));
  return list.empty() ? nullptr : list[0].set_soft_mask_if()->soft_mask;
}

TEST(SoftMaskRecord, BackdropInTheGroupsSpaceAndTransfer) {
  struct Case {
    std::optional<PdfObject> cs;
    PdfObject::Array bc;
    const char* expected;
  };
  // Without a usable space the number of BC values decides: one is grey, three RGB, four CMYK. The
  // unknown space name falls back the same way, so 0 1 0 is green. With DeviceCMYK, 0 1 1 0
  // converts to red. An empty BC leaves the backdrop black.
  const Case cases[] = {
      {std::nullopt, {real(0.5)}, "(0.5 0.5 0.5 1)"},
      {std::nullopt, {integer(1), integer(0), integer(0)}, "(1 0 0 1)"},
      {std::nullopt, {integer(0), integer(0), integer(0), integer(1)}, "(0 0 0 1)"},
      {std::nullopt, {}, "(0 0 0 1)"},
      {name("DeviceCMYK"), {integer(0), integer(1), integer(1), integer(0)}, "(1 0 0 1)"},
      {name("DeviceGray"), {real(0.25)}, "(0.25 0.25 0.25 1)"},
      {name("NoSuchSpace"), {integer(0), integer(1), integer(0)}, "(0 1 0 1)"},
  };
  for (const auto& c : cases) {
    auto mask = mask_of(dict({{"S", name("Luminosity")}, {"G", group_form(c.cs)}, {"BC", array(c.bc)}}));
    ASSERT_TRUE(mask);
    EXPECT_EQ(describe(mask->backdrop), c.expected);
  }
  // Alpha masks keep black whatever BC says.
  auto alpha = mask_of(dict({{"S", name("Alpha")}, {"G", group_form(std::nullopt)}, {"BC", array({integer(1)})}}));
  ASSERT_TRUE(alpha);
  EXPECT_FALSE(alpha->luminosity);
  EXPECT_EQ(describe(alpha->backdrop), "(0 0 0 1)");

  auto with_tr = mask_of(dict({{"S", name("Alpha")}, {"G", group_form(std::nullopt)}, {"TR", invert()}}));
  ASSERT_TRUE(with_tr && with_tr->transfer);
  // Exact comparison works because 0.25 and 1 - 0.25 = 0.75 are both exact in binary.
  EXPECT_EQ(with_tr->transfer->eval(std::vector<double>{0.25}), std::vector<double>{0.75});
  // The record also keeps the function's source object, equal to the dictionary it was built from.
  EXPECT_EQ(with_tr->transfer_source, invert());
  auto identity = mask_of(dict({{"G", group_form(std::nullopt)}, {"TR", name("Identity")}}));
  ASSERT_TRUE(identity);
  // Identity is stored as no function at all and its source stays null, so a user of the record
  // must take a null `transfer` as leaving values unchanged.
  EXPECT_FALSE(identity->transfer);
  EXPECT_TRUE(identity->transfer_source.is_null());
}

}  // namespace
}  // namespace quira::interp_test
