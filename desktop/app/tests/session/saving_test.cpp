// Saving in the background and waiting for a save, the busy flag, the dirty
// flag of the tab whose state was written, and export_bytes, through the
// dispatcher with the exact texts and event payloads.
#include "session/saving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "markup/redaction_marks.h"
#include "pdf/document.h"
#include "platform/secret_store.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

// Drives a session through its commands and checks three things: the answer text, the events a
// save sends and the file read back from disk. save_pdf answers at once and writes in the
// background, so the tests wait for its done or error event before they look at the result.
// save_pdf_and_wait puts the outcome in its own answer. Both respect the state's busy flag, which
// a running save holds, and a background save takes tab_transitions before it settles the dirty
// flag of the tab it wrote.
class Saving : public ::testing::Test {
 protected:
  void SetUp() override { attach_app_handle(*h.state, h.app); }
  std::string open_file(const std::string& name, const std::string& title) {
    const std::string path = h.file(name, 2, title);
    EXPECT_TRUE(h.open(path).ok);
    return path;
  }
  Answer set_title(const std::string& title) {
    return h.call_with("set_metadata", {{"key", "Title"}, {"value", title}});
  }
  // Reads the file on disk, not the open document, so an edit that is not saved yet does not show
  // here. A file without a title makes value() throw.
  std::string saved_title(const std::string& path) {
    return Document::from_bytes(read_bytes(path)).title().value();
  }
  // The payload as sent, and parsed.
  std::string event_text(const std::string& name) {
    // A missing event is recorded as a failure and the text "null" is returned. That is valid
    // JSON, so event() still parses it and the test reports the missing event, not a parse error.
    const auto received = h.events.wait_for(name, std::chrono::seconds(20));
    EXPECT_TRUE(received.has_value()) << name;
    return received ? received->payload : "null";
  }
  json event(const std::string& name) { return json::parse(event_text(name)); }
  // ordered_json keeps the keys as listed, path first; plain json would sort them and put
  // cloud_pending first. The order matters because callers compare the whole text.
  static std::string done_json(const std::string& path, bool cloud = false) {
    return nlohmann::ordered_json{{"path", path}, {"cloud_pending", cloud}, {"redactions_applied", 0}}.dump();
  }

  SessionHarness h;
};

TEST_F(Saving, BackgroundSaveWritesReportsAndClearsDirty) {
  EXPECT_EQ(h.call("save_pdf"), rejected("No save path \u2014 use Save As"));
  const std::string path = open_file("doc.pdf", "Old");
  ASSERT_EQ(set_title("New"), ok("null"));
  // A null path means the document's own file. The expected answer is a JSON string, so dump()
  // adds the quotes and escapes the line break between path and status.
  EXPECT_EQ(h.call("save_pdf", R"({"path":null})"), ok(json(path + "\nSaving\u2026").dump()));
  EXPECT_EQ(event_text("document-save-done"), done_json(path));
  // "document-changed" follows the save's report: one from the edit, one after.
  event_text("document-changed");
  event_text("document-changed");
  const auto names = h.events.events();
  // Stops the test on a short list, since back() on an empty one is undefined.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.back().name, "document-changed");
  EXPECT_EQ(saved_title(path), "New");
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  // The save thread frees the flag after its last event.
  for (int i = 0; i < 20'000 && h.state->busy->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(h.state->busy->load());
}

TEST_F(Saving, ASaveUnderANewNameRenamesTheDocumentAtOnce) {
  open_file("doc.pdf", "T");
  const std::string other = h.dir.file("copy.pdf").string();
  EXPECT_EQ(h.call_with("save_pdf", {{"path", other}}), ok(json(other + "\nSaving\u2026").dump()));
  // Asked before the done event is awaited: the new path must show as soon as save_pdf has
  // answered.
  EXPECT_EQ(json::parse(h.call("get_doc_info").text)["file_path"], other);
  event("document-save-done");
  // Arguments without a path key fall back to the document's path, which is now copy.pdf and no
  // longer doc.pdf.
  const Answer again = h.call("save_pdf_and_wait", "{}");
  EXPECT_EQ(again, ok(done_json(other)));
}

TEST_F(Saving, ARunningSaveIsAnsweredAndNothingIsWritten) {
  const std::string path = open_file("doc.pdf", "Old");
  ASSERT_EQ(set_title("New"), ok("null"));
  // Setting the flag by hand stands for a running save. No thread is behind it, so it stays set
  // until the test clears it.
  h.state->busy->store(true);
  EXPECT_EQ(h.call("save_pdf"), ok(json(path + "\nSave already in progress\u2026").dump()));
  // The short SaveWait makes the call give up within moments. With the flag never cleared, the
  // wait must end in an error, not in a write.
  EXPECT_THROW(save_pdf_and_wait(h.app, std::nullopt, SaveWait{3, std::chrono::milliseconds(1)}),
               CommandError);
  EXPECT_EQ(saved_title(path), "Old");
  // save_pdf_and_wait waits for the running save to end.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    h.state->busy->store(false);
  });
  // EXPECT, not ASSERT: returning early would destroy a thread that has not been joined, and that
  // ends the whole test program.
  EXPECT_EQ(h.call("save_pdf_and_wait"), ok(done_json(path)));
  release.join();
  EXPECT_EQ(saved_title(path), "New");
}

TEST_F(Saving, AFailedWriteKeepsDirtyAndFreesTheFlag) {
  open_file("doc.pdf", "Old");
  ASSERT_EQ(set_title("New"), ok("null"));
  const std::string missing = h.dir.file("no/such/doc.pdf").string();
  const std::string text = "Failed to write to file: No such file or directory";
  // The answer is still ok, because the write fails later on the save thread and is reported by
  // the event.
  ASSERT_TRUE(h.call_with("save_pdf", {{"path", missing}}).ok);
  EXPECT_EQ(event("document-save-error"), json({{"message", text}}));
  // This call also waits until the background save has let go of the flag, so busy can be checked
  // below without polling.
  EXPECT_EQ(h.call_with("save_pdf_and_wait", {{"path", missing}}), rejected(text));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_FALSE(h.state->busy->load());
  EXPECT_TRUE(h.events.named("document-save-done").empty());
}

TEST_F(Saving, AThreadThatCannotStartReleasesTheSave) {
  const std::string path = open_file("doc.pdf", "Old");
  // Throws what std::thread throws when the system has no thread to give. save_pdf is called
  // directly below because its last parameter takes this starter.
  const ThreadStarter refuse = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  try {
    save_pdf(h.app, h.state, std::nullopt, refuse);
    ADD_FAILURE() << "a save that never started was reported as started";
  } catch (const CommandError& e) {
    // rfind from position 0 tests for a prefix; the rest of the text comes from the system error.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to start the save: ", 0), 0u) << e.what();
    EXPECT_EQ(event("document-save-error")["message"], e.what());
  }
  EXPECT_FALSE(h.state->busy->load());
  // Tab changes are not held by a save that never ran.
  EXPECT_TRUE(h.open(h.file("other.pdf")).ok);
  // The tab opened last is active, so its document is what gets written to the path given here. A
  // busy flag left set would stop this save.
  EXPECT_EQ(h.call_with("save_pdf_and_wait", {{"path", path}}), ok(done_json(path)));
}

TEST_F(Saving, AnEditAfterTheSnapshotKeepsTheDocumentDirty) {
  const std::string path = open_file("doc.pdf", "Old");
  ASSERT_EQ(set_title("Saved"), ok("null"));
  std::string answer;
  {
    // The save's last step waits for this lock: the edit lands after the
    // file is written and before the dirty flag is cleared.
    std::unique_lock transitions(h.state->tab_transitions);
    ASSERT_TRUE(h.call("save_pdf").ok);
    while (saved_title(path) != "Saved") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The file already holds "Saved", so this edit is newer than what was written, and the save
    // must not clear the flag for it.
    ASSERT_EQ(set_title("Later"), ok("null"));
  }
  // Waited for outside the block: the save cannot finish while this test holds the lock.
  event("document-save-done");
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_EQ(saved_title(path), "Saved");
}

TEST_F(Saving, ATabSwitchRightAfterSaveWritesAndCleansTheSavedTabOnly) {
  open_file("a.pdf", "A");
  ASSERT_EQ(set_title("A edited"), ok("null"));
  const std::string b = open_file("b.pdf", "B");
  ASSERT_EQ(set_title("B edited"), ok("null"));
  ASSERT_TRUE(h.call("save_pdf").ok);
  // Switches without waiting for the save. Whether the write has begun or not, it must use tab-2's
  // document and clear tab-2's flag.
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
  event("document-save-done");
  EXPECT_EQ(saved_title(b), "B edited");
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));  // tab A keeps its own flag
  const auto tabs = json::parse(h.call("get_tabs").text);
  EXPECT_EQ(tabs[1]["id"], "tab-2");
  EXPECT_EQ(tabs[1]["dirty"], false);
  EXPECT_EQ(tabs[0]["dirty"], true);
}

TEST_F(Saving, ACloudDocumentReportsTheSaveBeforeTheUpload) {
  const std::string path = open_file("doc.pdf", "T");
  // Holds no sign-in, so the upload ends in a known error. The environment keeps a pointer to this
  // local, so the test has to see the upload's event before it returns.
  platform::MemorySecretStore no_sign_in;
  h.state->cloud_env = [&] {
    cloud_oauth::CloudEnv env;
    env.secrets = &no_sign_in;
    env.now = [] { return std::int64_t{1'700'000'000}; };
    env.data_dir = h.dir.path();
    return env;
  };
  *lock_or_recover(*h.state->cloud_source) = CloudSource{"google", "id-1", "doc.pdf", 0};
  EXPECT_EQ(
      h.call("save_pdf"),
      ok(json(path + "\nSaving\u2026 changes will upload to Google Drive: doc.pdf when ready.").dump()));
  EXPECT_EQ(event_text("document-save-done"), done_json(path, true));
  // The message names the provider by its stored id, "google", where the answer above says "Google
  // Drive".
  EXPECT_EQ(event("cloud-upload-error"),
            json({{"message", "Not signed in to google. Connect in Open from Cloud. Your changes are saved at " + path +
                                  "."}}));
  const auto all = h.events.events();
  const auto at = [&](const std::string& name) {
    return std::find_if(all.begin(), all.end(), [&](const RecordedEvent& e) { return e.name == name; });
  };
  // Both iterators point into the same copied list, so the smaller one is the event that came
  // first.
  EXPECT_LT(at("document-save-done"), at("cloud-upload-error"));
}

TEST_F(Saving, ExportAnswersTheBytesAsNumbers) {
  EXPECT_EQ(h.call("export_bytes"), rejected("No document open"));
  open_file("doc.pdf", "T");
  const Answer exported = h.call("export_bytes");
  ASSERT_TRUE(exported.ok);
  EXPECT_EQ(exported.text.substr(0, 16), "[37,80,68,70,45,");  // %PDF-
  const auto bytes = json::parse(exported.text).get<std::vector<std::uint8_t>>();
  EXPECT_EQ(Document::from_bytes(bytes).title(), "T");
  // With no redactions pending, an export adds no undo step.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

// A redaction mark on page 1, left pending.
std::string file_with_pending_redaction(SessionHarness& h) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  Dictionary mark;
  mark.set("Type", PdfObject::name("Annot"));
  mark.set("Subtype", PdfObject::name("Redact"));
  // The mark carries only its type and subtype, enough for it to be counted as one pending
  // redaction.
  const ObjectId annot = doc.add_object(PdfObject::dict(std::move(mark)));
  doc.get_object_mut(page)->as_dict().set("Annots", PdfObject::array({PdfObject::reference(annot)}));
  return write_pdf(h.dir, "marked.pdf", doc.to_bytes());
}

TEST_F(Saving, PendingRedactionsAreAppliedBeforeAFileIsWritten) {
  const std::string path = file_with_pending_redaction(h);
  ASSERT_TRUE(h.open(path).ok);
  const Answer exported = h.call("export_bytes");
  ASSERT_TRUE(exported.ok) << exported.text;
  const auto bytes = json::parse(exported.text).get<std::vector<std::uint8_t>>();
  EXPECT_EQ(redaction::pending_redaction_total(Document::from_bytes(bytes)), 0u);
  // The export applied the mark to the open document as an edit. Undo brings the mark back;
  // without it the save below would find nothing to apply and report 0, not 1.
  ASSERT_TRUE(h.call("undo").ok);
  const Answer saved = h.call("save_pdf_and_wait");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(json::parse(saved.text)["redactions_applied"], 1);
  EXPECT_EQ(redaction::pending_redaction_total(Document::from_bytes(read_bytes(path))), 0u);
}

}  // namespace
}  // namespace quira::app::testing
