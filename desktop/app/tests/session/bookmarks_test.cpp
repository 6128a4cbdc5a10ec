// The outline commands through the dispatcher: the listing against
// qpdf --json on a file Ghostscript wrote, the cases of adding and
// deleting, and the items left alone keeping their dictionaries (their
// destinations, open state, actions) after an add, a delete and a merge.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pages/outline.h"
#include "pdf/document.h"
#include "session/session_harness.h"
#include "session/text_fixtures.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// Three pages with an outline of pdfmarks: two levels below the first
// chapter (one closed), and an item with a launch action and no page.
std::string ghostscript_outline(const TempDir& dir) {
  // A missing gs is recorded as a failure, but the helper goes on, since EXPECT_TRUE does not
  // leave the function.
  EXPECT_TRUE(quira::testing::require_program("gs"));
  const std::string ps = dir.file("outline.ps").string();
  // In a pdfmark, /Count is the number of direct children that follow, and a negative one closes
  // the item. So Chapter 1 takes the two sections, Section 1.2 takes Deep, and Chapter 2 is back
  // at the top level. The loop at the end draws three pages, so /Page 3 has a target.
  quira::testing::write_file(ps,
                             "%!PS\n"
                             "[/Title (Chapter 1) /Count 2 /Page 1 /View [/XYZ 0 700 null] /OUT pdfmark\n"
                             "[/Title (Section 1.1) /Page 1 /View [/XYZ 0 500 null] /OUT pdfmark\n"
                             "[/Title (Section 1.2) /Count -1 /Page 2 /OUT pdfmark\n"
                             "[/Title (Deep) /Page 3 /OUT pdfmark\n"
                             "[/Title (Chapter 2) /Page 3 /OUT pdfmark\n"
                             "[/Title (Launch) /Action /Launch /File (x.pdf) /OUT pdfmark\n"
                             "1 1 3 { pop showpage } for\n");
  const std::string pdf = dir.file("outline.pdf").string();
  const auto gs = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=letter -sDEVICE=pdfwrite -o '" +
                              pdf + "' '" + ps + "'");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  return pdf;
}

json qpdf_outlines(const std::string& path) {
  EXPECT_TRUE(quira::testing::require_program("qpdf"));
  return json::parse(run_command("qpdf --json --json-key=outlines '" + path + "'").output)["outlines"];
}

// qpdf's outline as the commands list it: title, page from 0 or null, kids.
json as_listed(const json& outlines) {
  // Starts as an array, so an item without kids gives [] and not null, which would compare unequal
  // to the command's answer.
  json out = json::array();
  for (const json& item : outlines) {
    // qpdf counts pages from 1 and gives null for an item with no page: 3 becomes 2 here, and null
    // stays null.
    const json& page = item["destpageposfrom1"];
    out.push_back({{"title", item["title"]},
                   {"page_index", page.is_number() ? json(page.get<int>() - 1) : json()},
                   {"children", as_listed(item["kids"])}});
  }
  return out;
}

// Every item's title with what must survive: destination, open state and
// the item's dictionary without its links.
std::map<std::string, json> item_records(const json& outlines, std::map<std::string, json> into = {}) {
  for (const json& item : outlines) {
    // emplace does not replace an existing key, and a parent is entered before its kids and the
    // next sibling. After a merge repeats the titles, the records are therefore still those of the
    // first file. An item's action is not part of the record; the edit test looks at /A itself.
    into.emplace(item["title"],
                 json{{"dest", item["dest"]}, {"open", item["open"]}});  // the first of a title
    into = item_records(item["kids"], std::move(into));
  }
  return into;
}

class Bookmarks : public ::testing::Test {
 protected:
  std::string open(const std::string& path) {
    EXPECT_TRUE(h.open(path).ok);
    return path;
  }
  // On a rejected call this returns null instead of parsing the error text, so the test fails on
  // the comparison and not on a parse exception.
  json listed() {
    const Answer a = h.call("get_bookmarks");
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // Gives the oracle a file on disk, so the checks on it cover what the writer put out and not
  // only the state in memory.
  std::string saved(const std::string& name) {
    const std::string path = save_active(*h.state, h.dir.file(name).string());
    expect_qpdf_clean(path);
    return path;
  }
  // The page is a json value so that a test can also pass null, for items without a page.
  Answer del(const std::string& title, const json& page) {
    return h.call_with("delete_bookmark", {{"title", title}, {"pageIndex", page}});
  }

  SessionHarness h;
};

TEST_F(Bookmarks, ListingMatchesQpdf) {
  EXPECT_EQ(h.call("get_bookmarks"), rejected("No document open"));
  open(h.file("plain.pdf", 2));
  EXPECT_EQ(h.call("get_bookmarks"), ok("[]"));
  const std::string path = open(ghostscript_outline(h.dir));
  const json mine = listed();
  EXPECT_EQ(mine, as_listed(qpdf_outlines(path)));
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[2], (json{{"title", "Launch"}, {"page_index", nullptr}, {"children", json::array()}}));
  // The raw text is compared because parsed json objects ignore the order of their keys; the first
  // 40 characters show title before page_index.
  EXPECT_EQ(h.call("get_bookmarks").text.substr(0, 40), R"([{"title":"Chapter 1","page_index":0,"ch)");
}

TEST_F(Bookmarks, EditsInPlaceKeepTheOtherItems) {
  const std::string path = open(ghostscript_outline(h.dir));
  const auto before = item_records(qpdf_outlines(path));

  EXPECT_EQ(h.call_with("add_bookmark", {{"title", "Intro"}, {"pageIndex", 0}}), ok("null"));
  json after_add = listed();
  ASSERT_EQ(after_add.size(), 4u);
  EXPECT_EQ(after_add[3], (json{{"title", "Intro"}, {"page_index", 0}, {"children", json::array()}}));
  EXPECT_EQ(after_add[2]["page_index"], nullptr) << "an item without a page stays so";
  // Not const, because operator[] is used below: a lost title yields null there, which differs
  // from any record.
  auto records = item_records(qpdf_outlines(saved("added.pdf")));
  for (const auto& [title, record] : before) EXPECT_EQ(records[title], record) << title;

  // The item points at page 2, hence index 1. Deep points at page 3 and is removed only because
  // its parent is.
  EXPECT_EQ(del("Section 1.2", 1), ok("null"));
  const json after_delete = listed();
  ASSERT_EQ(after_delete[0]["children"].size(), 1u) << "the item went with its child";
  EXPECT_EQ(after_delete[0]["children"][0]["title"], "Section 1.1");
  const std::string deleted = saved("deleted.pdf");
  records = item_records(qpdf_outlines(deleted));
  for (const std::string title : {"Chapter 1", "Section 1.1", "Chapter 2", "Launch"})
    EXPECT_EQ(records[title], before.at(title)) << title;
  EXPECT_EQ(records.count("Deep"), 0u);
  EXPECT_EQ(as_listed(qpdf_outlines(deleted)), after_delete);
  {
    // The block ends the lock's life before undo and the later commands are dispatched on the same
    // document.
    auto doc = lock_or_recover(*h.state->doc);
    const auto items = bookmarks::get_bookmarks(**doc);
    // The top level is now Chapter 1, Chapter 2, Launch, Intro, so index 2 is the launch item.
    const PdfObject* launch = (*doc)->get_object(items[2].object_id);
    ASSERT_NE(launch, nullptr);
    EXPECT_NE(launch->get("A"), nullptr) << "the launch action stays";
  }

  // One undo takes back the delete alone; Intro, added before it, is still in the expected
  // listing.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(listed(), after_add) << "undo brings the deleted items back";

  // Merging a file with an outline appends its items after the others.
  const std::string other = h.dir.file("other.pdf").string();
  // The saves above went to other names, so this copies the outline as Ghostscript wrote it.
  std::filesystem::copy_file(path, other);
  ASSERT_TRUE(h.call_with("merge_pdf", {{"path", other}}).ok);
  const json merged = listed();
  // Four items, Intro included, plus the three of the merged file. Its pages come after the three
  // present ones, so page index 0 turns into 3.
  ASSERT_EQ(merged.size(), 7u);
  EXPECT_EQ(merged[4]["title"], "Chapter 1");
  EXPECT_EQ(merged[4]["page_index"], 3);
  records = item_records(qpdf_outlines(saved("merged.pdf")));
  EXPECT_EQ(records["Section 1.1"], before.at("Section 1.1"));
  EXPECT_EQ(records["Launch"], before.at("Launch")) << "the first file's items are untouched";

  EXPECT_EQ(h.call("clear_bookmarks"), ok("null"));
  EXPECT_EQ(h.call("get_bookmarks"), ok("[]"));
  EXPECT_EQ(
      run_command("qpdf --json --json-key=outlines '" + saved("cleared.pdf") + "'").output.find("Chapter"),
      std::string::npos);
}

TEST_F(Bookmarks, DeletionMatchesTitleAndPageExactly) {
  // The document has six pages whatever its name says, so the valid indexes are 0 to 5.
  open(h.file("five.pdf", 6));
  // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on.
  const auto add = [&](const std::string& title, int page) {
    ASSERT_EQ(h.call_with("add_bookmark", {{"title", title}, {"pageIndex", page}}), ok("null")) << title;
  };
  add("A", 2);
  add("A", 3);
  add("A", 2);
  add("Intro", 0);
  // One call removes both items titled A on page 2 and leaves the one on page 3, so two of the
  // four remain.
  EXPECT_EQ(del("A", 2), ok("null"));
  json items = listed();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (json{{"title", "A"}, {"page_index", 3}, {"children", json::array()}}));
  // Differing case, a trailing blank and a prefix. A delete that matches nothing also answers ok,
  // so only the size of the listing tells.
  for (const std::string near_miss : {"intro", "Intro ", "Int"}) EXPECT_EQ(del(near_miss, 0), ok("null"));
  EXPECT_EQ(listed().size(), 2u) << "titles compare exactly";
  EXPECT_EQ(del("A", nullptr), ok("null"));
  EXPECT_EQ(listed().size(), 2u) << "no page matches only items without one";
  EXPECT_EQ(h.call("can_undo"), ok("true"));
  // Index 6 is the first one past the end; the rejected add must leave the listing as it was.
  EXPECT_EQ(h.call_with("add_bookmark", {{"title", "Far"}, {"pageIndex", 6}}),
            rejected("Invalid page index: 6 (document has 6 pages)"));
  EXPECT_EQ(listed().size(), 2u);
  saved("titles.pdf");
}

TEST_F(Bookmarks, NestedChildrenGoWithTheirParent) {
  Document doc = Document::from_bytes(read_bytes(h.file("nested.pdf", 6)));
  // The outline is set on the document directly, with nesting and open flags already in place. The
  // last value of each item is its open flag: true for Chapter, false for Keep.
  bookmarks::Bookmark chapter{"Chapter", 0, {{"Note", 5, {}, 0, true}, {"Other", 1, {}, 0, true}}, 0, true};
  bookmarks::Bookmark keep{"Keep", 2, {{"Note", 5, {}, 0, true}, {"Stay", 4, {}, 0, true}}, 0, false};
  bookmarks::set_bookmarks(doc, {chapter, keep});
  open(write_pdf(h.dir, "nested-outline.pdf", doc.to_bytes()));
  // Both parents have a Note on page 5, and one call must reach into each of them.
  EXPECT_EQ(del("Note", 5), ok("null"));
  const json items = listed();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["children"].size(), 1u) << "the parent stays, the child goes";
  // The extra pair of braces makes this an array holding one object, as children is a list.
  EXPECT_EQ(items[1]["children"],
            (json{{{"title", "Stay"}, {"page_index", 4}, {"children", json::array()}}}));
  const std::string path = saved("pruned.pdf");
  const json outlines = qpdf_outlines(path);
  EXPECT_EQ(outlines[0]["open"], true);
  EXPECT_EQ(outlines[1]["open"], false) << "a closed item stays closed";
  // Other is still below Chapter and goes with it, which leaves Keep alone.
  EXPECT_EQ(del("Chapter", 0), ok("null"));
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0]["title"], "Keep");
  EXPECT_EQ(as_listed(qpdf_outlines(saved("chapter.pdf"))), listed());
}

}  // namespace
}  // namespace quira::app::testing
