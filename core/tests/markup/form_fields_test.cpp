// The field listing (form walk, then stray widgets), values by name, and
// adding fields: naming and inheritance tables, the shapes of forms and
// page arrays, cyclic trees, and the object order of new fields.
#include "markup/form_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "markup/form_add.h"
#include "pdf/text_string.h"

namespace quira::forms {
namespace {

PdfObject str(std::string s) { return PdfObject::string(std::move(s)); }
PdfObject name(std::string s) { return PdfObject::name(std::move(s)); }
PdfObject ref(ObjectId id) { return PdfObject::reference(id); }
PdfObject rect(double x1, double y1, double x2, double y2) {
  return PdfObject::array(
      {PdfObject::real(x1), PdfObject::real(y1), PdfObject::real(x2), PdfObject::real(y2)});
}

// A document of `pages` pages with an indirect AcroForm whose /Fields the
// tests fill.
struct FormDoc {
  // The tests edit this document directly as well as through the functions under test.
  Document doc = Document::create();
  // Id of the form object the constructor makes. It no longer leads to the active form once a test
  // replaces /AcroForm in the catalog.
  ObjectId form;

  // The pages start without fields, and the form holds /Fields directly so that field() can append
  // to it.
  explicit FormDoc(std::size_t pages = 2) {
    for (std::size_t i = 0; i < pages; ++i) doc.add_page(612, 792);
    form = doc.add_object(PdfObject::dict({{"Fields", PdfObject::array({})}}));
    doc.get_object_mut(doc.root())->dict_if()->set("AcroForm", ref(form));
  }
  ObjectId add(Dictionary d) { return doc.add_object(PdfObject::dict(std::move(d))); }
  // Appends a root field. This needs /Fields to be a direct array, so it cannot be used after a
  // test has made it a reference.
  void field(ObjectId id) { doc.get_object_mut(form)->get_mut("Fields")->array_if()->push_back(ref(id)); }
  // Puts a widget in a page's /Annots, making the array on first use. It does not write /P, so a
  // test decides separately whether the widget names its page.
  void on_page(std::size_t index, ObjectId id) {
    Dictionary* page = doc.get_object_mut(doc.page_id(index))->dict_if();
    if (!page->get("Annots")) page->set("Annots", PdfObject::array({}));
    page->get_mut("Annots")->array_if()->push_back(ref(id));
  }
  Dictionary& dict(ObjectId id) { return *doc.get_object_mut(id)->dict_if(); }
  ObjectId page(std::size_t i) const { return doc.page_id(i); }
};

TEST(FormFields, RadioGroupAndPartialNames) {
  FormDoc f;
  // The group carries name, type, flags and value, and its two widgets carry only place and
  // parent. Whatever the listing says about a widget beyond its rectangle and page must therefore
  // be inherited.
  const ObjectId group =
      f.add({{"T", str("choice")}, {"FT", name("Btn")}, {"Ff", PdfObject::integer(49152)}, {"V", name("B")}});
  const ObjectId a = f.add({{"Rect", rect(0, 0, 10, 10)}, {"P", ref(f.page(0))}, {"Parent", ref(group)}});
  const ObjectId b = f.add({{"Rect", rect(0, 20, 10, 30)}, {"P", ref(f.page(1))}, {"Parent", ref(group)}});
  f.dict(group).set("Kids", PdfObject::array({ref(a), ref(b)}));
  f.field(group);
  const ObjectId person = f.add({{"T", str("person")}, {"FT", name("Tx")}});
  const ObjectId first = f.add({{"T", str("first")}, {"Rect", rect(1, 2, 3, 4)}, {"Parent", ref(person)}});
  const ObjectId unnamed = f.add({{"T", str("")}, {"Rect", rect(1, 2, 3, 4)}, {"Parent", ref(person)}});
  f.dict(person).set("Kids", PdfObject::array({ref(first), ref(unnamed)}));
  f.field(person);

  const auto fields = get_form_fields(f.doc);
  // Two radio widgets and the two children of person: parents with children are not listed in
  // their own right.
  ASSERT_EQ(fields.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fields[i].name, "choice");
    EXPECT_EQ(fields[i].field_type, "Btn");
    EXPECT_EQ(fields[i].value, "B");
    EXPECT_EQ(fields[i].flags, 49152u);
    // Each widget's page comes from its own /P, so one field can be spread over several pages.
    EXPECT_EQ(fields[i].page_index, i);
  }
  EXPECT_EQ(fields[0].object_id, a);
  EXPECT_EQ(fields[1].rect, (std::array<double, 4>{0, 20, 10, 30}));
  // The name is the field's own /T alone, "first" and not "person.first".
  EXPECT_EQ(fields[2].name, "first");
  EXPECT_EQ(fields[2].field_type, "Tx");
  // This field has no /P and is in no page's /Annots, so no page can be given.
  EXPECT_FALSE(fields[2].page_index);
  EXPECT_EQ(fields[3].name, "person");  // an empty own T takes the inherited name
  EXPECT_EQ(get_field_value(f.doc, "choice"), "B");
  // A field that exists but has no value on itself or its parent gives the same empty answer as a
  // name that does not exist.
  EXPECT_FALSE(get_field_value(f.doc, "first"));
  EXPECT_FALSE(get_field_value(f.doc, "nobody"));
}

TEST(FormFields, RectRulesEmptyKidsAndStrayWidgets) {
  FormDoc f;
  // Field rectangles need exactly four entries. Annotation reading ignores a fifth, but here the
  // field is dropped, both in the form walk and when page 0 offers the same object as a widget.
  const ObjectId five =
      f.add({{"T", str("five")},
             {"Rect", PdfObject::array({PdfObject::integer(1), PdfObject::integer(2), PdfObject::integer(3),
                                        PdfObject::integer(4), PdfObject::integer(5)})},
             {"Subtype", name("Widget")}});
  // A reference inside the rectangle is not followed, so this field is dropped as well.
  const ObjectId indirect =
      f.add({{"T", str("indirect")},
             {"Rect", PdfObject::array({PdfObject::integer(1), ref({99, 0}), PdfObject::integer(3),
                                        PdfObject::integer(4)})}});
  // A /Kids entry makes this a parent in the form walk even though it is empty, so nothing is
  // listed there. The page walk then picks it up as a widget on page 1.
  const ObjectId empty_kids = f.add({{"T", str("empty")},
                                     {"Kids", PdfObject::array({})},
                                     {"Rect", rect(0, 0, 1, 1)},
                                     {"Subtype", name("Widget")}});
  f.field(five);
  f.field(indirect);
  f.field(empty_kids);
  f.field({4242, 0});  // missing
  f.on_page(0, five);
  f.on_page(1, empty_kids);
  // A widget only the pages hold, on both pages; its own T empty, its
  // parent named: in the page walk the name is empty.
  const ObjectId parent = f.add({{"T", str("parent")}, {"FT", name("Tx")}});
  const ObjectId stray = f.add(
      {{"Subtype", name("Widget")}, {"T", str("")}, {"Rect", rect(5, 5, 6, 6)}, {"Parent", ref(parent)}});
  // The widget is put on page 1 first, but the walk goes by page order, so it is reported once and
  // for page 0.
  f.on_page(1, stray);
  f.on_page(0, stray);
  // The page walk takes widgets only; a link with a good rectangle stays out.
  const ObjectId link = f.add({{"Subtype", name("Link")}, {"Rect", rect(0, 0, 1, 1)}});
  f.on_page(0, link);

  const auto fields = get_form_fields(f.doc);
  // The form walk contributes nothing here. Both entries come from the pages: stray from page 0,
  // then empty_kids from page 1.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].object_id, stray);
  EXPECT_EQ(fields[0].page_index, 0u);
  EXPECT_EQ(fields[0].name, "");
  // The type is still inherited from the parent although the name is not.
  EXPECT_EQ(fields[0].field_type, "Tx");
  EXPECT_EQ(fields[1].object_id, empty_kids);
  EXPECT_EQ(fields[1].page_index, 1u);
}

TEST(FormFields, TextsOptionsAndFormShapes) {
  FormDoc f(1);
  const std::string utf16 = text::encode_pdf_text("\xE4\xB8\xAD\xE6\x96\x87");  // 中文, as UTF-16BE
  // Makes sure the name really is stored as UTF-16 with its byte order mark; otherwise the
  // decoding below would not be exercised.
  ASSERT_EQ(utf16.substr(0, 2), "\xFE\xFF");
  const ObjectId field =
      f.add({{"T", str(utf16)},
             {"V", str(text::encode_pdf_text("\xC3\xA9t\xC3\xA9"))},
             {"FT", name("Ch")},
             {"Rect", rect(0, 0, 1, 1)},
             {"Opt", PdfObject::array({str("A"), PdfObject::array({str("x"), str("y")}), name("N")})}});
  // The form is held in the catalog and /Fields is an array object.
  const ObjectId fields_array = f.doc.add_object(PdfObject::array({ref(field)}));
  // Replaces the indirect form from FormDoc with one held directly in the catalog, which covers a
  // direct form with an indirect /Fields.
  f.doc.get_object_mut(f.doc.root())
      ->dict_if()
      ->set("AcroForm", PdfObject::dict({{"Fields", ref(fields_array)}}));
  const auto fields = get_form_fields(f.doc);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(fields[0].value, "\xC3\xA9t\xC3\xA9");
  // Only plain strings become options. The pair [x y] and the name N are passed over without
  // harming the rest.
  EXPECT_EQ(fields[0].options, std::vector<std::string>{"A"});
}

TEST(FormFields, CyclicAndDeepTreesEnd) {
  FormDoc f(1);
  const ObjectId a = f.add({{"T", str("a")}});
  const ObjectId b = f.add({{"T", str("b")}});
  const ObjectId leaf = f.add({{"T", str("leaf")}, {"Rect", rect(0, 0, 1, 1)}, {"Parent", ref(b)}});
  // Each node lists itself and the other as children, and the /Parent links form a loop as well.
  // The walks down and up both need their own way to stop.
  f.dict(a).set("Kids", PdfObject::array({ref(b), ref(a)}));
  f.dict(b).set("Kids", PdfObject::array({ref(a), ref(leaf), ref(b)}));
  f.dict(a).set("Parent", ref(b));
  f.dict(b).set("Parent", ref(a));
  f.field(a);
  f.field(a);
  // A chain deeper than the cap: its leaf is not reached.
  ObjectId below = f.add({{"T", str("deep")}, {"Rect", rect(0, 0, 1, 1)}});
  // Wraps the leaf in ten more parents than the depth cap allows, so the walk stops before it gets
  // to "deep".
  for (std::size_t i = 0; i < kMaxFieldDepth + 10; ++i)
    below = f.add({{"Kids", PdfObject::array({ref(below)})}});
  f.field(below);

  const auto fields = get_form_fields(f.doc);
  // The root is in /Fields twice and leaf can be reached along several paths, yet it is listed
  // once.
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "leaf");
  // The value owner walk up the /Parent cycle ends too.
  set_field_value(f.doc, "leaf", "x");
  EXPECT_EQ(get_field_value(f.doc, "leaf"), "x");
}

TEST(FormFields, SettingValues) {
  FormDoc f(1);
  const ObjectId parent = f.add({{"T", str("city")}, {"FT", name("Tx")}, {"V", str("old")}});
  // The widget has no name or value of its own, so setting "city" has to find the parent that owns
  // the value.
  const ObjectId widget =
      f.add({{"Subtype", name("Widget")}, {"Rect", rect(0, 0, 9, 9)}, {"Parent", ref(parent)}});
  f.dict(parent).set("Kids", PdfObject::array({ref(widget)}));
  f.field(parent);

  // A refused fill must leave no trace, so the whole saved document is compared and not only the
  // field.
  const Bytes before = f.doc.to_bytes();
  try {
    set_field_value(f.doc, "town", "x");
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Field 'town' not found");
  }
  EXPECT_EQ(f.doc.to_bytes(), before);

  set_field_value(f.doc, "city", "Z\xC3\xBCrich");
  // The parent owns the value; the widget keeps inheriting it.
  EXPECT_FALSE(f.dict(widget).get("V"));
  // The value is stored as a PDF text string, so the UTF-8 argument is encoded on the way in and
  // decoded again by get_field_value.
  EXPECT_EQ(*f.dict(parent).get("V"), str(text::encode_pdf_text("Z\xC3\xBCrich")));
  EXPECT_EQ(get_field_value(f.doc, "city"), "Z\xC3\xBCrich");
  // A text fill asks viewers to rebuild appearances; the button test below expects no such entry.
  EXPECT_EQ(*f.dict(f.form).get("NeedAppearances"), PdfObject::boolean(true));

  const ObjectId sig = f.add({{"T", str("sign")}, {"FT", name("Sig")}, {"Rect", rect(0, 0, 1, 1)}});
  f.field(sig);
  // A signature field refuses a text value, and the next check shows that the refusal comes before
  // /V is written.
  EXPECT_THROW(set_field_value(f.doc, "sign", "x"), PdfError);
  EXPECT_FALSE(f.dict(sig).get("V"));
}

TEST(FormFields, ButtonsTakeANameAndTheirWidgetsFollow) {
  FormDoc f(1);
  // Builds a normal appearance with one on state and Off. The keys of /N are what these checks
  // depend on: they name the states a widget can take.
  auto states = [&](std::string on) {
    return PdfObject::dict({{"N", PdfObject::dict({{on, ref(f.doc.add_object(PdfObject::stream({}, {})))},
                                                   {"Off", ref({1, 0})}})}});
  };
  const ObjectId radio = f.add({{"T", str("size")}, {"FT", name("Btn")}, {"Ff", PdfObject::integer(49152)}});
  const ObjectId small = f.add({{"Rect", rect(0, 0, 9, 9)}, {"Parent", ref(radio)}, {"AS", name("S")}});
  const ObjectId large = f.add({{"Rect", rect(0, 0, 9, 9)}, {"Parent", ref(radio)}, {"AS", name("Off")}});
  f.dict(small).set("AP", states("S"));
  f.dict(large).set("AP", states("L"));
  f.dict(radio).set("Kids", PdfObject::array({ref(small), ref(large)}));
  f.field(radio);
  const ObjectId box =
      f.add({{"T", str("agree")}, {"FT", name("Btn")}, {"Rect", rect(0, 0, 9, 9)}, {"AS", name("Off")}});
  f.dict(box).set("AP", states("Yes"));
  f.field(box);

  // The group stores the choice once and each widget then compares it with its own states. The
  // small one has no L, so it goes to Off; the large one has L and shows it.
  set_field_value(f.doc, "size", "L");
  EXPECT_EQ(*f.dict(radio).get("V"), name("L"));
  EXPECT_EQ(*f.dict(small).get("AS"), name("Off"));
  EXPECT_EQ(*f.dict(large).get("AS"), name("L"));
  // The value belongs to the group; a copy on a widget would hide the group's value the next time
  // it changes.
  EXPECT_FALSE(f.dict(small).get("V"));

  set_field_value(f.doc, "agree", "Yes");
  // Button values and states are name objects, not the strings used for text fields.
  EXPECT_EQ(*f.dict(box).get("V"), name("Yes"));
  EXPECT_EQ(*f.dict(box).get("AS"), name("Yes"));
  set_field_value(f.doc, "agree", "Off");
  EXPECT_EQ(*f.dict(box).get("AS"), name("Off"));
  set_field_value(f.doc, "agree", "Maybe");  // a state it lacks
  // A value that matches none of the widget's states turns it off, so /AS does not name an
  // appearance that /N lacks.
  EXPECT_EQ(*f.dict(box).get("AS"), name("Off"));
  EXPECT_FALSE(f.dict(f.form).get("NeedAppearances"));
}

// A form of text fields, a check box and a radio group, two fields sharing
// one name, on two pages.
FormDoc mixed_form() {
  FormDoc f;
  // The name "first" appears twice on purpose of lookup by name: fills have to settle on the same
  // one of the two in both ways of filling.
  for (const char* n : {"first", "last", "first", "town"}) {
    const ObjectId id = f.add({{"T", str(n)}, {"FT", name("Tx")}, {"Rect", rect(10, 10, 120, 30)}});
    f.field(id);
    f.on_page(0, id);
  }
  const ObjectId box = f.add({{"T", str("agree")}, {"FT", name("Btn")}, {"Rect", rect(0, 0, 9, 9)}});
  f.dict(box).set("AP", PdfObject::dict({{"N", PdfObject::dict({{"Yes", ref(f.form)}})}}));
  f.field(box);
  const ObjectId radio = f.add({{"T", str("size")}, {"FT", name("Btn")}, {"Ff", PdfObject::integer(49152)}});
  // The radio widget has no /AP, so a fill of "size" meets a widget without named states.
  const ObjectId kid = f.add({{"Rect", rect(0, 0, 9, 9)}, {"Parent", ref(radio)}});
  f.dict(radio).set("Kids", PdfObject::array({ref(kid)}));
  f.field(radio);
  f.on_page(1, kid);
  return f;
}

TEST(FormFiller, WritesWhatFillsOneByOneWrite) {
  // The list covers a name that is not there, a shared name filled twice, and a check box turned
  // on and then off. Order matters, since later fills overwrite earlier ones.
  const std::vector<std::pair<std::string, std::string>> fills = {
      {"first", "Ann"}, {"agree", "Yes"}, {"nobody", "x"},           {"last", "Lee"},
      {"size", "L"},    {"first", "Bo"},  {"town", "Z\xC3\xBCrich"}, {"agree", "Off"}};
  // Both documents come from the same steps and so get the same object numbers, which the byte
  // comparison at the end relies on.
  FormDoc one_by_one = mixed_form();
  FormDoc filled = mixed_form();
  FormFiller filler(filled.doc);
  for (const auto& [field, value] : fills) {
    // Unset means that the fill went through; otherwise it holds the error message. Comparing the
    // two checks success, refusal and wording at once.
    std::optional<std::string> alone, in_row;
    try {
      set_field_value(one_by_one.doc, field, value);
    } catch (const PdfError& e) {
      alone = e.message();
    }
    try {
      filler.set_field_value(field, value);
    } catch (const PdfError& e) {
      in_row = e.message();
    }
    EXPECT_EQ(in_row, alone) << field;
  }
  // Equal bytes also mean that new objects were added in the same order, not only that the values
  // agree.
  EXPECT_EQ(filled.doc.to_bytes(), one_by_one.doc.to_bytes());
}

TEST(FormFiller, FollowsFieldsAddedRenamedAndRemovedBetweenFills) {
  FormDoc f = mixed_form();
  // The same filler is kept through the whole test while the document is changed around it, so it
  // must notice edits it did not make.
  FormFiller filler(f.doc);
  filler.set_field_value("town", "a");

  FormField added;
  added.name = "late";
  added.width = added.height = 20;
  // No page is given, so the field goes on page 0; the removal further down relies on that.
  const ObjectId late = add_form_field(f.doc, added);
  filler.set_field_value("late", "b");
  EXPECT_EQ(get_field_value(f.doc, "late"), "b");

  // A field put first in /Fields now owns the shared name.
  const ObjectId front = f.add({{"T", str("town")}, {"FT", name("Tx")}, {"Rect", rect(0, 0, 50, 20)}});
  // Two fields are now named "town". The one that comes first in /Fields takes the fill, so a
  // remembered link from the name to the old field would be wrong.
  f.dict(f.form).get_mut("Fields")->array_if()->insert(f.dict(f.form).get_mut("Fields")->array_if()->begin(),
                                                       ref(front));
  filler.set_field_value("town", "c");
  EXPECT_EQ(*f.dict(front).get("V"), str("c"));

  f.dict(late).set("T", str("renamed"));
  // After the rename the old name must fail at once, and the new one must reach the same object.
  EXPECT_THROW(filler.set_field_value("late", "d"), PdfError);
  filler.set_field_value("renamed", "d");
  EXPECT_EQ(get_field_value(f.doc, "renamed"), "d");

  // The field has to leave both arrays. If it stayed in the page's /Annots, the page walk would
  // still list it as a stray widget and the fill would succeed.
  remove_references_to(*f.dict(f.form).get_mut("Fields")->array_if(), late);
  remove_references_to(*f.dict(f.page(0)).get_mut("Annots")->array_if(), late);
  try {
    filler.set_field_value("renamed", "e");
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Field 'renamed' not found");
  }
}

// Filling every field of a large form reads its listing once, not once a
// fill; a change the fills did not make costs one listing more.
TEST(FormFiller, FillingEveryFieldListsTheFormOnce) {
  // Large enough that listing again for each fill would mean 4000 * 4000 fields visited.
  constexpr std::size_t kFields = 4000;
  FormDoc f(1);
  for (std::size_t i = 0; i < kFields; ++i) {
    const ObjectId id = f.add({{"T", str("f" + std::to_string(i))},
                               {"FT", name(i % 2 ? "Tx" : "Btn")},
                               {"Rect", rect(0, 0, 9, 9)}});
    f.field(id);
    f.on_page(0, id);
  }
  FormFiller filler(f.doc);
  // Odd fields are text and get "v"; even ones are buttons and get "Off". Both kinds of fill must
  // leave the listing usable.
  for (std::size_t i = 0; i < kFields; ++i)
    filler.set_field_value("f" + std::to_string(i), i % 2 ? "v" : "Off");
  // The counter adds up the fields seen by each listing, so one listing of the form gives exactly
  // 4000.
  EXPECT_EQ(filler.fields_listed(), kFields);
  EXPECT_EQ(get_field_value(f.doc, "f3999"), "v");

  // The page's rotation has no bearing on names, but it is a change from outside the filler and so
  // costs a new listing.
  f.dict(f.page(0)).set("Rotate", PdfObject::integer(90));
  filler.set_field_value("f1", "w");
  filler.set_field_value("f3", "w");
  // The first of the two fills lists again and the second reuses that result: 2 * 4000 = 8000.
  EXPECT_EQ(filler.fields_listed(), 2 * kFields);
}

TEST(FormFields, WidgetPageFromAnnotsWhenPIsMissing) {
  FormDoc f;
  // Without /P the page is found by looking for the widget in the pages' /Annots, which gives page
  // 1.
  const ObjectId loose = f.add({{"T", str("loose")}, {"FT", name("Tx")}, {"Rect", rect(0, 0, 9, 9)}});
  // A /P that names no page counts as missing.
  const ObjectId wrong = f.add({{"T", str("wrong")}, {"Rect", rect(0, 0, 9, 9)}, {"P", ref(f.form)}});
  // No /P and in no /Annots: the field is still listed, only without a page.
  const ObjectId nowhere = f.add({{"T", str("nowhere")}, {"Rect", rect(0, 0, 9, 9)}});
  for (ObjectId id : {loose, wrong, nowhere}) f.field(id);
  f.on_page(1, loose);
  f.on_page(0, wrong);
  f.on_page(1, wrong);
  const auto fields = get_form_fields(f.doc);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].page_index, 1u);
  // The widget is on both pages, and the lowest page index wins.
  EXPECT_EQ(fields[1].page_index, 0u);
  EXPECT_FALSE(fields[2].page_index);
}

// The appearance stream a widget gets when its value is set.
std::string appearance_after(FormDoc& f, ObjectId widget) {
  // The widget is looked up after the fill, because setting the value may replace or remove its
  // /AP.
  const PdfObject* ap = f.doc.get_object(widget)->get("AP");
  // A marker text instead of an empty string lets a case state that no appearance is expected.
  if (!ap) return "<none>";
  const PdfObject& stream = *f.doc.get_object(*ap->get("N")->reference_if());
  const Bytes& data = stream.as_stream().data.bytes();
  return std::string(data.begin(), data.end());
}

TEST(FormFields, SettingATextValueDrawsItIntoTheWidget) {
  struct Case {
    std::string label;
    Dictionary extra;  // entries of the widget beyond T, FT and Rect [0 0 100 20]
    std::string value;
    // For the multi-line case, Helvetica at size 10 makes "alpha beta gamma" 82.82 wide. Adding "
    // delta" would make it 107.28, more than the 100 wide box, so the line breaks there.
    std::vector<std::string> shown;  // fragments the appearance must hold
    // Fragments that must not appear, such as the readable start of a password or the character
    // beyond /MaxLen.
    std::vector<std::string> absent;
  };
  // Positions follow from Helvetica's widths, 556 thousandths for a, b and the digits. Right
  // aligned at size 12, "ab" is 13.344 wide, and 100 - 2 - 13.344 = 84.656. The comb has four
  // cells of 25; the last is centred on 87.5, and half a digit is 3.336, which gives 84.164. The
  // password has six characters in seven bytes and must show six stars. The border of width 1 is
  // inset by 0.5 on each side, hence 99 by 19.
  const std::vector<Case> cases = {
      {"size and colour of DA",
       {{"DA", str("/Helv 9 Tf 0 0 1 rg")}},
       "Ab(c)",
       {"/Helv 9 Tf\n0 0 1 rg", "(Ab\\(c\\)) Tj"},
       {}},
      {"automatic size fits the height", {{"DA", str("/Helv 0 Tf 0 g")}}, "x", {"/Helv 12 Tf"}, {}},
      {"right aligned", {{"Q", PdfObject::integer(2)}}, "ab", {"1 0 0 1 84.656 "}, {}},
      {"password shows stars",
       {{"Ff", PdfObject::integer(1 << 13)}},
       "s3cr\xC3\xA9t",
       {"(******) Tj"},
       {"s3cr"}},
      {"comb puts one character a cell",
       {{"Ff", PdfObject::integer(1 << 24)}, {"MaxLen", PdfObject::integer(4)}},
       "12345",
       {"(1) Tj", "(4) Tj", "1 0 0 1 84.164 "},
       {"(5) Tj"}},
      {"multi-line wraps at the width",
       {{"Ff", PdfObject::integer(1 << 12)}, {"DA", str("/Helv 10 Tf 0 g")}},
       "alpha beta gamma delta epsilon",
       {"(alpha beta gamma) Tj", "(delta epsilon) Tj"},
       {}},
      {"background and border of MK",
       {{"MK", PdfObject::dict({{"BG", PdfObject::array({PdfObject::real(1)})},
                                {"BC", PdfObject::array(
                                           {PdfObject::real(0), PdfObject::real(0), PdfObject::real(1)})}})}},
       "v",
       {"1 g\n0 0 100 20 re f\n", "0 0 1 RG\n1 w\n0.5 0.5 99 19 re S\n"},
       {}},
      {"a value Helvetica cannot show drops the old look", {}, "\xE4\xB8\xAD", {"<none>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FormDoc f(1);
    // The widget starts with an old /AP. Without it the last case could not tell a removed
    // appearance from one that was never there.
    Dictionary d{{"T", str("f")},
                 {"FT", name("Tx")},
                 {"Rect", rect(0, 0, 100, 20)},
                 {"AP", PdfObject::dict({{"N", ref({1, 0})}})}};
    // The case's entries are added last, on top of the common ones.
    for (const auto& entry : c.extra) d.set(entry.key, entry.value);
    const ObjectId widget = f.add(std::move(d));
    f.field(widget);
    set_field_value(f.doc, "f", c.value);
    const std::string shown = appearance_after(f, widget);
    for (const std::string& part : c.shown)
      EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    for (const std::string& part : c.absent)
      EXPECT_EQ(shown.find(part), std::string::npos) << part << "\n" << shown;
  }
}

TEST(FormFields, RotatedWidgetsTurnTheirAppearance) {
  FormDoc f(1);
  const ObjectId widget = f.add({{"T", str("f")},
                                 {"FT", name("Tx")},
                                 {"Rect", rect(0, 0, 20, 100)},
                                 {"MK", PdfObject::dict({{"R", PdfObject::integer(90)}})}});
  f.field(widget);
  set_field_value(f.doc, "f", "up");
  const PdfObject& stream = *f.doc.get_object(*f.doc.get_object(widget)->get("AP")->get("N")->reference_if());
  // The box is 20 wide and 100 high, but its text runs along the long side. The appearance is laid
  // out as 100 by 20, with width and height exchanged.
  EXPECT_EQ(*stream.get("BBox"), rect(0, 0, 100, 20));
  // This matrix takes (x, y) to (-y, x), a quarter turn to the left, so the box ends up between
  // -20 and 0 across. No shift is needed, because a viewer fits the transformed /BBox into /Rect.
  EXPECT_EQ(*stream.get("Matrix"),
            PdfObject::array({PdfObject::integer(0), PdfObject::integer(1), PdfObject::integer(-1),
                              PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(0)}));
}

TEST(FormFields, RemoveReferencesTo) {
  PdfObject::Array empty;
  remove_references_to(empty, {3, 0});
  EXPECT_TRUE(empty.empty());
  // The reference occurs at the start, in the middle and at the end. All three go, while 3 1 stays
  // because its generation differs, and so does the plain integer 3. The rest keeps its order.
  PdfObject::Array items{ref({3, 0}), PdfObject::integer(3), ref({3, 1}),
                         ref({3, 0}), ref({4, 0}),           ref({3, 0})};
  remove_references_to(items, {3, 0});
  EXPECT_EQ(items, (PdfObject::Array{PdfObject::integer(3), ref({3, 1}), ref({4, 0})}));
}

TEST(FormAdd, FirstFieldCreatesTheFormInOrder) {
  Document doc = Document::create();
  doc.add_page(612, 792);
  // The next free id fixes the expected order of new objects: first is the font, first + 1 the
  // form and first + 2 the field.
  const std::uint64_t first = doc.next_id;
  FormField field;
  field.name = "n\xC3\xA4me";
  field.x = 10;
  field.y = 20;
  field.width = 100;
  // A negative height is written as it is: 20 + (-5) gives a top of 15, below the bottom edge of
  // 20.
  field.height = -5;
  field.font_size = 12;
  const ObjectId id = add_form_field(doc, field);
  EXPECT_EQ(id, (ObjectId{first + 2, 0}));
  const PdfObject& font = *doc.get_object({first, 0});
  EXPECT_EQ(*font.get_name("BaseFont"), "Helvetica");
  EXPECT_EQ(*font.get_name("Encoding"), "WinAnsiEncoding");
  const PdfObject& form = *doc.get_object({first + 1, 0});
  // The form's default has size 0, while the field below writes its own size 12.
  EXPECT_EQ(*form.get("DA"), str("/Helv 0 Tf 0 g"));
  EXPECT_EQ(*form.get("NeedAppearances"), PdfObject::boolean(true));
  EXPECT_EQ(*form.get("DR")->get("Font")->get("Helv"), ref({first, 0}));
  EXPECT_EQ(*form.get("Fields"), PdfObject::array({ref(id)}));
  EXPECT_EQ(*doc.get_object(doc.root())->get("AcroForm"), ref({first + 1, 0}));
  // The field is registered twice, in the form and on the page. Without the second entry a viewer
  // would have no widget to show on the page.
  EXPECT_EQ(*doc.get_object(doc.page_id(0))->get("Annots"), PdfObject::array({ref(id)}));

  const PdfObject& dict = *doc.get_object(id);
  EXPECT_EQ(*dict.get("DA"), str("/Helv 12 Tf 0 g"));
  EXPECT_EQ(*dict.get("Rect"), rect(10, 20, 110, 15));
  EXPECT_EQ(*dict.get_name("FT"), "Tx");
  EXPECT_EQ(*dict.get_name("Subtype"), "Widget");
  EXPECT_EQ(*dict.get("P"), ref(doc.page_id(0)));
  // Optional entries are left out when the caller has not set them, so an absent value stays
  // distinct from an empty one.
  for (const char* absent : {"Ff", "V", "DV", "TU", "MaxLen", "Opt", "F", "MK", "AP"})
    EXPECT_FALSE(dict.get(absent)) << absent;
  EXPECT_EQ(get_form_fields(doc)[0].name, "n\xC3\xA4me");

  // The second: one object, appended to both arrays.
  FormField combo;
  combo.field_type = FormFieldType::ComboBox;
  combo.name = "pick";
  combo.options = {"one", "tw\xC3\xB6", "three"};
  combo.font_size = 10.5;
  // The flags are passed by the caller; choosing the combo box kind does not set them, as the test
  // of kinds below shows.
  combo.flags = 1u << 17;
  combo.value = "one";
  combo.max_len = 9;
  const ObjectId second = add_form_field(doc, combo);
  // The form and its font exist by now, so only the field itself takes a new id.
  EXPECT_EQ(second, (ObjectId{id.id + 1, 0}));
  EXPECT_EQ(doc.get_object({first + 1, 0})->get("Fields")->as_array().size(), 2u);
  const auto listed = get_form_fields(doc);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].options, combo.options);
  EXPECT_EQ(listed[1].flags, 1u << 17);
  EXPECT_EQ(listed[1].value, "one");
  EXPECT_EQ(listed[1].page_index, 0u);
  // A size with a fraction keeps it, while 12 above was written without a decimal point.
  EXPECT_EQ(*doc.get_object(second)->get("DA"), str("/Helv 10.5 Tf 0 g"));
  // The maximum length is written whenever it is set, even on a choice field.
  EXPECT_EQ(doc.get_object(second)->get_i64("MaxLen"), 9);
}

TEST(FormAdd, KindsAndRefusals) {
  // The third column says whether /DA is expected: of these kinds, only the list box has one.
  for (auto [type, ft, da] :
       {std::tuple{FormFieldType::CheckBox, "Btn", false},
        std::tuple{FormFieldType::RadioButton, "Btn", false},
        std::tuple{FormFieldType::PushButton, "Btn", false}, std::tuple{FormFieldType::ListBox, "Ch", true},
        std::tuple{FormFieldType::Signature, "Sig", false}}) {
    FormField field;
    field.field_type = type;
    // The conversion needs only the id of the page, so no document is required here.
    const PdfObject dict = field.to_pdf_object({7, 0});
    EXPECT_EQ(*dict.get_name("FT"), ft);
    EXPECT_EQ(dict.get("DA") != nullptr, da) << ft;
    // Nothing is derived from the kind, so a radio button or push button gets its flags only if
    // the caller supplies them.
    EXPECT_FALSE(dict.get("Ff"));
  }
  Document doc = Document::create();
  doc.add_page(612, 792);
  const std::uint64_t next = doc.next_id;
  FormField field;
  // With a single page, index 1 is the first one out of range.
  field.page_index = 1;
  try {
    add_form_field(doc, field);
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
  }
  // The page is checked before any object is made. A later check would leave an unused font and
  // form behind in the document.
  EXPECT_EQ(doc.next_id, next);
}

TEST(FormAdd, IndirectArraysAreAppendedTo) {
  FormDoc f(1);
  const ObjectId fields = f.doc.add_object(PdfObject::array({}));
  const ObjectId annots = f.doc.add_object(PdfObject::array({}));
  // Both arrays become references, so the field must be appended to the objects they point to and
  // not written over the references.
  f.dict(f.form).set("Fields", ref(fields));
  f.dict(f.page(0)).set("Annots", ref(annots));
  FormField field;
  field.name = "x";
  const ObjectId id = add_form_field(f.doc, field);
  EXPECT_EQ(*f.doc.get_object(fields), PdfObject::array({ref(id)}));
  EXPECT_EQ(*f.doc.get_object(annots), PdfObject::array({ref(id)}));
  ASSERT_EQ(get_form_fields(f.doc).size(), 1u);
  // The page is found as well, although /Annots can only be reached through a reference.
  EXPECT_EQ(get_form_fields(f.doc)[0].page_index, 0u);

  // A form held in the catalog gets the field too.
  f.doc.get_object_mut(f.doc.root())->dict_if()->set("AcroForm", PdfObject::dict({}));
  // An existing form, even an empty one in the catalog, gets no new font or form object, so the
  // field takes the very next id.
  const std::uint64_t next = f.doc.next_id;
  const ObjectId second = add_form_field(f.doc, field);
  EXPECT_EQ(second.id, next);
  // The missing /Fields is created inside the catalog's own form dictionary.
  EXPECT_EQ(*f.doc.get_object(f.doc.root())->get("AcroForm")->get("Fields"), PdfObject::array({ref(second)}));
}

}  // namespace
}  // namespace quira::forms
