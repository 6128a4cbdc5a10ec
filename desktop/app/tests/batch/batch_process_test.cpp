// The batch line as a user runs it: the program itself in a folder of its
// own, each row's exit status, standard output and standard error apart,
// and the files it leaves. OCR rows go through tesseract (the engine the
// default settings choose); --to pdf reads a real Word document; SIGINT
// stops a 200-page run of the cloud engine's stand-in before its next page.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <thread>

#include "ocr_runtime/azure_fake.h"
#include "pdf/document.h"
#include "session/session_fixtures.h"
#include "settings/settings.h"
#include "support/test_support.h"

namespace quira::app::batch_cli {
namespace {

namespace fs = std::filesystem;
using quira::testing::TempDir;

// The -1 stands for "not run yet": an exit status is never negative, so it cannot be mistaken for
// a result.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Makes one shell word out of any text. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: `it's` becomes
// `'it'\''s'`.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The program with these arguments in `folder`; its streams land beside the
// folder. With a `pid_file` it runs in the background of its shell, which
// writes its process id there and waits for it.
ProgramRun run_program(const fs::path& folder, const std::vector<std::string>& args,
                       const fs::path& pid_file = {}) {
  // Kept outside `folder` so that they do not appear among the files a test lists there. The names
  // are fixed and each run overwrites them, so two runs under the same parent must not overlap.
  const fs::path out = folder.parent_path() / "stdout", err = folder.parent_path() / "stderr";
  std::string program = quoted(VELORA_PROGRAM_PATH);
  for (const std::string& arg : args) program += " " + quoted(arg);
  program += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
  // With `exec` the program replaces the subshell, so the exit status is its own. In the
  // background form `$!` is the program's process id, and `wait $!` passes its exit status on. A
  // shell without job control starts background commands with SIGINT ignored, so that form relies
  // on the program setting its own handler.
  const std::string launch = pid_file.empty()
                                 ? "exec " + program
                                 : program + " & echo $! > " + quoted(pid_file.string()) + "; wait $!";
  // In a subshell of its own, so the streams stay apart whatever the caller adds.
  const auto result = quira::testing::run_command("(cd " + quoted(folder.string()) + " && " + launch + ")");
  return {result.exit_code, quira::testing::read_file(out), quira::testing::read_file(err)};
}

// Goes into subfolders and lists them too, with paths relative to `folder`, such as `out/a.pdf`.
// Being a set, it can be compared whole, whatever order the file system reports, and an unexpected
// leftover fails the comparison.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// An image-only page of a few words, as a scanner makes it: ghostscript
// draws them and keeps only the 300 dpi picture of the page.
void write_scan(const fs::path& path, const std::string& words) {
  const fs::path page = path.string() + ".ps";
  quira::testing::write_file(
      page,
      "%!PS\n<< /PageSize [400 100] >> setpagedevice\n/Helvetica findfont 20 scalefont "
      "setfont 30 45 moveto (" +
          words + ") show showpage\n");
  // The `pdfimage8` device writes the page as one 8-bit gray picture, so the PDF has no text for
  // `pdftotext` to find until OCR adds some.
  const auto made = quira::testing::run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfimage8 -r300 -o " +
                                                quoted(path.string()) + " " + quoted(page.string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The page description sits beside the PDF, in the folder under test, and must not stay there as
  // an extra file.
  fs::remove(page);
}

// The exit status is not looked at: a PDF that cannot be read shows up as the expected words
// missing from the returned output.
std::string pdf_text(const fs::path& pdf) {
  return quira::testing::run_command("pdftotext " + quoted(pdf.string()) + " -").output;
}

// Each test gets a fresh temporary folder with `work` inside it. The program runs in `work`, while
// its captured streams and the process id file go one level up, which keeps `work` free for exact
// listings.
class BatchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.file("work");
    fs::create_directory(folder_);
  }
  fs::path file(const std::string& name) const { return folder_ / name; }

  TempDir dir_;
  fs::path folder_;
};

// `a.pdf` is a real one-page PDF because an unsupported target is reported after the file has been
// parsed; a broken file would give a parse error instead.
TEST_F(BatchProcess, ArgumentRowsAnswerWithTheirLineAndStatus) {
  testing::write_pdf(dir_, "work/a.pdf", testing::pdf_bytes(1));
  const struct {
    // `err_start` holds the beginning of standard error: the whole line for the errors, and just
    // the opening for the long usage text.
    std::vector<std::string> args;
    int status;
    std::string out, err_start;
  } rows[] = {
      {{"--batch-ocr"}, 1, "", "batch-ocr error: No input PDFs specified.\n"},
      {{"--batch-convert", "--out", "x", "a.pdf"}, 1, "", "batch-convert error: Unknown flag: --out\n"},
      {{"--batch-convert", "--to", "odt", "a.pdf"},
       1,
       "",
       "batch-convert error: Unsupported --to format: odt\n"},
      {{"--batch-convert", "--to", "pdf", "a.pdf"},
       1,
       "",
       "batch-convert error: The file is already a PDF.\n"},
      {{"--help-batch", "--to", "x.pdf"}, 0, "", "Velora batch automation (headless)\n\nUsage:\n"},
  };
  for (const auto& row : rows) {
    // Names the row by its first two arguments, since several rows share the same switch.
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    const ProgramRun run = run_program(folder_, row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err.substr(0, row.err_start.size()), row.err_start);
  }
  // One listing after the loop is enough: the rows share the folder, so a file written by any of
  // them would still be there.
  EXPECT_EQ(files_in(folder_), std::set<std::string>{"a.pdf"});
}

TEST_F(BatchProcess, ConversionRowsWriteBesideTheirInputs) {
  ASSERT_TRUE(quira::testing::require_program("pdftotext"));
  // Five pages with one PNG expected; the exact listing at the end would show images of further
  // pages.
  quira::Document five = quira::Document::create();
  five.add_page(200, 100);
  for (int i = 0; i < 4; ++i) five.add_page(300, 300);
  testing::write_pdf(dir_, "work/b.pdf", five.to_bytes());
  testing::write_pdf(dir_, "work/a.pdf", testing::pdf_bytes(2));
  quira::testing::write_file(file("notes.txt"), "Meeting notes for Tuesday\n");
  // Takes the name `report.docx` would convert to, so that output has to become `report (1).pdf`
  // and this text must survive.
  quira::testing::write_file(file("report.pdf"), "kept as it is");
  // The system Python's `docx` module builds a genuine Word file with a heading and a paragraph.
  // Both are looked for in the converted PDF, so neither kind of text may be lost.
  const auto docx = quira::testing::run_command(
      std::string(quira::testing::kSystemPython) +
      " -c \"import sys, docx; d = docx.Document(); d.add_heading('Quarterly report', 1); "
      "d.add_paragraph('Sales rose in spring'); d.save(sys.argv[1])\" " +
      quoted(file("report.docx").string()));
  ASSERT_EQ(docx.exit_code, 0) << docx.output;

  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"--batch-convert", "a.pdf"}, "a.docx\n"},
      {{"--batch-convert", "--to", "png", "b.pdf"}, "b.png\n"},
      {{"--batch-convert", "--to", "pdf", "notes.txt", "report.docx"}, "notes.pdf\nreport (1).pdf\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    const ProgramRun run = run_program(folder_, row.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, row.out);
    // A successful run prints its output paths and nothing on standard error.
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(quira::testing::read_file(file("a.docx")).substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(quira::testing::read_file(file("b.png")).substr(1, 3), "PNG");
  EXPECT_NE(pdf_text(file("notes.pdf")).find("Meeting notes for Tuesday"), std::string::npos);
  const std::string report = pdf_text(file("report (1).pdf"));
  EXPECT_NE(report.find("Quarterly report"), std::string::npos) << report;
  EXPECT_NE(report.find("Sales rose in spring"), std::string::npos) << report;
  EXPECT_EQ(quira::testing::read_file(file("report.pdf")), "kept as it is");
  // Five inputs and four outputs. The exact set also rules out temporary files and extra numbered
  // copies.
  EXPECT_EQ(files_in(folder_),
            (std::set<std::string>{"a.pdf", "a.docx", "b.pdf", "b.png", "notes.txt", "notes.pdf",
                                   "report.docx", "report.pdf", "report (1).pdf"}));
}

// The real tesseract program: kept out of the ThreadSanitizer step (RealEngine).
TEST_F(BatchProcess, RealEngineOcrRowsNameAndPlaceTheirOutputs) {
  for (const char* program : {"tesseract", "pdftotext", "gs"})
    ASSERT_TRUE(quira::testing::require_program(program));
  write_scan(file("a.pdf"), "Alpha scanned words");
  // No extension, to show that the suffix is added to the bare name: `scan` gives `scan_ocr.pdf`.
  write_scan(file("scan"), "Bare name here");
  write_scan(file("c.pdf"), "Never read");
  // A folder that looks like a flag. `--out` takes the next argument whatever it is, so `--out
  // --editable` selects this folder and the output is named `a_ocr.pdf`, without the `_editable`
  // ending.
  fs::create_directory(file("--editable"));
  fs::create_directory(file("out"));
  // The last two rows both produce `scan_ocr.pdf`: OCR output reuses its name, where `--to pdf`
  // would pick a free one. The last row also shows that a file finished before the failure is
  // still printed.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } rows[] = {
      {{"--batch-ocr", "a.pdf", "--out"}, 0, "a_ocr.pdf\n", ""},  // a last --out leaves no folder
      {{"--batch-ocr", "--out", "--editable", "a.pdf"}, 0, "--editable/a_ocr.pdf\n", ""},
      {{"--batch-ocr", "--editable", "--out", "out", "a.pdf"}, 0, "out/a_ocr_editable.pdf\n", ""},
      {{"--batch-ocr", "scan"}, 0, "scan_ocr.pdf\n", ""},
      {{"--batch-ocr", "scan", "missing.pdf", "c.pdf"},
       1,
       "scan_ocr.pdf\n",
       "batch-ocr error: No such file or directory (os error 2)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    const ProgramRun run = run_program(folder_, row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
  // Three runs over the same scan, told apart by folder and ending; each must carry the recognised
  // words.
  for (const char* output : {"a_ocr.pdf", "--editable/a_ocr.pdf", "out/a_ocr_editable.pdf"})
    EXPECT_NE(pdf_text(file(output)).find("Alpha scanned words"), std::string::npos) << output;
  EXPECT_NE(pdf_text(file("scan_ocr.pdf")).find("Bare name here"), std::string::npos);
  EXPECT_FALSE(fs::exists(file("c_ocr.pdf"))) << "the file after the failure is not read";

  // `nowhere` does not exist and is not created, so the run fails when it saves its result.
  const ProgramRun missing = run_program(folder_, {"--batch-ocr", "--out", "nowhere", "a.pdf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("batch-ocr error: I/O error: ", 0), 0u) << missing.err;
}

TEST_F(BatchProcess, SigintStopsALongOcrRunAndLeavesNoTemporaryFile) {
  // The service runs inside this test process while the program is a separate one, so the program
  // learns its address through the settings file written next.
  const ocr_runtime::testing::AzureFake fake(R"({"height":1,"words":[]})");
  quira::testing::write_file(
      settings::settings_path(),
      R"({"ocr_engine":"azure","sync_enabled":false,"sync_folder":"","azure_ocr_endpoint":")" +
          fake.endpoint() + R"(","azure_ocr_key":"k"})");
  testing::write_pdf(dir_, "work/long.pdf", testing::pdf_bytes(200, std::nullopt, 72, 72));
  // Placed beside `work`, not in it, so the final listing can expect `long.pdf` alone.
  const fs::path pid_file = dir_.file("pid");
  ProgramRun run;
  // `run_program` returns when the program has ended, so it needs a thread while this one waits
  // for requests and sends the signal. `run` may be read after the join.
  std::thread batch([&] { run = run_program(folder_, {"--batch-ocr", "long.pdf"}, pid_file); });
  // Waits until six requests, three pages at two each, have been seen, for at most about 20
  // seconds. A signal sent earlier could reach the program before it is ready to handle it.
  for (int i = 0; i < 10'000 && fake.server.seen().size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(fs::exists(pid_file));
  ASSERT_GE(fake.server.seen().size(), 6u) << "the run never reached its pages";
  ::kill(std::stoi(quira::testing::read_file(pid_file)), SIGINT);
  batch.join();
  fs::remove(settings::settings_path());
  // An ordinary exit with 1, not a death by signal: the program caught SIGINT, printed its line
  // and ended by itself.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "batch-ocr error: Cancelled\n");
  EXPECT_EQ(run.out, "");
  EXPECT_LT(fake.server.seen().size(), 400u);  // two requests a page: far fewer than 200 pages
  EXPECT_EQ(files_in(folder_), std::set<std::string>{"long.pdf"});
}

}  // namespace
}  // namespace quira::app::batch_cli
