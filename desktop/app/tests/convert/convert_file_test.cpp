// convert_file_to_pdf through velora-ipc: output names, the order of the
// checks, the exact texts, and files that outside readers accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/ipc_child.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

namespace fs = std::filesystem;
using quira::testing::TempDir;

// Sends convert_file_to_pdf requests to a child process, compares the JSON answers, then inspects
// the folder and the PDFs. The first test covers names and errors: without outputPath the PDF goes
// beside its input, with a counter if the name is taken, and a given outputPath is used as it
// stands. The second converts a range of input kinds and compares the text that pdftotext reads
// back. The message here is a format template whose {} takes the input's extension, which is empty
// for a file without one.
const std::string kUnsupported =
    "Converting .{} files to PDF is not supported yet. Supported: docx, xlsx, pptx, png, jpg, txt, html, csv, rtf.";

// Runs the script with out as its only argument and returns that path, so the call can stand
// directly in a table of inputs. The script sits in a separate temporary folder and does not turn
// up beside the inputs. A failing script is recorded without ending the test, because EXPECT,
// unlike ASSERT, works in a function that returns a value.
std::string python_output(const std::string& script, const fs::path& out) {
  TempDir dir;
  quira::testing::write_file(dir.file("make.py"), script);
  const auto result = quira::testing::run_command(fmt::format("python3 '{}' '{}'", dir.file("make.py").string(), out.string()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return out.string();
}

// A directory iterator has no fixed order, so the names are sorted by byte value: upper case comes
// first, which puts README before already.PDF and report.TXT before report.pdf.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConvertFileToPdf, ChoosesNamesAndReportsFailuresInTheCommandsOrder) {
  ASSERT_TRUE(quira::testing::require_program("pdftoppm"));
  TempDir dir;
  auto put = [&](const std::string& name, const std::string& bytes) {
    quira::testing::write_file(dir.file(name), bytes);
    return dir.file(name).string();
  };
  // With report.pdf and report (1).pdf both taken, the first free name for the report is report
  // (2).pdf.
  put("report.pdf", "%PDF-1.4 taken");
  put("report (1).pdf", "%PDF-1.4 taken");
  // The upper-case extension shows that the kind is chosen without regard to case.
  const std::string report = put("report.TXT", "Quarterly report\n");
  const std::string readme = put("README", "no extension");
  const std::string pdf = put("already.PDF", "%PDF-1.7");
  // E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that the newline breaks, so
  // the text cannot be read.
  const std::string latin1 = put("latin1.txt", "caf\xE9\n");
  const std::string empty_csv = put("empty.csv", "");
  const std::string kept = put("kept.pdf", "keep me");
  // A .png that holds a JPEG: the signature decides.
  const auto jpeg = quira::testing::run_command(fmt::format(
      "cd '{}' && printf '%%PDF-1.4\\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 40 30]>>endobj trailer<</Root 1 0 R>>' > blank.pdf && "
      "pdftoppm -r 72 -jpeg -singlefile blank.pdf photo && mv photo.jpg photo.png && rm blank.pdf",
      dir.path().string()));
  // The shell command drew a one-page PDF as a JPEG, gave it a .png name and removed blank.pdf,
  // which would otherwise appear in the folder listing below.
  ASSERT_EQ(jpeg.exit_code, 0) << jpeg.output;
  const std::string photo = dir.file("photo.png").string();

  // Each answer is the whole object expected back, so a case fixes both which key comes back, ok
  // or error, and its exact text.
  struct Case {
    std::string name;
    nlohmann::json args;
    nlohmann::json answer;
  } cases[] = {
      {"numbered beside taken names", {{"inputPath", report}}, {{"ok", dir.file("report (2).pdf").string()}}},
      {"no extension", {{"inputPath", readme}}, {{"error", fmt::format(fmt::runtime(kUnsupported), "")}}},
      {"already a PDF", {{"inputPath", pdf}}, {{"error", "The file is already a PDF."}}},
      {"missing input beats the extension", {{"inputPath", dir.file("gone.xyz").string()}},
       {{"error", "File not found: " + dir.file("gone.xyz").string()}}},
      {"Latin-1 text: the read error alone", {{"inputPath", latin1}}, {{"error", "stream did not contain valid UTF-8"}}},
      {"importer errors get the kind's prefix", {{"inputPath", empty_csv}, {"outputPath", kept}},
       {{"error", "CSV conversion failed: CSV file has no rows"}}},
      {"a PNG name holding JPEG data", {{"inputPath", photo}, {"outputPath", dir.file("photo-out").string()}},
       {{"ok", dir.file("photo-out").string()}}},
  };
  testing::IpcChild ipc;
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json answer = ipc.call(++id, "convert_file_to_pdf", c.args);
    // The id changes with every call, so it is removed before the whole-object comparison.
    answer.erase("id");
    EXPECT_EQ(answer, c.answer);
  }
  // Failures leave nothing behind: no claimed name, the given output untouched.
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"README", "already.PDF", "empty.csv", "kept.pdf", "latin1.txt", "photo-out",
                                      "photo.png", "report (1).pdf", "report (2).pdf", "report.TXT", "report.pdf"}));
  // kept.pdf was the outputPath of the CSV that failed, so a failed conversion must not truncate
  // or replace an existing target.
  EXPECT_EQ(quira::testing::read_file(dir.file("kept.pdf")), "keep me");
  // The target has no extension and still receives a PDF: the given path gets no .pdf added.
  EXPECT_EQ(quira::testing::read_file(dir.file("photo-out")).substr(0, 5), "%PDF-");
}

TEST(ConvertFileToPdf, EveryKindGivesAFileOutsideReadersAccept) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  ASSERT_TRUE(quira::testing::require_program("pdftotext"));
  ASSERT_TRUE(quira::testing::require_program("python3"));
  TempDir dir;
  auto put = [&](const std::string& name, const std::string& bytes) {
    quira::testing::write_file(dir.file(name), bytes);
    return dir.file(name).string();
  };
  // The inputs carry details that must not leak into the text or get lost: a byte order mark
  // before the notes, a script inside the HTML, a quoted comma that stays within one CSV cell, and
  // an RTF escape for é. Markdown comes back with its marks as typed, and the image has no text.
  struct Kind {
    std::string input;
    std::string expected_text;
  } kinds[] = {
      {put("notes.txt", "\xEF\xBB\xBFPlain notes\n\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"), "Plain notes\n\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
      {put("readme.md", "# Title\n*item*"), "# Title\n*item*"},
      {put("page.HTM", "<h1>Head</h1><p>Fish &amp; chips<script>x()</script>"), "Head\nFish & chips"},
      {put("table.csv", "name,qty\n\"Widget, big\",5"), "name qty\nWidget, big 5"},
      {put("letter.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Dear \\'e9\\par Bye}"), "Dear \u00e9\nBye"},
      {python_output("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                     "z.writestr('ppt/slides/slide1.xml', '<a:p><a:t>Slide one</a:t></a:p>')\nz.close()\n",
                     dir.file("deck.pptx")),
       "Slide one"},
      {python_output("import sys, zlib, struct\n"
                     "def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
                     "raw = b''.join(b'\\0' + b'\\x80\\x40\\x20' * 4 for _ in range(3))\n"
                     "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 3, 8, 2, 0, 0, 0))"
                     " + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))\n",
                     dir.file("dot.png")),
       ""},
  };
  testing::IpcChild ipc;
  int id = 0;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.input);
    const nlohmann::json answer = ipc.call(++id, "convert_file_to_pdf", {{"inputPath", k.input}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const std::string out = answer["ok"];
    // The PDF extension replaces the input's own, also for the upper-case page.HTM.
    EXPECT_EQ(fs::path(out).extension(), ".pdf");
    const auto check = quira::testing::run_command(fmt::format("qpdf --check '{}'", out));
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const auto text = quira::testing::run_command(fmt::format("pdftotext -layout '{}' -", out));
    // Lines trimmed, blank ones dropped, runs of spaces (between cells) as one.
    std::string squeezed;
    // Decides on each character by looking at the last one kept. "name   qty \n\n" becomes "name
    // qty\n": the extra spaces are skipped, the one before the line end is taken back, and the
    // second newline finds a newline already there. The last newline is cut after the loop.
    for (char ch : text.output) {
      // Dropped before the other tests, so a page break neither counts as text nor hides a blank
      // line that follows it.
      if (ch == '\f') continue;
      if (ch == ' ' && (squeezed.empty() || squeezed.back() == ' ' || squeezed.back() == '\n')) continue;
      if (ch == '\n') {
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        // Once the trailing spaces are gone, an empty result or a newline at its end means that
        // this line was blank.
        if (squeezed.empty() || squeezed.back() == '\n') continue;
      }
      squeezed += ch;
    }
    while (!squeezed.empty() && squeezed.back() == '\n') squeezed.pop_back();
    const std::string& expected = k.expected_text;
    EXPECT_EQ(squeezed, expected);
  }
  // The image is 4 by 3 pixels and states no resolution, and its page measures 4 by 3 points: one
  // point per pixel.
  const auto sizes = quira::testing::run_command(fmt::format("pdfinfo '{}'", dir.file("dot.pdf").string()));
  EXPECT_NE(sizes.output.find("Page size:       4 x 3 pts"), std::string::npos) << sizes.output;
}

}  // namespace
}  // namespace quira::app
