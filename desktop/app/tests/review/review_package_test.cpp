// Review packages: what an export carries, how an import is checked and
// applied, the bounds on a package from outside, and the four commands as
// one undoable, audited edit, with qpdf reading the files they leave.
#include "review/review_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "audit/audit_log.h"
#include "markup/annotation.h"
#include "markup/annotation_add.h"
#include "markup/annotation_list.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/session_fixtures.h"
#include "settings/settings_env.h"
#include "support/ipc_harness.h"
#include "support/test_support.h"

namespace quira::app::review {
namespace {

namespace fs = std::filesystem;
namespace an = annotations;
using nlohmann::json;

// Two pages: a highlight, a reversed square with its popup and an ink
// annotation on the first, a link on the second.
Document annotated() {
  Document doc = Document::from_bytes(testing::pdf_bytes(2, "Review"));
  an::Annotation highlight(an::AnnotationType::Highlight, {10, 20, 110, 40});
  // Quad corners run upper left, upper right, lower left, lower right, as x,y pairs: (10,40),
  // (110,40), (10,20), (110,20). They cover the same area as the rectangle above.
  highlight.quad_points = std::vector<double>{10, 40, 110, 40, 10, 20, 110, 20};
  highlight.color = an::Rgb{1, 1, 0};
  highlight.contents = "check this";
  highlight.author = "Ann";
  // 0.5 has an exact binary form, so the export test can compare the opacity with plain equality.
  an::add_annotation(doc, 0, highlight.with_opacity(0.5));
  // The second corner lies left of and below the first. The export test relies on this to see how
  // x, width and height come out of a reversed rectangle.
  an::add_annotation(doc, 0, an::Annotation(an::AnnotationType::Square, {300, 300, 200, 250}));
  an::add_annotation(doc, 0, an::Annotation(an::AnnotationType::Popup, {400, 400, 500, 450}));
  an::Annotation ink(an::AnnotationType::Ink, {50, 50, 90, 90});
  // Two strokes of different lengths, three points and then two, so that a stroke lost or joined
  // to its neighbour shows up in the comparisons further down.
  ink.ink_list = std::vector<std::vector<double>>{{50, 50, 60, 70, 90, 90}, {55, 80, 85, 60}};
  an::add_annotation(doc, 0, ink);
  an::add_link(doc, 1, {100, 100, 200, 120}, "https://example.com");
  return doc;
}

// Same page count and title as annotated(), but without annotations. Importing between the two
// therefore passes the page count check and trips on the fingerprint alone.
Document plain() { return Document::from_bytes(testing::pdf_bytes(2, "Review")); }

// Keeps the order of the page's annotation list, so comparisons against it check the order of the
// annotations as well as their kinds.
std::vector<std::string> types_on(const Document& doc, std::size_t page) {
  std::vector<std::string> out;
  for (const an::Annotation& a : an::get_annotations(doc, page)) out.emplace_back(an::to_string(a.annot_type));
  return out;
}

// Turns the outcome of an action into a string for EXPECT_EQ. An action that throws nothing yields
// "(no failure)", which then shows up as a mismatch instead of passing silently. An exception not
// derived from std::exception goes through to the test framework.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(ReviewExport, CarriesEveryAnnotationButPopupsWithTheDocumentsFingerprint) {
  const Document doc = annotated();
  const ReviewPackage p = export_review_package(doc, "Title");
  EXPECT_EQ(p.format, kFormat);
  EXPECT_EQ(p.page_count, 2u);
  EXPECT_EQ(p.document_title, "Title");
  // 64 is the length of a SHA-256 digest in hex digits. The assertion stops the test here, before
  // the fingerprint is dereferenced again below.
  ASSERT_EQ(p.document_fingerprint->size(), 64u);
  EXPECT_EQ(p.document_fingerprint, document_fingerprint(doc)) << "the same document gives the same fingerprint";
  // Page index and type are joined into one word, such as "0Ink", so a single comparison covers
  // page, kind and order. The popup sat between the square and the ink, and dropping it must leave
  // its neighbours in order.
  std::vector<std::string> kinds;
  for (const ReviewAnnotation& a : p.annotations) kinds.push_back(std::to_string(a.page_index) + a.annot_type);
  EXPECT_EQ(kinds, (std::vector<std::string>{"0Highlight", "0Square", "0Ink", "1Link"}));
  const ReviewAnnotation& square = p.annotations[1];
  // The rectangle {300, 300, 200, 250} keeps its first x, 300, while the extents come out
  // positive: |200 - 300| = 100 and |250 - 300| = 50.
  EXPECT_EQ(square.x, 300);
  EXPECT_EQ(square.width, 100);
  EXPECT_EQ(square.height, 50);
  EXPECT_EQ(p.annotations[0].opacity, 0.5);
  EXPECT_EQ(p.annotations[0].contents, "check this");
  EXPECT_TRUE(p.annotations[2].ink_list);
  // The two documents differ just in their annotations, so this shows that the fingerprint covers
  // annotations and not the page content alone.
  EXPECT_NE(document_fingerprint(plain()), *p.document_fingerprint);

  const ReviewPackage empty = export_review_package(plain(), std::nullopt);
  EXPECT_TRUE(empty.annotations.empty());
  EXPECT_EQ(empty.document_fingerprint->size(), 64u);
}

TEST(ReviewJson, WritesEveryKeyInOrderAndReadsBothRecordForms) {
  const ReviewPackage p = export_review_package(annotated(), std::nullopt);
  const ipc::Json j = package_json(p);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  // This order is not alphabetical, so it holds only while ipc::Json keeps insertion order. A
  // default nlohmann object would sort its keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "exported_at", "document_title", "page_count",
                                            "document_fingerprint", "annotations"}));
  // Absent optional values are written as null and keep their key, which is why document_title
  // also appears in the key list above.
  EXPECT_TRUE(j["document_title"].is_null());
  EXPECT_EQ(j["annotations"][1]["contents"], nullptr);
  // The last six characters are the zone, so the time is written in UTC with a numeric offset and
  // not with "Z".
  EXPECT_EQ(j["exported_at"].get<std::string>().substr(j["exported_at"].get<std::string>().size() - 6), "+00:00");

  // Comparing the two dumps checks the whole round trip, including nulls and key order, without
  // needing an equality operator on the package.
  const ReviewPackage back = package_from_json(ipc::Value::parse(j.dump()));
  EXPECT_EQ(package_json(back).dump(), j.dump());
  // The positional form has no keys, so meaning comes from the place in the array: format, time,
  // title, page count, fingerprint, annotations. The inner entry stops after its sixth value, the
  // height 4, and the optional fields behind it stay unset.
  const auto as_array = ipc::Value::parse(R"(["quira-review/1","t",null,2,null,[[1,"Text",1,2,3,4]]])");
  const ReviewPackage arrayed = package_from_json(as_array);
  ASSERT_EQ(arrayed.annotations.size(), 1u);
  EXPECT_EQ(arrayed.annotations[0].height, 4);
  EXPECT_FALSE(arrayed.annotations[0].contents);
}

TEST(ReviewJson, RefusesWhatPassesItsBounds) {
  // Wraps one annotation in a package that is otherwise acceptable, so the message a case gets
  // back concerns that annotation.
  const auto with = [](const std::string& annotation) {
    return R"({"format":"quira-review/1","exported_at":"t","page_count":1,"annotations":[)" + annotation + "]}";
  };
  // Builds a JSON array of n numbers; numbers(2) gives "[1.5,1.5]".
  const auto numbers = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",1.5" : "1.5");
    return out + "]";
  };
  // Left without its closing brace on purpose: each case that uses it appends one more field and
  // then closes the object itself.
  const std::string base = R"({"page_index":0,"annot_type":"Ink","x":0,"y":0,"width":1,"height":1)";
  struct Case {
    std::string text;
    std::string message;
  };
  // The size cases go just past their limits. In the ink case the first stroke holds 2 *
  // kMaxInkPoints numbers, which is the whole allowance, so the second stroke is read with nothing
  // left and the message says "more than 0 numbers". The bound is thus a total shared by the
  // strokes of one annotation, not a limit per stroke.
  const Case cases[] = {
      {R"({"format":"quira-review/1","exported_at":"t","annotations":[]})", "missing field `page_count`"},
      {with(R"({"page_index":-1,"annot_type":"Text","x":0,"y":0,"width":1,"height":1})"),
       "invalid type for `page_index`: expected an unsigned integer"},
      {with(base + R"(,"quad_points":)" + numbers(kMaxQuadNumbers + 1) + "}"),
       "`quad_points` holds more than 80000 numbers"},
      {with(base + R"(,"ink_list":[)" + numbers(2 * kMaxInkPoints) + "," + numbers(2) + "]}"),
       "`ink_list` holds more than 0 numbers"},
      {with(base + R"(,"contents":")" + std::string(kMaxTextBytes + 1, 'a') + "\"}"),
       "`contents` is longer than 1048576 bytes"},
      {with(base + R"(,"color":[1,0]})"), "invalid length 2 for `color`, expected 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { package_from_json(ipc::Value::parse(c.text)); }), c.message);
  }
  std::string many = R"({"format":"quira-review/1","exported_at":"t","page_count":1,"annotations":[)";
  // The loop runs up to and including kMaxAnnotations, giving 100001 entries. They are bare zeros,
  // which are no valid annotations, so getting the count message shows that the number of entries
  // is checked before the entries are read.
  for (std::size_t i = 0; i <= kMaxAnnotations; ++i) many += (i ? ",0" : "0");
  EXPECT_EQ(message_of([&] { package_from_json(ipc::Value::parse(many + "]}")); }),
            "`annotations` holds more than 100000 entries");
}

TEST(ReviewImport, ChecksTheFormatFingerprintAndPageCount) {
  Document source = annotated();
  ReviewPackage p = export_review_package(source, std::nullopt);
  Document other = plain();
  const std::string actual = document_fingerprint(other);
  // The last two arguments are merge and allow_mismatch. Here the mismatch is not allowed, so both
  // fingerprints are reported in full.
  EXPECT_EQ(message_of([&] { import_review_package(other, p, true, false); }),
            "Review package was exported from a different document (fingerprint mismatch).\nExpected " +
                *p.document_fingerprint + "\nActual   " + actual +
                "\nRe-export the package from the matching PDF or import with allow_mismatch=true.");
  // The same call with allow_mismatch set goes through, and the result is the number of
  // annotations added.
  EXPECT_EQ(import_review_package(other, p, true, true), 4u);

  ReviewPackage three_pages = p;
  three_pages.page_count = 3;
  // allow_mismatch lifts the fingerprint check alone. A package that carries a fingerprint is
  // still refused when its page count differs.
  EXPECT_EQ(message_of([&] { import_review_package(source, three_pages, true, true); }),
            "Page count mismatch: open document has 2 pages, review package expects 3.");
  three_pages.document_fingerprint = document_fingerprint(source);
  // Called directly, the check refuses in the same words even though the fingerprint matches, so
  // the page count is compared in its own right.
  EXPECT_EQ(message_of([&] { verify_review_fingerprint(source, three_pages); }),
            "Page count mismatch: open document has 2 pages, review package expects 3.");

  // The format must match exactly: another number after the slash or a different letter case is
  // refused, and the message repeats the text as it was given.
  for (const char* format : {"quira-review/2", "Quira-review/1", ""}) {
    ReviewPackage wrong = p;
    wrong.format = format;
    EXPECT_EQ(message_of([&] { import_review_package(source, wrong, true, true); }),
              std::string("Unsupported review format: ") + format);
  }
}

TEST(ReviewImport, AppliesEntriesAndSkipsWhatCannotBePlaced) {
  ReviewPackage p;
  p.format = std::string(kFormat);
  p.page_count = 7;  // not compared: the package carries no fingerprint
  const auto entry = [](std::uint64_t page, std::string type, double x = 10, double width = 20) {
    ReviewAnnotation a;
    a.page_index = page;
    a.annot_type = std::move(type);
    a.x = x;
    a.y = 10;
    a.width = width;
    a.height = 10;
    return a;
  };
  // Three of the six are placed: Text, Popup and Circle. Type names are case-sensitive, so
  // "highlight" is skipped; page 5 lies beyond the two pages; and 1e308 + 1e308 overflows to
  // infinity, so that square has no usable right edge. Popups are left out of an export, yet one
  // named in a package is accepted.
  p.annotations = {entry(0, "Text"), entry(1, "Popup"), entry(0, "highlight"), entry(5, "Text"),
                   entry(0, "Square", 1e308, 1e308), entry(1, "Circle")};
  // Out-of-range opacity does not cause a skip; it is clamped to 0..1, so 1.7 becomes 1.0 and -0.2
  // becomes 0.0.
  p.annotations[0].opacity = 1.7;
  p.annotations[5].opacity = -0.2;
  for (const std::optional<std::string>& fingerprint : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    // A new document for each pass, because merging would otherwise add to what the previous pass
    // left behind.
    Document doc = plain();
    p.document_fingerprint = fingerprint;
    EXPECT_EQ(import_review_package(doc, p, true, false), 3u);
    EXPECT_EQ(types_on(doc, 0), std::vector<std::string>{"Text"});
    EXPECT_EQ(types_on(doc, 1), (std::vector<std::string>{"Popup", "Circle"}));
    EXPECT_EQ(an::get_annotations(doc, 0)[0].opacity, 1.0);
    EXPECT_EQ(an::get_annotations(doc, 1)[1].opacity, 0.0);
    // Position and size become two corners: 10 + 20 = 30 for x2 and 10 + 10 = 20 for y2.
    const an::Rect r = an::get_annotations(doc, 0)[0].rect;
    EXPECT_EQ(std::vector<double>({r.x1, r.y1, r.x2, r.y2}), std::vector<double>({10, 10, 30, 20}));
  }
}

TEST(ReviewImport, ReplacingKeepsPopupsAndRestoresInkStrokes) {
  Document source = annotated();
  const ReviewPackage p = export_review_package(source, std::nullopt);
  // Building the document twice must give the same fingerprint, since the import below does not
  // allow a mismatch.
  Document doc = annotated();
  EXPECT_EQ(import_review_package(doc, p, false, false), 4u);
  // Replacing removes the old annotations except the popup and then appends the package's entries,
  // so the popup moves from third place to first.
  EXPECT_EQ(types_on(doc, 0), (std::vector<std::string>{"Popup", "Highlight", "Square", "Ink"}));
  EXPECT_EQ(types_on(doc, 1), std::vector<std::string>{"Link"});
  // Index 3 is the ink in both documents, although the order before it differs.
  EXPECT_EQ(an::get_annotations(doc, 0)[3].ink_list, an::get_annotations(source, 0)[3].ink_list);
}

class ReviewCommands : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the settings environment is in
  // place before the harness starts and outlasts it.
  testing::SettingsEnv env;
  testing::IpcHarness ipc;
  quira::testing::TempDir dir;

  std::string open(const Document& doc) {
    const std::string path = testing::write_pdf(dir, "doc.pdf", doc.to_bytes());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(ipc.call("open_pdf", json{{"path", path}}.dump()).ok);
    return path;
  }
  std::size_t undo_depth() { return lock_or_recover(*ipc.state->undo_stack)->size(); }
  void fill_render_cache() {
    auto cache = lock_or_recover(*ipc.state->render_cache);
    // The generation is read under the same lock as the insert, so it cannot change between the
    // two. What the entry holds is irrelevant; the tests look only at whether the cache is empty.
    cache->insert({0, 720}, "png", cache->generation());
  }
  bool render_cache_empty() { return lock_or_recover(*ipc.state->render_cache)->empty(); }
};

TEST_F(ReviewCommands, SaveThenLoadIntoAnotherCopyAsOneAuditedUndoStep) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  open(annotated());
  const std::string package = (dir.path() / "review.json").string();
  // Five annotations are in the document and the popup is not exported, hence 4.
  ASSERT_EQ(ipc.call("save_review_package", json{{"path", package}}.dump()).text, "4");
  const json file = json::parse(quira::testing::read_file(package));
  EXPECT_NE(quira::testing::read_file(package).find("\n  \"exported_at\""), std::string::npos) << "two-space JSON";
  EXPECT_EQ(file["document_title"], "Review");
  EXPECT_EQ(ipc.call("export_review_package").ok, true);

  open(plain());
  fill_render_cache();
  const testing::Answer refused = ipc.call("load_review_package", json{{"path", package}}.dump());
  EXPECT_NE(refused.text.find("(fingerprint mismatch)"), std::string::npos) << refused.text;
  // A refused import still empties the render cache, but it leaves no undo step, no
  // unsaved-changes flag and no audit entry.
  EXPECT_TRUE(render_cache_empty());
  EXPECT_EQ(undo_depth(), 0u);
  EXPECT_FALSE(ipc.state->dirty->load());
  EXPECT_TRUE(audit::get_audit_log(10).empty());

  // Filled again, since the refused attempt emptied it and the check after the load would
  // otherwise prove nothing.
  fill_render_cache();
  const auto loaded =
      ipc.call("load_review_package", json{{"path", package}, {"merge", false}, {"allowMismatch", true}}.dump());
  ASSERT_EQ(loaded.text, "4");
  EXPECT_TRUE(render_cache_empty());
  EXPECT_EQ(undo_depth(), 1u);
  EXPECT_TRUE(ipc.state->dirty->load());
  const std::vector<audit::AuditEntry> entries = audit::get_audit_log(10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "review_imported");
  EXPECT_EQ(entries[0].details, R"({"allow_mismatch":true,"annotations":4,"merge":false})");

  const std::string saved = (dir.path() / "saved.pdf").string();
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", json{{"path", saved}}.dump()).ok);
  EXPECT_EQ(quira::testing::run_command("qpdf --check " + saved).exit_code, 0);
  const auto listed = quira::testing::run_command("qpdf --json " + saved);
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const json shown = json::parse(listed.output);
  // In qpdf's JSON the second element of "qpdf" maps keys such as "obj:3 0 R" to objects, so a
  // reference becomes a key by putting "obj:" in front.
  const json& objects = shown.at("qpdf").at(1);
  std::vector<std::string> subtypes;
  bool ink_strokes = false;
  for (const json& page : shown.at("pages")) {
    const json& value = objects.at("obj:" + page.at("object").get<std::string>()).at("value");
    // A page without annotations has no /Annots key; the empty default lets the loop pass over it.
    for (const json& ref : value.value("/Annots", json::array())) {
      const json& annot = objects.at("obj:" + ref.get<std::string>()).at("value");
      subtypes.push_back(annot.at("/Subtype").get<std::string>());
      ink_strokes |= annot.contains("/InkList") && annot.at("/InkList").size() == 2;
    }
  }
  EXPECT_EQ(subtypes, (std::vector<std::string>{"/Highlight", "/Square", "/Ink", "/Link"}));
  EXPECT_TRUE(ink_strokes);
}

TEST_F(ReviewCommands, ImportTakesThePackageFromTheInterfaceWithItsDefaults) {
  open(annotated());
  const std::string package = ipc.call("export_review_package").text;
  const testing::Answer added = ipc.call("import_review_package", R"({"package":)" + package + "}");
  ASSERT_EQ(added.text, "4");
  // Neither option was sent, so these are the defaults: merge on, mismatch not allowed. The import
  // passes because the package comes from the document that is open.
  EXPECT_EQ(audit::get_audit_log(1).at(0).details, R"({"allow_mismatch":false,"annotations":4,"merge":true})");
  EXPECT_EQ(ipc.call("import_review_package", R"({"package":{"format":1}})").ok, false);
  // Still one step, from the first import; the malformed package added none.
  EXPECT_EQ(undo_depth(), 1u);
}

TEST_F(ReviewCommands, TheFingerprintIsTheShaOfTheSavedFile) {
  ASSERT_TRUE(quira::testing::require_program("sha256sum"));
  open(annotated());
  const std::string fingerprint = json::parse(ipc.call("export_review_package").text)["document_fingerprint"];
  const std::string saved = (dir.path() / "same.pdf").string();
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", json{{"path", saved}}.dump()).ok);
  // sha256sum prints the 64 hex digits first and the file name after them. The match means that
  // the fingerprint is taken over the same bytes that saving writes.
  EXPECT_EQ(quira::testing::run_command("sha256sum " + saved).output.substr(0, 64), fingerprint);
}

TEST_F(ReviewCommands, FilesPastTheBoundOrNotJsonAreRefusedUnread) {
  open(plain());
  const fs::path big = dir.path() / "big.json";
  quira::testing::write_file(big, "{");
  // Growing the file by resizing avoids writing 64 MiB. Its content is no valid JSON either, so
  // the size message shows that the size is checked before parsing.
  fs::resize_file(big, kMaxPackageFileBytes + 1);
  EXPECT_EQ(ipc.call("load_review_package", json{{"path", big.string()}}.dump()).text,
            "Review package is larger than 64 MiB");
  const fs::path broken = dir.path() / "broken.json";
  quira::testing::write_file(broken, "{\"format\":");
  EXPECT_NE(ipc.call("load_review_package", json{{"path", broken.string()}}.dump()).text.find("parse error"),
            std::string::npos);
  EXPECT_EQ(ipc.call("load_review_package", json{{"path", (dir.path() / "none.json").string()}}.dump()).ok, false);
  EXPECT_EQ(undo_depth(), 0u);
}

}  // namespace
}  // namespace quira::app::review
