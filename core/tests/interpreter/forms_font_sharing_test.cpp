// Fonts of forms drawn many times: one interpretation reads each font
// object once across its nested interpreters, while a form's resource
// names stay its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

PdfObject standard_font(const char* base) {
  return dict({{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name(base)}});
}

PdfObject form_with(PdfObject resources, std::string content) {
  Dictionary d;
  d.set("Subtype", name("Form"));
  d.set("BBox", array({integer(0), integer(0), integer(100), integer(100)}));
  d.set("Resources", std::move(resources));
  return PdfObject::stream(std::move(d), Bytes(content.begin(), content.end()));
}

std::vector<std::string> shown_fonts(const DisplayList& list) {
  std::vector<std::string> out;
  for (const auto& command : list)
    if (const auto* t = command.text_if()) out.push_back(t->font_record ? t->font_record->base_font : "?");
  return out;
}

// Page "F1" is Helvetica; the form's own "F1" is Courier (a referenced font)
// and its "F2" a direct font dictionary inside referenced resources.
struct FontsFixture {
  Document doc = Document::create();
  PdfObject page_resources;
  FontsFixture() {
    const ObjectId helvetica = doc.add_object(standard_font("Helvetica"));
    const ObjectId courier = doc.add_object(standard_font("Courier"));
    const ObjectId form_resources = doc.add_object(
        dict({{"Font", dict({{"F1", PdfObject::reference(courier)}, {"F2", standard_font("Times-Roman")}})}}));
    const ObjectId form = doc.add_object(
        form_with(PdfObject::reference(form_resources), "BT /F1 10 Tf (a) Tj /F2 10 Tf (b) Tj ET"));
    page_resources = dict({{"Font", dict({{"F1", PdfObject::reference(helvetica)}})},
                           {"XObject", dict({{"X", PdfObject::reference(form)}})}});
  }
};

TEST(FormFonts, FormDrawnManyTimesBuildsEachFontOnce) {
  FontsFixture f;
  std::string content = "BT /F1 10 Tf (p) Tj ET ";
  for (int i = 0; i < 1000; ++i) content += "/X Do ";
  content += "BT /F1 10 Tf (q) Tj ET";
  ContentStreamInterpreter interp(f.doc, f.page_resources);
  const auto start = std::chrono::steady_clock::now();
  const DisplayList list = interp.interpret(as_bytes(content));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Helvetica, Courier and the direct Times-Roman: three builds for 2,002 shown strings.
  EXPECT_EQ(interp.budget()->fonts->builds(), 3u);
  const auto fonts = shown_fonts(list);
  ASSERT_EQ(fonts.size(), 2002u);
  EXPECT_EQ(fonts.front(), "Helvetica");
  EXPECT_EQ(fonts[1], "Courier");
  EXPECT_EQ(fonts[2], "Times-Roman");
  EXPECT_EQ(fonts[1999], "Courier");
  EXPECT_EQ(fonts[2000], "Times-Roman");
  EXPECT_EQ(fonts.back(), "Helvetica");
  std::printf("form with two fonts drawn 1000 times: %.1f ms\n", ms);
}

TEST(FormFonts, SameNameInFormAndPageStaysApart) {
  // The form's "F1" is met first here; the page's "F1" must still be Helvetica.
  FontsFixture f;
  ContentStreamInterpreter interp(f.doc, f.page_resources);
  const DisplayList list = interp.interpret(as_bytes("/X Do BT /F1 10 Tf (p) Tj ET /X Do"));
  EXPECT_EQ(shown_fonts(list),
            (std::vector<std::string>{"Courier", "Times-Roman", "Helvetica", "Courier", "Times-Roman"}));
  // The page's names after merging: the page's own F1 kept, the form's F2 added.
  EXPECT_EQ(interp.font_cache().find("F1")->base_font, "Helvetica");
  EXPECT_EQ(interp.font_cache().find("F2")->base_font, "Times-Roman");
}

TEST(FormFonts, DirectFontsAreKeptApartByValue) {
  // Two direct dictionaries (each the value of its own copy) never share a
  // record unless they are equal.
  Document doc = Document::create();
  graphics::InterpretationFontCache cache;
  const PdfObject a = standard_font("Courier"), b = standard_font("Symbol");
  EXPECT_EQ(cache.get(doc, a)->base_font, "Courier");
  EXPECT_EQ(cache.get(doc, a)->base_font, "Courier");
  EXPECT_EQ(cache.builds(), 1u);
  EXPECT_EQ(cache.get(doc, b)->base_font, "Symbol");
  // The same address holding another value gives that value's record.
  PdfObject c = standard_font("Courier");
  EXPECT_EQ(cache.get(doc, c)->base_font, "Courier");
  c = standard_font("Times-Bold");
  EXPECT_EQ(cache.get(doc, c)->base_font, "Times-Bold");
}

TEST(FormFonts, RecordsPastTheBoundAreBuiltPerUse) {
  Document doc = Document::create();
  graphics::InterpretationFontCache cache;
  std::vector<ObjectId> ids;
  for (std::size_t i = 0; i <= graphics::kMaxInterpretationFontRecords; ++i)
    ids.push_back(doc.add_object(standard_font("Courier")));
  for (ObjectId id : ids) cache.get(doc, PdfObject::reference(id));
  EXPECT_EQ(cache.size(), graphics::kMaxInterpretationFontRecords);
  const std::size_t before = cache.builds();
  cache.get(doc, PdfObject::reference(ids.front()));
  EXPECT_EQ(cache.builds(), before);  // kept
  cache.get(doc, PdfObject::reference(ids.back()));
  EXPECT_EQ(cache.builds(), before + 1);  // one past the bound: built again
}

}  // namespace
}  // namespace quira::interp_test
