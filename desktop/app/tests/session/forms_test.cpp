// The form commands through the dispatcher: the kind, flags, choices and
// rectangle of new fields, the display type names, values read and filled
// by name as qpdf reads them back, and the two rights they need.
#include "session/forms.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "markup/form_add.h"
#include "session/qpdf_json.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

class Forms : public ::testing::Test {
 protected:
  // The document has one page, so page index 0 is valid and 1 is already out of range. Opening
  // leaves the undo stack empty, which the depth checks below count from.
  void SetUp() override { ASSERT_TRUE(h.open(h.file("one.pdf", 1)).ok); }
  // The four numbers in c are two opposite corners, x1, y1, x2, y2, in whichever order the test
  // wants. They are indexed without a check, so a caller must pass four.
  Answer add(const std::string& type, const std::string& name, std::vector<double> c,
             std::vector<std::string> options = {}) {
    return h.call_with("add_form_field", {{"fieldType", type}, {"name", name}, {"pageIndex", 0}, {"x1", c[0]},
                                          {"y1", c[1]}, {"x2", c[2]}, {"y2", c[3]}, {"options", options}});
  }
  json fields() { return json::parse(h.call("get_form_fields").text); }
  // The result refers into the list passed in, so that list must outlive it; callers keep it in a
  // local instead of passing fields() directly. A name that is not listed gives a JSON null.
  const json& field(const json& all, const std::string& name) {
    for (const json& f : all) {
      if (f["name"] == name) return f;
    }
    static const json kNone;
    return kNone;
  }
  // The guard is a temporary that ends with this statement, so the lock is free again before the
  // next command needs it.
  std::size_t undo_depth() { return lock_or_recover(*h.state->undo_stack)->size(); }
  // Saves through the command and has qpdf check the result, so a test that reads the file
  // afterwards starts from one that an independent reader accepts.
  std::string save(const std::string& name) {
    const std::string path = h.dir.file(name).string();
    EXPECT_TRUE(h.call_with("save_pdf_and_wait", {{"path", path}}).ok);
    expect_qpdf_check(path);
    return path;
  }

  SessionHarness h;
};

// A flag bit means something different for each type. For Btn, 0x10000 is tested before 0x8000, so
// 0x18000 is a push button and not a radio button. For Ch, 0x20000 decides: 0x60000 is a combo
// box, while 0x10000 lacks that bit and is a list box. The same 0x20000 leaves Tx as Text, and an
// unknown type comes back unchanged.
TEST(FieldTypeNames, FlagsPickTheDisplayName) {
  const struct {
    std::string type;
    std::uint32_t flags;
    std::string name;
  } cases[] = {
      {"Btn", 0x18000, "PushButton"}, {"Btn", 0x10000, "PushButton"}, {"Btn", 0x8000, "RadioButton"},
      {"Btn", 0, "CheckBox"},         {"Tx", 0x20000, "Text"},        {"Ch", 0x20000, "ComboBox"},
      {"Ch", 0x60000, "ComboBox"},    {"Ch", 0x10000, "ListBox"},     {"Sig", 0, "Signature"},
      {"", 0, ""},                    {"Xyz", 0x8000, "Xyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_field_type(c.type, c.flags), c.name) << c.type << c.flags;
}

TEST(NewFields, KindSizeChoicesAndRectangleFollowTheType) {
  // The corners come in reversed: x from 300 to 100 and y from 400 to 380. The smaller values
  // become the origin, 100 and 380, and the differences the size, 200 by 20. Choices mean nothing
  // to a check box and are dropped.
  const auto checkbox = form_field_of({"checkbox", "c", 0, 300, 400, 100, 380, {"ignored"}});
  EXPECT_EQ(checkbox.field_type, forms::FormFieldType::CheckBox);
  EXPECT_EQ(checkbox.font_size, 0);
  EXPECT_TRUE(checkbox.options.empty());
  EXPECT_EQ(std::vector<double>({checkbox.x, checkbox.y, checkbox.width, checkbox.height}),
            std::vector<double>({100, 380, 200, 20}));
  const auto combo = form_field_of({"combo", "c", 0, 0, 0, 1, 1, {"A", "B", "C"}});
  EXPECT_EQ(combo.field_type, forms::FormFieldType::ComboBox);
  EXPECT_EQ(combo.flags, 0x20000u);
  EXPECT_EQ(combo.options, (std::vector<std::string>{"A", "B", "C"}));
  // Kinds are matched by exact spelling. A different case, the display name combobox or an empty
  // string falls back to a text field of size 12 without choices, and is not an error.
  for (const char* type : {"Checkbox", "combobox", "text", ""}) {
    const auto text = form_field_of({type, "t", 0, 0, 0, 1, 1, {"A"}});
    EXPECT_EQ(text.field_type, forms::FormFieldType::Text) << type;
    EXPECT_EQ(text.font_size, 12) << type;
    EXPECT_TRUE(text.options.empty()) << type;
  }
}

TEST_F(Forms, AddedFieldsListBackAndValuesReadBackFromTheFile) {
  ASSERT_EQ(add("combo", "choice", {10, 10, 110, 30}, {"A", "B", "C"}), ok("null"));
  ASSERT_EQ(add("checkbox", "agree", {300, 400, 100, 380}), ok("null"));
  ASSERT_EQ(add("Checkbox", "city", {10, 100, 200, 120}), ok("null"));
  ASSERT_EQ(add("combobox", "zip", {10, 200, 200, 220}, {"x"}), ok("null"));
  // Four adds make four undo steps, the base for the count of 6 after the two fills.
  EXPECT_EQ(undo_depth(), 4u);

  const Answer listed = h.call("get_form_fields");
  // A plain json object sorts its keys, which would hide the order in which the command wrote
  // them; ordered_json keeps it.
  const auto ordered = nlohmann::ordered_json::parse(listed.text);
  std::vector<std::string> keys;
  for (const auto& item : ordered[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "field_type", "value", "rect", "flags", "options", "page_index"}));
  const json all = fields();
  // The flags value 131072 is the combo bit 0x20000. A field that was never filled lists its value
  // as null, not as an empty string.
  EXPECT_EQ(field(all, "choice"), json::parse(R"({"name":"choice","field_type":"ComboBox","value":null,
      "rect":[10,10,110,30],"flags":131072,"options":["A","B","C"],"page_index":0})"));
  EXPECT_EQ(field(all, "agree")["field_type"], "CheckBox");
  EXPECT_EQ(field(all, "agree")["rect"], json::parse("[100,380,300,400]"));
  EXPECT_EQ(field(all, "city")["field_type"], "Text");
  EXPECT_EQ(field(all, "zip")["field_type"], "Text");
  EXPECT_EQ(field(all, "zip")["options"], json::array());

  EXPECT_EQ(h.call_with("set_field_value", {{"fieldName", "city"}, {"value", "Z\xC3\xBCrich"}}), ok("null"));
  EXPECT_EQ(h.call_with("set_field_value", {{"fieldName", "choice"}, {"value", "B"}}), ok("null"));
  EXPECT_EQ(h.call_with("get_field_value", {{"fieldName", "city"}}), ok("\"Z\xC3\xBCrich\""));
  // Reading gives null both for a field without a value and for a name that does not exist.
  // Filling does tell them apart and refuses the unknown name, without adding an undo step.
  EXPECT_EQ(h.call_with("get_field_value", {{"fieldName", "zip"}}), ok("null"));
  EXPECT_EQ(h.call_with("get_field_value", {{"fieldName", "nobody"}}), ok("null"));
  EXPECT_EQ(undo_depth(), 6u);
  EXPECT_EQ(h.call_with("set_field_value", {{"fieldName", "x"}, {"value", "1"}}), rejected("Field 'x' not found"));
  EXPECT_EQ(undo_depth(), 6u);

  const std::string path = save("form.pdf");
  const QpdfJson file(path, true);
  std::map<std::string, json> by_name;
  json form = file.acroform();
  for (json& f : form["fields"]) by_name[text_of(f["fullname"])] = f;
  // The map is keyed by full name, so two fields sharing a name would collapse into one entry and
  // the count would fall below 4.
  ASSERT_EQ(by_name.size(), 4u) << form;
  EXPECT_EQ(text_of(by_name["city"]["value"]), "Z\xC3\xBCrich");
  EXPECT_EQ(text_of(by_name["choice"]["value"]), "B");
  EXPECT_EQ(text_of(by_name["choice"]["fieldtype"]), "Ch");
  EXPECT_EQ(text_of(by_name["agree"]["fieldtype"]), "Btn");
  // The check box takes the form's automatic size; text fields their own 12.
  EXPECT_FALSE(file.object(by_name["agree"]["object"].get<std::string>()).contains("/DA"));
  // The catalog holds a reference to the form, which is looked up as an object of its own. Size 0
  // in a default appearance means automatic size in PDF, and a field without its own /DA inherits
  // this one.
  EXPECT_EQ(text_of(file.object(file.catalog()["/AcroForm"].get<std::string>())["/DA"]), "/Helv 0 Tf 0 g");
  EXPECT_EQ(text_of(file.object(by_name["city"]["object"].get<std::string>())["/DA"]), "/Helv 12 Tf 0 g");

  // A fill is one undo step.
  ASSERT_TRUE(h.call("undo").ok);
  // The last recorded step is the fill of choice with B, since the refused fill of x left none.
  // Undoing it brings back null.
  EXPECT_EQ(h.call_with("get_field_value", {{"fieldName", "choice"}}), ok("null"));
}

TEST_F(Forms, RefusalsChangeNothing) {
  EXPECT_EQ(add("text", "late", {0, 0, 10, 10}).ok, true);
  // Taken after one successful add, so that the refusals below are measured against a stack that
  // is not empty.
  const std::size_t depth = undo_depth();
  // Page indexes count from zero, so index 1 asks for a second page that this document does not
  // have.
  EXPECT_EQ(h.call_with("add_form_field", {{"fieldType", "text"}, {"name", "n"}, {"pageIndex", 1}, {"x1", 0},
                                           {"y1", 0}, {"x2", 1}, {"y2", 1}, {"options", json::array()}}),
            rejected("Invalid page index: 1 (document has 1 pages)"));
  const Answer without_options = h.call_with(
      "add_form_field", {{"fieldType", "text"}, {"name", "n"}, {"pageIndex", 0}, {"x1", 0}, {"y1", 0}, {"x2", 1},
                         {"y2", 1}});
  EXPECT_FALSE(without_options.ok);
  EXPECT_NE(without_options.text.find("options"), std::string::npos) << without_options.text;
  // The limit is inclusive: 10001 choices are refused here and 10000 are accepted just below.
  const Answer too_many = add("combo", "big", {0, 0, 1, 1}, std::vector<std::string>(10001, "o"));
  EXPECT_FALSE(too_many.ok);
  EXPECT_NE(too_many.text.find("expected at most 10000 options"), std::string::npos) << too_many.text;
  EXPECT_TRUE(add("combo", "ok", {0, 0, 1, 1}, std::vector<std::string>(10000, "o")).ok);
  const Answer far = add("text", "far", {0, 0, 1e7, 1});
  EXPECT_FALSE(far.ok);
  EXPECT_NE(far.text.find("x2"), std::string::npos) << far.text;
  // Of the attempts since depth was taken, the add with 10000 choices alone succeeded. That makes
  // one more undo step, and two fields in total with late.
  EXPECT_EQ(undo_depth(), depth + 1);
  EXPECT_EQ(fields().size(), 2u);

  SessionHarness none;
  EXPECT_EQ(none.call("get_form_fields"), rejected("No document open"));
  EXPECT_EQ(none.call_with("get_field_value", {{"fieldName", "a"}}), rejected("No document open"));
  EXPECT_EQ(none.call_with("set_field_value", {{"fieldName", "a"}, {"value", "b"}}), rejected("No document open"));
}

TEST(FormRights, FillingNeedsItsOwnBitAndAddingNeedsModify) {
  Document doc = Document::from_bytes(pdf_bytes(1));
  forms::FormField field;
  field.name = "name";
  field.width = 100;
  field.height = 20;
  // The field is put in directly on the document, before encryption, because the session that may
  // fill but not modify could not add it through the command.
  forms::add_form_field(doc, field);
  const Bytes plain = doc.to_bytes();
  // The permission word with printing (0x4), copying (0x10) and annotating (0x20) granted. The
  // modify bit 0x8 and the form filling bit 0x100 are both clear, so each block below grants
  // exactly one of them. Since annotating is granted in both, the second block also shows that it
  // does not allow filling by itself.
  constexpr std::uint32_t kBase = 0xFFFFF0C0 | 0x4 | 0x10 | 0x20;
  const json add_args = {{"fieldType", "text"}, {"name", "n"}, {"pageIndex", 0}, {"x1", 0},
                         {"y1", 0},             {"x2", 1},     {"y2", 1},       {"options", json::array()}};
  const json fill_args = {{"fieldName", "name"}, {"value", "Ada"}};
  {
    SessionHarness h;
    ASSERT_TRUE(h.open(write_pdf(h.dir, "fill.pdf", engine_encrypted(plain, static_cast<std::int32_t>(kBase | 0x100))))
                    .ok);
    EXPECT_EQ(h.call_with("add_form_field", add_args),
              rejected("This document does not allow content modification."));
    // Must come before the fill, which adds an undo step of its own. False here shows that the
    // refused add recorded nothing.
    EXPECT_EQ(h.call("can_undo"), ok("false"));
    EXPECT_EQ(h.call_with("set_field_value", fill_args), ok("null"));
    EXPECT_EQ(h.call_with("get_field_value", {{"fieldName", "name"}}), ok("\"Ada\""));
  }
  {
    SessionHarness h;
    ASSERT_TRUE(h.open(write_pdf(h.dir, "modify.pdf", engine_encrypted(plain, static_cast<std::int32_t>(kBase | 0x8))))
                    .ok);
    EXPECT_EQ(h.call_with("set_field_value", fill_args),
              rejected("This document does not allow filling form fields."));
    // Both checks come before the add succeeds, because that is an edit and would hide a trace
    // left by the refused fill.
    EXPECT_EQ(h.call("can_undo"), ok("false"));
    EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
    EXPECT_EQ(h.call_with("add_form_field", add_args), ok("null"));
  }
}

}  // namespace
}  // namespace quira::app::testing
