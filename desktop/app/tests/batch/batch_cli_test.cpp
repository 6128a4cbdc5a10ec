// The batch line: which argument lists are batch requests, how options and
// files are read, the outputs it prints and writes, and its error lines.
#include "batch/batch_cli.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <iterator>
#include <sstream>

#include <regex>

#include "content/image_embed.h"
#include "ocr_runtime/azure_fake.h"
#include "pdf/document.h"
#include "render/page_render.h"
#include "session/session_fixtures.h"
#include "settings/settings.h"
#include "support/test_support.h"

namespace quira::app::batch_cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What one call to `run_batch` gave back. `status` stays empty when the arguments are no batch
// request, which differs from a batch run that ended with 0 or 1.
struct BatchRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Both streams are captured apart, so a test can prove that a line went to one of them and that
// the other stayed empty.
BatchRun run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  BatchRun result;
  result.status = run_batch(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// Bare file names resolve against the current folder: each test that uses
// them runs inside a temporary folder.
class InFolder {
 public:
  // Members are built in the order they are declared, so `dir_` exists before the body makes it
  // the current folder, and `previous_` has already kept the old one.
  InFolder() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  // Runs before `dir_` is destroyed, so the process is not left standing in a folder that is going
  // away. The current folder belongs to the whole process, which is why it has to be put back for
  // later tests.
  ~InFolder() { fs::current_path(previous_); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  fs::path previous_;
};

// The pixel size from a PNG's header.
std::pair<int, int> png_size(const std::string& bytes) {
  // Reads four bytes, highest first. The casts to unsigned char keep bytes above 127 from turning
  // negative: 417 is stored as 00 00 01 A1, and A1 must count as 161 to give 256 + 161.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type.
  // Width therefore sits at 16 and height at 20, and the two together need 24 bytes.
  EXPECT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  return {be32(16), be32(20)};
}

// An empty status tells the caller that the arguments are not for the batch line. The rows cover
// no arguments, a file alone, a switch in second place, wrong case and a mere prefix of a switch.
TEST(BatchCli, OnlyAnExactSwitchInFirstPlaceIsABatchRequest) {
  // The first element is spelled out as a vector because the loop takes its element type from it;
  // the nested brace lists after it have no type of their own.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a.pdf"}, {"a.pdf", "--batch-ocr"}, {"--BATCH-OCR", "a.pdf"}, {"--batch"}}) {
    const BatchRun result = run(args);
    EXPECT_FALSE(result.status.has_value()) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(result.out + result.err, "");
  }
}

TEST(BatchCli, HelpPrintsTheUsageToErrorAndIgnoresTheRest) {
  for (const char* help : {"--batch-help", "--help-batch"}) {
    // The trailing arguments include a flag no mode knows, so a status of 0 shows that they were
    // not parsed once help was asked for.
    const BatchRun result = run({help, "--to", "x.pdf", "--bogus"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // `rfind` with position 0 can match at the very start alone, which makes this a "starts with"
    // check.
    EXPECT_EQ(result.err.rfind("Velora batch automation (headless)\n\nUsage:\n", 0), 0u);
    EXPECT_NE(result.err.find("velora --batch-convert --to pdf|docx|png FILE [FILE...]\n"),
              std::string::npos);
    // The count pins the length of the usage text: it includes the three line ends of the opening
    // checked above and the two that close it. A line added to or taken from the usage has to
    // change this number.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 10);
    EXPECT_EQ(result.err.substr(result.err.size() - 2), "\n\n");
  }
}

// Argument errors come out before files are looked at: `a.pdf` is not created here, yet the rows
// naming it report the unknown flag. The values after `--out` and `--to` belong to their options,
// so `--out x` without another name still counts as no input. `--out` is known to the OCR mode but
// not to the convert mode.
TEST(BatchCli, ArgumentErrorsGiveOneLineAndStatusOne) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--batch-ocr"}, "batch-ocr error: No input PDFs specified.\n"},
      {{"--batch-ocr", "--editable", "--out", "x"}, "batch-ocr error: No input PDFs specified.\n"},
      {{"--batch-ocr", "a.pdf", "--fast"}, "batch-ocr error: Unknown flag: --fast\n"},
      {{"--batch-convert"}, "batch-convert error: No input files specified.\n"},
      {{"--batch-convert", "--to", "png"}, "batch-convert error: No input files specified.\n"},
      {{"--batch-convert", "--out", "x", "a.pdf"}, "batch-convert error: Unknown flag: --out\n"},
  };
  for (const auto& c : cases) {
    const BatchRun result = run(c.args);
    // The expected line is added to the message because it names the failing row; the rows have no
    // titles.
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(BatchCli, PngConversionWritesTheFirstPageBesideEachInput) {
  InFolder folder;
  // Page 1 has a size of its own, so the image shows which page it is.
  quira::Document doc = quira::Document::create();
  doc.add_page(200, 100);
  // These pages would give a square image, so rendering a later page by mistake cannot pass the
  // size check.
  for (int i = 0; i < 4; ++i) doc.add_page(300, 300);
  fs::create_directory("sub");
  testing::write_pdf(folder.dir(), "sub/b.pdf", doc.to_bytes());
  testing::write_pdf(folder.dir(), "c.report.pdf", testing::pdf_bytes(1));

  // The option stands between the two files on purpose: it applies to the file before it as well
  // as to the one after it.
  const BatchRun result = run({"--batch-convert", "sub/b.pdf", "--to", "png", "c.report.pdf"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The paths are printed in the order given and with the folder as typed. Just the last extension
  // is replaced, so `c.report.pdf` becomes `c.report.png`.
  EXPECT_EQ(result.out, "sub/b.png\nc.report.png\n");
  // The sizes fit 150 dpi rounded up: 200 pt * 150 / 72 is 416.7, giving 417, and 100 pt is 208.3,
  // giving 209. Rounding to nearest would give 208 for the height.
  EXPECT_EQ(png_size(quira::testing::read_file("sub/b.png")), std::make_pair(417, 209));
  // At the same 150 dpi, 1275 x 1650 pixels is a page of 8.5 x 11 in.
  EXPECT_EQ(png_size(quira::testing::read_file("c.report.png")), std::make_pair(1275, 1650));
  // The input has five pages; a second image would mean that more than the first was written.
  EXPECT_FALSE(fs::exists("sub/b-2.png"));
}

TEST(BatchCli, TheDefaultTargetWritesADocxBesideTheInput) {
  InFolder folder;
  testing::write_pdf(folder.dir(), "report.pdf", testing::pdf_bytes(2));
  const BatchRun result = run({"--batch-convert", "report.pdf"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "report.docx\n");
  const std::string docx = quira::testing::read_file("report.docx");
  // These four bytes open a ZIP entry, and a DOCX is a ZIP package. Entry names are stored
  // uncompressed in a ZIP, so the searches below work on the raw bytes without unpacking.
  EXPECT_EQ(docx.substr(0, 4), "PK\x03\x04");
  EXPECT_NE(docx.find("word/document.xml"), std::string::npos);
  EXPECT_NE(docx.find("word/media/page1.png"), std::string::npos);  // pages without text become pictures
}

// The missing file sits between two good ones, so the test sees both sides of the failure: `a.png`
// is already written, printed and kept, while `c.pdf` is not converted although nothing is wrong
// with it.
TEST(BatchCli, TheFirstFailureEndsTheRunAndKeepsWhatWasWritten) {
  InFolder folder;
  testing::write_pdf(folder.dir(), "a.pdf", testing::pdf_bytes(1));
  testing::write_pdf(folder.dir(), "c.pdf", testing::pdf_bytes(1));
  const BatchRun result = run({"--batch-convert", "--to", "png", "a.pdf", "missing.pdf", "c.pdf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "a.png\n");
  EXPECT_EQ(result.err, "batch-convert error: No such file or directory (os error 2)\n");
  EXPECT_TRUE(fs::exists("a.png"));
  EXPECT_FALSE(fs::exists("c.png"));
}

TEST(BatchCli, AnUnsupportedTargetIsRefusedAfterParsingAndWritesNothing) {
  InFolder folder;
  testing::write_pdf(folder.dir(), "a.pdf", testing::pdf_bytes(1));
  testing::write_pdf(folder.dir(), "bad.pdf", testing::not_a_pdf());
  BatchRun result = run({"--batch-convert", "--to", "odt", "a.pdf"});
  EXPECT_EQ(result.err, "batch-convert error: Unsupported --to format: odt\n");
  // Two entries are the two inputs, so the refused target left no output behind.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
  // The file is parsed before the target is looked at.
  result = run({"--batch-convert", "--to", "odt", "bad.pdf"});
  EXPECT_EQ(result.status, 1);
  // Both the file and the target are bad here, and the parse error wins. The expected text comes
  // from the fixture helper, so this line follows the parser's wording.
  EXPECT_EQ(result.err, "batch-convert error: " + testing::parse_error_of(testing::not_a_pdf()) + "\n");
}

// Counts the direct entries of a folder, subfolders included as one entry, without going into
// them.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Outputs for `--to pdf` take a free name instead of replacing a file that is there. The rows
// share one folder, so files from an earlier row are still present in the next one, and the count
// after the loop covers them together.
TEST(BatchCli, ToPdfConvertsOtherFilesUnderFreeNames) {
  InFolder folder;
  quira::testing::write_file("notes.txt", "Some notes\n");
  // Plain text under a DOCX name: the conversion gets as far as opening the package and fails on
  // the ZIP structure. It must then leave nothing behind, which the file count below confirms.
  quira::testing::write_file("report.docx", "not really a package");
  // Occupies the name that `report.docx` and `report.txt` would naturally be converted to. It is
  // not a real PDF, so any write to it shows up as changed text.
  quira::testing::write_file("report.pdf", "kept as it is");
  quira::testing::write_file("table.csv", "a,b\n1,2\n");
  testing::write_pdf(folder.dir(), "a.pdf", testing::pdf_bytes(1));
  // A missing input is named in the error here, unlike the PNG conversion, whose message is the
  // bare system error text.
  const struct {
    std::vector<std::string> files;
    int status;
    std::string out, err;
  } cases[] = {
      {{"notes.txt", "table.csv"}, 0, "notes.pdf\ntable.pdf\n", ""},
      {{"a.pdf"}, 1, "", "batch-convert error: The file is already a PDF.\n"},
      {{"report.docx"}, 1, "",
       "batch-convert error: DOCX conversion failed: Invalid or corrupted PDF structure: ZIP: end of central "
       "directory not found\n"},
      {{"missing.txt"}, 1, "", "batch-convert error: File not found: missing.txt\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--batch-convert", "--to", "pdf"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const BatchRun result = run(args);
    EXPECT_EQ(result.status, c.status) << c.files[0];
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(files_in("."), 7u);  // the five inputs, notes.pdf and table.pdf: no claimed name left behind
  EXPECT_EQ(quira::testing::read_file("report.pdf"), "kept as it is");

  quira::testing::write_file("report.txt", "A report\n");
  // `report.pdf` is taken, so the output moves on to `report (1).pdf`, and the printed line must
  // show the name really used.
  const BatchRun beside = run({"--batch-convert", "--to", "pdf", "report.txt"});
  EXPECT_EQ(beside.out, "report (1).pdf\n");
  EXPECT_EQ(quira::testing::read_file("report.pdf"), "kept as it is");
  EXPECT_EQ(quira::testing::read_file("report (1).pdf").substr(0, 5), "%PDF-");
}

TEST(BatchCli, ACancelStopsBeforeTheNextFileAndWritesNothingMore) {
  InFolder folder;
  quira::testing::write_file("notes.txt", "Some notes\n");
  testing::write_pdf(folder.dir(), "a.pdf", testing::pdf_bytes(1));
  // The flag is set before the run starts, so the first check already sees it and not even the
  // first file is converted. The pointer handed over is to a const flag: the run reads it and the
  // caller owns it.
  const std::atomic<bool> cancel{true};
  // The two lines cover the conversion of other files to PDF and that of a PDF to an image; both
  // have to look at the flag.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--batch-convert", "--to", "pdf", "notes.txt"},
                                               {"--batch-convert", "--to", "png", "a.pdf"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_batch(args, out, err, &cancel), 1);
    EXPECT_EQ(err.str(), "batch-convert error: Cancelled\n");
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(files_in("."), 2u);
}

// An image-only page showing `text` in Helvetica 20 pt, rendered by us at
// 300 dpi: what a scanner would have made of it.
Bytes scan_pdf(const std::string& text) {
  quira::Document source = quira::Document::create();
  const auto font = source.add_object(quira::PdfObject::dict({{"Type", quira::PdfObject::name("Font")},
                                                              {"Subtype", quira::PdfObject::name("Type1")},
                                                              {"BaseFont", quira::PdfObject::name("Helvetica")}}));
  const auto page = source.add_page(400, 100);
  // `text` goes into a PDF string as it stands, so parentheses or backslashes in it would change
  // the content stream. `/F1` must match the name given to the font in the resources below.
  const std::string content = "BT /F1 20 Tf 30 45 Td (" + text + ") Tj ET\n";
  auto& dict = *source.get_object_mut(page)->dict_if();
  dict.set("Resources", quira::PdfObject::dict(
                            {{"Font", quira::PdfObject::dict({{"F1", quira::PdfObject::reference(font)}})}}));
  dict.set("Contents", quira::PdfObject::reference(
                           source.add_object(quira::PdfObject::stream({}, Bytes(content.begin(), content.end())))));
  quira::RenderOptions options;
  // At 300 dpi the 400 x 100 pt page becomes about 1667 x 417 pixels.
  options.dpi = 300;
  const quira::RenderResult render = quira::renderer::render_page(source, 0, options);
  quira::images::Image image;
  image.width = render.width;
  image.height = render.height;
  image.kind = quira::images::ImageKind::Gray;
  // The render has four bytes a pixel and the gray image one. The text is drawn in the default
  // black, so a single colour channel carries all that is needed.
  for (std::size_t i = 0; i < render.pixels.size(); i += 4) image.data.push_back(render.pixels[i + 1]);
  quira::Document scan = quira::Document::create();
  scan.add_page(400, 100);
  // The picture fills a page of the same size as the source, so text positions in points stay what
  // they were.
  quira::images::place_image(scan, 0, quira::images::embed_image(scan, image), {0, 0, 400, 100}, image.width,
                             image.height);
  return scan.to_bytes();
}

// The real tesseract program: kept out of the ThreadSanitizer step (RealEngine).
TEST(BatchCliRealEngine, OcrWritesSearchableCopiesNamedAfterTheirInputs) {
  if (!quira::testing::require_program("tesseract") || !quira::testing::require_program("pdftotext")) return;
  InFolder folder;
  fs::create_directory("out");
  testing::write_pdf(folder.dir(), "scan.pdf", scan_pdf("Searchable words here"));
  // A name without an extension: the suffix is appended to the whole name, giving
  // `plain_ocr_editable.pdf`.
  testing::write_pdf(folder.dir(), "plain", scan_pdf("Second file"));

  BatchRun result = run({"--batch-ocr", "scan.pdf", "--out", "out"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "out/scan_ocr.pdf\n");
  // The input has no text layer, so what `pdftotext` finds was added by the OCR.
  const auto text = quira::testing::run_command("pdftotext out/scan_ocr.pdf -");
  EXPECT_NE(text.output.find("Searchable words here"), std::string::npos) << text.output;

  result = run({"--batch-ocr", "--editable", "plain"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "plain_ocr_editable.pdf\n");
  EXPECT_NE(quira::testing::run_command("pdftotext plain_ocr_editable.pdf -").output.find("Second file"),
            std::string::npos);

  // The output folder is not created: the save fails with the write's text.
  result = run({"--batch-ocr", "scan.pdf", "--out", "missing"});
  EXPECT_EQ(result.status, 1);
  // The start alone is compared, because the rest of the message comes from the failed write.
  EXPECT_EQ(result.err.rfind("batch-ocr error: I/O error: ", 0), 0u) << result.err;
  EXPECT_EQ(result.out, "");
}

// One word of `pdftotext -bbox`: its box, y counting down from the top.
struct BoxedWord {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// Finds the first word that matches and returns its box in points, or nothing when the word is
// absent. `text` becomes part of the regular expression unescaped, so callers pass plain letters.
std::optional<BoxedWord> boxed_word(const std::string& pdf, const std::string& text) {
  const auto run = quira::testing::run_command("pdftotext -bbox '" + pdf + "' -");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">)re" + text +
                        "</word>");
  // The matches point into `run.output`, which must stay alive until the numbers are read.
  std::smatch m;
  if (!std::regex_search(run.output, m, word)) return std::nullopt;
  return BoxedWord{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

// The cloud engine chosen in the settings (the key in the file, as an
// older version kept it, since no secret store runs here) reads every page
// from the service faked on 127.0.0.1.
TEST(BatchCli, OcrWithTheCloudEnginePutsTheServicesWordsAtTheirPolygons) {
  if (!quira::testing::require_program("pdftotext")) return;
  // The page is 400 x 100 pt: 5.556 x 1.389 in.
  const ocr_runtime::testing::AzureFake fake(
      R"({"height":1.3888889,"words":[)"
      R"({"content":"Alpha","polygon":[0.5,0.5,1.5,0.5,1.5,0.8,0.5,0.8]},)"
      R"({"content":"Beta","polygon":[3,1,4,1,4,1.25,3,1.25]}]})");
  quira::testing::write_file(settings::settings_path(),
                             R"({"ocr_engine":"azure","sync_enabled":false,"sync_folder":"","azure_ocr_endpoint":")" +
                                 fake.endpoint() + R"(","azure_ocr_key":"k"})");
  InFolder folder;
  testing::write_pdf(folder.dir(), "scan.pdf", scan_pdf("Scanned words"));
  fs::create_directory("out");
  const BatchRun result = run({"--batch-ocr", "scan.pdf", "--out", "out"});
  // Removed before the first ASSERT, which could leave the test early and let later tests run with
  // the cloud engine still chosen.
  fs::remove(settings::settings_path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fake.server.seen().size(), 2u);  // one submit, one poll
  // Expected edges in points, from the polygons times 72: Alpha runs from 0.5 to 1.5 in, so 36 to
  // 108, with its bottom at 0.8 in, so 57.6. Beta gives 216, 288 and 90. The checks allow 1 pt
  // either way.
  const struct {
    const char* text;
    double x0, x1, bottom;
  } expected[] = {{"Alpha", 36, 108, 57.6}, {"Beta", 216, 288, 90}};
  for (const auto& e : expected) {
    const auto found = boxed_word("out/scan_ocr.pdf", e.text);
    ASSERT_TRUE(found) << e.text;
    EXPECT_NEAR(found->x_min, e.x0, 1) << e.text;
    EXPECT_NEAR(found->x_max, e.x1, 1) << e.text;
    EXPECT_NEAR(found->y_max, e.bottom, 1) << e.text;
  }
}

// SIGINT in the middle of a 200-page OCR run (the cloud engine faked on
// 127.0.0.1 stands in): the run stops before the next page, says
// "Cancelled", and leaves neither an output nor a temporary file.
TEST(BatchCli, AnInterruptStopsTheOcrBeforeTheNextPage) {
  const ocr_runtime::testing::AzureFake fake(R"({"height":1,"words":[]})");
  quira::testing::write_file(settings::settings_path(),
                             R"({"ocr_engine":"azure","sync_enabled":false,"sync_folder":"","azure_ocr_endpoint":")" +
                                 fake.endpoint() + R"(","azure_ocr_key":"k"})");
  InFolder folder;
  // Pages of 72 x 72 pt are one inch high, matching the height in the faked answer.
  testing::write_pdf(folder.dir(), "long.pdf", testing::pdf_bytes(200, std::nullopt, 72, 72));
  // Must exist before the signal is sent, or SIGINT would end the test program itself. It also has
  // to outlive the thread, which reads its flag.
  const CancelOnSignals signals;
  std::ostringstream out, err;
  std::optional<int> status;
  // The run needs a thread of its own so that this one can watch the requests and send the signal.
  // `status`, `out` and `err` belong to that thread until the join.
  std::thread batch([&] { status = run_batch({"--batch-ocr", "long.pdf"}, out, err, &signals.flag()); });
  // Six requests are three pages' worth, so the run is well under way when the signal comes. The
  // wait ends after 10,000 rounds of 2 ms, about 20 seconds, if they never arrive.
  for (int i = 0; i < 10'000 && fake.server.seen().size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(::getpid(), SIGINT);
  batch.join();
  fs::remove(settings::settings_path());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "batch-ocr error: Cancelled\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_LT(fake.server.seen().size(), 400u);  // two requests a page: far fewer than 200 pages
  EXPECT_EQ(files_in("."), 1u);               // long.pdf alone
}

}  // namespace
}  // namespace quira::app::batch_cli
