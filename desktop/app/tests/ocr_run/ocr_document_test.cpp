// OCR of the open document through the dispatcher: progress events, the one
// undo step, stop requests, failures, the audit entry, the tab the run is
// bound to, and the page pipeline against page-by-page behaviour. The
// tesseract program is a stand-in the real engine runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ocr/ocr_fixtures.h"
#include "ocr_run/fake_tesseract.h"
#include "render/page_render.h"
#include "session/ocr_run.h"
#include "session/session_harness.h"
#include "settings/settings.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Small pages of their own text each: every page image differs.
Bytes text_pages(int count, double side = 144) {
  Document doc = Document::create();
  for (int i = 0; i < count; ++i)
    quira::testing::add_text_page(doc, {"Page " + std::to_string(i + 1)}, side, side);
  return doc.to_bytes();
}

// current counts from 1 while index is the zero-based page, so the first page of three is (1, 3,
// 0). The payload is compared as text, which makes the key order part of the expectation.
std::string page_progress(std::size_t current, std::size_t total, std::size_t index,
                          const std::string& status,
                          const std::optional<std::string>& message = std::nullopt) {
  nlohmann::ordered_json j;
  j["current"] = current;
  j["total"] = total;
  j["page_index"] = index;
  j["status"] = status;
  j["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

// Returns only the entries of finished OCR runs. The log may already hold entries from before, so
// callers compare the count before and after a run instead of expecting a fixed number.
std::vector<std::string> audit_lines() {
  const fs::path log = settings::app_data_dir() / "audit.jsonl";
  if (!fs::exists(log)) return {};
  std::istringstream in(quira::testing::read_file(log));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find("\"ocr_completed\"") != std::string::npos) lines.push_back(line);
  return lines;
}

class OcrDocument : public ::testing::Test {
 protected:
  explicit OcrDocument(unsigned processors = 1) : fake(processors) {}
  void SetUp() override {
    attach_app_handle(*h.state, h.app);
    h.state->ocr_system = &fake.system;
  }
  void open_pages(int count, const std::string& name = "scan.pdf") {
    // An ASSERT in a helper leaves only the helper, so after a failed open the test body still
    // goes on.
    ASSERT_TRUE(h.open(write_pdf(h.dir, name, text_pages(count))).ok);
  }
  Answer run(const std::string& args = R"({"editable":false})") { return h.call("ocr_document", args); }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : h.events.named("ocr-progress")) out.push_back(e.payload);
    return out;
  }
  // The command answers with a JSON string, so the reply is parsed to get the plain text.
  std::string page_text(std::size_t index) {
    const Answer text = h.call_with("extract_text", {{"pageIndex", index}});
    EXPECT_TRUE(text.ok) << text.text;
    return json::parse(text.text).get<std::string>();
  }
  // The pages' own text, "Page 1" and so on, has no "w", and neither do hex digits, so a "w" can
  // only come from a recognised word.
  bool has_word(std::size_t index) { return page_text(index).find('w') != std::string::npos; }
  std::size_t undo_depth() { return lock_or_recover(*h.state->undo_stack)->size(); }
  // Waits until the run has announced page `index` and the stand-in holds.
  void wait_in_page(std::size_t index) {
    // Matches a piece of the raw payload, which works because page_index is directly followed by
    // status in it.
    const std::string wanted = "\"page_index\":" + std::to_string(index) + ",\"status\":\"processing\"";
    for (;;) {
      const auto event = h.events.wait_for("ocr-progress", std::chrono::seconds(20));
      ASSERT_TRUE(event) << "no progress for page " << index;
      if (event->payload.find(wanted) != std::string::npos) break;
    }
    // The progress event can arrive before the program has started, so the event alone does not
    // prove that the page is in hand; the "held" file does.
    for (int i = 0; i < 2000 && !fake.held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fake.held());
  }

  // Outlives the session, whose state points into it, because members are destroyed in reverse
  // order of declaration.
  FakeTesseract fake;
  SessionHarness h;
};

TEST_F(OcrDocument, EveryPageGetsItsLayerInOneUndoStepAndTheAuditEntry) {
  open_pages(3);
  const std::size_t audits_before = audit_lines().size();
  EXPECT_EQ(run(), ok(R"({"total_regions":3,"page_count":3})"));
  // One "processing" event for each page, then a "done" that repeats the count and index of the
  // last page.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          page_progress(1, 3, 0, "processing"), page_progress(2, 3, 1, "processing"),
                          page_progress(3, 3, 2, "processing"), page_progress(3, 3, 2, "done")}));
  // Page 0 was call 1. The word is worked out from the image of that call, so a layer written to
  // the wrong page would show.
  for (int page = 0; page < 3; ++page)
    EXPECT_NE(page_text(page).find(FakeTesseract::word_for(fake.input(page + 1))), std::string::npos) << page;
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_EQ(undo_depth(), 1u);
  const auto audits = audit_lines();
  ASSERT_EQ(audits.size(), audits_before + 1);
  EXPECT_NE(audits.back().find(R"("details":{"editable":false,"page_count":3,"total_regions":3})"),
            std::string::npos)
      << audits.back();

  ASSERT_TRUE(h.call("undo").ok);
  for (int page = 0; page < 3; ++page) EXPECT_FALSE(has_word(page)) << page;
  // The single undo took back all three layers, and nothing else is left on the stack.
  EXPECT_EQ(h.call("undo"), rejected("Nothing to undo"));
}

TEST_F(OcrDocument, AStopDuringTheThirdPageFinishesItAndKeepsThreePages) {
  open_pages(5);
  // Call 3 is page index 2.
  fake.hold_at(3);
  // A stop request from before the run is dropped by it.
  ASSERT_EQ(h.call("cancel_ocr"), ok("null"));
  auto pending = h.start("ocr_document", R"({"editable":true})");
  wait_in_page(2);
  // Sent while the program is held, so the request surely falls inside the third page.
  ASSERT_EQ(h.call("cancel_ocr"), ok("null"));
  fake.release();
  EXPECT_EQ(pending.wait(), rejected(kOcrCancelled));
  // The page in hand is completed first: current is the 3 pages finished, and index 3 is the page
  // that would have come next.
  EXPECT_EQ(events().back(), page_progress(3, 5, 3, "cancelled", kOcrCancelled));
  // Three "processing" events and the "cancelled" one; the fourth page is never announced.
  EXPECT_EQ(events().size(), 4u);
  for (int page = 0; page < 5; ++page) EXPECT_EQ(has_word(page), page < 3) << page;
  // A stopped run still closes its undo group, so the three kept pages go back together.
  EXPECT_EQ(undo_depth(), 1u);
  ASSERT_TRUE(h.call("undo").ok);
  for (int page = 0; page < 3; ++page) EXPECT_FALSE(has_word(page)) << page;
}

TEST_F(OcrDocument, AFailingFifthPageIsReportedAndOneUndoGoesBackBeforeTheRun) {
  open_pages(6);
  // Call 5 is page index 4, so pages 0 to 3 already have their layers when the error comes.
  fake.fail_at(5);
  const std::size_t audits_before = audit_lines().size();
  const Answer answer = run();
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("page broke"), std::string::npos) << answer.text;
  // The event repeats the text of the command's answer, and its index names the page that failed.
  EXPECT_EQ(events().back(), page_progress(5, 6, 4, "error", answer.text));
  for (int page = 0; page < 6; ++page) EXPECT_EQ(has_word(page), page < 4) << page;
  // Only a run that reaches its end with text is entered in the audit log; this one kept four
  // pages and still adds nothing.
  EXPECT_EQ(audit_lines().size(), audits_before);
  ASSERT_TRUE(h.call("undo").ok);
  for (int page = 0; page < 4; ++page) EXPECT_FALSE(has_word(page)) << page;
  // Had each page made its own step, three more would remain here.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

TEST_F(OcrDocument, NothingRecognisedEndsWithDoneThenTheNoTextError) {
  const std::size_t audits_before = audit_lines().size();
  // A document without pages.
  *lock_or_recover(*h.state->doc) = Document::create();
  EXPECT_EQ(run(), rejected(kOcrNoText));
  // With no pages there is no last index: the event gives 0, where total - 1 would wrap round in
  // an unsigned type.
  EXPECT_EQ(events(), (std::vector<std::string>{page_progress(0, 0, 0, "done")}));

  open_pages(2);
  fake.answer_nothing();
  EXPECT_EQ(run(), rejected(kOcrNoText));
  // All pages were read, so the run reports "done" first and only then answers with the error.
  EXPECT_EQ(events().back(), page_progress(2, 2, 1, "done"));
  // The document counts as changed although no word was found on either page.
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_EQ(audit_lines().size(), audits_before);
}

TEST_F(OcrDocument, WithoutEnhancementTheProgramGetsTheRenderedPage) {
  const Bytes file = text_pages(1);
  ASSERT_TRUE(h.open(write_pdf(h.dir, "one.pdf", file)).ok);
  ASSERT_TRUE(run(R"({"editable":false,"enhance":false})").ok);
  // Parsed anew from the file's bytes, because the session's own document already carries the text
  // layer. The comparison then checks that the program received exactly the rendered PNG.
  const Document doc = Document::from_bytes(file);
  EXPECT_EQ(fake.input(1), renderer::render_page_to_png(doc, 0, RenderOptions{300, Rgba{1, 1, 1, 1}, false}));
}

TEST_F(OcrDocument, SinglePagesAndTheScannedPageQueries) {
  // Each command has to refuse before doing any work, so no progress event may appear either.
  for (const char* command : {"ocr_page_for_editing", "is_scanned_page"})
    EXPECT_EQ(h.call_with(command, {{"pageIndex", 0}}), rejected("No document open")) << command;
  EXPECT_EQ(h.call("detect_scanned_pages"), rejected("No document open"));
  EXPECT_EQ(run(), rejected("No document open"));
  EXPECT_TRUE(events().empty());

  open_pages(2);
  for (const char* command : {"ocr_page_for_editing", "is_scanned_page"})
    EXPECT_EQ(h.call_with(command, {{"pageIndex", 2}}),
              rejected("Invalid page index: 2 (document has 2 pages)"))
        << command;
  EXPECT_EQ(h.call("detect_scanned_pages"), ok("[]"));
  EXPECT_EQ(h.call_with("is_scanned_page", {{"pageIndex", 1}}), ok("false"));
  // Neither the queries nor the refused calls leave an undo step, so the step counted below
  // belongs to the single-page OCR.
  EXPECT_EQ(h.call("can_undo"), ok("false"));

  fake.answer_nothing();
  // Finding no word is a plain 0 for a single page, unlike the whole-document run, which answers
  // with an error. The call still makes an undo step and marks the document changed.
  EXPECT_EQ(h.call_with("ocr_page_for_editing", {{"pageIndex", 1}}), ok("0"));
  EXPECT_EQ(undo_depth(), 1u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_TRUE(h.events.named("ocr-progress").empty());
}

TEST_F(OcrDocument, AnotherTabBecomingActiveStopsTheRunAndKeepsItsPages) {
  open_pages(2, "other.pdf");  // tab-1
  open_pages(4);               // tab-2, the run's
  // Call 2 is page index 1, so page 0 already has its layer when the tab changes.
  fake.hold_at(2);
  auto pending = h.start("ocr_document", R"({"editable":false})");
  wait_in_page(1);
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
  fake.release();
  EXPECT_EQ(pending.wait(), rejected(kOcrOtherDocument));
  // The page in hand at the switch is the one reported, and its result is dropped, not written
  // into the tab now active.
  EXPECT_EQ(events().back(), page_progress(2, 4, 1, "error", kOcrOtherDocument));
  for (int page = 0; page < 2; ++page) EXPECT_FALSE(has_word(page)) << "the other document is untouched";

  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-2"}}).ok);
  // Back in the run's own tab, only the page finished before the switch has a word, and one undo
  // removes it.
  for (int page = 0; page < 4; ++page) EXPECT_EQ(has_word(page), page == 0) << page;
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_FALSE(has_word(0));
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

TEST_F(OcrDocument, AnEditBetweenPagesIsKeptAndLaterPagesAreRenderedAgain) {
  open_pages(3);
  fake.hold_at(2);
  auto pending = h.start("ocr_document", R"({"editable":false})");
  wait_in_page(1);
  // The edit has to be answered while the program is still held, since release() comes only
  // afterwards; a run that blocked edits during recognition would hang here.
  ASSERT_EQ(h.call_with("set_metadata", {{"key", "Title"}, {"value", "Kept"}}), ok("null"));
  fake.release();
  // Page 0 is read once and the other two twice, five calls in all, but the discarded readings are
  // not counted: three pages with one word each give 3 regions.
  EXPECT_EQ(pending.wait(), ok(R"({"total_regions":3,"page_count":3})"));
  EXPECT_EQ(json::parse(h.call("get_metadata").text).value("Title", ""), "Kept");
  // Pages 1 and 2 were rendered before the edit: each is rendered and read again.
  EXPECT_EQ(fake.calls(), 5);
  // The first and the last "w" being the same one means that a page read twice did not get a
  // second layer.
  for (int page = 0; page < 3; ++page)
    EXPECT_EQ(page_text(page).find('w'), page_text(page).rfind('w')) << page;
  // Made inside the run's undo group, the edit joins its one step.
  EXPECT_EQ(undo_depth(), 1u);
}

// The same run with one worker and with four: the saved files and the
// events agree byte for byte, and each page carries its own image's word.
TEST(OcrPipeline, WorkerCountChangesNeitherBytesNorEvents) {
  const Bytes file = text_pages(7);
  const Document source = Document::from_bytes(file);
  std::vector<std::string> saved, event_lists;
  for (const unsigned processors : {1u, 4u}) {
    FakeTesseract fake(processors);
    SessionHarness h;
    attach_app_handle(*h.state, h.app);
    h.state->ocr_system = &fake.system;
    ASSERT_TRUE(h.open(write_pdf(h.dir, "scan.pdf", file)).ok);
    ASSERT_EQ(h.call("ocr_document", R"({"editable":true,"enhance":false})"),
              ok(R"({"total_regions":7,"page_count":7})"));
    // The expected word comes from the page's image and not from a call number, since four workers
    // may call the program in another order than the pages. It relies on "enhance" being false, so
    // that the program sees the rendered page itself.
    for (std::size_t page = 0; page < 7; ++page) {
      const Bytes image =
          renderer::render_page_to_png(source, page, RenderOptions{300, Rgba{1, 1, 1, 1}, false});
      const std::string text = json::parse(h.call_with("extract_text", {{"pageIndex", page}}).text);
      EXPECT_NE(text.find(FakeTesseract::word_for(image)), std::string::npos)
          << processors << " page " << page;
    }
    const std::string out = (h.dir.path() / "out.pdf").string();
    ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", out}}).ok);
    saved.push_back(quira::testing::read_file(out));
    std::string events;
    for (const auto& e : h.events.named("ocr-progress")) events += e.payload + "\n";
    event_lists.push_back(events);
  }
  // Compared as a plain truth value, so a failure prints the short message and not the bytes of
  // two PDFs.
  EXPECT_TRUE(saved[0] == saved[1]) << "the saved files differ";
  EXPECT_EQ(event_lists[0], event_lists[1]);
}

// The installed tesseract through the command: a three-page scan made
// searchable, its words found by pdftotext on their pages, and its pixels
// as pdftoppm draws them unchanged.
TEST(OcrDocumentReal, AThreePageScanBecomesSearchableAndLooksTheSame) {
  for (const char* program : {"tesseract", "pdftotext", "pdftoppm"})
    if (!quira::testing::require_program(program)) return;
  const std::vector<std::string> lines = {"Harbour lights at dawn", "Seven quiet violins",
                                          "Granite bridges hold"};
  Document source = Document::create();
  for (const auto& line : lines) quira::testing::add_text_page(source, {line}, 360, 120);
  SessionHarness h;
  const std::string scan = write_pdf(h.dir, "scan.pdf", quira::testing::scanned_copy(source, 200).to_bytes());
  ASSERT_TRUE(h.open(scan).ok);
  const Answer answer = h.call("ocr_document", R"({"editable":false})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(json::parse(answer.text)["page_count"], 3);
  const std::string out = (h.dir.path() / "searchable.pdf").string();
  ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", out}}).ok);

  for (int page = 1; page <= 3; ++page) {
    std::string words;
    // Joined with single spaces, so a whole line can be looked up as one string; this also checks
    // the order of its words.
    for (const auto& word : quira::testing::pdftotext_words(out, page)) words += word.text + " ";
    EXPECT_NE(words.find(lines[page - 1]), std::string::npos) << "page " << page << ": " << words;
  }
  // Draws each page into its own grey image, named from the stem and the page number. The quotes
  // keep a path with spaces together in the shell.
  const auto draw = [&](const std::string& pdf, const std::string& stem) {
    const auto run = quira::testing::run_command("pdftoppm -r 40 -gray '" + pdf + "' '" + stem + "'");
    EXPECT_EQ(run.exit_code, 0) << run.output;
  };
  draw(scan, (h.dir.path() / "before").string());
  draw(out, (h.dir.path() / "after").string());
  for (int page = 1; page <= 3; ++page) {
    // pdftoppm pads page numbers to the width of the page count, so a three-page file gives
    // "-1.pgm"; with ten pages it would be "-01.pgm".
    const std::string name = "-" + std::to_string(page) + ".pgm";
    EXPECT_TRUE(quira::testing::read_file(h.dir.path() / ("before" + name)) ==
                quira::testing::read_file(h.dir.path() / ("after" + name)))
        << "page " << page << " looks different";
  }
}

}  // namespace
}  // namespace quira::app::testing
