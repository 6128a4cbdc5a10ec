// Cloud documents through the dispatcher against velora-fake-cloud: the
// origin belongs to the tab opened (a failed open or a bare download
// attaches none), uploads report to the tab they came from, two quick
// uploads make one, a file someone else changed is never overwritten
// unless asked, and what a failed upload leaves.
#include "session/cloud_documents.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/session_harness.h"
#include "support/fake_drive.h"

namespace quira::app::testing {
namespace {

namespace t = quira::testing;
using Json = nlohmann::json;
// An upper limit, well above the longest delay scripted below (2000 ms).
constexpr auto kEventWait = std::chrono::seconds(20);

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class CloudDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback captures the fixture and reads the fake's environment when it is called.
    h.state->cloud_env = [this] { return fake.env; };
    // Two pages, so that a test can remove one, and a fixed modification time that the tests use
    // as the origin's starting value.
    fake.put_file("google", "g1", "f.pdf", as_text(pdf_bytes(2)), 1'700'000'000);
  }
  // Folds a rejected call into {"error": text}, so that answers and refusals are both compared as
  // one Json value.
  Json call(std::string_view command, const Json& args = Json::object()) {
    const Answer a = h.call_with(command, args);
    if (!a.ok) return Json{{"error", a.text}};
    return Json::parse(a.text);
  }
  Json open_cloud(const std::string& id = "g1", const std::string& name = "f.pdf") {
    return call("cloud_open_pdf", {{"provider", "google"}, {"fileId", id}, {"fileName", name}});
  }
  // Null when the event does not come within the limit.
  Json wait_event(const char* name) {
    const auto e = h.events.wait_for(name, kEventWait);
    return e ? Json::parse(e->payload) : Json();
  }
  // Polls for about 10 seconds at most (2000 times 5 ms) and then returns without failing. The
  // tests call it after an event, so that the worker is done before state is read or the next
  // upload is started.
  void wait_idle() const {
    for (int i = 0; i < 2000 && h.state->busy->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Declared before the harness and so destroyed after it: the fake outlives the session whose
  // callback refers to it.
  FakeDrive fake;
  SessionHarness h;
};

TEST_F(CloudDocuments, OpenGivesTheTabItsOriginAndALocalTabNone) {
  EXPECT_EQ(call("get_cloud_source"), Json());
  const Json info = open_cloud();
  ASSERT_FALSE(info.contains("error")) << info;
  EXPECT_EQ(call("get_cloud_source"),
            (Json{{"provider", "google"}, {"file_id", "g1"}, {"file_name", "f.pdf"}, {"remote_modified", 1'700'000'000}}));
  const std::string cloud_tab = info["tab_id"];
  // The local file becomes the active tab, and the origin is looked up for the active tab, so the
  // answer is null until the switch back.
  h.open(h.file("local.pdf"));
  EXPECT_EQ(call("get_cloud_source"), Json());
  call("switch_tab", {{"tabId", cloud_tab}});
  EXPECT_EQ(call("get_cloud_source")["file_id"], "g1");
}

TEST_F(CloudDocuments, FailedOpenAndBareDownloadAttachNothing) {
  fake.put_file("google", "enc", "enc.pdf", as_text(engine_encrypted(pdf_bytes(1), -4)));
  h.open(h.file("local.pdf"));
  EXPECT_EQ(open_cloud("enc", "enc.pdf"), (Json{{"error", "PASSWORD_REQUIRED"}}));
  EXPECT_EQ(call("get_cloud_source"), Json());
  // Only the local tab is there: the open that asked for a password left no tab behind.
  EXPECT_EQ(call("get_tabs").size(), 1u);
  // Both strings must be in the same entry. Searching the dumped text keeps the check independent
  // of the entry's fields.
  bool audited = false;
  for (const auto& entry : call("get_audit_log"))
    audited |= entry.dump().find("cloud_opened") != std::string::npos && entry.dump().find("enc.pdf") != std::string::npos;
  EXPECT_TRUE(audited);

  const Json download = call("cloud_download_pdf", {{"provider", "google"}, {"fileId", "g1"}, {"fileName", "f.pdf"}});
  EXPECT_EQ(download["remote_modified"], 1'700'000'000);
  EXPECT_EQ(call("get_cloud_source"), Json());
  // The local tab's save uploads nothing.
  call("save_pdf");
  // The save and any work after it must be over before the requests are counted, or a late upload
  // would go unnoticed.
  wait_event("document-save-done");
  wait_idle();
  EXPECT_EQ(fake.count("PATCH", "/upload/"), 0u);
}

TEST_F(CloudDocuments, TwoQuickUploadsMakeOneAndTheOriginTakesTheNewTime) {
  open_cloud();
  // The delay keeps the first upload running while the second call arrives; without it the first
  // could already be finished.
  fake.cloud.script({{"route", "upload"}, {"delay_ms", 300}});
  const Json first = call("cloud_save_pdf");
  const Json second = call("cloud_save_pdf");
  EXPECT_EQ(first["message"], "Uploading to Google Drive: f.pdf\u2026");
  EXPECT_EQ(second["message"], "Upload already in progress\u2026");
  const Json done = wait_event("cloud-upload-done");
  wait_idle();
  // The time the fake holds after the upload is the reference for both the event and the tab's
  // origin.
  const std::int64_t remote = fake.file("google", "g1").modified;
  EXPECT_EQ(done["remote_modified"], remote);
  EXPECT_EQ(done["message"], "Uploaded to Google Drive: f.pdf");
  EXPECT_EQ(call("get_cloud_source")["remote_modified"], remote);
  // Done and error events are counted together, so a second upload that failed would show up too.
  EXPECT_EQ(h.events.named("cloud-upload-done").size() + h.events.named("cloud-upload-error").size(), 1u);
  EXPECT_EQ(fake.count("PATCH", "/upload/"), 1u);
}

TEST_F(CloudDocuments, UploadResultGoesToItsOwnTab) {
  const std::string cloud_tab = open_cloud()["tab_id"];
  // Long enough to write and open a local file while the upload is pending, so that its result
  // arrives with another tab active.
  fake.cloud.script({{"route", "upload"}, {"delay_ms", 2000}});
  call("cloud_save_pdf");
  // Opened while the fake holds the upload.
  h.open(h.file("local.pdf"));
  const Json done = wait_event("cloud-upload-done");
  wait_idle();
  EXPECT_EQ(call("get_cloud_source"), Json());
  call("switch_tab", {{"tabId", cloud_tab}});
  EXPECT_EQ(call("get_cloud_source")["remote_modified"], done["remote_modified"]);
  // Shows that the time really moved; the comparison above would also hold if both had stayed at
  // the old value.
  EXPECT_NE(done["remote_modified"], 1'700'000'000);
}

TEST_F(CloudDocuments, ChangedFileIsNotOverwrittenUntilAsked) {
  open_cloud();
  const std::string local = call("get_tabs")[0]["file_path"];
  // Kept to show later that the refused upload left the remote content alone.
  const std::string theirs = fake.file("google", "g1").bytes;
  call("remove_page", {{"pageIndex", 1}});
  // Moves the remote time without changing the bytes, so the conflict must come from the time
  // alone.
  const std::int64_t touched = fake.touch("google", "g1");
  call("save_pdf");
  const Json error = wait_event("cloud-upload-error");
  wait_idle();
  EXPECT_EQ(error, (Json{{"message", "Google Drive: f.pdf changed since it was opened. Your changes are saved at " + local +
                                         "; nothing was uploaded."},
                         {"conflict", true},
                         {"remote_modified", touched}}));
  // Compared inside EXPECT_TRUE, which keeps the PDF bytes out of a failure message.
  EXPECT_TRUE(fake.file("google", "g1").bytes == theirs);
  // A conflict reports the new remote time but does not adopt it: the tab's origin keeps the time
  // of the open.
  EXPECT_EQ(call("get_cloud_source")["remote_modified"], 1'700'000'000);

  call("cloud_save_pdf", {{"overwrite", true}});
  wait_event("cloud-upload-done");
  wait_idle();
  const std::string held = fake.file("google", "g1").bytes;
  EXPECT_TRUE(held == t::read_file(local));
  // Two pages less the removed one, so the uploaded bytes carry the edit.
  EXPECT_EQ(Document::from_bytes(Bytes(held.begin(), held.end())).page_count(), 1u);
  t::require_program("qpdf");
  // qpdf's own text is thrown away and the shell prints its exit status, so the output is just the
  // number.
  EXPECT_EQ(t::run_command("qpdf --check '" + local + "' >/dev/null 2>&1; echo $?").output, "0\n");
}

TEST_F(CloudDocuments, FailedUploadKeepsOriginAndFreesTheNextOne) {
  open_cloud();
  const std::string local = call("get_tabs")[0]["file_path"];
  // The retry at the end sets no new script and relies on this answer having been used up by the
  // first upload.
  fake.cloud.script({{"route", "upload"}, {"status", 500}, {"body", "boom"}});
  call("cloud_save_pdf");
  const Json error = wait_event("cloud-upload-error");
  wait_idle();
  // The whole object is compared, so an ordinary failure must carry no conflict flag and no remote
  // time.
  EXPECT_EQ(error, (Json{{"message", "Google Drive upload failed (HTTP 500 Internal Server Error): boom Your changes "
                                     "are saved at " + local + "."}}));
  EXPECT_EQ(call("get_cloud_source")["remote_modified"], 1'700'000'000);
  EXPECT_FALSE(h.state->busy->load());
  EXPECT_EQ(call("cloud_save_pdf")["message"], "Uploading to Google Drive: f.pdf\u2026");
  wait_event("cloud-upload-done");
  wait_idle();
}

TEST_F(CloudDocuments, SaveRefusals) {
  // With no document open the refusal is the same as for a local one.
  EXPECT_EQ(call("cloud_save_pdf"), (Json{{"error", "This document was not opened from the cloud."}}));
  h.open(h.file("local.pdf"));
  EXPECT_EQ(call("cloud_save_pdf"), (Json{{"error", "This document was not opened from the cloud."}}));
  EXPECT_EQ(call("cloud_open_pdf", {{"provider", "dropbox"}, {"fileId", "x"}, {"fileName", "x.pdf"}}),
            (Json{{"error", "Unknown cloud provider: dropbox"}}));
}

}  // namespace
}  // namespace quira::app::testing
