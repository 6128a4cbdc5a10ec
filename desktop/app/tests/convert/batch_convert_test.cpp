// batch_convert through the dispatcher: the per-file events and the
// summary, name probing, PNG page names, file-by-file failures; a stop
// request between files and between pages; and the window answering
// while a batch runs.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "convert/batch_convert.h"
#include "session/session_fixtures.h"
#include "support/ipc_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives batch_convert in a temporary folder and checks three results together: the JSON summary,
// the ordered batch-progress events and the files on disk. One file's failure goes into the
// summary's errors while the call still succeeds; an empty list or a stop request fails the call
// itself. A file that is started gives two events, "converting" and then its outcome, so in an
// uninterrupted batch file n owns indexes 2n-2 and 2n-1. The last test calls the function
// directly, without the harness, to raise the stop flag from inside the progress callback.
class BatchConvert : public ::testing::Test {
 protected:
  Answer run(const std::vector<std::string>& paths, const std::string& format,
             const std::optional<std::string>& output_dir = std::nullopt) {
    json args{{"paths", paths}, {"format", format}};
    // The key is left out, not sent as null, when no folder is given; outputs then land beside
    // their inputs.
    if (output_dir) args["outputDir"] = *output_dir;
    return harness.call("batch_convert", args.dump());
  }
  // Returns the events of the whole test so far, not of the last run, so indexes continue across
  // several calls to run.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& e : harness.events.named("batch-progress")) out.push_back(json::parse(e.payload));
    return out;
  }
  // Page i carries the text "page i", which lets a test recognise a page in the exported text.
  std::string pdf(const std::string& name, int pages = 1) {
    std::vector<std::string> texts;
    for (int i = 1; i <= pages; ++i) texts.push_back("page " + std::to_string(i));
    return write_pdf(dir, name, text_pdf_bytes(texts));
  }
  std::string path(const std::string& name) const { return dir.file(name).string(); }
  // Fields that do not apply are null but present, so comparing a whole event also checks that no
  // message or output slipped in.
  static json progress(int current, int total, const std::string& file, const std::string& status,
                       const json& message = nullptr, const json& output = nullptr) {
    return {{"current", current}, {"total", total}, {"file", file},
            {"status", status},   {"message", message}, {"output", output}};
  }

  TempDir dir;
  IpcHarness harness;
};

TEST_F(BatchConvert, EmptyListAndUnknownFormats) {
  const Answer empty = run({}, "txt");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, "No files selected");
  EXPECT_TRUE(events().empty());

  const std::string input = pdf("a.pdf");
  // Format names are matched exactly: upper-case "PDF" is as unknown as "jpg", although "pdf" is a
  // valid target.
  for (const std::string format : {"PDF", "jpg", "doc"}) {
    const Answer answer = run({input}, format);
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string error = "Unknown target format: " + format;
    EXPECT_EQ(json::parse(answer.text),
              (json{{"succeeded", 0}, {"failed", 1}, {"outputs", json::array()}, {"errors", {"a.pdf: " + error}}}));
  }
  const auto seen = events();
  // Three runs of one file, two events each.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], progress(1, 1, "a.pdf", "converting"));
  EXPECT_EQ(seen[1], progress(1, 1, "a.pdf", "error", "Unknown target format: PDF"));
  // The folder still holds a.pdf alone, so the failed runs created nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(BatchConvert, NamesAreProbedAndTheMiddleFailureStaysItsOwn) {
  const std::string report = pdf("report.pdf");
  quira::testing::write_file(dir.file("report.txt"), "old");
  quira::testing::write_file(dir.file("report (1).txt"), "old");
  fs::create_directory(dir.file("other"));
  // Same file name as the first input but in another folder, so its output needs no counter there,
  // while report.txt and report (1).txt push the first one to report (2).txt.
  const std::string twin = write_pdf(dir, "other/report.pdf", text_pdf_bytes({"twin"}));
  const std::string docx = path("letter.docx");
  quira::testing::write_file(docx, "PK\x03\x04 not a pdf");

  const Answer answer = run({report, docx, twin}, "txt");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The expected detail is worked out from the same bytes, so the check is about the file name and
  // prefix put before it, not the parser's wording.
  const std::string parse_error = parse_error_of(read_bytes(docx));
  EXPECT_EQ(json::parse(answer.text),
            (json{{"succeeded", 2},
                  {"failed", 1},
                  {"outputs", {path("report (2).txt"), path("other/report.txt")}},
                  {"errors", {"letter.docx: Failed to open: " + parse_error}}}));
  EXPECT_EQ(quira::testing::read_file(dir.file("report.txt")), "old");
  EXPECT_NE(quira::testing::read_file(dir.file("report (2).txt")).find("page 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("letter.txt")));  // a failed file leaves no claimed name behind
  const auto seen = events();
  ASSERT_EQ(seen.size(), 6u);
  // Index 3 is the second event of file 2: the failure is reported in its place, and file 3 still
  // runs afterwards.
  EXPECT_EQ(seen[3], progress(2, 3, "letter.docx", "error", "Failed to open: " + parse_error));
  EXPECT_EQ(seen[5], progress(3, 3, "report.pdf", "done", nullptr, path("other/report.txt")));

  // One output folder for both: the second gets the counter.
  const std::string out = path("out");
  fs::create_directory(out);
  // report.json is free when the first input is converted and taken when the twin's turn comes, so
  // a name claimed earlier in the same batch counts as used.
  const Answer both = run({report, twin}, "json", out);
  ASSERT_TRUE(both.ok) << both.text;
  EXPECT_EQ(json::parse(both.text)["outputs"], (json{out + "/report.json", out + "/report (1).json"}));
  EXPECT_EQ(json::parse(quira::testing::read_file(out + "/report (1).json"))["version"], "Velora JSON Export");
}

TEST_F(BatchConvert, PngPagesFollowTheNameOfPageOne) {
  const std::string report = pdf("report.pdf", 3);
  const Answer first = run({report}, "png");
  ASSERT_TRUE(first.ok) << first.text;
  // A PNG export reports one output per input, the name of page 1; the later pages are found on
  // disk as -2 and -3 before the extension.
  EXPECT_EQ(json::parse(first.text)["outputs"], json{path("report.png")});
  // Bytes 1 to 3 of the PNG signature spell "PNG"; byte 0 is 0x89.
  for (const char* name : {"report.png", "report-2.png", "report-3.png"})
    EXPECT_EQ(quira::testing::read_file(dir.file(name)).substr(1, 3), "PNG") << name;

  // Page 1 moved to "report (1).png": its pages go with it, the old ones stay.
  const std::string old_page = quira::testing::read_file(dir.file("report-2.png"));
  // A marker in place of the old page 2 shows whether the second run writes to any name of the
  // first.
  quira::testing::write_file(dir.file("report-2.png"), "keep");
  const Answer second = run({report}, "png");
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(json::parse(second.text)["outputs"], json{path("report (1).png")});
  EXPECT_EQ(quira::testing::read_file(dir.file("report-2.png")), "keep");
  // Equal bytes show that this is page 2 again, drawn the same way, and not another page under its
  // name.
  EXPECT_EQ(quira::testing::read_file(dir.file("report (1)-2.png")), old_page);
  EXPECT_TRUE(fs::exists(dir.file("report (1)-3.png")));

  // A document without pages counts as converted and has its name reported, yet no file is left
  // under that name.
  const std::string none = write_pdf(dir, "none.pdf", empty_page_tree_bytes());
  const Answer empty = run({none}, "png");
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(json::parse(empty.text)["outputs"], json{path("none.png")});
  EXPECT_FALSE(fs::exists(dir.file("none.png")));
}

TEST_F(BatchConvert, PdfTargetMissingFolderAndEveryExport) {
  const std::string text = path("notes.txt");
  quira::testing::write_file(text, "Some notes");
  const std::string input = pdf("a.pdf");
  const Answer answer = run({text, input}, "pdf");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(json::parse(answer.text)["outputs"], json{path("notes.pdf")});
  EXPECT_EQ(json::parse(answer.text)["errors"], json{"a.pdf: The file is already a PDF."});
  // a.pdf itself exists, so a name claimed for the refused input would have shown up as a (1).pdf.
  EXPECT_FALSE(fs::exists(dir.file("a (1).pdf")));

  // A missing output folder is not created; the failure belongs to the file and carries the
  // system's error text.
  const Answer missing = run({input}, "txt", path("no-such-folder"));
  ASSERT_TRUE(missing.ok) << missing.text;
  EXPECT_EQ(json::parse(missing.text)["errors"], json{"a.pdf: No such file or directory"});
  EXPECT_FALSE(fs::exists(dir.file("no-such-folder")));

  // Each format has its own extension, so every run finds a.<format> free and no counter appears.
  for (const std::string format : {"md", "csv", "rtf", "ofd", "docx", "xlsx", "pptx", "html"}) {
    const Answer one = run({input}, format);
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_EQ(json::parse(one.text)["outputs"], json{path("a." + format)}) << format;
    EXPECT_GT(fs::file_size(path("a." + format)), 0u) << format;
  }
}

// A file's marks laid but not applied keep their text out of every export,
// as in the export commands.
TEST_F(BatchConvert, PendingMarksAreAppliedBeforeTheExport) {
  ASSERT_TRUE(quira::testing::require_program("unzip"));
  const std::string input = write_pdf(dir, "marked.pdf", pending_mark_pdf_bytes());
  for (const std::string format :
       {"txt", "md", "csv", "rtf", "html", "json", "docx", "xlsx", "pptx", "ofd"}) {
    const Answer one = run({input}, format);
    ASSERT_TRUE(one.ok) << one.text;
    const std::string output = path("marked." + format);
    // These four are ZIP packages whose parts may be compressed, so a search of the raw bytes
    // could miss the text; unzip -p prints the contents of the members instead.
    const bool package = format == "docx" || format == "xlsx" || format == "pptx" || format == "ofd";
    const std::string content = package ? quira::testing::run_command("unzip -p '" + output + "'").output
                                        : quira::testing::read_file(output);
    // Finding "Public" gives the next check its meaning: an output with no text at all would pass
    // that one too.
    EXPECT_NE(content.find("Public"), std::string::npos) << format;
    EXPECT_EQ(content.find("Secret"), std::string::npos) << format;
  }
}

// The first input is a FIFO, so the batch waits in its read until the test
// opens the other end: a fixed point at which the window must answer.
TEST_F(BatchConvert, StopBetweenFilesWhileTheWindowAnswers) {
  const std::string fifo = path("slow.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string second = pdf("b.pdf");
  // An open document gives get_doc_info something to answer from while the batch is blocked.
  ASSERT_TRUE(harness.call("open_pdf", json{{"path", second}}.dump()).ok);
  PendingCall batch = harness.start("batch_convert", json{{"paths", {fifo, second}}, {"format", "txt"}}.dump());
  // The wait matters because a new batch clears an earlier stop request: a cancel sent before the
  // batch had started could be lost.
  ASSERT_TRUE(harness.events.wait_for("batch-progress", std::chrono::seconds(20)));
  EXPECT_TRUE(harness.call("get_doc_info").ok);
  EXPECT_EQ(harness.call("cancel_batch"), (Answer{true, true, "null"}));
  // Opening for writing blocks until the batch has the FIFO open for reading. Closing it unwritten
  // gives that reader an end of file, so the first input arrives empty and fails by itself.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  const auto answer = batch.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, "Batch cancelled");
  const auto seen = events();
  // Two events for the FIFO and one for b.pdf: the stop is noticed before the second file starts,
  // so it has no "converting" event.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["status"], "error");
  EXPECT_EQ(seen[2], progress(2, 2, "b.pdf", "cancelled", "Batch cancelled"));
  EXPECT_FALSE(fs::exists(dir.file("b.txt")));

  // The next batch clears the request.
  EXPECT_TRUE(run({second}, "txt").ok);
  EXPECT_TRUE(fs::exists(dir.file("b.txt")));
}

// Calling the function directly lets the test raise the flag at an exact point, with no second
// thread and no timing involved.
TEST(BatchConvertStop, BetweenPagesDropsTheFileInHand) {
  TempDir dir;
  const std::string first = write_pdf(dir, "one.pdf", text_pdf_bytes({"x"}));
  const std::string second = write_pdf(dir, "three.pdf", text_pdf_bytes({"a", "b", "c"}));
  std::atomic<bool> cancel{true};  // an old request does not stop a new batch
  std::vector<std::string> seen;
  const auto events = [&](const BatchProgress& p) {
    seen.push_back(std::to_string(p.current) + " " + p.status + " " + p.message.value_or(""));
    // The flag goes up once three.pdf has been announced, so the stop falls within that file and
    // not between the two.
    if (p.current == 2 && p.status == "converting") cancel = true;
  };
  try {
    batch_convert({first, second}, "png", std::nullopt, events, cancel);
    // Getting here means the batch returned normally; a stop is reported by an exception, not by
    // the summary.
    FAIL() << "not cancelled";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Batch cancelled");
  }
  // An absent message becomes an empty string, hence the trailing space in three of the entries.
  EXPECT_EQ(seen, (std::vector<std::string>{"1 converting ", "1 done ", "2 converting ", "2 cancelled Batch cancelled"}));
  // Work finished before the stop is kept; only the interrupted file leaves no page behind.
  EXPECT_TRUE(fs::exists(dir.file("one.png")));
  EXPECT_FALSE(fs::exists(dir.file("three.png")));
  EXPECT_FALSE(fs::exists(dir.file("three-2.png")));
}

}  // namespace
}  // namespace quira::app::testing
