// Form fields checked by outside programs: qpdf's own reading of the form
// agrees with the listing, a check box set by value shows checked in
// pdftoppm, and a typed value shows in viewers that draw the widget's
// appearance as it stands.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "markup/form_add.h"
#include "markup/form_fields.h"
#include "support/form_fixtures.h"
#include "support/pdf_checks.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira::forms {
namespace {

using nlohmann::json;
using quira::testing::require_program;
using quira::testing::expect_qpdf_clean;
using quira::testing::run_command;
using quira::testing::save_pdf;

// Every field gets the same 120 x 20 size; a caller that needs another, as the check box does,
// changes it on the returned value before adding it.
FormField field(FormFieldType type, std::string name, std::size_t page, double x, double y) {
  FormField f;
  f.field_type = type;
  f.name = std::move(name);
  f.page_index = page;
  f.x = x;
  f.y = y;
  f.width = 120;
  f.height = 20;
  return f;
}

// A text field, a choice and a check box whose two states draw a box, and
// a cross when on.
Document form_document() {
  Document doc = Document::create();
  doc.add_page(612, 792);
  doc.add_page(612, 792);
  // Both name and value hold multi-byte UTF-8. The last character of the value, U+4E2D, lies
  // outside PDFDocEncoding, so the text has to be stored as Unicode to come back whole.
  FormField name = field(FormFieldType::Text, "n\xC3\xA4me", 0, 72, 700);
  name.value = "J\xC3\xBCrgen \xE4\xB8\xAD";
  add_form_field(doc, name);
  FormField pick = field(FormFieldType::ComboBox, "pick", 1, 72, 600);
  pick.options = {"one", "two"};
  pick.value = "two";
  pick.flags = 1u << 17;
  add_form_field(doc, pick);
  FormField box = field(FormFieldType::CheckBox, "agree", 0, 100, 500);
  box.width = box.height = 40;
  const ObjectId id = add_form_field(doc, box);
  auto form = [&](const std::string& content) {
    // The 40 x 40 BBox matches the size given to the check box, so the drawing maps onto the
    // widget without scaling.
    Dictionary d{{"Type", PdfObject::name("XObject")},
                 {"Subtype", PdfObject::name("Form")},
                 {"BBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0),
                                            PdfObject::integer(40), PdfObject::integer(40)})}};
    return PdfObject::reference(
        doc.add_object(PdfObject::stream(std::move(d), Bytes(content.begin(), content.end()))));
  };
  // A 2-unit line centred 1 unit inside the edge covers 0..2 and 38..40, so the BBox clips none of
  // the frame.
  const std::string frame = "0 0 0 RG 2 w 1 1 38 38 re S\n";
  // The on state also fills 6..34 in both directions. That covers the middle at (20, 20), while
  // the off state leaves it bare; the pixel test tells the states apart by this point.
  Dictionary normal{{"Yes", form(frame + "0 0 0 rg 6 6 28 28 re f\n")}, {"Off", form(frame)}};
  // Fetched only after both streams are added, so it does not matter whether adding objects moves
  // the stored ones.
  Dictionary* widget = doc.get_object_mut(id)->dict_if();
  widget->set("AP", PdfObject::dict({{"N", PdfObject::dict(std::move(normal))}}));
  // Starting at Off means a later change of value has to switch the appearance state as well
  // before the drawing changes.
  widget->set("AS", PdfObject::name("Off"));
  widget->set("F", PdfObject::integer(4));
  return doc;
}

TEST(FormOracle, QpdfReadsTheFormAsWeList) {
  quira::testing::TempDir dir;
  Document doc = form_document();
  // The choice was created as "two", so finding "one" below shows that both readings see the new
  // value and not the first one.
  set_field_value(doc, "pick", "one");
  const auto file = save_pdf(doc, dir, "form.pdf");
  expect_qpdf_clean(file);
  const auto result = run_command("qpdf --json --json-key=acroform '" + file.string() + "'");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const json form = json::parse(result.output).at("acroform");
  EXPECT_TRUE(form.at("hasacroform").get<bool>());
  // qpdf orders the fields its own way: match them by name.
  std::map<std::string, json> by_name;
  for (const json& f : form.at("fields")) by_name[f.at("fullname").get<std::string>()] = f;
  const auto listed = get_form_fields(doc);
  // Equal counts, together with the lookup of each listed name below, rule out a field that only
  // one side knows. The check is fatal because the comparisons after it rely on it.
  ASSERT_EQ(by_name.size(), listed.size()) << form.dump(1);
  for (const FormFieldInfo& field : listed) {
    ASSERT_TRUE(by_name.count(field.name)) << field.name << "\n" << form.dump(1);
    const json& f = by_name.at(field.name);
    // Our page index counts from 0 and qpdf's from 1: "pick" has index 1 and must be reported on
    // page 2.
    EXPECT_EQ(f.at("pageposfrom1").get<std::size_t>(), *field.page_index + 1) << field.name;
    EXPECT_EQ(f.at("fieldtype").get<std::string>(), "/" + field.field_type) << field.name;
    if (field.value) {
      // qpdf marks text strings in its JSON with "u:" and writes names with their slash, so both
      // prefixes are put in front of our plain values before comparing.
      EXPECT_EQ(f.at("value").get<std::string>(), "u:" + *field.value) << f.dump(1);
    } else {
      EXPECT_TRUE(f.at("value").is_null()) << f.dump(1);
    }
  }
  // The listing keeps the order in which form_document added the fields, so index 0 is the text
  // field and 1 the choice.
  EXPECT_EQ(listed[0].value, "J\xC3\xBCrgen \xE4\xB8\xAD");
  EXPECT_EQ(listed[1].value, "one");
}

TEST(FormOracle, CheckBoxSetByValueShowsChecked) {
  ASSERT_TRUE(require_program("pdftoppm"));
  quira::testing::TempDir dir;
  Document doc = form_document();
  // Inside the box at (120, 520) in points, 72 dpi: row 792 - 520.
  auto centre_grey = [&](const std::string& name) {
    // The lambda holds the document by reference and saves it anew on each call, so it renders the
    // state at that moment. At 72 dpi one pixel is one point.
    const auto image = quira::testing::pdftoppm_page(save_pdf(doc, dir, name), 72);
    // PDF y runs upwards and image rows run downwards. With a 612-pixel row the index is (272 *
    // 612 + 120) * 3 = 499752, the red byte of the pixel.
    const std::size_t i = (static_cast<std::size_t>(792 - 520) * image.width + 120) * 3;
    return image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2];
  };
  // The sum of three channels runs from 0 for black to 765 for white; the wide gap between 600 and
  // 100 leaves room for rendering differences.
  EXPECT_GT(centre_grey("off.pdf"), 600);
  set_field_value(doc, "agree", "Yes");
  EXPECT_LT(centre_grey("on.pdf"), 100);
  EXPECT_EQ(get_field_value(doc, "agree"), "Yes");
  expect_qpdf_clean(dir.file("on.pdf"));
}

// A viewer that trusts /AP: the saved form without NeedAppearances, so
// that neither reader rebuilds what the widget shows.
std::filesystem::path save_trusting_appearances(const Document& doc, const quira::testing::TempDir& dir,
                                                const std::string& name) {
  // The round trip through bytes gives a separate document, so the caller's keeps its
  // NeedAppearances entry.
  Document copy = Document::from_bytes(doc.to_bytes());
  if (auto at = locate_acroform(copy)) acroform_mut(copy, *at)->remove("NeedAppearances");
  return save_pdf(copy, dir, name);
}

TEST(FormOracle, FilledValuesShowInEveryFormShape) {
  quira::testing::TempDir dir;
  for (const quira::testing::FormShape shape : quira::testing::all_form_shapes()) {
    quira::testing::FormFixture f = quira::testing::make_form_fixture(shape);
    if (f.filled_elsewhere) continue;  // nothing for us to type
    SCOPED_TRACE(f.label);
    quira::testing::fill_fixture(f);
    const auto file = save_trusting_appearances(f.doc, dir, f.label + ".pdf");
    expect_qpdf_clean(file);
    for (const quira::testing::FieldSpot& spot : f.fields) {
      // This reads the value from the document in memory; the text and ink checks below look at
      // the saved file.
      EXPECT_EQ(get_field_value(f.doc, spot.name), spot.value);
      const std::string text = quira::testing::page_text(file, spot.page);
      EXPECT_NE(text.find(spot.value), std::string::npos) << text;
      // Searching for an empty string always succeeds at position 0, so without this guard a
      // fixture with no stale text would fail.
      if (!f.stale.empty()) EXPECT_EQ(text.find(f.stale), std::string::npos) << text;
      // The text search covers the whole page; counting ink inside the field's own rectangle ties
      // the drawing to the right place.
      EXPECT_GT(quira::testing::ink_in(file, spot.page, spot.rect), 20u) << spot.name;
    }
  }
}

}  // namespace
}  // namespace quira::forms
