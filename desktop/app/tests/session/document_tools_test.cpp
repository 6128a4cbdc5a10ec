// Compressing, optimising, flattening and the two checks through the
// dispatcher: the written files as qpdf and poppler read them, the progress
// of compress_pdf, the undo steps, and the exact texts of the refusals.
#include "session/document_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <iterator>
#include <sstream>

#include "markup/annotation_add.h"
#include "markup/form_add.h"
#include "markup/free_text.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// Page 0 shows a word; page 1 only a 2400 x 2400 grey image drawn over one
// inch (2400 ppi), which makes it an image-only page.
Bytes image_pdf_bytes(const std::optional<std::string>& title) {
  Document doc = Document::from_bytes(text_pdf_bytes({"Cover"}));
  constexpr std::uint32_t kSide = 2400;
  // One byte per sample, as DeviceGray at 8 bits requires: 2400 x 2400 makes 5,760,000 bytes.
  Bytes samples(static_cast<std::size_t>(kSide) * kSide);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    // The grey rises by one every ten pixels along both axes and wraps at 256: the sample at
    // (2390, 2390) is 239 + 239 = 478, stored as 222.
    for (std::uint32_t x = 0; x < kSide; ++x) samples[std::size_t{y} * kSide + x] = (x / 10 + y / 10) & 0xFF;
  }
  const ObjectId image = doc.add_object(PdfObject::stream({{"Type", PdfObject::name("XObject")},
                                                           {"Subtype", PdfObject::name("Image")},
                                                           {"Width", PdfObject::integer(kSide)},
                                                           {"Height", PdfObject::integer(kSide)},
                                                           {"ColorSpace", PdfObject::name("DeviceGray")},
                                                           {"BitsPerComponent", PdfObject::integer(8)}},
                                                          std::move(samples)));
  const ObjectId page = doc.add_page(612, 792);
  // The matrix scales the unit square of the image to 72 x 72 points, one inch, which is where the
  // 2400 ppi come from.
  const std::string ops = "q 72 0 0 72 100 100 cm /Im0 Do Q";
  Dictionary* dict = doc.get_object_mut(page)->dict_if();
  dict->set("Contents", PdfObject::reference(doc.add_object(PdfObject::stream({}, Bytes(ops.begin(), ops.end())))));
  dict->set("Resources", PdfObject::dict({{"XObject", PdfObject::dict({{"Im0", PdfObject::reference(image)}})}}));
  if (title) doc.set_info("Title", *title);
  return doc.to_bytes();
}

// A page of text with a highlight, a free text and two filled text fields.
Bytes marked_pdf_bytes() {
  Document doc = Document::from_bytes(text_pdf_bytes({"Signed form"}));
  // The flatten test expects exactly these counts, two annotations and two form fields, so adding
  // a mark here changes its expected answer.
  annotations::add_highlight(doc, 0, {70, 695, 250, 725});
  annotations::add_free_text(doc, 0, {300, 500, 500, 560}, "Reviewed", 14);
  for (const auto& [name, y] : {std::pair{"city", 400.0}, std::pair{"zip", 300.0}}) {
    forms::FormField field;
    field.name = name;
    field.x = 72;
    field.y = y;
    field.width = 200;
    field.height = 24;
    field.value = std::string(name) + " value";
    forms::add_form_field(doc, field);
  }
  return doc.to_bytes();
}

// The (width, height, x-ppi) rows of pdfimages -list.
std::vector<std::array<double, 3>> listed_images(const std::string& path) {
  // A function that returns a value cannot use the ASSERT macros, so a missing program is recorded
  // as a failure and the code runs on.
  EXPECT_TRUE(quira::testing::require_program("pdfimages"));
  const auto listed = run_command("pdfimages -list '" + path + "'");
  std::vector<std::array<double, 3>> out;
  std::istringstream lines(listed.output);
  std::string line;
  // The first two lines of the listing are the column titles and a rule, not images.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // Counting from zero, columns 3 and 4 are the width and height and column 12 is the horizontal
    // ppi. Shorter rows are skipped, which keeps these indexes in range.
    if (f.size() >= 14) out.push_back({std::stod(f[3]), std::stod(f[4]), std::stod(f[12])});
  }
  return out;
}

std::string pdfinfo(const std::string& path) {
  EXPECT_TRUE(quira::testing::require_program("pdfinfo"));
  return run_command("pdfinfo '" + path + "'").output;
}

void expect_qpdf_clean(const std::string& path) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const auto check = run_command("qpdf --check '" + path + "'");
  // qpdf exits with a nonzero status for warnings as well as errors, so a file that merely draws a
  // warning fails here too.
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

// A page rendered by pdftoppm as grey samples.
std::vector<std::uint8_t> grey_page(const std::string& path, const std::string& stem) {
  EXPECT_TRUE(quira::testing::require_program("pdftoppm"));
  // With -singlefile the output is named after the stem alone, without a page number, which is why
  // the next step can read stem.pgm.
  const auto run = run_command("pdftoppm -r 50 -gray -f 1 -l 1 -singlefile '" + path + "' '" + stem + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string pgm = quira::testing::read_file(stem + ".pgm");
  std::istringstream header(pgm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  header >> magic >> w >> h >> max;
  // Extraction stops right after the maximum value. A single whitespace byte separates it from the
  // samples, hence the one added; skipping more could swallow samples that look like blanks.
  const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
  return std::vector<std::uint8_t>(pgm.begin() + static_cast<std::ptrdiff_t>(start), pgm.end());
}

// The parameter is ordered_json because it keeps keys in the order they were written. Plain json
// sorts them, and a test of field order would then prove nothing.
std::vector<std::string> keys_of(const nlohmann::ordered_json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

class DocumentTools : public ::testing::Test {
 protected:
  void SetUp() override { attach_app_handle(*h.state, h.app); }
  std::string open(const std::string& name, const Bytes& bytes) {
    const std::string path = write_pdf(h.dir, name, bytes);
    EXPECT_TRUE(h.open(path).ok);
    return path;
  }
  // On a refusal the failure is recorded and a null value returned, since the refusal's text need
  // not be JSON and parsing it could throw.
  json call_ok(std::string_view command, const json& args = json::object()) {
    const Answer a = h.call_with(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }

  SessionHarness h;
};

TEST_F(DocumentTools, CompressWritesASmallerCopyAndLeavesTheDocument) {
  open("images.pdf", image_pdf_bytes("Annual report"));
  const std::string plain = h.dir.file("plain.pdf").string();
  // Without a targetDpi no image is reduced, so this copy is the baseline for the sizes compared
  // further down.
  const json kept = call_ok("compress_pdf", {{"savePath", plain}});
  EXPECT_EQ(kept["images_downsampled"], 0);
  EXPECT_EQ(listed_images(plain), (std::vector<std::array<double, 3>>{{2400, 2400, 2400}}));
  EXPECT_NE(pdfinfo(plain).find("Annual report"), std::string::npos);
  expect_qpdf_clean(plain);
  const Answer exported = h.call("export_bytes");
  // The exported answer parses to an array with one element per byte, so its size is the length of
  // the document as exported.
  EXPECT_EQ(kept["original_size"], json::parse(exported.text).size());
  EXPECT_EQ(kept["optimized_size"], std::filesystem::file_size(plain));

  const std::string small = h.dir.file("small.pdf").string();
  const json reduced = call_ok("compress_pdf", {{"savePath", small}, {"targetDpi", 72}, {"removeMetadata", true}});
  EXPECT_EQ(reduced["images_downsampled"], 1);
  const auto images = listed_images(small);
  ASSERT_EQ(images.size(), 1u);
  // The image still covers one inch, so at 72 dpi it can be at most 72 pixels wide.
  EXPECT_LE(images[0][2], 72);
  EXPECT_EQ(pdfinfo(small).find("Annual report"), std::string::npos);
  expect_qpdf_clean(small);
  EXPECT_LT(reduced["optimized_size"], kept["optimized_size"]);

  // Both calls wrote copies only. The open document has no undo step, raised no change event and
  // keeps the title that the second copy dropped.
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_TRUE(h.events.named("document-changed").empty());
  EXPECT_EQ(h.call("get_metadata"), ok(R"({"Title":"Annual report"})"));
}

TEST_F(DocumentTools, CompressReportsItsFiveStagesAndAFailedWriteLeavesNoFile) {
  open("doc.pdf", text_pdf_bytes({"One", "Two"}));
  const std::string target = h.dir.file("out.pdf").string();
  // The direct call passes a zero duration as its last argument; all five reports are then
  // expected, in order and without repeats.
  compress_pdf(*h.state, target, 0, false, std::chrono::milliseconds(0));
  std::vector<std::string> progress;
  for (const auto& e : h.events.named("command-progress")) progress.push_back(e.payload);
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) {
    // Doubled braces are fmt's escape for literal ones, so i = 1 gives
    // {"command":"compress_pdf","current":1,"total":5}.
    expected.push_back(fmt::format(R"({{"command":"compress_pdf","current":{},"total":5}})", i));
  }
  EXPECT_EQ(progress, expected);

  const std::string missing = h.dir.file("no/such/folder/out.pdf").string();
  EXPECT_EQ(h.call_with("compress_pdf", {{"savePath", missing}}),
            rejected("Failed to save: I/O error: No such file or directory"));
  // The failed write must not create even the first of the missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(h.dir.file("no")));
  SessionHarness empty;
  EXPECT_EQ(empty.call_with("compress_pdf", {{"savePath", target}}), rejected("No document open"));
}

TEST_F(DocumentTools, OptimizeIsOneUndoStep) {
  open("images.pdf", image_pdf_bytes(std::nullopt));
  const json result = call_ok("optimize_pdf", {{"targetDpi", 150}});
  EXPECT_EQ(result["images_downsampled"], 1);
  // This is a second optimisation, run to check the order of the fields. It adds its own undo step
  // although the image was already reduced.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(h.call("optimize_pdf").text)),
            (std::vector<std::string>{"objects_removed", "streams_recompressed", "duplicates_merged",
                                      "images_downsampled", "original_size", "optimized_size"}));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  // One undo for each of the two calls above. If either had recorded more than one step, can_undo
  // would still be true afterwards.
  ASSERT_TRUE(h.call("undo").ok);
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  const std::string saved = h.dir.file("restored.pdf").string();
  ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", saved}}).ok);
  // The full 2400 x 2400 image is back, so undo restores the samples and not just the dirty state.
  EXPECT_EQ(listed_images(saved), (std::vector<std::array<double, 3>>{{2400, 2400, 2400}}));
}

TEST_F(DocumentTools, FlattenDrawsTheMarksIntoThePage) {
  const std::string original = open("marked.pdf", marked_pdf_bytes());
  EXPECT_EQ(h.call("flatten_pdf"), ok(R"({"annotations":2,"forms":2})"));
  const std::string flat = h.dir.file("flat.pdf").string();
  ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", flat}}).ok);
  expect_qpdf_clean(flat);
  // No annotation, widget or form is left among the file's objects.
  const auto shown = run_command("qpdf --json --json-key=qpdf '" + flat + "'");
  // Counting the objects guards the check for zero marks, which an empty listing would also pass.
  std::size_t marks = 0, objects = 0;
  const json parsed = json::parse(shown.output);
  // In qpdf's JSON the second element of "qpdf" maps each object to its content. A stream keeps
  // its dictionary under "stream", any other object sits under "value".
  for (const auto& [id, object] : parsed["qpdf"][1].items()) {
    const json& value = object.contains("value") ? object["value"] : object["stream"]["dict"];
    ++objects;
    if (!value.is_object()) continue;
    // Each test adds 0 or 1. The keys are counted too, so a page with an empty /Annots array or a
    // catalog with a leftover /AcroForm also fails.
    marks += value.contains("/Annots") + value.contains("/AcroForm");
    if (value.contains("/Subtype")) {
      const std::string subtype = value["/Subtype"].is_string() ? value["/Subtype"].get<std::string>() : "";
      marks += subtype == "/Highlight" || subtype == "/FreeText" || subtype == "/Widget";
    }
  }
  EXPECT_GT(objects, 5u) << shown.output;
  EXPECT_EQ(marks, 0u) << shown.output;
  const auto before = grey_page(original, h.dir.file("before").string());
  const auto after = grey_page(flat, h.dir.file("after").string());
  ASSERT_EQ(before.size(), after.size());
  ASSERT_FALSE(before.empty());
  double difference = 0;
  // Sums the absolute grey differences. The mean may be at most one level of 255, which leaves
  // room for small differences at edges, while a lost highlight or field value should raise it.
  for (std::size_t i = 0; i < before.size(); ++i) difference += std::abs(int{before[i]} - int{after[i]});
  EXPECT_LE(difference / static_cast<double>(before.size()), 1.0);
  EXPECT_EQ(h.call("can_undo"), ok("true"));
}

TEST_F(DocumentTools, FlattenNeedsTheModifyPermission) {
  // The mask leaves bit 0x8 clear, the one the PDF standard uses for modifying contents, while 0x4
  // and 0x10 are set. The cast is needed because the permissions are a signed 32-bit value, here a
  // negative one.
  open("locked.pdf", engine_encrypted(marked_pdf_bytes(), static_cast<std::int32_t>(0xFFFFF0C0 | 0x4 | 0x10)));
  EXPECT_EQ(h.call("flatten_pdf"), rejected("This document does not allow content modification."));
  // The refusal has to come before anything is recorded, so there is neither an undo step nor a
  // dirty mark.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
}

TEST_F(DocumentTools, ChecksReadTheDocumentWithTheirTexts) {
  SessionHarness empty;
  // The level "a1b" is itself invalid, so this answer also shows that the missing document is
  // reported before the level is looked at.
  EXPECT_EQ(empty.call_with("validate_pdfa", {{"level", "a1b"}}), rejected("No document open"));
  EXPECT_EQ(empty.call("check_accessibility"), rejected("No document open"));

  open("images.pdf", image_pdf_bytes(std::nullopt));
  // Levels match exactly: lower case, a blank on either side and the empty string are all refused,
  // and the message repeats the level untrimmed.
  for (const char* level : {"a1b", " A1b", "A1b ", "A3a", ""}) {
    EXPECT_EQ(h.call_with("validate_pdfa", {{"level", level}}),
              rejected(fmt::format("Unknown PDF/A level: {}", level)));
  }
  const auto result = nlohmann::ordered_json::parse(h.call_with("validate_pdfa", {{"level", "A2b"}}).text);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"level", "is_conformant", "issues"}));
  EXPECT_EQ(result["level"], "A2b");
  EXPECT_EQ(result["is_conformant"], false);
  ASSERT_FALSE(result["issues"].empty());
  for (const auto& issue : result["issues"]) {
    EXPECT_TRUE(issue["severity"] == "Error" || issue["severity"] == "Warning") << issue;
    EXPECT_EQ(keys_of(issue), (std::vector<std::string>{"severity", "message", "clause"}));
  }

  const auto findings = nlohmann::ordered_json::parse(h.call("check_accessibility").text);
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(keys_of(findings[0]), (std::vector<std::string>{"severity", "code", "message", "page"}));
  // Both flags start false, so a finding that is absent fails the test just as one with the wrong
  // page does.
  bool untagged = false, scanned = false;
  for (const auto& f : findings) {
    // A missing tag structure concerns the whole document, so its page is null rather than 0,
    // which would mean the first page.
    if (f["code"] == "NOT_TAGGED") untagged = f["page"].is_null();
    // Pages count from zero, so the image-only second page is 1.
    if (f["code"] == "SCANNED_PAGE") scanned = f["page"] == 1 && f["severity"] == "info";
  }
  EXPECT_TRUE(untagged) << findings;
  EXPECT_TRUE(scanned) << findings;
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

}  // namespace
}  // namespace quira::app::testing
