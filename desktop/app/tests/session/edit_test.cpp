// The edit transaction, undo and redo, undo groups and the permission
// texts through the dispatcher, with set_metadata as the edit.
#include "session/edit.h"

#include <gtest/gtest.h>

#include "session/command_error.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

// Each test changes the open document through the dispatcher, or through run_edit_transaction
// directly, then compares what the session reports: the title, the rotation, the depth of the undo
// stack, the count of document-changed events, or the document's serialised bytes. The fixture
// opens a two-page PDF titled "Start" as tab-1, so that title and those bytes are the floor which
// undo must reach. Titles show which state is current, while byte comparisons prove that a state
// came back whole. The last test builds its own harness, because it needs a session with no
// document.
class Edits : public ::testing::Test {
 protected:
  void SetUp() override {
    attach_app_handle(*h.state, h.app);
    ASSERT_TRUE(h.open(h.file("two.pdf", 2, "Start")).ok);
  }
  Answer set_title(const std::string& title) {
    return h.call_with("set_metadata", {{"key", "Title"}, {"value", title}});
  }
  // The default tells a missing Title key apart from an empty title.
  std::string title() { return json::parse(h.call("get_metadata").text).value("Title", "<none>"); }
  // The guard is a temporary, so the lock is held for this expression alone and the next
  // dispatcher call can take it.
  std::size_t undo_depth() { return lock_or_recover(*h.state->undo_stack)->size(); }
  std::size_t changes() { return h.events.named("document-changed").size(); }
  // Serialises the document held in memory, so tests can compare states without writing a file. A
  // document must be open.
  Bytes saved() { return lock_or_recover(*h.state->doc)->value().to_bytes(); }

  SessionHarness h;
};

TEST_F(Edits, UndoAndRedoStepThroughTheStates) {
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("undo"), rejected("Nothing to undo"));
  EXPECT_EQ(h.call("redo"), rejected("Nothing to redo"));
  // A refused undo or redo announces no change.
  EXPECT_EQ(changes(), 0u);
  ASSERT_EQ(set_title("One"), ok("null"));
  ASSERT_EQ(set_title("Two"), ok("null"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  // One event for each edit that went through.
  EXPECT_EQ(changes(), 2u);

  const Answer undone = h.call("undo");
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(json::parse(undone.text)["title"], "One");
  EXPECT_EQ(json::parse(undone.text)["tab_id"], "tab-1");
  EXPECT_EQ(title(), "One");
  EXPECT_EQ(h.call("can_redo"), ok("true"));
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(title(), "Start");
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(title(), "One");
  // Two edits, two undos and one redo make five: stepping through the history announces a change
  // just as an edit does.
  EXPECT_EQ(changes(), 5u);
  // An edit after an undo drops what could have been redone.
  ASSERT_EQ(set_title("Other"), ok("null"));
  // "Two" was still redoable until this edit, which started from "One".
  EXPECT_EQ(h.call("can_redo"), ok("false"));
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(title(), "One");
}

TEST_F(Edits, ThirtyStepsAreKeptAndTheOldestGoes) {
  // The states run from "Start" through T1 to T31. Edit 31 needs a 31st snapshot, so the oldest
  // one, which held "Start", is dropped.
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(set_title("T" + std::to_string(i)), ok("null"));
  EXPECT_EQ(undo_depth(), kUndoLimit);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(title(), "T1");  // the state before the first edit is gone
  EXPECT_EQ(h.call("undo"), rejected("Nothing to undo"));
  // Redo pushes back under the same limit.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(title(), "T31");
  // The 30 redos refill the stack to the limit exactly, without passing it.
  EXPECT_EQ(undo_depth(), kUndoLimit);
}

TEST_F(Edits, AGroupIsOneUndoStepAndNestedGroupsAreOne) {
  ASSERT_EQ(h.call("begin_undo_group"), ok("null"));
  for (const char* t : {"A", "B", "C"}) ASSERT_EQ(set_title(t), ok("null"));
  ASSERT_EQ(h.call("end_undo_group"), ok("null"));
  // Three edits, one step: the state is captured once for the whole group, so a single undo goes
  // from "C" straight back to "Start".
  EXPECT_EQ(undo_depth(), 1u);
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(title(), "Start");

  // The depth goes to 2 here and back to 1 at the inner end. Only the outer end closes the step,
  // so D and E share it.
  h.call("begin_undo_group");
  h.call("begin_undo_group");
  ASSERT_EQ(set_title("D"), ok("null"));
  h.call("end_undo_group");
  ASSERT_EQ(set_title("E"), ok("null"));
  EXPECT_EQ(undo_depth(), 1u);  // still inside the outer group
  h.call("end_undo_group");
  ASSERT_EQ(set_title("F"), ok("null"));
  // D and E made step one; F, set after the outer group closed, is step two.
  EXPECT_EQ(undo_depth(), 2u);
  // Closing with none open leaves the depth at 0.
  h.call("end_undo_group");
  h.call("end_undo_group");
  EXPECT_EQ(lock_or_recover(h.state->undo_group)->depth, 0u);
  {
    // The group is closed by the scope's destructor, so the braces matter: without them the checks
    // below would run with the group still open.
    UndoGroupScope scope(*h.state);
    set_title("G");
    set_title("H");
  }
  // G and H add one step to the two before.
  EXPECT_EQ(undo_depth(), 3u);
  EXPECT_FALSE(lock_or_recover(h.state->undo_group)->captured);
}

TEST_F(Edits, RefusedPermissionsAndFailingOperationsChangeNothing) {
  const std::vector<std::pair<Permission, std::string>> refusals = {
      {Permission::Modify, "This document does not allow content modification."},
      {Permission::Annotate, "This document does not allow adding annotations."},
      {Permission::Assemble, "This document does not allow page assembly (insert/remove/reorder pages)."},
      {Permission::FillForms, "This document does not allow filling form fields."},
  };
  // Every bit but the tested ones, as decryption leaves the word.
  const std::uint32_t none_allowed = 0xFFFFFFFFu & ~(0x08u | 0x20u | 0x100u | 0x400u);
  for (const auto& [permission, text] : refusals) {
    EXPECT_EQ(permission_refusal(none_allowed, permission), text);
    EXPECT_EQ(permission_refusal(std::nullopt, permission), std::nullopt);  // never encrypted
    EXPECT_EQ(permission_refusal(0xFFFFFFFFu, permission), std::nullopt);
  }
  EXPECT_EQ(h.call("get_doc_info").text.find("refusals"), std::string::npos) << "nothing refused, no record";
  // Setting the word on the open document gives it restrictions without needing an encrypted file.
  lock_or_recover(*h.state->doc)->value().permissions = none_allowed;
  // The document's record names what would be refused, for the interface to disable it.
  const auto refused = json::parse(h.call("get_doc_info").text).at("refusals");
  EXPECT_EQ(refused, (json{{"modify", "This document does not allow content modification."},
                                     {"annotate", "This document does not allow adding annotations."},
                                     {"fill_forms", "This document does not allow filling form fields."},
                                     {"assemble", "This document does not allow page assembly (insert/remove/reorder pages)."}}));
  // The edit command refuses with the same text that the record above announces.
  EXPECT_EQ(set_title("Refused"), rejected("This document does not allow content modification."));
  EXPECT_EQ(title(), "Start");

  // Lifts the restrictions, so what follows depends on the failing operation alone.
  lock_or_recover(*h.state->doc)->value().permissions.reset();
  // The operation fails after two changes have been made, so the title and the page count below
  // both have to be rolled back. The engine's PdfError must reach the caller as a CommandError.
  EXPECT_THROW(run_edit_transaction(*h.state, Permission::None, CacheEmptying::BeforeEdit,
                                    [](Document& doc) {
                                      doc.set_info("Title", "Half done");
                                      doc.remove_page(0);
                                      throw PdfError::other("engine failure");
                                    }),
               CommandError);
  EXPECT_EQ(title(), "Start");
  EXPECT_EQ(h.call("get_page_count"), ok("2"));
  // A failed edit leaves no undo step, no dirty flag and no event.
  EXPECT_EQ(undo_depth(), 0u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(changes(), 0u);
  // The exception left the operation in the middle of an edit, yet the document must stay usable
  // for later commands.
  EXPECT_FALSE(h.state->doc->poisoned());
}

TEST_F(Edits, RotatingAPageIsAnUndoableEditKeptInAFullTurn) {
  auto rotation = [&] { return json::parse(h.call("get_page_info", R"({"pageIndex":1})").text)["rotation"]; };
  // Angles add to the rotation the page has and are brought into 0 to 270: 0 - 90 gives 270, then
  // 270 + 450 = 720 gives 0.
  EXPECT_EQ(h.call_with("rotate_page", {{"pageIndex", 1}, {"angle", -90}}), ok("null"));
  EXPECT_EQ(rotation(), 270);
  EXPECT_EQ(h.call_with("rotate_page", {{"pageIndex", 1}, {"angle", 450}}), ok("null"));
  EXPECT_EQ(rotation(), 0);
  EXPECT_EQ(changes(), 2u);
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(rotation(), 270);
  EXPECT_EQ(h.call_with("rotate_page", {{"pageIndex", 1}, {"angle", 45}}),
            rejected("Invalid rotation angle 45, must be a multiple of 90"));
  EXPECT_EQ(rotation(), 270);
  // Two edits less one undo leave one step; the refused angle added none.
  EXPECT_EQ(undo_depth(), 1u);
}

TEST_F(Edits, ThirtyEditsUndoneSaveTheUntouchedBytesAndRedoneTheEdited) {
  const Bytes untouched = saved();
  for (int i = 0; i < 30; ++i) {
    // Pages 0 and 1 take turns while the angle cycles through 90, 180 and 270. Each page gets 15
    // turns adding up to 2700 degrees, which is seven full turns and 180, so both end upside down
    // and the edited bytes differ from the untouched ones. Thirty edits just fit the undo limit,
    // so no snapshot is lost.
    ASSERT_EQ(h.call_with("rotate_page", {{"pageIndex", i % 2}, {"angle", 90 * (i % 3 + 1)}}), ok("null"));
    // A snapshot holds what its edit changed: the one page.
    EXPECT_EQ(lock_or_recover(*h.state->undo_stack)->back().objects_held(), 1u);
  }
  const Bytes edited = saved();
  ASSERT_NE(edited, untouched);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(saved(), untouched);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(saved(), edited);
}

TEST_F(Edits, UndoAndRedoGiveBackTheBytesOfEachState) {
  // states[n] holds the bytes after n edits, with the freshly opened document at 0.
  std::vector<Bytes> states = {saved()};
  for (int i = 0; i < 10; ++i) {
    // Odd steps set the title, even ones rotate: i = 0, 2, 4, 6, 8 turn pages 0, 1, 0, 1, 0. The
    // history therefore mixes changes to different objects.
    const Answer edit = i % 2 ? set_title("Step " + std::to_string(i))
                              : h.call_with("rotate_page", {{"pageIndex", i % 4 / 2}, {"angle", 90}});
    ASSERT_EQ(edit, ok("null"));
    states.push_back(saved());
  }
  // The document is at states[10] here, so the first undo must give states[9].
  for (int i = 9; i >= 0; --i) {
    ASSERT_TRUE(h.call("undo").ok);
    EXPECT_EQ(saved(), states[i]) << "state " << i;
  }
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(h.call("redo").ok);
    EXPECT_EQ(saved(), states[i]) << "state " << i;
  }
}

TEST_F(Edits, AFailedEditPutsBackEveryByteItHadChanged) {
  const Bytes before = saved();
  ASSERT_EQ(set_title("Kept"), ok("null"));
  const Bytes kept = saved();
  // The failing operation adds a page, changes the version and then assigns a whole new Document
  // over the old one. Rolling back must restore the contents even though the object they were
  // changed in has been replaced.
  EXPECT_THROW(run_edit_transaction(*h.state, Permission::None, CacheEmptying::BeforeEdit,
                                    [](Document& doc) {
                                      doc.add_page(100, 100);
                                      doc.version = "1.3";
                                      Document replaced = Document::create();
                                      doc = replaced;  // an engine operation that starts over
                                      doc.add_page(10, 10);
                                      throw PdfError::other("engine failure");
                                    }),
               CommandError);
  EXPECT_EQ(saved(), kept);
  // Only the "Kept" step is there, and the undo below shows that its snapshot still works after
  // the rollback.
  EXPECT_EQ(undo_depth(), 1u);
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(saved(), before);
}

TEST_F(Edits, ChangesMadeOutsideAnEditAreUndoneWithTheStepBefore) {
  const Bytes before = saved();
  ASSERT_EQ(set_title("Edited"), ok("null"));
  // As a save that applies pending redactions changes the document.
  lock_or_recover(*h.state->doc)->value().set_info("Author", "Outside");
  // Holds the new title and the author. The author was set on the document directly, so it has no
  // undo step of its own.
  const Bytes with_outside = saved();
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(saved(), before);
  // A second direct change, made between undo and redo. Redo must still give the exact state that
  // undo left, with both pages and the author.
  lock_or_recover(*h.state->doc)->value().remove_page(1);
  ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(saved(), with_outside);
}

TEST_F(Edits, AGroupStepAndATabSwitchKeepWholeStates) {
  const Bytes before = saved();
  {
    // Two pages and the title change inside one group, so its single step has to cover several
    // objects.
    UndoGroupScope group(*h.state);
    ASSERT_EQ(h.call_with("rotate_page", {{"pageIndex", 0}, {"angle", 90}}), ok("null"));
    ASSERT_TRUE(set_title("Grouped").ok);
    ASSERT_EQ(h.call_with("rotate_page", {{"pageIndex", 1}, {"angle", 180}}), ok("null"));
  }
  const Bytes grouped = saved();
  // The second file becomes the active document, so tab-1 has to be put away and brought back with
  // its bytes and its undo history.
  ASSERT_TRUE(h.open(h.file("other.pdf", 1, "Other")).ok);
  ASSERT_EQ(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok, true);
  EXPECT_EQ(saved(), grouped);
  // One undo takes back all three grouped edits, after the switch.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(saved(), before);
  ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(saved(), grouped);
}

TEST(EditsWithoutDocument, NoDocumentOpenStillEmptiesTheCache) {
  SessionHarness h;
  {
    // The block releases the cache lock before the command runs, since the command needs that lock
    // to empty the cache.
    auto cache = lock_or_recover(*h.state->render_cache);
    cache->insert({0, 720}, "png", cache->generation());
  }
  EXPECT_EQ(h.call_with("set_metadata", {{"key", "Title"}, {"value", "x"}}), rejected("No document open"));
  // The edit was refused, yet the cached page is gone: emptying does not depend on a document
  // being open.
  EXPECT_TRUE(lock_or_recover(*h.state->render_cache)->empty());
  EXPECT_EQ(h.call("get_metadata"), rejected("No document open"));
  // can_undo answers false here, where the other commands refuse.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

}  // namespace
}  // namespace quira::app::testing
