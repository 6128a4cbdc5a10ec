// Flattening: what draws and what stays, the fragments of appearances,
// highlights, free text and field values, the form left behind, and the
// flattened page against the renderers' view of the unflattened one.
#include "pages/flatten.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "content/page_fonts.h"
#include "markup/annotation_add.h"
#include "markup/form_add.h"
#include "markup/form_fields.h"
#include "markup/free_text.h"
#include "markup/stamp.h"
#include "pdf/text_string.h"
#include "render/page_render.h"
#include "support/form_fixtures.h"
#include "support/pdf_checks.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira::flatten {
namespace {

using annotations::Rect;
using quira::testing::require_program;
using quira::testing::run_command;
using quira::testing::save_pdf;

Document pages(std::size_t count) {
  Document doc = Document::create();
  for (std::size_t i = 0; i < count; ++i) doc.add_page(612, 792);
  return doc;
}

PdfObject reals(std::initializer_list<double> values) {
  PdfObject::Array items;
  for (double v : values) items.push_back(PdfObject::real(v));
  return PdfObject::array(std::move(items));
}

// A page without /Contents gives an empty string, which the tests use to state that nothing was
// painted.
std::string content(const Document& doc, std::size_t index) {
  const PdfObject* contents = doc.get_object(doc.page_id(index))->get("Contents");
  if (!contents) return {};
  const Bytes bytes = doc.collect_stream_data(*contents);
  return std::string(bytes.begin(), bytes.end());
}

// Null means the page has no /Annots entry at all, which is what flattening leaves once the last
// annotation is gone.
const PdfObject* annots(const Document& doc, std::size_t index) {
  return doc.get_object(doc.page_id(index))->get("Annots");
}

// Attaches a dictionary exactly as given. Unlike with `annotations::add_highlight`, no appearance
// is made for it, so tests can reach the code that draws from the dictionary's own entries.
ObjectId add_raw(Document& doc, std::size_t page, Dictionary d) {
  const ObjectId id = doc.add_object(PdfObject::dict(std::move(d)));
  annotations::attach_to_page(doc, doc.page_id(page), id);
  return id;
}

const Dictionary& page_resources(const Document& doc, std::size_t index, std::string_view kind) {
  return doc.get_object(doc.page_id(index))->get("Resources")->get(kind)->as_dict();
}

// The link has nothing to draw and stays, the highlight is drawn and removed, its popup goes along
// with it uncounted, and the hidden one stays because drawing it would make it visible.
TEST(Flatten, WhatDrawsGoesAndWhatDoesNotStays) {
  Document doc = pages(2);
  const ObjectId link = annotations::add_link(doc, 0, {0, 0, 10, 10}, "https://example.org");
  EXPECT_EQ(flatten_annotations(doc, 0), 0u);
  EXPECT_EQ(*annots(doc, 0), PdfObject::array({PdfObject::reference(link)}));

  const ObjectId highlight = annotations::add_highlight(doc, 0, {100, 700, 300, 712});
  // The appearance form is found by its number, two above the highlight's own. This rests on the
  // order in which `add_highlight` creates its objects, so a further object between them would
  // shift it.
  const ObjectId form{highlight.id + 2, 0};
  const ObjectId popup = add_raw(doc, 0,
                                 {{"Subtype", PdfObject::name("Popup")},
                                  {"Rect", reals({0, 0, 1, 1})},
                                  {"Parent", PdfObject::reference(highlight)}});
  const ObjectId hidden = annotations::add_highlight(doc, 0, {0, 0, 5, 5});
  doc.get_object_mut(hidden)->dict_if()->set("F", PdfObject::integer(2));
  const std::string before = content(doc, 0);

  EXPECT_EQ(flatten_annotations(doc, 0), 1u);
  EXPECT_EQ(*annots(doc, 0), PdfObject::array({PdfObject::reference(link), PdfObject::reference(hidden)}));
  EXPECT_FALSE(doc.get_object(highlight));
  EXPECT_FALSE(doc.get_object(popup));
  EXPECT_TRUE(doc.get_object(link));
  // Drawn as the form itself, fitted to the rectangle, after the old content.
  const std::string name = "_FFlatAP" + std::to_string(form.id);
  // The resource entry refers to the existing form object, so the appearance isn't copied. The
  // form is as large as the rectangle, 200 x 12, which leaves a matrix of pure translation to the
  // corner 100, 700.
  EXPECT_EQ(*page_resources(doc, 0, "XObject").get(name), PdfObject::reference(form));
  EXPECT_NE(content(doc, 0).find("q\n1 0 0 1 100 700 cm\n/" + name + " Do\nQ\n"), std::string::npos)
      << content(doc, 0);
  EXPECT_THROW(flatten_annotations(doc, 2), PdfError);
  EXPECT_EQ(flatten_annotations(doc, 1), 0u);
}

TEST(Flatten, AppearanceMatrixAndBoxArePlaced) {
  Document doc = pages(1);
  // A box of 20 x 10 rotated a quarter turn by its matrix onto 100 x 40.
  const std::string ops = "0 0 1 rg 0 0 20 10 re f";
  // The matrix sends (x, y) to (-y, x), which turns the 20 x 10 box into one 10 wide and 20 high.
  // The rectangle is 40 x 200, hence the factors 40 / 10 = 4 and 200 / 20 = 10. The left edge at
  // -10 lands on -40, so 140 moves it to 100.
  const ObjectId form = doc.add_object(
      PdfObject::stream({{"BBox", reals({0, 0, 20, 10})}, {"Matrix", reals({0, 1, -1, 0, 0, 0})}},
                        Bytes(ops.begin(), ops.end())));
  add_raw(doc, 0,
          {{"Subtype", PdfObject::name("Square")},
           {"Rect", reals({100, 100, 140, 300})},
           {"AP", PdfObject::dict({{"N", PdfObject::reference(form)}})}});
  EXPECT_EQ(flatten_annotations(doc, 0), 1u);
  // The placed box is [-10 0 0 20]: scaled by 4 and 10 and moved to the rectangle.
  EXPECT_NE(content(doc, 0).find("4 0 0 10 140 100 cm\n"), std::string::npos) << content(doc, 0);
  // The stream was made without /Subtype. Flattening adds it, since `Do` tells forms from images
  // by that entry.
  EXPECT_EQ(*doc.get_object(form)->get_name("Subtype"), "Form");
}

TEST(Flatten, HighlightsAndFreeTextWithoutAppearance) {
  struct Case {
    std::optional<PdfObject> color;
    std::string fill;
  };
  // Missing colour components come from the default yellow 1 1 0: a one-entry /C of 0.5 replaces
  // the first and leaves 1 0 for the rest.
  const Case cases[] = {
      {std::nullopt, "1 1 0 rg"}, {reals({0, 0, 1}), "0 0 1 rg"}, {reals({0.5}), "0.5 1 0 rg"}};
  for (const Case& c : cases) {
    Document doc = pages(1);
    Dictionary d{{"Subtype", PdfObject::name("Highlight")}, {"Rect", reals({10, 20, 30, 25})}};
    if (c.color) d.set("C", *c.color);
    add_raw(doc, 0, std::move(d));
    EXPECT_EQ(flatten_annotations(doc, 0), 1u);
    // /Rect holds two corners and `re` takes a size, so 10 20 30 25 becomes 20 wide and 5 high.
    EXPECT_NE(content(doc, 0).find("q\n" + c.fill + "\n10 20 20 5 re f\nQ\n"), std::string::npos)
        << content(doc, 0);
  }

  Document doc = pages(1);
  auto free_text = [&](std::string text) {
    return add_raw(doc, 0,
                   {{"Subtype", PdfObject::name("FreeText")},
                    {"Rect", reals({100, 100, 300, 150})},
                    {"Contents", PdfObject::string(text::encode_pdf_text(text))}});
  };
  free_text("Caf\xC3\xA9 (x)");
  const ObjectId chinese = free_text("\xE4\xB8\xAD");
  quira::testing::WarningCapture warnings;
  EXPECT_EQ(flatten_annotations(doc, 0), 1u);
  // The baseline lies one font size below the top edge, 150 - 12 = 138. The two UTF-8 bytes of the
  // accented letter become the single byte E9, and the parentheses are escaped because they
  // delimit the string.
  EXPECT_NE(content(doc, 0).find("/_FFlat 12 Tf\n100 138 Td\n(Caf\xE9 \\(x\\)) Tj\n"), std::string::npos)
      << content(doc, 0);
  EXPECT_TRUE(page_resources(doc, 0, "Font").contains("_FFlat"));
  // Text the font can't show must not vanish from the document, so its annotation stays and a
  // warning names the character.
  EXPECT_EQ(*annots(doc, 0), PdfObject::array({PdfObject::reference(chinese)}));
  EXPECT_TRUE(warnings.contains("Cannot write U+4E2D")) << warnings.messages().size();
}

// A text field and a check box on page 0, a second text field on page 1.
struct FormFixture {
  Document doc = pages(2);
  ObjectId text, box, other;

  FormFixture() {
    forms::FormField t;
    t.name = "city";
    t.x = 50;
    t.y = 700;
    t.width = 200;
    t.height = 20;
    t.font_size = 9;
    t.value = "Hello";
    text = forms::add_form_field(doc, t);
    forms::FormField c;
    c.field_type = forms::FormFieldType::CheckBox;
    c.name = "agree";
    c.x = 50;
    c.y = 600;
    c.width = c.height = 20;
    box = forms::add_form_field(doc, c);
    const std::string on = "0 g 4 4 12 12 re f", off = "";
    auto stream = [&](const std::string& ops) {
      return PdfObject::reference(doc.add_object(
          PdfObject::stream({{"BBox", reals({0, 0, 20, 20})}}, Bytes(ops.begin(), ops.end()))));
    };
    Dictionary* d = doc.get_object_mut(box)->dict_if();
    // /AS picks one of the two looks. The Off look is an empty stream, so drawing it leaves no
    // mark but still counts as a drawn annotation.
    d->set("AP", PdfObject::dict({{"N", PdfObject::dict({{"Yes", stream(on)}, {"Off", stream(off)}})}}));
    d->set("AS", PdfObject::name("Off"));
    // `t` is reused, so this field keeps the position and size of `city`, only on the other page;
    // both values are therefore expected at 52 702, two points in from the corner.
    t.name = "zip";
    t.page_index = 1;
    t.value = "12345";
    // Size 0 leaves the choice to the painter, and the value is expected at 12 points.
    t.font_size = 0;
    other = forms::add_form_field(doc, t);
  }
};

// `flatten_document` draws the annotations that have an appearance and paints the remaining field
// values as text; the pair it returns keeps the two counts apart.
TEST(Flatten, FieldValuesArePaintedOncePerPage) {
  FormFixture f;
  forms::set_field_value(f.doc, "agree", "Yes");
  const auto [drawn, painted] = flatten_document(f.doc);
  EXPECT_EQ(drawn, 1u);    // the check box, from its Yes appearance
  EXPECT_EQ(painted, 2u);  // the two text fields
  const std::string page0 = content(f.doc, 0);
  EXPECT_NE(page0.find("/_FFlat 9 Tf\n52 702 Td\n(Hello) Tj\n"), std::string::npos) << page0;
  // The check box's state is a name that selects a look; painting it as a value would put the word
  // on the page.
  EXPECT_EQ(page0.find("(Off)"), std::string::npos);
  EXPECT_EQ(page0.find("(Yes)"), std::string::npos);
  EXPECT_NE(content(f.doc, 1).find("/_FFlat 12 Tf\n52 702 Td\n(12345) Tj\n"), std::string::npos);
  // One font object for the document.
  EXPECT_EQ(*page_resources(f.doc, 0, "Font").get("_FFlat"), *page_resources(f.doc, 1, "Font").get("_FFlat"));
  // With no field left the whole form entry goes, so a viewer has nothing to offer for filling in.
  EXPECT_FALSE(f.doc.get_object(f.doc.root())->get("AcroForm"));
  EXPECT_FALSE(annots(f.doc, 0));
  EXPECT_FALSE(f.doc.get_object(f.text));
  EXPECT_TRUE(forms::get_form_fields(f.doc).empty());
}

// The first pass paints nothing: the password must not be shown, the Chinese character can't be
// written, and the check box has an appearance for the annotation step to draw. All three fields
// stay. Once `city` has a value the font can show, the second pass takes that field alone.
TEST(Flatten, PasswordsUnshowableValuesAndTheFormThatStays) {
  FormFixture f;
  const ObjectId form = *f.doc.get_object(f.doc.root())->get("AcroForm")->reference_if();
  // Bit 14 of /Ff, written here as 1 << 13, marks a text field as a password.
  f.doc.get_object_mut(f.other)->dict_if()->set("Ff", PdfObject::integer(1 << 13));
  forms::set_field_value(f.doc, "city", "\xE4\xB8\xAD");
  quira::testing::WarningCapture warnings;
  EXPECT_EQ(flatten_forms(f.doc), 0u);
  EXPECT_TRUE(warnings.contains("The field 'city' left as it is"));
  EXPECT_EQ(content(f.doc, 1), "");
  EXPECT_EQ(forms::get_form_fields(f.doc).size(), 3u);

  forms::set_field_value(f.doc, "city", "fine");
  EXPECT_EQ(flatten_forms(f.doc), 1u);
  // Only the painted field leaves the form.
  EXPECT_EQ(f.doc.get_object(form)->get("Fields")->as_array(),
            (PdfObject::Array{PdfObject::reference(f.box), PdfObject::reference(f.other)}));
  EXPECT_EQ(*f.doc.get_object(f.doc.root())->get("AcroForm"), PdfObject::reference(form));
  EXPECT_EQ(content(f.doc, 1).find("12345"), std::string::npos);
}

// The annotation step can't draw a value that has no appearance, and removing the widget there
// would lose the value. It therefore stays in /Annots until `flatten_forms` paints it.
TEST(Flatten, WidgetWithAValueButNoAppearanceIsLeftToTheFormStep) {
  FormFixture f;
  annotations::add_highlight(f.doc, 0, {0, 0, 10, 10});
  // The highlight and the check box in its Off look; the text field waits.
  EXPECT_EQ(flatten_annotations(f.doc, 0), 2u);
  EXPECT_EQ(*annots(f.doc, 0), PdfObject::array({PdfObject::reference(f.text)}));
  // The count spans the document: `city` on page 0 and `zip` on page 1.
  EXPECT_EQ(flatten_forms(f.doc), 2u);
  EXPECT_NE(content(f.doc, 0).find("(Hello) Tj"), std::string::npos);
}

// ---- outside programs ----

void expect_clean(const std::filesystem::path& file) {
  quira::testing::expect_qpdf_clean(file);
  quira::testing::expect_ghostscript_clean(file);
}

Document marked_up() {
  FormFixture f;
  // The ids in `f` stay usable after the move: they are plain numbers, and the objects keep them
  // in the new variable.
  Document doc = std::move(f.doc);
  forms::set_field_value(doc, "agree", "Yes");
  // The text field draws its value itself.
  const std::string look = "BT /Helv 9 Tf 0 g 2 6 Td (Hello) Tj ET";
  const ObjectId helv = doc.add_object(quira::content::to_font_dict(quira::content::StandardFont::Helvetica));
  const ObjectId field_look =
      doc.add_object(PdfObject::stream({{"Subtype", PdfObject::name("Form")},
                                        {"BBox", reals({0, 0, 200, 20})},
                                        {"Resources", PdfObject::dict(annotations::helv_resources(helv))}},
                                       Bytes(look.begin(), look.end())));
  // Giving `city` an appearance moves it from the painted fields to the drawn annotations, which
  // is why the page comparison counts 5 drawn and 1 painted.
  doc.get_object_mut(f.text)->dict_if()->set("AP", annotations::normal_appearance_entry(field_look));
  annotations::add_highlight(doc, 0, {100, 400, 300, 420}, annotations::Rgb{0, 1, 1});
  annotations::add_free_text(doc, 0, {300, 500, 500, 560}, "Flattened note", 14);
  const std::string stamp =
      "q 0.8 0 0 RG 3 w 2 2 146 46 re S BT /Helv 20 Tf 0.8 0 0 rg 30 18 Td (DRAFT) Tj ET Q";
  annotations::add_custom_stamp(doc, 0, {350, 100, 500, 150}, "Draft", as_bytes(stamp));
  annotations::add_link(doc, 0, {50, 50, 150, 70}, "https://example.org");
  return doc;
}

// The unflattened page as pdftoppm shows it is the reference for two comparisons: the flattened
// file in the same program, and the flattened document in this project's renderer. As a third
// check, qpdf flattens the unflattened file by its own means.
TEST(FlattenOracle, FlattenedPageLooksAsBefore) {
  ASSERT_TRUE(require_program("pdftoppm"));
  quira::testing::TempDir dir;
  Document doc = marked_up();
  // Flattening changes `doc` in place, so the unflattened file has to be saved first.
  const auto unflattened = save_pdf(doc, dir, "before.pdf");
  const auto [drawn, painted] = flatten_document(doc);
  EXPECT_EQ(drawn, 5u);    // text field, check box, highlight, free text, stamp
  EXPECT_EQ(painted, 1u);  // the second page's field
  const auto flattened = save_pdf(doc, dir, "after.pdf");
  expect_clean(flattened);

  const auto theirs_before = quira::testing::pdftoppm_page(unflattened, 50);
  quira::testing::expect_pixels_close(quira::testing::pdftoppm_page(flattened, 50), theirs_before,
                                      "flatten-poppler");
  RenderOptions options;
  options.dpi = 50;
  const auto ours = quira::testing::rgb_of(renderer::render_page(doc, 0, options));
  quira::testing::expect_pixels_close(ours, theirs_before, "flatten-ours");

  const auto qpdf_flat = dir.file("qpdf-flat.pdf");
  auto q = run_command("qpdf --flatten-annotations=all '" + unflattened.string() + "' '" +
                       qpdf_flat.string() + "'");
  // qpdf exits with 3 when it gave warnings but still wrote its output, so that counts as success
  // too.
  ASSERT_TRUE(q.exit_code == 0 || q.exit_code == 3) << q.output;
  quira::testing::expect_pixels_close(quira::testing::pdftoppm_page(flattened, 50),
                                      quira::testing::pdftoppm_page(qpdf_flat, 50), "flatten-qpdf");

  // The link stays an annotation.
  auto json_out = run_command("qpdf --json '" + flattened.string() + "'");
  ASSERT_EQ(json_out.exit_code, 0) << json_out.output;
  // In qpdf's JSON the second element of the `qpdf` array maps keys such as `obj:5 0 R` to
  // objects. The lookup by `page_id` relies on the saved file keeping the document's object
  // numbers.
  const auto objects = nlohmann::json::parse(json_out.output).at("qpdf").at(1);
  const auto& page = objects.at("obj:" + std::to_string(doc.page_id(0).id) + " 0 R").at("value");
  ASSERT_EQ(page.at("/Annots").size(), 1u);
  EXPECT_EQ(objects.at("obj:" + page.at("/Annots")[0].get<std::string>()).at("value").at("/Subtype"),
            "/Link");
}

TEST(FlattenOracle, PasswordValueNeverReachesThePage) {
  ASSERT_TRUE(require_program("pdftotext"));
  quira::testing::TempDir dir;
  FormFixture f;
  f.doc.get_object_mut(f.other)->dict_if()->set("Ff", PdfObject::integer(1 << 13));
  forms::set_field_value(f.doc, "zip", "s3cr3t-pw");
  flatten_document(f.doc);
  const auto file = save_pdf(f.doc, dir, "password.pdf");
  expect_clean(file);
  const std::string text = run_command("pdftotext '" + file.string() + "' -").output;
  EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos) << text;
  // A value that must be found proves that text extraction works; without it an empty output would
  // pass the check above.
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;
}

TEST(FlattenOracle, FilledValuesStayOnThePageInEveryFormShape) {
  quira::testing::TempDir dir;
  for (const quira::testing::FormShape shape : quira::testing::all_form_shapes()) {
    quira::testing::FormFixture f = quira::testing::make_form_fixture(shape);
    SCOPED_TRACE(f.label);
    quira::testing::fill_fixture(f);
    flatten_document(f.doc);
    // Nothing stays interactive.
    EXPECT_TRUE(forms::get_form_fields(f.doc).empty());
    for (std::size_t i = 0; i < f.doc.page_count(); ++i) EXPECT_FALSE(annots(f.doc, i)) << i;
    const auto file = save_pdf(f.doc, dir, f.label + ".pdf");
    quira::testing::expect_qpdf_clean(file);
    for (const quira::testing::FieldSpot& spot : f.fields) {
      const std::string text = quira::testing::page_text(file, spot.page);
      EXPECT_NE(text.find(spot.value), std::string::npos) << text;
      // Searching for an empty string succeeds at position 0, so a shape with no old text has to
      // skip this check or it would fail.
      if (!f.stale.empty()) EXPECT_EQ(text.find(f.stale), std::string::npos) << text;
      // Text extraction can also report invisible text, so the field's rectangle has to show marks
      // when rendered.
      EXPECT_GT(quira::testing::ink_in(file, spot.page, spot.rect), 20u) << spot.name;
    }
  }
}

// A choice field holds an export value and shows its /Opt pair's text,
// whether the widget is the field or a kid of it.
TEST(FlattenOracle, ChoiceFieldsShowTheirOptionTextNotTheExportValue) {
  quira::testing::TempDir dir;
  // Each /Opt pair holds the export value and then the text shown, so /V `DE` has to appear as
  // `Germany`.
  const auto options = PdfObject::array({PdfObject::array({PdfObject::string("FR"), PdfObject::string("France")}),
                                         PdfObject::array({PdfObject::string("DE"), PdfObject::string("Germany")})});
  for (const bool kid : {false, true}) {
    SCOPED_TRACE(kid);
    Document doc = pages(1);
    Dictionary field{{"FT", PdfObject::name("Ch")},        {"Ff", PdfObject::integer(1 << 17)},
                     {"T", PdfObject::string("country")}, {"V", PdfObject::string("DE")},
                     {"Opt", options},                     {"DA", PdfObject::string("/Helv 12 Tf 0 g")}};
    Dictionary widget{{"Type", PdfObject::name("Annot")},
                      {"Subtype", PdfObject::name("Widget")},
                      {"Rect", reals({50, 700, 250, 720})}};
    ObjectId top;
    if (kid) {
      // The field is added first because the widget's /Parent needs its id; /Kids can be filled in
      // only once the widget has an id too.
      top = doc.add_object(PdfObject::dict(std::move(field)));
      widget.set("Parent", PdfObject::reference(top));
      const ObjectId w = add_raw(doc, 0, std::move(widget));
      doc.get_object_mut(top)->dict_if()->set("Kids", PdfObject::array({PdfObject::reference(w)}));
    } else {
      for (auto& [key, value] : field) widget.set(key, value);
      top = add_raw(doc, 0, std::move(widget));
    }
    doc.get_object_mut(doc.root())
        ->dict_if()
        ->set("AcroForm", PdfObject::dict({{"Fields", PdfObject::array({PdfObject::reference(top)})}}));
    EXPECT_EQ(flatten_forms(doc), 1u);
    const auto file = save_pdf(doc, dir, kid ? "kid.pdf" : "merged.pdf");
    quira::testing::expect_qpdf_clean(file);
    const std::string text = quira::testing::page_text(file, 0);
    EXPECT_NE(text.find("Germany"), std::string::npos) << text;
    // The search is case-sensitive, so `Germany` can't match and only a painted export value
    // would.
    EXPECT_EQ(text.find("DE"), std::string::npos) << text;
  }
}

// Changing the page breaks what a signature vouches for, so its field and value are removed along
// with a real change, without adding to the count. With nothing to flatten, both stay.
TEST(Flatten, SignaturesGoOnlyWhenSomethingWasFlattened) {
  for (bool with_highlight : {false, true}) {
    Document doc = pages(1);
    const ObjectId value = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Sig")}}));
    const ObjectId field = add_raw(doc, 0, {{"Subtype", PdfObject::name("Widget")}, {"FT", PdfObject::name("Sig")},
                                            {"T", PdfObject::string("sig")}, {"V", PdfObject::reference(value)},
                                            {"Rect", reals({0, 0, 0, 0})}});
    const ObjectId form = doc.add_object(PdfObject::dict({{"Fields", PdfObject::array({PdfObject::reference(field)})}}));
    doc.get_object_mut(doc.root())->dict_if()->set("AcroForm", PdfObject::reference(form));
    if (with_highlight) annotations::add_highlight(doc, 0, {0, 0, 10, 10});
    const auto counts = flatten_document(doc);
    EXPECT_EQ(counts.first, with_highlight ? 1u : 0u);
    EXPECT_EQ(doc.get_object(value) == nullptr, with_highlight);
    EXPECT_EQ(doc.get_object(field) == nullptr, with_highlight);
  }
}

}  // namespace
}  // namespace quira::flatten
