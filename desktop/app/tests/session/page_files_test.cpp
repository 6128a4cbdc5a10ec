// Extracting, splitting and combining into files through the dispatcher:
// the answers and texts of the edge cases, the files as pdftotext reads
// them, the base-name check, the progress of a split, the permission word,
// and the open document left as it was.
#include "session/page_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// Gives the text of a whole file with spaces, newlines and form feeds dropped, so the pages run
// together in order: a file with pages P3 and P1 reads "P3P1". One comparison then checks which
// pages were written, how often, and in what order.
std::string pages_text(const std::string& path) {
  EXPECT_TRUE(quira::testing::require_program("pdftotext"));
  std::string out;
  for (char c : run_command("pdftotext '" + path + "' -").output) {
    if (c != '\n' && c != '\f' && c != ' ') out += c;
  }
  return out;
}

// Page texts numbered from 1, while the commands count pages from 0: index 2 is the page that
// reads P3.
std::vector<std::string> words(int n, const std::string& prefix = "P") {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// No document is open at the start. Tests that need one call open with a page count, and the
// combining test runs without one, since it works on paths alone.
class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override { attach_app_handle(*h.state, h.app); }
  void open(int pages) { ASSERT_TRUE(h.open(write_pdf(h.dir, "doc.pdf", text_pdf_bytes(words(pages)))).ok); }
  std::string at(const std::string& name) { return h.dir.file(name).string(); }
  // Extracting and splitting only read the open document, so neither an undo step nor the dirty
  // flag may appear, whether the command was accepted or refused.
  void expect_document_unchanged() {
    EXPECT_EQ(h.call("can_undo"), ok("false"));
    EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  }

  SessionHarness h;
};

TEST_F(PageFiles, ExtractAndSplitWriteTheChosenPages) {
  open(5);
  // An index given twice is written twice. split_pdf writes from pageIndex to the end and answers
  // how many pages that is: 2 of 5 gives P3 to P5, so 3. Index 0 is refused just like 5, the page
  // count, which leaves 1 to 4 as valid splits here.
  const struct {
    std::string command;
    json args;
    Answer answer;
    std::string text;  // of the file written; empty: none written
  } cases[] = {
      {"extract_pages", {{"indices", {2, 0}}, {"savePath", at("e1.pdf")}}, ok("2"), "P3P1"},
      {"extract_pages", {{"indices", {0, 0}}, {"savePath", at("e2.pdf")}}, ok("2"), "P1P1"},
      {"extract_pages", {{"indices", {5}}, {"savePath", at("e3.pdf")}},
       rejected("Invalid page index: 5 (document has 5 pages)"), ""},
      {"split_pdf", {{"pageIndex", 2}, {"savePath", at("s1.pdf")}}, ok("3"), "P3P4P5"},
      {"split_pdf", {{"pageIndex", 0}, {"savePath", at("s2.pdf")}}, rejected("Split index 0 out of range for 5 pages"), ""},
      {"split_pdf", {{"pageIndex", 5}, {"savePath", at("s3.pdf")}}, rejected("Split index 5 out of range for 5 pages"), ""},
      {"split_pdf", {{"pageIndex", 1}, {"savePath", at("missing/s4.pdf")}},
       rejected("I/O error: No such file or directory"), ""},
  };
  for (const auto& c : cases) {
    const Answer a = h.call_with(c.command, c.args);
    EXPECT_EQ(a, c.answer) << c.command << " " << c.args << ": " << a.text;
    const std::string path = c.args["savePath"];
    if (c.text.empty()) {
      // A refused command must not leave a file behind, not even an empty one.
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
    } else {
      EXPECT_EQ(pages_text(path), c.text) << c.command << " " << c.args;
    }
  }
  // An empty list means no pages here, unlike in insert_pdf_pages, where it means all of them. The
  // file is still written, with zero pages.
  EXPECT_EQ(h.call_with("extract_pages", {{"indices", json::array()}, {"savePath", at("e0.pdf")}}), ok("0"));
  EXPECT_TRUE(std::filesystem::exists(at("e0.pdf")));
  expect_document_unchanged();
}

TEST_F(PageFiles, SplitsNameTheirFilesAndReportEachOne) {
  open(7);
  const std::string dir = h.dir.path().string();
  // Seven pages in chunks of 3 make files of 3, 3 and 1 pages, so the third holds only P7. The
  // answer is a JSON array of the paths in page order, and part numbers start at 1.
  EXPECT_EQ(h.call_with("split_pdf_every", {{"pagesPerChunk", 3}, {"outputDir", dir}, {"baseName", "report"}}),
            ok(json({dir + "/report-part-1.pdf", dir + "/report-part-2.pdf", dir + "/report-part-3.pdf"}).dump()));
  EXPECT_EQ(pages_text(dir + "/report-part-3.pdf"), "P7");
  // A chunk larger than the document is no error: it gives one file, which still carries its part
  // number.
  EXPECT_EQ(h.call_with("split_pdf_every", {{"pagesPerChunk", 10}, {"outputDir", dir}, {"baseName", "one"}}),
            ok(json({dir + "/one-part-1.pdf"}).dump()));
  EXPECT_EQ(h.call_with("split_pdf_every", {{"pagesPerChunk", 0}, {"outputDir", dir}, {"baseName", "zero"}}),
            rejected("Pages per file must be at least 1"));
  // One event for each file written: three from the first split, then one from the second. The
  // refused split with 0 pages sends none; if it did, the event removed below would be the wrong
  // one.
  auto progress = h.events.named("command-progress");
  // Guards the pop_back and the front and back that follow, which are undefined on an empty
  // vector.
  ASSERT_GE(progress.size(), 2u);
  progress.pop_back();  // the second split's single file
  // Payloads are compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(progress.front().payload, R"({"command":"split_pdf_every","current":1,"total":3})");
  EXPECT_EQ(progress.back().payload, R"({"command":"split_pdf_every","current":3,"total":3})");

  // A name that climbs out of the folder, one that leads into a subfolder, and an absolute path.
  // Both commands that build file names from a base name must refuse each of them.
  for (const char* bad : {"../x", "a/b", "/abs"}) {
    EXPECT_EQ(h.call_with("split_pdf_all_pages", {{"outputDir", dir}, {"baseName", bad}}),
              rejected(fmt::format("Base name must be a file name: {}", bad)));
    EXPECT_EQ(h.call_with("split_pdf_every", {{"pagesPerChunk", 1}, {"outputDir", dir}, {"baseName", bad}}),
              rejected(fmt::format("Base name must be a file name: {}", bad)));
  }
  // Where the first file for "../x" would have landed, one level above the output folder.
  EXPECT_FALSE(std::filesystem::exists(h.dir.path().parent_path() / "x-page-1.pdf"));
  EXPECT_FALSE(std::filesystem::exists(h.dir.file("a")));
  expect_document_unchanged();

  // A session of its own has its own folder, free of the files written above, so the files in it
  // can be counted below.
  SessionHarness twelve;
  ASSERT_TRUE(twelve.open(write_pdf(twelve.dir, "twelve.pdf", text_pdf_bytes(words(12)))).ok);
  const std::string out = twelve.dir.path().string();
  json expected = json::array();
  // The page numbers are not padded with zeros: twelve-page-1 up to twelve-page-12.
  for (int i = 1; i <= 12; ++i) expected.push_back(out + "/twelve-page-" + std::to_string(i) + ".pdf");
  EXPECT_EQ(twelve.call_with("split_pdf_all_pages", {{"outputDir", out}, {"baseName", "twelve"}}), ok(expected.dump()));
  EXPECT_EQ(pages_text(out + "/twelve-page-12.pdf"), "P12");
  // The twelve, the source, and no temporary file beside them.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    // A leading dot marks a temporary file left over from writing.
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 13u);

  // A folder that is not there: nothing written, the text of the system.
  EXPECT_EQ(twelve.call_with("split_pdf_all_pages", {{"outputDir", out + "/gone"}, {"baseName", "twelve"}}),
            rejected("I/O error: No such file or directory"));
}

// Sources are loaded before anything is written, so one that is missing or locked leaves no
// output, even when those before it are fine. The refusal names the file that failed.
TEST_F(PageFiles, CombineJoinsFilesOrWritesNothing) {
  const std::string a = write_pdf(h.dir, "a.pdf", text_pdf_bytes({"A1", "A2"}));
  const std::string b = write_pdf(h.dir, "b.pdf", text_pdf_bytes({"B1"}));
  EXPECT_EQ(h.call_with("combine_pdfs", {{"paths", json::array()}, {"outputPath", at("c0.pdf")}}),
            rejected("No files to combine"));
  EXPECT_EQ(h.call_with("combine_pdfs", {{"paths", {a, at("none.pdf")}}, {"outputPath", at("c1.pdf")}}),
            rejected("Failed to load " + at("none.pdf") + ": I/O error: No such file or directory (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(at("c1.pdf")));
  const std::string locked = qpdf_encrypt(b, "secret", "owner");
  EXPECT_EQ(h.call_with("combine_pdfs", {{"paths", {a, locked}}, {"outputPath", at("c2.pdf")}}),
            rejected("Failed to load " + locked + ": PASSWORD_REQUIRED"));
  EXPECT_FALSE(std::filesystem::exists(at("c2.pdf")));
  // The same file may appear more than once, and its pages are then repeated: 2 + 1 + 2 gives 5.
  EXPECT_EQ(h.call_with("combine_pdfs", {{"paths", {a, b, a}}, {"outputPath", at("c3.pdf")}}), ok("5"));
  EXPECT_EQ(pages_text(at("c3.pdf")), "A1A2B1A1A2");
  // A failure to write has the prefix "Failed to save" and one to read has "Failed to load", so
  // the user can tell which side went wrong.
  EXPECT_EQ(h.call_with("combine_pdfs", {{"paths", {a}}, {"outputPath", at("missing/c4.pdf")}}),
            rejected("Failed to save: I/O error: No such file or directory"));
}

TEST_F(PageFiles, ThePermissionWordDecides) {
  constexpr std::uint32_t kBase = 0xFFFFF0C0;
  // An extract is a copy without the file's security: it needs assembly too.
  const struct {
    // The base has neither kind of right. 0x400 alone is enough for split_pdf, but extract_pages
    // needs one of 0x10 and 0x200 besides. Those two without 0x400 allow none of the commands.
    std::uint32_t bits;
    std::string command;
    bool allowed;
  } cases[] = {
      {0x10 | 0x200, "split_pdf", false},     {0x10 | 0x200, "split_pdf_all_pages", false},
      {0x400, "extract_pages", false},        {0x200 | 0x400, "extract_pages", true},
      {0x10 | 0x400, "extract_pages", true},  {0x400, "split_pdf", true},
      {0x10 | 0x200, "extract_pages", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SessionHarness locked;
    const std::string name = "locked" + std::to_string(++n);
    ASSERT_TRUE(locked.open(write_pdf(locked.dir, name + ".pdf",
                                      engine_encrypted(text_pdf_bytes({"A", "B"}), static_cast<std::int32_t>(kBase | c.bits))))
                    .ok);
    const std::string out = locked.dir.file(name + "-out.pdf").string();
    // One set of arguments serves all three commands, each of which reads only the keys it needs.
    // With two pages, 1 is the only valid split index, so an allowed split cannot fail on its
    // range.
    json args = {{"savePath", out}, {"pageIndex", 1}, {"indices", {0}}, {"outputDir", locked.dir.path().string()},
                 {"baseName", name}};
    const Answer a = locked.call_with(c.command, args);
    EXPECT_EQ(a.ok, c.allowed) << c.command << " " << c.bits << ": " << a.text;
    if (!c.allowed) {
      // Either text will do, because the table fixes only whether a command is allowed, not which
      // missing right is reported.
      EXPECT_TRUE(a.text == "This document does not allow copying or extracting content." ||
                  a.text == "This document does not allow page assembly (insert/remove/reorder pages).")
          << a.text;
    }
    EXPECT_EQ(locked.call("can_undo"), ok("false"));
  }
}

}  // namespace
}  // namespace quira::app::testing
