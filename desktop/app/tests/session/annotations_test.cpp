// The annotation commands through the dispatcher: what the saved file holds
// as qpdf reads it, the stamp's exact content streams, listings, moving and
// deleting by object id, the annotate right and the argument bounds, each
// refusal leaving the session as it was.
#include "session/annotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "content/page_fonts.h"
#include "ipc/limits.h"
#include "markup/annotation_add.h"
#include "pdf/error.h"
#include "session/qpdf_json.h"
#include "session/session_harness.h"
#include "session/text_fixtures.h"
#include "support/test_support.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::require_program;
using quira::testing::run_command;

// Gives each test a session of its own with a two-page document open. Tests send commands by name,
// then compare the answer, the undo depth, the count of change events and the saved file, so a
// refusal can be shown to leave no trace.
class Annotating : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests may take the open document
  // for granted.
  void SetUp() override {
    attach_app_handle(*h.state, h.app);
    ASSERT_TRUE(h.open(write_pdf(h.dir, "two.pdf", text_pdf_bytes({"First page", "Second page"}))).ok);
  }
  // Opens another file as the active tab: its own undo history, clean.
  void open(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(h.open(write_pdf(h.dir, name, bytes)).ok);
  }
  // Saves through the command and has qpdf check the result. It returns a value, which rules out
  // the ASSERT macros, so a failed save is recorded and the path still comes back.
  std::string save(const std::string& name) {
    const std::string path = h.dir.file(name).string();
    const Answer saved = h.call_with("save_pdf_and_wait", {{"path", path}});
    EXPECT_TRUE(saved.ok) << saved.text;
    expect_qpdf_check(path);
    return path;
  }
  Answer call(const std::string& command, json args) { return h.call_with(command, args); }
  // The plain json type sorts object keys, so this helper serves for values only; tests of key
  // order parse the answer text as ordered_json instead.
  json annotations(std::size_t page) {
    const Answer listed = call("get_annotations", {{"pageIndex", page}});
    EXPECT_TRUE(listed.ok) << listed.text;
    return json::parse(listed.text);
  }
  std::size_t undo_depth() { return lock_or_recover(*h.state->undo_stack)->size(); }
  // Counts since the harness was made, across all opened files. A test that edits or opens more
  // than once takes a baseline first and compares against it.
  std::size_t changes() { return h.events.named("document-changed").size(); }

  SessionHarness h;
};

// Pages count from 0. The corners are passed on as given, with no sorting, so a test can send an
// inverted rectangle.
json rect_args(std::size_t page, double x1, double y1, double x2, double y2) {
  return {{"pageIndex", page}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

// Takes args by value, so a shared base such as box is not altered; keys in more replace those
// already there.
json with(json args, const json& more) {
  args.update(more);
  return args;
}

TEST_F(Annotating, MarkupNotesAndMeasurementsReadBackFromTheSavedFile) {
  const json box = rect_args(0, 100, 200, 300, 220);
  ASSERT_EQ(call("add_highlight", box), ok("null"));
  ASSERT_EQ(call("add_strikeout_annotation", box), ok("null"));
  ASSERT_EQ(call("add_underline_annotation", box), ok("null"));
  ASSERT_EQ(call("add_note", {{"pageIndex", 0}, {"x", 50}, {"y", 60}, {"text", "Check \xC3\xA9"}}), ok("null"));
  ASSERT_EQ(call("add_measurement_line", with(rect_args(1, 10, 10, 110, 60), {{"label", "5 cm"}})), ok("null"));
  ASSERT_EQ(call("add_measurement_area", with(rect_args(1, 300, 400, 200, 350), {{"label", "2 cm\xC2\xB2"}})),
            ok("null"));
  // One undo step and one change event per edit.
  EXPECT_EQ(undo_depth(), 6u);
  EXPECT_EQ(changes(), 6u);

  const QpdfJson file(save("marked.pdf"));
  // Corner order of the quad: upper left, upper right, lower left, lower right. For the box 100,
  // 200, 300, 220 the two points at y 220 come first, then the two at y 200.
  const std::vector<double> quads{100, 220, 300, 220, 100, 200, 300, 200};
  const struct {
    std::string subtype;
    std::vector<double> color;
  } markups[] = {{"Highlight", {1, 1, 0}}, {"StrikeOut", {1, 0, 0}}, {"Underline", {0, 1, 0}}};
  const auto first = file.annots(0);
  ASSERT_EQ(first.size(), 4u);
  // The three markups were added with the same box, so only subtype and colour may differ between
  // them.
  for (std::size_t i = 0; i < 3; ++i) {
    json a = file.object(first[i]);
    EXPECT_EQ(text_of(a["/Subtype"]), markups[i].subtype);
    EXPECT_EQ(numbers_of(a["/C"]), markups[i].color) << markups[i].subtype;
    EXPECT_EQ(numbers_of(a["/QuadPoints"]), quads) << markups[i].subtype;
    EXPECT_EQ(numbers_of(a["/Rect"]), (std::vector<double>{100, 200, 300, 220}));
  }
  json note = file.object(first[3]);
  EXPECT_EQ(text_of(note["/Subtype"]), "Text");
  // A note is given by one corner and gets a 24 by 24 point box: 50 + 24 = 74 and 60 + 24 = 84.
  EXPECT_EQ(numbers_of(note["/Rect"]), (std::vector<double>{50, 60, 74, 84}));
  EXPECT_EQ(numbers_of(note["/C"]), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(text_of(note["/Contents"]), "Check \xC3\xA9");

  const auto second = file.annots(1);
  ASSERT_EQ(second.size(), 2u);
  json line = file.object(second[0]);
  EXPECT_EQ(text_of(line["/Subtype"]), "Line");
  // The rectangle is the line's extent widened by 4 points on each side: 10 - 4 = 6, 110 + 4 =
  // 114, 60 + 4 = 64. The end points in /L stay exact.
  EXPECT_EQ(numbers_of(line["/Rect"]), (std::vector<double>{6, 6, 114, 64}));
  EXPECT_EQ(numbers_of(line["/L"]), (std::vector<double>{10, 10, 110, 60}));
  EXPECT_EQ(numbers_of(line["/C"]), (std::vector<double>{0, 0, 1}));
  json area = file.object(second[1]);
  EXPECT_EQ(text_of(area["/Subtype"]), "Square");
  EXPECT_EQ(numbers_of(area["/Rect"]), (std::vector<double>{300, 400, 200, 350}));  // inverted, kept
  EXPECT_EQ(text_of(area["/Contents"]), "2 cm\xC2\xB2");

  // Each undo takes back one annotation.
  ASSERT_TRUE(h.call("undo").ok);
  // The two undos take back the area and then the line, the last two edits, so page 1 is empty
  // again while page 0 keeps its four.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(QpdfJson(save("undone.pdf")).annots(1).size(), 0u);
  EXPECT_EQ(annotations(0).size(), 4u);
}

TEST_F(Annotating, LinksKeepHttpHttpsOrMailtoAndRefuseOtherSchemes) {
  const struct {
    std::string uri;
    std::string target;  // empty: refused with `refusal`
    std::string refusal;
  } cases[] = {
      {"example.org/docs/a", "https://example.org/docs/a", ""},
      {"  https://example.org/a b \t", "https://example.org/a b", ""},
      {"mailto:x", "mailto:x", ""},
      {"MailTo:Someone@Example.org", "MailTo:Someone@Example.org", ""},
      {"HTTP://example.org", "HTTP://example.org", ""},
      {"https://", "https://", ""},
      {"example.org:8080/a", "https://example.org:8080/a", ""},
      {"localhost:3000", "https://localhost:3000", ""},
      {" \xE2\x80\x83\t\n ", "", "Unsupported link URI scheme: "},
      {"ftp://example.org", "", "Links may use http, https or mailto only"},
      {"javascript:alert(1)", "", "Links may use http, https or mailto only"},
      {" JavaScript:alert(1)", "", "Links may use http, https or mailto only"},
      {"file:///etc/passwd", "", "Links may use http, https or mailto only"},
      {"urn:isbn:1", "", "Links may use http, https or mailto only"},
  };
  // Accepted targets in the order they were added, later matched one by one with the links in the
  // saved file.
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    // Accepted cases are checked twice, in link_target itself and through the command, so a
    // command that stored the raw text instead would show up in the saved file.
    if (!c.target.empty()) {
      EXPECT_EQ(link_target(c.uri), c.target) << c.uri;
    }
    const Answer a = call("add_link", with(rect_args(0, 10, 10, 60, 30), {{"uri", c.uri}}));
    if (c.target.empty()) {
      EXPECT_EQ(a, rejected(c.refusal)) << c.uri;
    } else {
      EXPECT_EQ(a, ok("null")) << c.uri;
      kept.push_back(c.target);
    }
  }
  // Text of white space alone, the Unicode em space included, trims to nothing. The command
  // reports that with its own message, not the one for a foreign scheme.
  EXPECT_EQ(link_target(" \xE2\x80\x83 "), "");
  // Eight of the fourteen cases are accepted, and the six refused ones must add no undo step.
  EXPECT_EQ(undo_depth(), kept.size());
  const QpdfJson file(save("links.pdf"));
  const auto links = file.annots(0);
  ASSERT_EQ(links.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    json action = file.object(links[i])["/A"];
    EXPECT_EQ(text_of(action["/URI"]), kept[i]);
  }
}

// The label has size 33 and is centred by counting 0.52 of the size per byte: 8 * 0.52 * 33 =
// 137.28, and (200 - 137.28) / 2 = 31.36.
const std::string kGreenStamp =
    "0.9 0.98 0.9 rg 0 0 200 60 re f\n"
    "0.2 0.6 0.2 RG 2 w 0 0 200 60 re S\n"
    "0.2 0.6 0.2 rg\n"
    "BT\n/Helv 33 Tf\n1 0 0 1 31.36 20.1 Tm\n(APPROVED) Tj\nET\n";
// The second line raises the label's baseline from 20.1 to 36.95 and is centred by the same rule
// at size 14.85: (200 - 10 * 0.52 * 14.85) / 2 = 61.39. The long 13.150000000000002 is a plain
// double result, so regrouping the arithmetic in the layout could change the text and break this
// exact comparison.
const std::string kGreenStampWithDate =
    "0.9 0.98 0.9 rg 0 0 200 60 re f\n"
    "0.2 0.6 0.2 RG 2 w 0 0 200 60 re S\n"
    "0.2 0.6 0.2 rg\n"
    "BT\n/Helv 33 Tf\n1 0 0 1 31.36 36.95 Tm\n(APPROVED) Tj\nET\n"
    "BT\n/Helv 14.85 Tf\n1 0 0 1 61.39 13.150000000000002 Tm\n(2026-12-16) Tj\nET\n";

// The initializer gives width, height, label, theme and the optional second line. Whole streams
// are compared for the main cases and single fragments for the rest. Approuvé is nine bytes in
// UTF-8 but eight in WinAnsi, which is why its layout must equal that of the eight-letter
// Approuvx.
TEST(StampContent, ThemesSizesAndEscapesFollowTheLayout) {
  EXPECT_EQ(stamp_content({200, 60, "APPROVED", "green", std::nullopt}), kGreenStamp);
  EXPECT_EQ(stamp_content({200, 60, "APPROVED", "green", "2026-12-16"}), kGreenStampWithDate);
  // Theme names are exact: anything else is the neutral grey.
  for (const char* theme : {"Green", "", "purple"}) {
    const std::string content = stamp_content({200, 60, "APPROVED", theme, std::nullopt});
    // The first line of the stream is the background fill, so cutting at the first newline
    // isolates the fill colour; the border colour is looked for separately.
    EXPECT_EQ(content.substr(0, content.find('\n')), "0.95 0.95 0.95 rg 0 0 200 60 re f") << theme;
    EXPECT_NE(content.find("0.5 0.5 0.5 RG 2 w"), std::string::npos) << theme;
  }
  // 32 characters are exactly the fill line with its newline.
  EXPECT_EQ(stamp_content({100, 40, "X", "red", std::nullopt}).substr(0, 32), "0.98 0.9 0.9 rg 0 0 100 40 re f\n");
  EXPECT_NE(stamp_content({100, 40, "X", "blue", std::nullopt}).find("0.2 0.2 0.6 RG"), std::string::npos);

  // Added backslashes count in the second line's width: 6 bytes become 9.
  const std::string escaped = stamp_content({200, 60, "APPROVED", "green", "a(b)\\c"});
  const double s2 = 14.85;
  // With nine bytes the start is (200 - 9 * 0.52 * 14.85) / 2 = 65.251; counting the six unescaped
  // bytes would give 76.834.
  const double x2 = ((9 * -0.52) * s2 + 200) * 0.5;
  EXPECT_NE(escaped.find("(a\\(b\\)\\\\c) Tj"), std::string::npos) << escaped;
  // Only the first five characters, 65.25, are compared, because std::to_string pads to six
  // decimals and the stream does not.
  EXPECT_NE(escaped.find("1 0 0 1 " + std::to_string(x2).substr(0, 5)), std::string::npos) << escaped;
  // An empty second line is still a line; a tiny box keeps the size 6.
  EXPECT_NE(stamp_content({200, 60, "A", "", ""}).find("() Tj"), std::string::npos);
  EXPECT_NE(stamp_content({5, 5, "LONG LABEL", "", std::nullopt}).find("/Helv 6 Tf"), std::string::npos);
  // An empty label fills the box's height; below 20 wide it falls to 6.
  EXPECT_NE(stamp_content({200, 60, "", "", std::nullopt}).find("/Helv 33 Tf"), std::string::npos);
  EXPECT_NE(stamp_content({10, 60, "", "", std::nullopt}).find("/Helv 6 Tf"), std::string::npos);
  // Accented labels are WinAnsi bytes, counted as such.
  EXPECT_EQ(stamp_content({200, 60, "Approuv\xC3\xA9", "", std::nullopt}),
            stamp_content({200, 60, "Approuvx", "", std::nullopt}).replace(
                stamp_content({200, 60, "Approuvx", "", std::nullopt}).find("Approuvx"), 8, "Approuv\xE9"));
  // A Chinese character has no WinAnsi byte. The whole stamp is refused; no replacement character
  // is put in.
  EXPECT_THROW(stamp_content({200, 60, "\xE4\xB8\xAD", "", std::nullopt}), PdfError);
}

TEST_F(Annotating, StampsWriteTheirExactContentAndShowAccents) {
  const json stamp = {{"pageIndex", 0}, {"x", 100}, {"y", 500}, {"width", 200}, {"height", 60},
                      {"stampType", "APPROVED"}, {"colorTheme", "green"}};
  ASSERT_EQ(call("add_stamp_annotation", stamp), ok("null"));
  // A null dynamicText must act like a missing one: the same one-line content, not an empty second
  // line.
  ASSERT_EQ(call("add_stamp_annotation", with(stamp, {{"dynamicText", nullptr}, {"y", 400}})), ok("null"));
  ASSERT_EQ(call("add_stamp_annotation", with(stamp, {{"dynamicText", "2026-12-16"}, {"y", 300}})), ok("null"));
  ASSERT_EQ(call("add_stamp_annotation", with(stamp, {{"stampType", "Approuv\xC3\xA9"}, {"y", 100}})), ok("null"));
  // Split so that the f is not read into the hex escape. The ü alone could be encoded; it is the
  // Chinese character at the end that makes the text fail.
  const std::string unshowable = "Gepr\xC3\xBC" "ft \xE4\xB8\xAD";
  std::string engine_text;
  // Takes the expected message from the encoder itself, so the test shows that the command passes
  // it on unchanged. If nothing were thrown, the text would stay empty and the check below would
  // stop the test.
  try {
    content::encode_for_font(content::StandardFont::Helvetica, unshowable);
  } catch (const PdfError& e) {
    engine_text = e.message();
  }
  ASSERT_FALSE(engine_text.empty());
  EXPECT_EQ(call("add_stamp_annotation", with(stamp, {{"stampType", unshowable}})), rejected(engine_text));
  EXPECT_EQ(call("add_stamp_annotation", with(stamp, {{"dynamicText", unshowable}})), rejected(engine_text));
  // Four stamps went in; the two refused ones, one for its label and one for its second line, left
  // no step.
  EXPECT_EQ(undo_depth(), 4u);

  const std::string path = save("stamps.pdf");
  const QpdfJson file(path);
  const auto stamps = file.annots(0);
  ASSERT_EQ(stamps.size(), 4u);
  const std::string expected[] = {kGreenStamp, kGreenStamp, kGreenStampWithDate};
  // The first three stamps were placed at y 500, 400 and 300, hence the 100.0 * i. The accented
  // one at y 100 is left to the text check below.
  for (std::size_t i = 0; i < 3; ++i) {
    json a = file.object(stamps[i]);
    EXPECT_EQ(text_of(a["/Subtype"]), "Stamp");
    EXPECT_EQ(text_of(a["/Name"]), "APPROVED");
    EXPECT_EQ(numbers_of(a["/Rect"]), (std::vector<double>{100, 500 - 100.0 * i, 300, 560 - 100.0 * i}));
    // qpdf's JSON gives /N as a reference string, so its object number is taken out first and the
    // stream then read from the file.
    EXPECT_EQ(stream_data(path, object_number(a["/AP"]["/N"].get<std::string>())), expected[i]) << i;
  }
  // Text extraction must turn the single WinAnsi byte back into é, which shows that the font's
  // encoding fits the bytes in the stream.
  const std::string shown = mutool_text(path);
  EXPECT_NE(shown.find("Approuv\xC3\xA9"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2026-12-16"), std::string::npos) << shown;
}

// One page listing a widget, a highlight, its pop-up and a direct note, and
// a second page of notes whose contents test the comment rules.
Bytes listed_pdf_bytes() {
  // Page 0 ends up with four entries in /Annots: widget, highlight, pop-up and a direct
  // dictionary. The order of attaching below is the order the listing test expects.
  Document doc = Document::from_bytes(text_pdf_bytes({"One", "Two"}));
  const ObjectId page = doc.page_id(0);
  const auto rect = [](double x) {
    return annotations::Rect{x, 10, x + 20, 30}.to_pdf_array();
  };
  // Comes first in /Annots, so a listing that failed to skip form fields would shift every later
  // entry.
  const ObjectId widget = doc.add_object(PdfObject::dict(
      {{"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Widget")}, {"Rect", rect(0)},
       {"FT", PdfObject::name("Tx")}, {"T", PdfObject::string("field")}}));
  annotations::attach_to_page(doc, page, widget);
  // add_highlight puts the annotation on the page itself; the widget and the pop-up are made by
  // hand and need attach_to_page.
  const ObjectId highlight = annotations::add_highlight(doc, 0, {100, 200, 300, 220});
  doc.get_object_mut(highlight)->dict_if()->set("Contents", PdfObject::string("Marked"));
  doc.get_object_mut(highlight)->dict_if()->set("T", PdfObject::string("Ann"));
  // Has contents of its own, so it would pass for a comment if its kind were not ruled out.
  const ObjectId popup = doc.add_object(PdfObject::dict(
      {{"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Popup")}, {"Rect", rect(50)},
       {"Contents", PdfObject::string("pop-up text")}, {"Parent", PdfObject::reference(highlight)}}));
  annotations::attach_to_page(doc, page, popup);
  // Put straight into the array without add_object, so it has no object id and the listing has
  // none to report.
  doc.get_object_mut(page)->dict_if()->get_mut("Annots")->array_if()->push_back(PdfObject::dict(
      {{"Subtype", PdfObject::name("Text")}, {"Rect", rect(400)}, {"Contents", PdfObject::string("direct")}}));

  // Blank, padded and empty contents: of the three only the padded word counts as a comment.
  for (const char* text : {"   ", "  word  ", ""}) {
    annotations::add_annotation(doc, 1, annotations::Annotation(annotations::AnnotationType::Text,
                                                                {10, 10, 34, 34}).with_contents(text));
  }
  return doc.to_bytes();
}

TEST_F(Annotating, ListingsKeepTheEngineOrderAndTheCommentRules) {
  open("listed.pdf", listed_pdf_bytes());
  const json first = annotations(0);
  // Four entries less the widget. The pop-up is listed here, although it does not count among the
  // comments.
  ASSERT_EQ(first.size(), 3u) << first;
  EXPECT_EQ(first[0]["annot_type"], "Highlight");
  EXPECT_EQ(first[1]["annot_type"], "Popup");
  EXPECT_EQ(first[2]["annot_type"], "Text");
  // Parsed as ordered_json to keep the order in which the keys were written; the 80 characters end
  // just after the contents key.
  EXPECT_EQ(nlohmann::ordered_json::parse(call("get_annotations", {{"pageIndex", 0}}).text)[0].dump().substr(0, 80),
            R"({"annot_type":"Highlight","x1":100.0,"y1":200.0,"x2":300.0,"y2":220.0,"contents")");
  EXPECT_EQ(first[0]["author"], "Ann");
  EXPECT_TRUE(first[0]["obj_id"].is_number());
  EXPECT_EQ(first[0]["obj_gen"], 0);
  // An annotation without an object of its own has null ids, not 0, so a caller can tell that it
  // can't be moved or deleted by id.
  EXPECT_TRUE(first[2]["obj_id"].is_null());
  EXPECT_TRUE(first[2]["obj_gen"].is_null());

  const Answer comments = h.call("get_all_comments");
  ASSERT_TRUE(comments.ok) << comments.text;
  const auto listed = nlohmann::ordered_json::parse(comments.text);
  // The highlight and the direct note on page 0 and the padded word on page 1. The pop-up and the
  // two blank notes drop out, and the word keeps its spaces.
  ASSERT_EQ(listed.size(), 3u) << listed;
  EXPECT_EQ(listed[0]["contents"], "Marked");
  EXPECT_EQ(listed[1]["contents"], "direct");
  EXPECT_EQ(listed[2]["contents"], "  word  ");
  EXPECT_EQ(listed[2]["page_index"], 1);
  std::vector<std::string> keys;
  for (const auto& item : listed[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"page_index", "annot_type", "contents", "author", "x1", "y1", "x2",
                                            "y2", "obj_id", "obj_gen"}));
  EXPECT_EQ(call("get_annotations", {{"pageIndex", 2}}),
            rejected("Invalid page index: 2 (document has 2 pages)"));
  // Listing must not count as an edit: no undo step and no unsaved change.
  EXPECT_EQ(undo_depth(), 0u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));

  // A second harness that has opened nothing, to show that both listings need a document.
  SessionHarness none;
  EXPECT_EQ(none.call("get_all_comments"), rejected("No document open"));
  EXPECT_EQ(none.call_with("get_annotations", {{"pageIndex", 0}}), rejected("No document open"));
}

// A highlight whose appearance dictionary is an object of its own.
Bytes appearance_by_reference_bytes(ObjectId& annotation) {
  Document doc = Document::from_bytes(text_pdf_bytes({"One"}));
  annotation = annotations::add_highlight(doc, 0, {100, 200, 300, 220});
  Dictionary* d = doc.get_object_mut(annotation)->dict_if();
  // Copies the inline dictionary into an object of its own before the key is overwritten with a
  // reference to it.
  const ObjectId ap = doc.add_object(*d->get("AP"));
  d->set("AP", PdfObject::reference(ap));
  return doc.to_bytes();
}

TEST_F(Annotating, MovingStretchesAnInlineAppearanceAndOnlyThat) {
  ASSERT_EQ(call("add_highlight", rect_args(0, 100, 200, 300, 220)), ok("null"));
  const json listed = annotations(0);
  const std::uint64_t id = listed[0]["obj_id"];
  // The page index is 1 although the highlight is on page 0, and the move still succeeds: the
  // annotation is found by its object id.
  const json move = {{"pageIndex", 1}, {"objId", id},      {"objGen", 0},
                     {"newX1", 100},   {"newY1", 400},     {"newX2", 300}, {"newY2", 420}};
  ASSERT_EQ(call("move_annotation", move), ok("null"));
  {
    const std::string path = save("moved.pdf");
    const QpdfJson file(path);
    json a = file.object(std::to_string(id) + " 0 R");
    // The rectangle follows the move and the appearance box takes the new size from the origin,
    // 300 - 100 by 420 - 400. The quad points stay at the old place.
    EXPECT_EQ(numbers_of(a["/Rect"]), (std::vector<double>{100, 400, 300, 420}));
    EXPECT_EQ(numbers_of(a["/QuadPoints"]), (std::vector<double>{100, 220, 300, 220, 100, 200, 300, 200}));
    EXPECT_EQ(numbers_of(file.object(a["/AP"]["/N"].get<std::string>())["/BBox"]),
              (std::vector<double>{0, 0, 200, 20}));
  }

  // An appearance dictionary held by reference is left alone: only /Rect
  // changes, and the stream keeps its box.
  ObjectId by_reference;
  open("by_reference.pdf", appearance_by_reference_bytes(by_reference));
  const std::string ref = std::to_string(by_reference.id) + " 0 R";
  const QpdfJson before(save("before.pdf"));
  // The new width is 400, twice the old one, so a stretched appearance would show a box of 400 by
  // 20 instead of the 200 by 20 checked below.
  ASSERT_EQ(call("move_annotation", with(move, {{"objId", by_reference.id}, {"newX2", 500}})), ok("null"));
  const QpdfJson after(save("after.pdf"));
  // The object from before the move with only /Rect exchanged; comparing it whole catches a change
  // to any other key.
  json expected = before.object(ref);
  expected["/Rect"] = json::array({100, 400, 500, 420});
  EXPECT_EQ(after.object(ref), expected);
  // Two references to follow here: /AP to its dictionary, then /N to the stream.
  const std::string normal = after.object(after.object(ref)["/AP"].get<std::string>())["/N"].get<std::string>();
  EXPECT_EQ(numbers_of(after.object(normal)["/BBox"]), (std::vector<double>{0, 0, 200, 20}));
}

TEST_F(Annotating, MoveAndDeleteRefuseWhatIsNoAnnotationOfThePage) {
  ASSERT_EQ(call("add_highlight", rect_args(0, 100, 200, 300, 220)), ok("null"));
  ASSERT_EQ(call("add_note", {{"pageIndex", 1}, {"x", 5}, {"y", 5}, {"text", "later"}}), ok("null"));
  const std::uint64_t highlight = annotations(0)[0]["obj_id"];
  const std::uint64_t note = annotations(1)[0]["obj_id"];
  std::uint64_t catalog = 0, page = 0;
  {
    // The inner block ends the hold on the document lock before the commands below run and need
    // the document themselves.
    auto doc = lock_or_recover(*h.state->doc);
    catalog = (*doc)->root().id;
    page = (*doc)->page_id(0).id;
  }
  // Baselines after the two adds; each refusal up to the matching checks must leave both numbers
  // as they are.
  const std::size_t depth = undo_depth();
  const std::size_t events = changes();
  const json move = {{"pageIndex", 0}, {"newX1", 0}, {"newY1", 0}, {"newX2", 1}, {"newY2", 1}};
  // An id that does not exist, and two that do but belong to the catalog and the page: existing is
  // not enough, the object has to be an annotation.
  for (const std::uint64_t id : {std::uint64_t{9999}, catalog, page}) {
    EXPECT_EQ(call("move_annotation", with(move, {{"objId", id}, {"objGen", 0}})),
              rejected("Annotation object not found"))
        << id;
  }
  // The right id with the wrong generation is a different object.
  EXPECT_EQ(call("move_annotation", with(move, {{"objId", highlight}, {"objGen", 1}})),
            rejected("Annotation object not found"));
  const std::string not_found = PdfError::object_not_found({note, 0}).message();
  // The note is a real annotation, but of page 1. Deleting looks in the list of the page given, so
  // page 0 refuses it, whereas a move goes by the id alone.
  for (const std::uint64_t id : {note, catalog, page}) {
    EXPECT_EQ(call("delete_annotation", {{"pageIndex", 0}, {"objId", id}, {"objGen", 0}}),
              rejected(PdfError::object_not_found({id, 0}).message()))
        << id;
  }
  EXPECT_EQ(call("delete_annotation", {{"pageIndex", 0}, {"objId", note}, {"objGen", 0}}), rejected(not_found));
  // The page index is checked before the annotation is looked for, so this message wins.
  EXPECT_EQ(call("delete_annotation", {{"pageIndex", 5}, {"objId", note}, {"objGen", 0}}),
            rejected("Invalid page index: 5 (document has 2 pages)"));
  // 70000 is above 65535, the highest generation number in PDF, and -1 is no page index. Only the
  // refusal is checked here, not its wording.
  EXPECT_EQ(call("move_annotation", with(move, {{"objId", highlight}, {"objGen", 70000}})).ok, false);
  EXPECT_EQ(call("move_annotation", with(move, {{"pageIndex", -1}, {"objId", highlight}, {"objGen", 0}})).ok,
            false);
  EXPECT_EQ(undo_depth(), depth);
  EXPECT_EQ(changes(), events);
  EXPECT_EQ(annotations(0).size(), 1u);
  EXPECT_EQ(annotations(1).size(), 1u);

  // The same note given with its own page is deleted, as one undo step.
  ASSERT_EQ(call("delete_annotation", {{"pageIndex", 1}, {"objId", note}, {"objGen", 0}}), ok("null"));
  EXPECT_EQ(annotations(1).size(), 0u);
  EXPECT_EQ(undo_depth(), depth + 1);
  const QpdfJson file(save("deleted.pdf"));
  // The object itself is gone from the saved file, not just its entry in the page's list.
  EXPECT_TRUE(file.object(std::to_string(note) + " 0 R").is_null());
  EXPECT_EQ(file.annots(0).size(), 1u);
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(annotations(1).size(), 1u);
}

// Every annotating command, with arguments that succeed on an open
// two-page document whose first annotation has the id given.
std::vector<std::pair<std::string, json>> annotating_calls(std::uint64_t existing) {
  // The calls are run in this order on one document, so delete_annotation has to stay after
  // move_annotation: both use the same existing id.
  const json box = rect_args(0, 100, 200, 300, 220);
  return {
      {"add_highlight", box},
      {"add_strikeout_annotation", box},
      {"add_underline_annotation", box},
      {"add_note", {{"pageIndex", 0}, {"x", 1}, {"y", 1}, {"text", "n"}}},
      {"add_free_text", with(box, {{"text", "free"}, {"fontSize", 12}})},
      {"add_link", with(box, {{"uri", "example.org"}})},
      {"add_stamp_annotation",
       {{"pageIndex", 0}, {"x", 1}, {"y", 1}, {"width", 90}, {"height", 30}, {"stampType", "S"},
        {"colorTheme", "red"}}},
      {"add_measurement_line", with(box, {{"label", "l"}})},
      {"add_measurement_area", with(box, {{"label", "a"}})},
      {"move_annotation",
       {{"pageIndex", 0}, {"objId", existing}, {"objGen", 0}, {"newX1", 0}, {"newY1", 0}, {"newX2", 9},
        {"newY2", 9}}},
      {"delete_annotation", {{"pageIndex", 0}, {"objId", existing}, {"objGen", 0}}},
  };
}

TEST_F(Annotating, WithoutTheAnnotateRightEveryAnnotatingCommandIsRefused) {
  Document marked = Document::from_bytes(text_pdf_bytes({"One", "Two"}));
  const ObjectId existing = annotations::add_highlight(marked, 0, {1, 1, 2, 2});
  const Bytes plain = marked.to_bytes();
  // 0x20, the annotate bit of the PDF permission flags, is left clear while 0x8, the modify bit,
  // is set: the right to modify does not stand in for the right to annotate.
  constexpr std::uint32_t kAllBut = 0xFFFFF0C0 | 0x4 | 0x8 | 0x10 | 0x100;
  open("locked.pdf", engine_encrypted(plain, static_cast<std::int32_t>(kAllBut)));
  // A step to redo, which a refusal must leave in place.
  ASSERT_EQ(call("set_metadata", {{"key", "Title"}, {"value", "T"}}), ok("null"));
  // Leaves the undo history empty with one step to redo. A new edit would discard that step, so
  // can_redo further down tells whether a refused command got as far as recording one.
  ASSERT_TRUE(h.call("undo").ok);
  // Set by hand, so that a true value afterwards can only come from the commands under test.
  h.state->dirty->store(false);
  // The metadata edit and its undo come before this point, so the count is compared with a
  // baseline and not with 0.
  const std::size_t events = changes();
  for (const auto& [command, args] : annotating_calls(existing.id)) {
    EXPECT_EQ(call(command, args), rejected("This document does not allow adding annotations.")) << command;
  }
  EXPECT_EQ(undo_depth(), 0u);
  EXPECT_EQ(h.call("can_redo"), ok("true"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(changes(), events);
  EXPECT_EQ(annotations(0).size(), 1u);

  // With the right, each of them is one undo step.
  open("open.pdf", engine_encrypted(plain, static_cast<std::int32_t>(kAllBut | 0x20)));
  // The newly opened file has its own undo history, so counting starts at 0. Both files are made
  // from the same bytes, so the existing id fits this one too.
  std::size_t steps = 0;
  for (const auto& [command, args] : annotating_calls(existing.id)) {
    EXPECT_EQ(call(command, args), ok("null")) << command;
    EXPECT_EQ(undo_depth(), ++steps) << command;
  }
}

TEST_F(Annotating, ArgumentsPastTheirBoundsAreRefusedBeforeAnyChange) {
  const json box = rect_args(0, 100, 200, 300, 220);
  // Exactly the longest text allowed; one more x puts it past the limit.
  const std::string huge(ipc::kMaxAnnotationText, 'x');
  const struct {
    std::string command;
    json args;
    std::string key;
  } cases[] = {
      {"add_highlight", with(box, {{"x2", 1e300}}), "x2"},
      {"add_highlight", with(box, {{"y1", -1000000.5}}), "y1"},
      {"add_note", {{"pageIndex", 0}, {"x", 1e7}, {"y", 0}, {"text", "n"}}, "x"},
      {"add_note", {{"pageIndex", 0}, {"x", 0}, {"y", 0}, {"text", huge + "x"}}, "text"},
      {"add_free_text", with(box, {{"text", "t"}, {"fontSize", 0}}), "fontSize"},
      {"add_free_text", with(box, {{"text", "t"}, {"fontSize", 1000.5}}), "fontSize"},
      {"add_free_text", with(box, {{"text", huge + "x"}, {"fontSize", 12}}), "text"},
      {"add_stamp_annotation",
       {{"pageIndex", 0}, {"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 9}, {"stampType", "S"},
        {"colorTheme", ""}},
       "width"},
      {"add_measurement_line", with(box, {{"label", huge + "x"}}), "label"},
      {"move_annotation",
       {{"pageIndex", 0}, {"objId", 1}, {"objGen", 0}, {"newX1", 0}, {"newY1", 0}, {"newX2", 2e6}, {"newY2", 0}},
       "newX2"},
  };
  // Each case breaks one bound, and the answer has to mention the argument at fault. The move case
  // gives an arbitrary object id, as its newX2 of 2e6 is refused in any event.
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_NE(a.text.find(c.key), std::string::npos) << c.command << ": " << a.text;
  }
  EXPECT_EQ(undo_depth(), 0u);
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  // At the bounds themselves each is taken.
  EXPECT_EQ(call("add_note", {{"pageIndex", 0}, {"x", -1000000}, {"y", 1000000}, {"text", huge}}), ok("null"));
  // Sizes run up to and including 1000, as coordinates do to 1000000 either way; 0 and 1000.5 were
  // refused above.
  EXPECT_EQ(call("add_free_text", with(box, {{"text", "t"}, {"fontSize", 1000}})), ok("null"));
  // The numbers are in range but the document has pages 0 and 1 only, so the refusal comes from
  // the page check and adds no step to the two counted below.
  EXPECT_EQ(call("add_highlight", rect_args(2, 0, 0, 1, 1)),
            rejected("Invalid page index: 2 (document has 2 pages)"));
  EXPECT_EQ(undo_depth(), 2u);
}

TEST_F(Annotating, PopplerDrawsTheHighlightAndNothingElseChanges) {
  // The untouched document goes through the same save as the highlighted one, so a difference
  // between the two pictures comes from the highlight and not from rewriting the file.
  const std::string before = save("plain.pdf");
  ASSERT_EQ(call("add_highlight", rect_args(0, 100, 500, 400, 600)), ok("null"));
  const std::string after = save("highlighted.pdf");
  const RgbPage a = render_first_page(before, h.dir.file("a").string());
  const RgbPage b = render_first_page(after, h.dir.file("b").string());
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  ASSERT_EQ(a.pixels.size(), static_cast<std::size_t>(a.width) * a.height * 3);
  // 36 dpi: half a pixel per point; the box is (50..200, h-300..h-250).
  double inside_blue = 0, inside_red = 0, outside = 0;
  std::size_t inside_count = 0, outside_count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
      // Drawn in by two pixels, and edge below is pushed out by two. The band between them is not
      // measured, since smoothing along the border may colour it either way.
      const bool inside = x > 52 && x < 198 && y > a.height - 298 && y < a.height - 252;
      const bool edge = x >= 48 && x <= 202 && y >= a.height - 302 && y <= a.height - 248;
      if (inside) {
        inside_red += b.pixels[i];
        inside_blue += b.pixels[i + 2];
        ++inside_count;
      } else if (!edge) {
        // Sums the difference of each colour channel, so the count grows by three per pixel and
        // the result is a mean per channel.
        for (int c = 0; c < 3; ++c) outside += std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]});
        outside_count += 3;
      }
    }
  }
  // The inner area is 145 by 45 pixels, 6525 in all. The check also keeps the divisions below from
  // running on an empty area.
  ASSERT_GT(inside_count, 1000u);
  EXPECT_GT(inside_red / inside_count, 240);  // yellowish: red stays, blue is taken away
  EXPECT_LT(inside_blue / inside_count, 200);
  // A mean of one step out of 255 is allowed for rendering noise.
  EXPECT_LE(outside / outside_count, 1.0);
}

// Ghostscript writes annotations of its own from pdfmark: a second producer
// whose files the listing must count as qpdf does, kind by kind.
TEST(AnnotationsOfOtherProducers, CountPerPageAsQpdfDoes) {
  // Stops here if Ghostscript is not installed, before anything depends on its output.
  ASSERT_TRUE(require_program("gs"));
  SessionHarness h;
  const std::string ps = h.dir.file("marks.ps").string();
  // Each pdfmark belongs to the page that the next showpage ends: four annotations on the first
  // page, three on the second and none on the third.
  quira::testing::write_file(ps,
                             "%!PS\n"
                             "[ /Rect [50 50 80 80] /Subtype /Text /Contents (note one) /ANN pdfmark\n"
                             "[ /Rect [100 100 200 120] /Subtype /Square /Contents (box) /ANN pdfmark\n"
                             "[ /Rect [10 700 200 720] /URI (https://example.org) /Subtype /Link /LNK pdfmark\n"
                             "[ /Rect [300 300 400 320] /Subtype /Widget /FT /Tx /T (f) /ANN pdfmark\n"
                             "showpage\n"
                             "[ /Rect [60 60 90 90] /Subtype /Circle /ANN pdfmark\n"
                             "[ /Rect [1 1 5 5] /Subtype /FreeText /Contents (free) /DA (/Helv 9 Tf) /ANN pdfmark\n"
                             "[ /Rect [6 6 9 9] /Subtype /Ink /InkList [[6 6 9 9]] /ANN pdfmark\n"
                             "showpage\n"
                             "showpage\n");
  const std::string pdf = h.dir.file("marks.pdf").string();
  const auto made = run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o '" + pdf + "' '" + ps + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(h.open(pdf).ok);

  const QpdfJson file(pdf);
  // The kinds the listing is expected to report. Widget is missing on purpose, so form fields drop
  // out of the expected list as well.
  const std::vector<std::string> kinds = {"Text",      "FreeText",  "Line",     "Square", "Circle",
                                          "Highlight", "Underline", "StrikeOut", "Squiggly", "Stamp",
                                          "Ink",       "Link",      "Popup"};
  ASSERT_EQ(file.page_count(), 3u);
  std::size_t total = 0;
  for (std::size_t page = 0; page < file.page_count(); ++page) {
    std::vector<std::string> expected;
    for (const std::string& ref : file.annots(page)) {
      const std::string subtype = text_of(file.object(ref)["/Subtype"]);
      if (std::find(kinds.begin(), kinds.end(), subtype) != kinds.end()) expected.push_back(subtype);
    }
    const json listed = json::parse(h.call_with("get_annotations", {{"pageIndex", page}}).text);
    std::vector<std::string> got;
    for (const json& a : listed) got.push_back(a["annot_type"]);
    // Compares kinds in their order, not just their number; the empty third page must give an
    // empty list.
    EXPECT_EQ(got, expected) << "page " << page;
    total += got.size();
  }
  // Three from the first page without the widget and three from the second. The fixed number keeps
  // the loop from passing with both sides empty.
  EXPECT_EQ(total, 6u);
  // The note, the square and the free text have contents; the link, the circle and the ink were
  // written without.
  EXPECT_EQ(json::parse(h.call("get_all_comments").text).size(), 3u);
}

}  // namespace
}  // namespace quira::app::testing
