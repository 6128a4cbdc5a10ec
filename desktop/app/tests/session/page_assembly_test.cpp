// The page-assembly transactions through the dispatcher: exact answers and
// texts, the pages as pdftotext and qpdf read them, encrypted sources, and
// the permission word of a document opened with the empty user password.
#include "session/page_assembly.h"

#include <gtest/gtest.h>

#include <map>

#include "markup/form_add.h"
#include "pages/outline.h"
#include "pages/page_labels.h"
#include "session/edit.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// Gives the text of one page, counted from 1, because pdftotext counts pages that way. The same
// number for -f and -l limits the run to that page. The path goes into the shell command between
// single quotes, so it must not contain one.
std::string page_text(const std::string& path, int page) {
  EXPECT_TRUE(quira::testing::require_program("pdftotext"));
  const std::string p = std::to_string(page);
  std::string text = run_command("pdftotext -f " + p + " -l " + p + " '" + path + "' -").output;
  // pdftotext closes each page with a form feed, usually after newlines, so "Alpha\n\n\f" comes
  // back as "Alpha". A page with no visible text gives find_last_not_of no match and becomes an
  // empty string.
  const auto end = text.find_last_not_of(" \n\f");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Each test gets a fresh fixture: the three-page abc.pdf open in the first tab with nothing to
// undo, and the two-page source.pdf on disk only, reached by its path in the commands.
class PageAssembly : public ::testing::Test {
 protected:
  void SetUp() override {
    attach_app_handle(*h.state, h.app);
    path = write_pdf(h.dir, "abc.pdf", text_pdf_bytes({"Alpha", "Bravo", "Charlie"}));
    source = write_pdf(h.dir, "source.pdf", text_pdf_bytes({"Delta", "Echo"}));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without an open
    // document.
    ASSERT_TRUE(h.open(path).ok);
  }
  // The document's bytes in a file, leaving its path and dirty flag.
  std::string saved(const std::string& name) {
    // The command answers with a JSON array of byte values, which is parsed back into Bytes below.
    // Tests use this instead of saving, so that a check in the middle of a test does not alter the
    // state under test.
    const Answer exported = h.call("export_bytes");
    EXPECT_TRUE(exported.ok) << exported.text;
    return write_pdf(h.dir, name, json::parse(exported.text).get<Bytes>());
  }

  SessionHarness h;
  std::string path, source;
};

// The cases run in order on one document, so each pages_after builds on the case before: 3, 4, 5,
// 6, 5, 5, 7 and then 7 to the end. Moving or adding a case shifts the counts and answers below
// it.
TEST_F(PageAssembly, AnswersAndTextsOfTheEdgeCases) {
  // A position past the end, such as 99, is accepted. The blank-page commands answer one less than
  // the new count ("3" when there are 4 pages), while remove_page and insert_pdf_pages answer the
  // new count itself. An empty index list takes the whole source, so 5 pages become 7. With
  // indices 1 and 5 the valid page 1 is not inserted either, since the refusal covers the whole
  // list.
  const struct {
    std::string command;
    json args;
    Answer answer;
    std::uint64_t pages_after;
  } cases[] = {
      {"insert_blank_page", {{"position", 99}, {"width", 300}, {"height", 400}}, ok("3"), 4},
      {"insert_blank_page", {{"position", 0}, {"width", 612}, {"height", 792}}, ok("4"), 5},
      {"add_page", {{"width", 100}, {"height", 100}}, ok("5"), 6},
      {"remove_page", {{"pageIndex", 5}}, ok("5"), 5},
      {"remove_page", {{"pageIndex", 5}}, rejected("Invalid page index: 5 (document has 5 pages)"), 5},
      {"insert_pdf_pages", {{"path", source}, {"indices", json::array()}, {"position", 1}}, ok("7"), 7},
      {"insert_pdf_pages",
       {{"path", source}, {"indices", {1, 5}}, {"position", 0}},
       rejected("Invalid page index: 5 (document has 2 pages)"),
       7},
      {"insert_pdf_pages",
       {{"path", h.dir.file("none.pdf").string()}, {"indices", json::array()}, {"position", 0}},
       rejected("I/O error: No such file or directory (os error 2)"),
       7},
      {"set_page_labels", {{"start", 5}, {"style", "r"}}, ok("null"), 7},
  };
  std::size_t steps = 0;
  for (const auto& c : cases) {
    const Answer a = h.call_with(c.command, c.args);
    EXPECT_EQ(a, c.answer) << c.command << " " << c.args << ": " << a.text;
    // Checked after refusals too, so a command that reports an error but still changes the page
    // list fails here.
    EXPECT_EQ(h.call("get_page_count"), ok(std::to_string(c.pages_after))) << c.command << " " << c.args;
    // The bool adds 1 for an accepted command and 0 for a refused one. Six of the cases are
    // accepted, among them set_page_labels, which leaves the page count alone but still makes an
    // undo step.
    steps += c.answer.ok;
  }
  // A refused edit leaves no undo step: undo takes back exactly the others.
  for (std::size_t i = 0; i < steps; ++i) ASSERT_TRUE(h.call("undo").ok) << i;
  // Had a refused command left a step, one would remain after the six undos and this would answer
  // true.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("get_page_count"), ok("3"));
}

// A document may shrink to zero pages: removing the last one is an ordinary accepted edit that can
// be undone, not a special refusal.
TEST_F(PageAssembly, RemovingTheOnlyPageLeavesNone) {
  // The newly opened file becomes the active tab, so the commands below act on one.pdf and not on
  // the abc.pdf from SetUp.
  ASSERT_TRUE(h.open(write_pdf(h.dir, "one.pdf", text_pdf_bytes({"Only"}))).ok);
  EXPECT_EQ(h.call_with("remove_page", {{"pageIndex", 0}}), ok("0"));
  EXPECT_EQ(h.call("get_page_count"), ok("0"));
  EXPECT_EQ(h.call("can_undo"), ok("true"));
}

TEST_F(PageAssembly, InsertedPagesAndLabelsAsPopplerAndQpdfReadThem) {
  // The index list sets the order as well as the choice: 1, 0 puts Echo before Delta. Position 1
  // places both after Alpha, ahead of Bravo.
  ASSERT_EQ(h.call_with("insert_pdf_pages", {{"path", source}, {"indices", {1, 0}}, {"position", 1}}), ok("5"));
  // "roman" is not a style name the command knows. It is accepted all the same and falls back to
  // decimal, which the /D below shows.
  ASSERT_EQ(h.call_with("set_page_labels", {{"start", 1}, {"style", "roman"}}), ok("null"));
  std::string out = saved("inserted.pdf");
  const char* expected[] = {"Alpha", "Echo", "Delta", "Bravo", "Charlie"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(page_text(out, i + 1), std::string(expected[i])) << i;
  auto labels = json::parse(run_command("qpdf --json --json-key=pagelabels '" + out + "'").output)["pagelabels"];
  // One entry means that a single label range covers the whole document.
  ASSERT_EQ(labels.size(), 1u) << labels;
  EXPECT_EQ(labels[0]["label"]["/S"], "/D");

  // A second call replaces the earlier range instead of adding another, so the size checked below
  // is still 1.
  ASSERT_EQ(h.call_with("set_page_labels", {{"start", 5}, {"style", "r"}}), ok("null"));
  out = saved("labelled.pdf");
  labels = json::parse(run_command("qpdf --json --json-key=pagelabels '" + out + "'").output)["pagelabels"];
  ASSERT_EQ(labels.size(), 1u) << labels;
  EXPECT_EQ(labels[0]["label"]["/S"], "/r");
  EXPECT_EQ(labels[0]["label"]["/St"], 5);  // the first page reads "v"
}

// The answer describes the open document after the merge, not the file merged in: the path and tab
// stay those of abc.pdf, and only the page count grows, from 3 to 5.
TEST_F(PageAssembly, MergeAnswersTheActiveTabsRecord) {
  const Answer merged = h.call_with("merge_pdf", {{"path", source}});
  ASSERT_TRUE(merged.ok) << merged.text;
  const json info = json::parse(merged.text);
  EXPECT_EQ(info["page_count"], 5);
  EXPECT_EQ(info["file_path"], path);
  EXPECT_EQ(info["tab_id"], "tab-1");
  EXPECT_EQ(info["is_encrypted"], false);
  // Merged pages go to the end, so the source's second page is now page 5.
  EXPECT_EQ(page_text(saved("merged.pdf"), 5), "Echo");
}

TEST_F(PageAssembly, EncryptedSourcesOpenAsOpenPdfOpensThem) {
  // A user password: refused, nothing changed.
  const std::string locked = qpdf_encrypt(source, "secret", "owner");
  // The refusal is this bare word, with no path or prefix, for both inserting and merging.
  EXPECT_EQ(h.call_with("insert_pdf_pages", {{"path", locked}, {"indices", json::array()}, {"position", 0}}),
            rejected("PASSWORD_REQUIRED"));
  EXPECT_EQ(h.call_with("merge_pdf", {{"path", locked}}), rejected("PASSWORD_REQUIRED"));
  EXPECT_EQ(h.call("get_page_count"), ok("3"));
  // With no undo step as well as an unchanged count, the refused calls left no trace in the
  // history.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  // The empty user password: deciphered, so the text is the source's.
  const std::string open = write_pdf(h.dir, "open.pdf", engine_encrypted(read_bytes(source), -4));
  ASSERT_EQ(h.call_with("insert_pdf_pages", {{"path", open}, {"indices", {0}}, {"position", 0}}), ok("4"));
  EXPECT_EQ(page_text(saved("from-encrypted.pdf"), 1), page_text(source, 1));
  // One that forbids assembly gives none of its pages to another file.
  const std::string unassembled = write_pdf(
      h.dir, "unassembled.pdf", engine_encrypted(read_bytes(source), kPermissionBase | 0x10 | 0x200));
  // The word above adds 0x10 and 0x200, the two bits that allow extraction, but not 0x400, the one
  // for assembly. The refusal therefore names assembly, although the limit belongs to the source
  // and not to the open document.
  const std::string no_assembly = "This document does not allow page assembly (insert/remove/reorder pages).";
  EXPECT_EQ(h.call_with("insert_pdf_pages", {{"path", unassembled}, {"indices", {0}}, {"position", 0}}),
            rejected(no_assembly));
  EXPECT_EQ(h.call_with("merge_pdf", {{"path", unassembled}}), rejected(no_assembly));
  // Combining takes several files, so its refusal puts the path of the failing one before the same
  // text.
  EXPECT_EQ(h.call_with("combine_pdfs",
                        {{"paths", {source, unassembled}}, {"outputPath", h.dir.file("c.pdf").string()}}),
            rejected("Failed to load " + unassembled + ": " + no_assembly));
  // Still the 4 pages from the one accepted insert; the three refusals after it changed nothing.
  EXPECT_EQ(h.call("get_page_count"), ok("4"));
}

TEST_F(PageAssembly, ThePermissionWordRefusesAndChangesNothing) {
  // This base leaves 0x8, 0x10, 0x200 and 0x400 clear, so each case grants just the bit it adds.
  // The table shows two separate rights: 0x400 lets pages be removed, inserted or merged, and 0x8
  // lets content be modified. add_page and set_page_labels need 0x8, while insert_blank_page needs
  // 0x400, although both page commands make a blank page.
  constexpr std::uint32_t kBase = 0xFFFFF0C0;
  const struct {
    std::uint32_t bits;
    std::string command;
    json args;
    Answer answer;
  } cases[] = {
      {0x8, "remove_page", {{"pageIndex", 0}},
       rejected("This document does not allow page assembly (insert/remove/reorder pages).")},
      {0x8, "insert_blank_page", {{"position", 0}, {"width", 10}, {"height", 10}},
       rejected("This document does not allow page assembly (insert/remove/reorder pages).")},
      {0x8, "merge_pdf", {{"path", source}},
       rejected("This document does not allow page assembly (insert/remove/reorder pages).")},
      {0x400, "add_page", {{"width", 10}, {"height", 10}}, rejected("This document does not allow content modification.")},
      {0x400, "set_page_labels", {{"start", 1}, {"style", "D"}},
       rejected("This document does not allow content modification.")},
      {0x400, "remove_page", {{"pageIndex", 0}}, ok("2")},
      {0x8, "add_page", {{"width", 10}, {"height", 10}}, ok("3")},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own session: the word belongs to the opened file, and the undo check
    // below must see only this case's command.
    SessionHarness locked;
    // The encryption helper takes the word as a signed number. For example, the base with 0x8 is
    // 0xFFFFF0C8, which becomes -3896 with the same bits.
    const auto word = static_cast<std::int32_t>(kBase | c.bits);
    ASSERT_TRUE(locked.open(write_pdf(locked.dir, "locked" + std::to_string(++n) + ".pdf",
                                      engine_encrypted(text_pdf_bytes({"A", "B", "C"}), word)))
                    .ok);
    EXPECT_EQ(locked.call_with(c.command, c.args), c.answer) << c.command;
    EXPECT_EQ(locked.call("can_undo"), ok(c.answer.ok ? "true" : "false")) << c.command;
  }
}

// Like the edge cases above, these run in order on one document, and a refused row repeats the
// text of the row before. In an order list, entry i names the old page that goes to place i, so 2,
// 0, 1, 3 turns ABCD into CABD. For a move, toIndex counts after the page is taken out: moving 1
// to 3 in CABD takes out A, leaves CBD, and gives CBDA. An index equal to the page count is
// refused.
TEST_F(PageAssembly, ReorderAndMoveAnswersAndTexts) {
  const std::string abcd = write_pdf(h.dir, "abcd.pdf", text_pdf_bytes({"A", "B", "C", "D"}));
  const struct {
    std::string command;
    json args;
    std::optional<std::string> refusal;  // none: accepted
    std::string texts;                   // the pages after it, by pdftotext
  } cases[] = {
      {"reorder_pages", {{"order", {2, 0, 1, 3}}}, std::nullopt, "CABD"},
      {"reorder_pages", {{"order", {0, 0, 2, 3}}}, "Invalid page order: not a permutation", "CABD"},
      {"reorder_pages", {{"order", {1, 0}}}, "Order length 2 does not match page count 4", "CABD"},
      {"reorder_pages", {{"order", {0, 1, 2, 9}}}, "Invalid page order: not a permutation", "CABD"},
      {"move_page", {{"fromIndex", 1}, {"toIndex", 3}}, std::nullopt, "CBDA"},
      {"reorder_pages", {{"order", {3, 1, 0, 2}}}, std::nullopt, "ABCD"},
      {"move_page", {{"fromIndex", 0}, {"toIndex", 2}}, std::nullopt, "BCAD"},
      {"move_page", {{"fromIndex", 0}, {"toIndex", 4}}, "Invalid page indices: from=0, to=4, count=4", "BCAD"},
  };
  // This is the second file opened in the session, after the one in SetUp, which is why the
  // records below name tab-2.
  ASSERT_TRUE(h.open(abcd).ok);
  for (const auto& c : cases) {
    const Answer a = h.call_with(c.command, c.args);
    if (c.refusal) {
      EXPECT_EQ(a, rejected(*c.refusal)) << c.args;
    } else {
      ASSERT_TRUE(a.ok) << a.text;
      EXPECT_EQ(json::parse(a.text)["file_path"], abcd);
      EXPECT_EQ(json::parse(a.text)["tab_id"], "tab-2");
    }
    // Runs for refused cases as well, so the page order is read again after each command.
    const std::string out = saved("order.pdf");
    std::string texts;
    // Each page holds one letter, so the first character identifies it. On a page without text
    // substr(0, 1) gives an empty string instead of throwing, and the comparison then shows a
    // short result.
    for (int i = 1; i <= 4; ++i) texts += page_text(out, i).substr(0, 1);
    EXPECT_EQ(texts, c.texts) << c.command << " " << c.args;
  }
  // Equal indices: the record, and nothing else.
  ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", h.dir.file("kept.pdf").string()}}).ok);
  // Counted after the save, so that only events sent by the move can make a difference. The save
  // also cleared the dirty flag, which the edits above had set; without it the last check could
  // not tell whether the move set it again.
  const auto events = h.events.named("document-changed").size();
  const Answer same = h.call_with("move_page", {{"fromIndex", 2}, {"toIndex", 2}});
  ASSERT_TRUE(same.ok);
  EXPECT_EQ(json::parse(same.text)["page_count"], 4);
  EXPECT_EQ(h.events.named("document-changed").size(), events);
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
}

// Three outline items, a form field on pages 0 and 2, labels; reversed.
Bytes outlined_pdf_bytes() {
  // Built with the engine directly and not through the dispatcher, so the outline, fields and
  // labels are part of the file when it is opened and add no undo steps.
  Document doc = Document::from_bytes(text_pdf_bytes({"First", "Second", "Third"}));
  for (std::size_t i = 0; i < 3; ++i) {
    bookmarks::Bookmark chapter;
    chapter.title = "Chapter " + std::to_string(i + 1);
    chapter.page_index = i;
    bookmarks::add_bookmark(doc, chapter);
  }
  // Fields are named after the page they start on, so a name still tells the origin after a
  // reorder. Page 1 gets none: it keeps its place when three pages are reversed.
  for (std::size_t page : {0, 2}) {
    forms::FormField field;
    field.name = "field" + std::to_string(page);
    field.page_index = page;
    field.x = 72;
    field.y = 400;
    field.width = 100;
    field.height = 20;
    forms::add_form_field(doc, field);
  }
  page::set_page_labels(doc, 3, "R");
  return doc.to_bytes();
}

TEST_F(PageAssembly, ReorderKeepsOutlineFieldsAndLabelsWithTheirPages) {
  ASSERT_TRUE(h.open(write_pdf(h.dir, "outlined.pdf", outlined_pdf_bytes())).ok);
  // Reverses the pages: old page 2 comes first, 1 stays, and 0 goes last.
  ASSERT_TRUE(h.call_with("reorder_pages", {{"order", {2, 1, 0}}}).ok);
  const std::string out = saved("reversed.pdf");
  const auto check = run_command("qpdf --check '" + out + "'");
  // qpdf exits with 0 only when it finds neither errors nor warnings, so a warning about the
  // structure fails the test too.
  EXPECT_EQ(check.exit_code, 0) << check.output;
  const json shown = json::parse(
      run_command("qpdf --json --json-key=pages --json-key=outlines --json-key=acroform --json-key=pagelabels '" +
                  out + "'")
          .output);
  // Page objects in their new order, and what points at them.
  std::vector<std::string> pages;
  for (const auto& p : shown["pages"]) pages.push_back(p["object"]);
  ASSERT_EQ(pages.size(), 3u);
  std::map<std::string, std::string> chapter_page;
  // dump() turns the position into text. A destination that leads to no page is null in qpdf's
  // output and would appear as "null" in the map, where reading it as a number would throw.
  for (const auto& o : shown["outlines"]) chapter_page[o["title"]] = o["destpageposfrom1"].dump();
  EXPECT_EQ(chapter_page, (std::map<std::string, std::string>{{"Chapter 1", "3"}, {"Chapter 2", "2"}, {"Chapter 3", "1"}}));
  std::map<std::string, int> field_page;
  for (const auto& f : shown["acroform"]["fields"]) field_page[f["fullname"]] = f["pageposfrom1"];
  // Counted from 1 here: field0 moved from the first page to the third, and field2 from the third
  // to the first.
  EXPECT_EQ(field_page, (std::map<std::string, int>{{"field0", 3}, {"field2", 1}}));
  ASSERT_EQ(shown["pagelabels"].size(), 1u);
  EXPECT_EQ(shown["pagelabels"][0]["label"]["/S"], "/R");
  EXPECT_EQ(page_text(out, 1), "Third");

  // The whole reorder is one step, so a single undo brings back the old order and a single redo
  // reverses it again.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(page_text(saved("undone.pdf"), 1), "First");
  ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(page_text(saved("redone.pdf"), 1), "Third");
}

// Extraction needs 0x10 or 0x200, not both. With neither set the refusal text comes back, and
// nullopt means allowed. A missing word, as in the last check, restricts nothing.
TEST(PermissionWord, ExtractionPassesWithEitherBit) {
  const std::string refusal = "This document does not allow copying or extracting content.";
  EXPECT_EQ(permission_refusal(0xFFFFF0C0u, Permission::Extract), refusal);
  EXPECT_EQ(permission_refusal(0xFFFFF0C0u | 0x10, Permission::Extract), std::nullopt);
  EXPECT_EQ(permission_refusal(0xFFFFF0C0u | 0x200, Permission::Extract), std::nullopt);
  EXPECT_EQ(permission_refusal(std::nullopt, Permission::Extract), std::nullopt);
}

}  // namespace
}  // namespace quira::app::testing
