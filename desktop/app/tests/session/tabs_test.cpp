// Document tabs through the dispatcher: ids, switching, closing, creating,
// listing, and the snapshots that keep an inactive tab's history, origin and
// flags.
#include <gtest/gtest.h>

#include "session/app_state.h"
#include "session/session_harness.h"

namespace quira::app {
namespace {

using testing::doc_info_json;
using testing::ok;
using testing::rejected;
using testing::SessionHarness;

// The fixture starts each test with a new harness, so ids start at tab-1 and paths can serve as
// the table from tab number to file. That table holds only while a test opens its files in the
// order in which it pushes their paths.
class Tabs : public ::testing::Test {
 protected:
  // Opens three files A, B and C (tab-1 to tab-3), titled after themselves.
  void open_three() {
    // Tab-3 ends up active, because opening a file makes it the active tab. An ASSERT in a helper
    // leaves just the helper, so after a failed open the test itself goes on, with fewer tabs than
    // its name promises.
    for (const char* name : {"A", "B", "C"}) {
      paths.push_back(h.file(std::string(name) + ".pdf", 1, std::string(name)));
      ASSERT_TRUE(h.open(paths.back()).ok);
    }
  }
  // The tab number counts from 1 and the paths from 0, so tab 3 reads paths[2]; at() throws for a
  // number without a path. Title and page count are passed in because edits change them while the
  // path stays.
  std::string info_of(int tab, const std::string& title, int pages = 1) {
    return doc_info_json(pages, title, paths.at(tab - 1), "tab-" + std::to_string(tab));
  }
  std::string active_id() { return lock_or_recover(h.state->active_tab)->value_or("none"); }

  SessionHarness h;
  std::vector<std::string> paths;
};

TEST_F(Tabs, WithoutTabsEverythingIsEmpty) {
  EXPECT_EQ(h.call("get_tabs"), ok("[]"));
  EXPECT_EQ(h.call("get_unsaved_tabs"), ok("[]"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(h.call("get_doc_info"), rejected("No document open"));
  // Closing the document when there is none succeeds with null, while closing by id is refused.
  // The front end must expect both answers.
  EXPECT_EQ(h.call("close_document"), ok("null"));
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-9"}}), rejected("No document open"));
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-9"}}), rejected("Tab not found"));
}

TEST_F(Tabs, IdsCountUpAndAreNeverGivenOutTwice) {
  // The differing page counts, 2 and 1, show whose record an answer carries.
  const auto a = h.file("a.pdf", 2), b = h.file("b.pdf");
  EXPECT_EQ(h.open(a), ok(doc_info_json(2, {}, a, "tab-1")));
  EXPECT_EQ(h.open(b), ok(doc_info_json(1, {}, b, "tab-2")));
  // The answer to a close is the record of the tab that is active afterwards, here tab-1, not that
  // of the closed one.
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-2"}}), ok(doc_info_json(2, {}, a, "tab-1")));
  // The id tab-2 is free again at this point, yet the new document gets tab-3: ids come from a
  // counter and not from the number of open tabs.
  EXPECT_EQ(h.call("create_new"), ok(doc_info_json(1, {}, {}, "tab-3")));
  // A created document is listed with a null path until it has a file, and it counts as clean
  // although it was never saved.
  EXPECT_EQ(
      h.call("get_tabs"),
      ok(R"([{"id":"tab-1","title":null,"file_path":")" + a +
         R"(","page_count":2,"is_active":false,"dirty":false},)"
         R"({"id":"tab-3","title":null,"file_path":null,"page_count":1,"is_active":true,"dirty":false}])"));
  EXPECT_EQ(h.call("get_doc_info"), ok(doc_info_json(1, {}, {}, "tab-3")));
}

TEST_F(Tabs, SwitchingToTheActiveTabTouchesNothing) {
  open_three();
  // An empty undo entry serves as a marker. If the switch stored the live fields and loaded them
  // again, or reset them, the sizes checked below or the tab store would show it.
  lock_or_recover(*h.state->undo_stack)->emplace_back();
  {
    // The guard ends with this block, so the command below does not run while the test itself
    // holds the cache's lock.
    auto cache = lock_or_recover(*h.state->render_cache);
    cache->insert(RenderKey{0, 150}, "png", cache->generation());
  }
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-3"}}), ok(info_of(3, "C")));
  EXPECT_EQ(lock_or_recover(*h.state->undo_stack)->size(), 1u);
  EXPECT_EQ(lock_or_recover(*h.state->render_cache)->size(), 1u);
  // The active tab's state lives in the live fields alone; an entry under its id would mean that
  // the switch had stored a snapshot.
  EXPECT_TRUE(lock_or_recover(h.state->tabs)->count("tab-3") == 0);
}

TEST_F(Tabs, ClosingTheActiveTabActivatesTheLastInOrder) {
  open_three();
  // The order stays tab-1, tab-2, tab-3 when tab-2 becomes active: switching does not move a tab
  // to the end.
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-2"}}), ok(info_of(2, "B")));
  // With tab-2 gone the order is tab-1, tab-3, so its last entry takes over, then tab-1 after the
  // next close, and null once no tab is left.
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-2"}}), ok(info_of(3, "C")));
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-3"}}), ok(info_of(1, "A")));
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-1"}}), ok("null"));
  EXPECT_EQ(h.call("get_tabs"), ok("[]"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(h.call("get_doc_info"), rejected("No document open"));
  // Loading a tab takes its snapshot out of the store, so none may remain after the last close.
  EXPECT_TRUE(lock_or_recover(h.state->tabs)->empty());
}

TEST_F(Tabs, ClosingAnInactiveOrUnknownTabLeavesTheActiveOne) {
  open_three();
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-1"}}), ok(info_of(3, "C")));
  // While a document is open, an unknown id is no error: nothing is closed and the active tab's
  // record comes back. Without any document the same call is refused.
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-7"}}), ok(info_of(3, "C")));
  EXPECT_EQ(*lock_or_recover(h.state->tab_order), (std::vector<std::string>{"tab-2", "tab-3"}));
  // This closes the active tab-3, which leaves tab-2 as the last in order; the second call closes
  // that one too and has nothing left to return.
  EXPECT_EQ(h.call("close_document"), ok(info_of(2, "B")));
  EXPECT_EQ(h.call("close_document"), ok("null"));
}

TEST_F(Tabs, AnEditedTabKeepsItsHistoryFlagsAndStoredLook) {
  open_three();
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-1"}}), ok(info_of(1, "A")));
  // An edit as the edit transaction leaves it: a changed document, one undo
  // snapshot, the dirty flag, and the tab's own cloud origin and flag.
  const CloudSource origin{"google", "file-1", "A.pdf", 1767225600};
  {
    // The page count goes from 1 to 2 along with the title, so later listings show whether the
    // edited document or the file's first state was kept.
    auto doc = lock_or_recover(*h.state->doc);
    (*doc)->set_info("Title", "A edited");
    (*doc)->add_page(612, 792);
  }
  lock_or_recover(*h.state->undo_stack)->emplace_back();
  h.state->dirty->store(true);
  *lock_or_recover(*h.state->cloud_source) = origin;
  *lock_or_recover(*h.state->header_footer_added) = 7;
  // For the active tab the title and the dirty flag come from the live fields, since it has no
  // stored snapshot yet.
  EXPECT_EQ(h.call("get_unsaved_tabs"),
            ok(R"([{"id":"tab-1","title":"A edited","file_path":")" + paths[0] + R"(","is_active":true}])"));

  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-2"}}), ok(info_of(2, "B")));
  // The live fields must now hold tab-2's own clean state. Anything left over from tab-1 would let
  // an undo or a save in tab-2 act on the wrong document.
  EXPECT_TRUE(lock_or_recover(*h.state->undo_stack)->empty());
  EXPECT_FALSE(h.state->dirty->load());
  EXPECT_EQ(*lock_or_recover(*h.state->cloud_source), std::nullopt);
  EXPECT_EQ(*lock_or_recover(*h.state->header_footer_added), std::nullopt);
  // The listing joins two sources: tab-1 and tab-3 are read from their snapshots, tab-2 from the
  // live fields. The edited title and the 2 pages show that the stored document is read, not its
  // file.
  EXPECT_EQ(h.call("get_tabs"), ok(R"([{"id":"tab-1","title":"A edited","file_path":")" + paths[0] +
                                   R"(","page_count":2,"is_active":false,"dirty":true},)"
                                   R"({"id":"tab-2","title":"B","file_path":")" +
                                   paths[1] +
                                   R"(","page_count":1,"is_active":true,"dirty":false},)"
                                   R"({"id":"tab-3","title":"C","file_path":")" +
                                   paths[2] + R"(","page_count":1,"is_active":false,"dirty":false}])"));
  EXPECT_EQ(h.call("get_unsaved_tabs"),
            ok(R"([{"id":"tab-1","title":"A edited","file_path":")" + paths[0] + R"(","is_active":false}])"));

  // Coming back restores the document with its added page, the single undo entry, the flag, the
  // origin and the 7 together; losing one of them would split the tab's state.
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-1"}}), ok(info_of(1, "A edited", 2)));
  EXPECT_EQ(lock_or_recover(*h.state->undo_stack)->size(), 1u);
  EXPECT_TRUE(h.state->dirty->load());
  EXPECT_EQ(*lock_or_recover(*h.state->cloud_source), origin);
  EXPECT_EQ(*lock_or_recover(*h.state->header_footer_added), 7u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
}

// Each tab's undo steps lead back through its own states only, however often
// its document leaves the live fields and comes back. The two files differ
// in their page count, so that the other tab's document cannot pass.
TEST_F(Tabs, UndoAfterSwitchingBackStaysInTheTabsOwnStates) {
  // Here paths is filled by hand and in opening order, so info_of still maps tab 1 to A and tab 2
  // to B.
  paths = {h.file("A.pdf", 1, "A"), h.file("B.pdf", 3, "B")};
  for (const auto& path : paths) ASSERT_TRUE(h.open(path).ok);
  // Each retitling goes through the real command and so pushes one undo step, unlike the tests
  // that put an empty entry on the stack.
  const auto retitle = [&](const std::string& title) {
    ASSERT_TRUE(h.call_with("set_metadata", {{"key", "Title"}, {"value", title}}).ok);
  };
  const auto to_tab = [&](int tab) {
    ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-" + std::to_string(tab)}}).ok);
  };
  // The expected page count is tied to the tab, 1 or 3, so an undo that brought up the other tab's
  // document would fail even if the title matched.
  const auto undo_to = [&](int tab, const std::string& title) {
    EXPECT_EQ(h.call("undo"), ok(info_of(tab, title, tab == 1 ? 1 : 3)));
  };
  // The edits interleave: A becomes A1, B becomes B1, then A1 becomes A2. Tab-1 thus holds two
  // steps and tab-2 one.
  to_tab(1);
  retitle("A1");
  to_tab(2);
  retitle("B1");
  to_tab(1);
  retitle("A2");
  undo_to(1, "A1");
  undo_to(1, "A");
  // Tab-1 is back at its first state. B's step still exists in its snapshot, but it must not be
  // reachable from here.
  EXPECT_EQ(h.call("undo"), rejected("Nothing to undo"));
  to_tab(2);
  undo_to(2, "B");
  to_tab(1);
  // The redo steps travel with the tab as well: after the detour to tab-2 and an undo there, redo
  // in tab-1 still leads from A to A1.
  ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(h.call("get_doc_info"), ok(info_of(1, "A1")));
}

TEST_F(Tabs, AnUnknownIdFailsBeforeAnythingIsStored) {
  open_three();
  // The marker entry would leave the live stack if the active tab were stored before the id is
  // looked up.
  lock_or_recover(*h.state->undo_stack)->emplace_back();
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-9"}}), rejected("Tab not found"));
  EXPECT_EQ(lock_or_recover(*h.state->undo_stack)->size(), 1u);
  // No snapshot of the active tab may exist after the refusal, or its state would be held twice.
  EXPECT_EQ(lock_or_recover(h.state->tabs)->count("tab-3"), 0u);
  EXPECT_EQ(h.call("get_doc_info"), ok(info_of(3, "C")));
}

TEST_F(Tabs, ABrokenSnapshotIsRefusedAndBothTabsStay) {
  open_three();
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {testing::empty_page_tree_bytes(), "This restored document has no pages."},
      {testing::engine_encrypted(testing::pdf_bytes(1), -4), "PASSWORD_REQUIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The inactive tab's stored document is replaced directly, which works because tab-2 has an
    // entry in the store; at() would throw for the active tab-3.
    lock_or_recover(h.state->tabs)->at("tab-2").doc = Document::from_bytes(c.bytes);
    // This sets the stack to exactly one entry in both rounds, whatever the round before left.
    lock_or_recover(*h.state->undo_stack)->resize(1);
    EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-2"}}), rejected(c.text));
    // The check of the incoming document comes before the live state is given up, so the refused
    // switch leaves the undo entry in place.
    EXPECT_EQ(lock_or_recover(*h.state->undo_stack)->size(), 1u);
    // Closing the active tab would hand over to tab-2: refused, nothing closed.
    EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-3"}}), rejected(c.text));
    EXPECT_EQ(h.call("close_document"), rejected(c.text));
    EXPECT_EQ(*lock_or_recover(h.state->tab_order), (std::vector<std::string>{"tab-1", "tab-2", "tab-3"}));
    EXPECT_EQ(h.call("get_doc_info"), ok(info_of(3, "C")));
  }
  // The broken tab itself can still be closed while inactive.
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-2"}}), ok(info_of(3, "C")));
  // With the broken tab gone, tab-1 is the last in order and loads normally, so this close goes
  // through.
  EXPECT_EQ(h.call_with("close_tab", {{"tabId", "tab-3"}}), ok(info_of(1, "A")));
}

TEST_F(Tabs, PoisonedStrictLocksRefuseBeforeAnyChange) {
  open_three();
  const auto more = h.file("D.pdf");
  // The exception leaves the block while the guard is alive, and a guard destroyed by an exception
  // marks its lock as poisoned. The parameter is generic because the guarded fields differ in
  // type.
  auto poison = [](auto& guarded) {
    try {
      auto guard = guarded.lock();
      throw std::runtime_error("render task failed");
    } catch (const std::runtime_error&) {
    }
  };
  poison(*h.state->render_cache);
  EXPECT_EQ(h.open(more), rejected("poisoned lock: another task failed inside"));
  EXPECT_EQ(h.call("create_new"), rejected("poisoned lock: another task failed inside"));
  EXPECT_EQ(h.call_with("switch_tab", {{"tabId", "tab-1"}}),
            rejected("poisoned lock: another task failed inside"));
  // The order, the live document and the store are all as before, so the three refusals came
  // before the first write.
  EXPECT_EQ(*lock_or_recover(h.state->tab_order), (std::vector<std::string>{"tab-1", "tab-2", "tab-3"}));
  EXPECT_EQ(h.call("get_doc_info"), ok(info_of(3, "C")));
  EXPECT_EQ(lock_or_recover(h.state->tabs)->count("tab-3"), 0u);

  // Loading a stored tab refuses a poisoned tab store; storing one recovers.
  SessionHarness other;
  poison(other.state->tabs);
  // The first open has no tab to store. The second one stores tab-1 in the poisoned store and
  // still succeeds, and the same file opened twice gives two tabs.
  ASSERT_TRUE(other.open(more).ok);
  ASSERT_TRUE(other.open(more).ok);
  EXPECT_EQ(other.call_with("switch_tab", {{"tabId", "tab-1"}}),
            rejected("poisoned lock: another task failed inside"));
  // The failed load leaves tab-2 active with its document still live.
  EXPECT_EQ(other.call("get_doc_info"), ok(doc_info_json(1, {}, more, "tab-2")));

  // A refusal on the last strict lock leaves the ones checked before it clean.
  SessionHarness third;
  poison(third.state->tab_order);
  EXPECT_EQ(third.open(more), rejected("poisoned lock: another task failed inside"));
  // A refusal thrown while the guards on these locks were still held would poison them in turn,
  // and one bad lock would spread to all the others.
  EXPECT_FALSE(third.state->render_cache->poisoned());
  EXPECT_FALSE(third.state->undo_stack->poisoned());
  EXPECT_FALSE(third.state->visual_signatures->poisoned());
  EXPECT_EQ(third.call("get_doc_info"), rejected("No document open"));
}

TEST_F(Tabs, ARecoveredLockWarnsOncePerLockAndTheCommandRuns) {
  open_three();
  // The warning collector is set up before the lock is poisoned, so its counts start at zero.
  testing::SessionWarnings warnings;
  try {
    auto guard = h.state->doc->lock();
    throw std::runtime_error("render task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(h.call("get_doc_info"), ok(info_of(3, "C")));
  EXPECT_EQ(warnings.count("Recovering poisoned lock"), 1u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  // The count is a running total: one warning from each of the two commands. Recovering a lock
  // does not clear its mark, so the next command that takes it warns again.
  EXPECT_EQ(warnings.count("Recovering poisoned lock"), 2u);
}

}  // namespace
}  // namespace quira::app
