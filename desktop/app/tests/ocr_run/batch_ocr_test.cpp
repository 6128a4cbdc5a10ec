// batch_ocr through the dispatcher: output names (a second result of one
// stem keeps its own file), the per-file failures and their texts, the
// order of the whole-batch refusals, and the stop request, with the
// stand-in tesseract program.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ocr/ocr_fixtures.h"
#include "ocr_run/fake_tesseract.h"
#include "ocr_runtime/engine_choice.h"
#include "session/ocr_batch.h"
#include "session/session_harness.h"
#include "settings/settings.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Page count is what tells the outputs apart later: a two-page and a one-page input sharing the
// name scan.pdf can still be matched to their results.
Bytes pages_of(int count) {
  Document doc = Document::create();
  for (int i = 0; i < count; ++i)
    quira::testing::add_text_page(doc, {"Sheet " + std::to_string(i + 1)}, 144, 144);
  return doc.to_bytes();
}

// Builds the exact payload text of one progress event, because the tests compare strings and not
// parsed JSON. ordered_json keeps the keys in the order set here, and an absent message or output
// is written as null instead of being left out.
std::string file_progress(std::size_t current, std::size_t total, const std::string& file,
                          const std::string& status, const std::optional<std::string>& message,
                          const std::optional<std::string>& output) {
  nlohmann::ordered_json j;
  j["current"] = current;
  j["total"] = total;
  j["file"] = file;
  j["status"] = status;
  j["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
  j["output"] = output ? nlohmann::ordered_json(*output) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

class BatchOcr : public ::testing::Test {
 protected:
  void SetUp() override {
    attach_app_handle(*h.state, h.app);
    h.state->ocr_system = &fake.system;
  }
  // The settings file outlives the session object, so an engine choice saved by one test would
  // otherwise decide the next one.
  void TearDown() override { fs::remove(settings::settings_path()); }
  // Creates the parent folders too, so a test can place two inputs with one file name in different
  // folders.
  std::string pdf(const std::string& relative, int pages = 1) {
    const fs::path path = h.dir.path() / relative;
    fs::create_directories(path.parent_path());
    const Bytes bytes = pages_of(pages);
    quira::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
  }
  Answer batch(const json& args) { return h.call_with("batch_ocr", args); }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : h.events.named("batch-ocr-progress")) out.push_back(e.payload);
    return out;
  }
  std::string at(const std::string& relative) { return (h.dir.path() / relative).string(); }

  // Declared before the session because the session's state keeps a pointer to fake.system:
  // members are destroyed in reverse order, so the session goes first.
  FakeTesseract fake;
  SessionHarness h;
};

// With the paddle engine chosen and no paths, both refusals apply, so the text of the reply shows
// which check runs first. Once the settings file is gone, the same call gets as far as the list
// check.
TEST_F(BatchOcr, TheEngineIsCheckedBeforeTheListAndAnEmptyListSendsNothing) {
  settings::AppSettings paddle;
  paddle.ocr_engine = "paddle";
  settings::save_app_settings(paddle);
  EXPECT_EQ(batch({{"paths", json::array()}, {"editable", false}}),
            rejected(ocr_runtime::kPaddleUnavailable));
  fs::remove(settings::settings_path());
  EXPECT_EQ(batch({{"paths", json::array()}, {"editable", false}}), rejected("No files selected"));
  EXPECT_TRUE(events().empty());
}

TEST_F(BatchOcr, OutputsAreNamedBySuffixAndOneStemTwiceKeepsBoth) {
  const std::string first = pdf("a/scan.pdf", 2);
  const std::string second = pdf("b/scan.pdf");
  fs::create_directories(at("out"));
  // Planted before the batch to separate two cases: a file left from earlier is overwritten, while
  // a name already written by this same batch gets " (1)".
  quira::testing::write_file(at("out/scan_ocr.pdf"), "an older result");
  const Answer answer = batch({{"paths", {first, second}}, {"editable", false}, {"outputDir", at("out")}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::string replaced = at("out/scan_ocr.pdf"), kept = at("out/scan_ocr (1).pdf");
  nlohmann::ordered_json expected;
  expected["succeeded"] = 2;
  expected["failed"] = 0;
  expected["outputs"] = {replaced, kept};
  expected["errors"] = json::array();
  EXPECT_EQ(answer.text, expected.dump());
  EXPECT_EQ(events(), (std::vector<std::string>{
                          file_progress(1, 2, "scan.pdf", "converting", "Running OCR\u2026", std::nullopt),
                          file_progress(1, 2, "scan.pdf", "done", std::nullopt, replaced),
                          file_progress(2, 2, "scan.pdf", "converting", "Running OCR\u2026", std::nullopt),
                          file_progress(2, 2, "scan.pdf", "done", std::nullopt, kept)}));
  EXPECT_EQ(Document::from_bytes(read_bytes(replaced)).page_count(), 2u) << "the older file is replaced";
  EXPECT_EQ(Document::from_bytes(read_bytes(kept)).page_count(), 1u);
  // Two pages of the first input and one of the second, one program call for each page.
  EXPECT_EQ(fake.calls(), 3);

  // Beside the input, with the editable suffix.
  const Answer editable = batch({{"paths", {first}}, {"editable", true}});
  // No outputDir is given here, so the result lands in a/ next to its input.
  EXPECT_EQ(json::parse(editable.text)["outputs"], json::array({at("a/scan_ocr_editable.pdf")}));
  EXPECT_TRUE(fs::exists(at("a/scan_ocr_editable.pdf")));
}

TEST_F(BatchOcr, EachFailureBelongsToItsFileAndTheBatchGoesOn) {
  const std::string good = pdf("good.pdf");
  quira::testing::write_file(at("notes.txt"), "not a pdf at all");
  const std::string missing = at("gone.pdf");
  // Two of the three files fail, yet the command itself succeeds; failures show only in the counts
  // and in the errors list.
  const Answer answer = batch({{"paths", {at("notes.txt"), missing, good}}, {"editable", false}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const json result = json::parse(answer.text);
  EXPECT_EQ(result["succeeded"], 1);
  EXPECT_EQ(result["failed"], 2);
  EXPECT_EQ(result["outputs"], json::array({at("good_ocr.pdf")}));
  // Taken from parsing the same bytes, so the expectation follows the parser's own wording.
  const std::string text_error = parse_error_of(read_bytes(at("notes.txt")));
  EXPECT_EQ(result["errors"],
            json::array({"notes.txt: " + text_error, "gone.pdf: No such file or directory (os error 2)"}));
  // Event 0 is the "converting" of notes.txt and event 1 its outcome. The event carries the bare
  // error text, while the errors list puts the file name in front.
  EXPECT_EQ(events()[1], file_progress(1, 3, "notes.txt", "error", text_error, std::nullopt));
  EXPECT_FALSE(fs::exists(at("notes_ocr.pdf")));

  // A folder that is not there fails every file with the I/O text.
  const Answer nowhere = batch({{"paths", {good}}, {"editable", false}, {"outputDir", at("none")}});
  // The input is readable here and the write fails, which gives a different text from the missing
  // input above: an "I/O error" prefix and no error number.
  EXPECT_EQ(json::parse(nowhere.text)["errors"],
            json::array({"good.pdf: I/O error: No such file or directory"}));
}

TEST_F(BatchOcr, AStopDropsTheFileInHandKeepsTheWrittenOnesAndOtherCommandsRunMeanwhile) {
  // get_doc_info below needs an open document to answer about; the batch itself works from its
  // paths.
  ASSERT_TRUE(h.open(h.file("open.pdf", 2)).ok);
  const std::string one = pdf("one.pdf"), two = pdf("two.pdf", 2), three = pdf("three.pdf");
  fake.hold_at(2);  // the first page of two.pdf
  auto pending = h.start("batch_ocr", json({{"paths", {one, two, three}}, {"editable", false}}).dump());
  // Polls for at most 2000 times 10 ms, about 20 seconds, so a batch that never reaches the call
  // fails the test instead of hanging it.
  for (int i = 0; i < 2000 && !fake.held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fake.held());
  // The batch holds no thread that other commands need.
  const Answer info = h.call("get_doc_info");
  EXPECT_TRUE(info.ok) << info.text;
  // The request must arrive before release(); after it, the batch could finish two.pdf before
  // seeing the stop.
  ASSERT_EQ(h.call("cancel_batch"), ok("null"));
  fake.release();
  EXPECT_EQ(pending.wait(), rejected(kBatchCancelled));
  EXPECT_EQ(events().back(), file_progress(2, 3, "two.pdf", "cancelled", kBatchCancelled, std::nullopt));
  EXPECT_TRUE(fs::exists(at("one_ocr.pdf")));
  // Its first page was recognised, but a file stopped part way writes no output.
  EXPECT_FALSE(fs::exists(at("two_ocr.pdf")));
  EXPECT_FALSE(fs::exists(at("three_ocr.pdf")));
  // One call for one.pdf and one for the held page; the second page of two.pdf is never read.
  EXPECT_EQ(fake.calls(), 2);

  // The next batch clears the request.
  EXPECT_EQ(json::parse(batch({{"paths", {three}}, {"editable", false}}).text)["succeeded"], 1);
}

}  // namespace
}  // namespace quira::app::testing
