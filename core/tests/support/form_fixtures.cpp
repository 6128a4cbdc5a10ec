/*
 * Builds small PDF forms in memory, each with its own mix of field values and drawn appearances,
 * and reads the saved results back. make_form_fixture drives a Builder through fields, values and
 * appearances and takes the document from finish, which has to come last because it writes the
 * form dictionary and moves the document out. The fixture also carries the expected fields, the
 * old text if there is any, and a flag for values already present, which fill_fixture obeys.
 * page_text and ink_in then examine a PDF file through pdftotext and pdftoppm.
 */
#include "support/form_fixtures.h"

#include <gtest/gtest.h>

#include "content/page_fonts.h"
#include "markup/form_fields.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira::testing {

namespace {

// In points; the field rectangles used below must lie inside this area.
constexpr double kPageWidth = 300, kPageHeight = 200;

PdfObject ref(ObjectId id) { return PdfObject::reference(id); }
PdfObject str(const std::string& s) { return PdfObject::string(s); }
PdfObject name(const std::string& s) { return PdfObject::name(s); }

PdfObject rect_array(const std::array<double, 4>& r) {
  return PdfObject::array(
      {PdfObject::real(r[0]), PdfObject::real(r[1]), PdfObject::real(r[2]), PdfObject::real(r[3])});
}

// Gathers the parts of one form. Fields pile up in the fields array and reach the document only in
// finish, while one Helvetica object serves both the appearances and the form's default resources.
struct Builder {
  Document doc = Document::create();
  std::vector<ObjectId> pages;
  ObjectId helv;
  PdfObject::Array fields;

  explicit Builder(std::size_t page_count) {
    for (std::size_t i = 0; i < page_count; ++i) pages.push_back(doc.add_page(kPageWidth, kPageHeight));
    helv = doc.add_object(content::to_font_dict(content::StandardFont::Helvetica));
  }

  void annotate(std::size_t page, ObjectId widget) {
    Dictionary& p = doc.get_object_mut(pages[page])->as_dict();
    // A page without /Annots counts as having an empty list. The array is copied, extended and set
    // again, so widgets added earlier stay.
    PdfObject::Array annots = p.get("Annots") ? p.get("Annots")->as_array() : PdfObject::Array{};
    annots.push_back(ref(widget));
    p.set("Annots", PdfObject::array(std::move(annots)));
  }

  // An appearance that shows the text as a viewer would have drawn it.
  PdfObject appearance_showing(const std::string& text, const std::array<double, 4>& r) {
    // The text goes into the PDF string as it is, so it must hold no parentheses or backslashes.
    const std::string ops = "/Tx BMC BT /Helv 10 Tf 0 g 2 5 Td (" + text + ") Tj ET EMC";
    // The BBox is the widget's rectangle moved to the origin: {40, 120, 240, 140} gives 0 0 200
    // 20, and the text offset 2 5 counts from that corner.
    Dictionary d{{"Type", name("XObject")},
                 {"Subtype", name("Form")},
                 {"BBox", rect_array({0, 0, r[2] - r[0], r[3] - r[1]})},
                 {"Resources", PdfObject::dict({{"Font", PdfObject::dict({{"Helv", ref(helv)}})}})}};
    return PdfObject::dict(
        {{"N", ref(doc.add_object(PdfObject::stream(std::move(d), Bytes(ops.begin(), ops.end()))))}});
  }

  // A merged text field and widget, listed in /Fields and the page's /Annots.
  ObjectId text_field(const FieldSpot& spot, bool with_page_link) {
    Dictionary d{{"Type", name("Annot")},     {"Subtype", name("Widget")},     {"FT", name("Tx")},
                 {"T", str(spot.name)},       {"Rect", rect_array(spot.rect)}, {"DA", str("/Helv 10 Tf 0 g")},
                 {"F", PdfObject::integer(4)}};
    // Without /P, the widget's page can be found only by searching the pages' /Annots. Neither /V
    // nor /AP is set here; the shapes that need them add them afterwards.
    if (with_page_link) d.set("P", ref(pages[spot.page]));
    const ObjectId id = doc.add_object(PdfObject::dict(std::move(d)));
    annotate(spot.page, id);
    fields.push_back(ref(id));
    return id;
  }

  Dictionary& dict(ObjectId id) { return doc.get_object_mut(id)->as_dict(); }

  Document finish(bool need_appearances) {
    Dictionary form{{"Fields", PdfObject::array(fields)},
                    {"DA", str("/Helv 0 Tf 0 g")},
                    {"DR", PdfObject::dict({{"Font", PdfObject::dict({{"Helv", ref(helv)}})}})}};
    if (need_appearances) form.set("NeedAppearances", PdfObject::boolean(true));
    const ObjectId id = doc.add_object(PdfObject::dict(std::move(form)));
    doc.get_object_mut(doc.root())->as_dict().set("AcroForm", ref(id));
    // A member is not moved implicitly on return, hence the explicit move. The builder's document
    // must not be used afterwards.
    return std::move(doc);
  }
};

const char* label_of(FormShape shape) {
  switch (shape) {
    case FormShape::StaleAppearance:
      return "stale-appearance";
    case FormShape::WidgetWithoutPage:
      return "widget-without-page";
    case FormShape::FilledElsewhere:
      return "filled-elsewhere";
    case FormShape::ValuesOnTwoPages:
      return "values-on-two-pages";
    case FormShape::KidWidgets:
      return "kid-widgets";
    case FormShape::UnpaintedOnTwoPages:
      return "unpainted-on-two-pages";
  }
  // Reached only for a value that is none of the enumerators, as the switch has a case for each
  // shape it knows and no default.
  return "";
}

}  // namespace

// Kept by hand: a new shape has to be added here as well as in label_of and make_form_fixture.
std::vector<FormShape> all_form_shapes() {
  return {FormShape::StaleAppearance,  FormShape::WidgetWithoutPage, FormShape::FilledElsewhere,
          FormShape::ValuesOnTwoPages, FormShape::KidWidgets,        FormShape::UnpaintedOnTwoPages};
}

FormFixture make_form_fixture(FormShape shape) {
  FormFixture f;
  f.label = label_of(shape);
  // Set for every shape first; the shapes that never show an old value clear it again.
  f.stale = "OLDVALUE";
  const FieldSpot first{"city", 0, {40, 120, 240, 140}, "Rotterdam"};
  switch (shape) {
    case FormShape::StaleAppearance:
    case FormShape::FilledElsewhere: {
      Builder b(1);
      const ObjectId id = b.text_field(first, true);
      const bool elsewhere = shape == FormShape::FilledElsewhere;
      // The drawn appearance is old in both shapes. When filled elsewhere, /V already holds the
      // new value and NeedAppearances is set; otherwise /V is as old as the drawing.
      b.dict(id).set("V", str(elsewhere ? first.value : f.stale));
      b.dict(id).set("AP", b.appearance_showing(f.stale, first.rect));
      f.doc = b.finish(elsewhere);
      f.filled_elsewhere = elsewhere;
      f.fields = {first};
      break;
    }
    case FormShape::WidgetWithoutPage: {
      Builder b(1);
      b.text_field(first, false);
      f.doc = b.finish(false);
      f.fields = {first};
      f.stale.clear();
      break;
    }
    case FormShape::ValuesOnTwoPages:
    case FormShape::UnpaintedOnTwoPages: {
      // Without appearances the field step paints both pages.
      Builder b(2);
      const FieldSpot second{"postcode", 1, {40, 60, 200, 80}, "3011AA"};
      for (const FieldSpot& spot : {first, second}) {
        const ObjectId id = b.text_field(spot, true);
        // The unpainted shape has its values but no appearances, so there is nothing left to fill
        // in; the other one starts without values.
        if (shape == FormShape::UnpaintedOnTwoPages) b.dict(id).set("V", str(spot.value));
      }
      f.doc = b.finish(false);
      f.fields = {first, second};
      f.filled_elsewhere = shape == FormShape::UnpaintedOnTwoPages;
      f.stale.clear();
      break;
    }
    case FormShape::KidWidgets: {
      Builder b(1);
      // The parent holds name, type and value, the kid only the widget's place and drawing. As
      // each refers to the other, the parent is added first and gets its /Kids once the kid has an
      // id.
      const ObjectId parent = b.doc.add_object(PdfObject::dict(
          {{"T", str(first.name)}, {"FT", name("Tx")}, {"V", str(f.stale)}, {"DA", str("/Helv 0 Tf 0 g")}}));
      const ObjectId kid = b.doc.add_object(PdfObject::dict({{"Type", name("Annot")},
                                                             {"Subtype", name("Widget")},
                                                             {"Parent", ref(parent)},
                                                             {"Rect", rect_array(first.rect)},
                                                             {"P", ref(b.pages[0])}}));
      b.dict(kid).set("AP", b.appearance_showing(f.stale, first.rect));
      b.dict(parent).set("Kids", PdfObject::array({ref(kid)}));
      b.annotate(0, kid);
      // Only the parent is listed in /Fields; the kid is reached through /Kids and the page's
      // /Annots.
      b.fields.push_back(ref(parent));
      f.doc = b.finish(false);
      f.fields = {first};
      break;
    }
  }
  return f;
}

void fill_fixture(FormFixture& f) {
  // These forms already hold their values, and setting them again would defeat the shape being
  // tested.
  if (f.filled_elsewhere) return;
  forms::FormFiller filler(f.doc);
  for (const FieldSpot& spot : f.fields) filler.set_field_value(spot.name, spot.value);
}

std::string page_text(const std::filesystem::path& pdf, std::size_t page) {
  EXPECT_TRUE(require_program("pdftotext"));
  // Pages count from 0 here and from 1 in pdftotext; the same number as first and last limits the
  // output to one page.
  const std::string p = std::to_string(page + 1);
  const CommandResult run = run_command("pdftotext -f " + p + " -l " + p + " '" + pdf.string() + "' -");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.output;
}

// Counts dark pixels in a rectangle given in page coordinates. This works because at 72 dpi a
// pixel is one point.
std::size_t ink_in(const std::filesystem::path& pdf, std::size_t page, const std::array<double, 4>& rect) {
  EXPECT_TRUE(require_program("pdftoppm"));
  const RgbImage image = pdftoppm_page(pdf, 72, static_cast<int>(page) + 1);
  std::size_t dark = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Tests the pixel's centre, with y flipped to run upwards: on a page 200 high, row 70 lies
      // at 129.5, inside a field from 120 to 140.
      const double px = x + 0.5, py = image.height - (y + 0.5);
      if (px < rect[0] || px > rect[2] || py < rect[1] || py > rect[3]) continue;
      // Widened before multiplying, so the offset is not computed in 32 bits; each pixel takes
      // three bytes.
      const std::size_t i = (std::size_t{y} * image.width + x) * 3;
      if (image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2] < 3 * 128) ++dark;
    }
  return dark;
}

}  // namespace quira::testing
