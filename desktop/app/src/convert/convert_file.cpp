/*
 * Reads one file, picks an importer by its lower-cased extension, and writes the resulting
 * document as a PDF. convert_file_to_pdf settles the target path first, then gets a Route, which
 * pairs the importer with its error prefix, runs it on the input bytes and saves. If no output
 * path is given, a ClaimedOutput holds a free name beside the input, and it must be kept after the
 * save or the name is given up.
 */
#include "convert/convert_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "convert/docx_to_pdf.h"
#include "convert/import_text.h"
#include "convert/other_to_pdf.h"
#include "convert/pptx_to_pdf.h"
#include "convert/to_pdf.h"
#include "convert/xlsx_to_pdf.h"
#include "platform/claimed_name.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "session/command_error.h"

namespace quira::app {

namespace {

namespace fs = std::filesystem;

// The set-ups every conversion passes: US Letter with one-inch margins and
// 12-point text; images at one point per pixel without a border.
const convert::TextToPdfOptions kTextSetup{12, 612, 792, 72, 1.2};
// At 72 pixels per inch a pixel is exactly one point, so an image of 600 x 400 pixels measures 600
// x 400 points.
const convert::ImageToPdfOptions kImageSetup{std::nullopt, std::nullopt, 72, 0};

// stat follows symbolic links, so a link whose target is gone counts as missing, while a directory
// counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// "Report.DOCX" gives "docx"; a name without an extension, or ending in a bare dot, gives an empty
// string. Only ASCII letters are lowered. An extension that is not UTF-8 is dropped too, since
// route_for puts the extension into its error message.
std::string lower_extension(const std::string& input_path) {
  const std::string extension = fs::path(input_path).extension().string();
  if (extension.size() < 2) return {};
  std::string lower = extension.substr(1);
  if (!convert::import_text::is_valid_utf8(lower)) return {};
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A free name beside the input, held from the choice to the write.
class ClaimedOutput {
 public:
  explicit ClaimedOutput(const std::string& input_path) : name_(claim_beside(input_path)) {
    if (!name_->claimed()) fail(fmt::format("No free name for the PDF beside {}", input_path));
  }
  const std::string& path() const { return name_->path(); }
  void keep() { name_->keep(); }

 private:
  // "/a/scan.v2.docx" asks for "/a/scan.v2.pdf" with the stem "scan.v2". The claim is made in a
  // helper so that its failure can be caught and reworded while the member is being initialised.
  static std::unique_ptr<ClaimedName> claim_beside(const std::string& input_path) {
    fs::path base(input_path);
    base.replace_extension("pdf");
    std::string stem = base.stem().string();
    if (stem.empty() || !convert::import_text::is_valid_utf8(stem)) stem = "converted";
    try {
      return std::make_unique<ClaimedName>(base, stem, "pdf");
    } catch (const FileWriteError& e) {
      fail(fmt::format("Failed to save PDF: I/O error: {}", e.what()));
    }
  }
  std::unique_ptr<ClaimedName> name_;
};

using Importer = std::function<Document(const Bytes&)>;

// The prefix is a view, so it has to point at text that outlives the route, as the string literals
// in route_for do. It must hold one {} for the error text.
struct Route {
  Importer import;
  std::string_view failure;  // the message prefix
};

// The check covers the whole input before the importer sees any of it, and at most one leading
// mark is removed.
std::string as_utf8_text(const Bytes& bytes) {
  std::string_view text = as_chars(bytes);
  if (!convert::import_text::is_valid_utf8(text)) fail("stream did not contain valid UTF-8");
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // the byte-order mark is no text
  return std::string(text);
}

// The importers capture the control by reference, so a Route must not outlive the control passed
// in. Image import is not given the control, so a cancel is not noticed while an image is being
// converted. An unknown or empty extension ends in the final message.
Route route_for(const std::string& extension, const convert::ImportControl& control) {
  using namespace convert;
  auto text_route = [&](Document (*importer)(std::string_view, const TextToPdfOptions&, const ImportControl&),
                        std::string_view failure) {
    return Route{[importer, &control](const Bytes& b) { return importer(as_utf8_text(b), kTextSetup, control); },
                 failure};
  };
  if (extension == "docx")
    return {[&control](const Bytes& b) { return ::quira::convert::docx::docx_to_pdf(b, control); },
            "DOCX conversion failed: {}"};
  if (extension == "xlsx")
    return {[&control](const Bytes& b) { return ::quira::convert::xlsx::xlsx_to_pdf(b, control); },
            "XLSX conversion failed: {}"};
  if (extension == "pptx")
    return {[&control](const Bytes& b) { return pptx_to_pdf(b, kTextSetup, control); }, "PPTX conversion failed: {}"};
  if (extension == "png" || extension == "jpg" || extension == "jpeg")
    return {[](const Bytes& b) { return image_to_pdf(b, kImageSetup); }, "Image conversion failed: {}"};
  if (extension == "txt" || extension == "md" || extension == "log") return text_route(text_to_pdf, "Text conversion failed: {}");
  if (extension == "html" || extension == "htm") return text_route(html_to_pdf, "HTML conversion failed: {}");
  if (extension == "csv") return text_route(csv_to_pdf, "CSV conversion failed: {}");
  if (extension == "rtf") return text_route(rtf_to_pdf, "RTF conversion failed: {}");
  if (extension == "pdf") fail("The file is already a PDF.");
  fail(fmt::format(
      "Converting .{} files to PDF is not supported yet. Supported: docx, xlsx, pptx, png, jpg, txt, html, csv, rtf.",
      extension));
}

Bytes read_input_bytes(const std::string& path) {
  try {
    return read_document_file(path);
  } catch (const FileReadError& e) {
    fail(e.what());
  }
}

// The document is turned into bytes before the path is touched, so an engine failure leaves an
// existing output as it was.
void save(const Document& doc, const std::string& path) {
  Bytes bytes;
  try {
    bytes = doc.to_bytes();
  } catch (const PdfError& e) {
    fail(fmt::format("Failed to save PDF: {}", e.what()));
  }
  try {
    write_file_replacing(path, bytes);
  } catch (const FileWriteError& e) {
    fail(fmt::format("Failed to save PDF: {}", PdfError::io(e.what()).what()));
  }
}

}  // namespace

std::string convert_file_to_pdf(const std::string& input_path, const std::optional<std::string>& output_path,
                                const convert::ImportControl& control) {
  if (!exists(input_path)) fail(fmt::format("File not found: {}", input_path));
  const std::string extension = lower_extension(input_path);
  std::optional<ClaimedOutput> claimed;
  // Claimed before the extension is judged: an unsupported kind fails in route_for, and the claim
  // is then dropped without being kept.
  if (!output_path) claimed.emplace(input_path);
  const std::string target = output_path ? *output_path : claimed->path();

  const Route route = route_for(extension, control);
  const Bytes input = read_input_bytes(input_path);
  std::optional<Document> doc;
  try {
    doc = route.import(input);
  } catch (const PdfError& e) {
    // The prefix is chosen at run time, so fmt cannot check it while compiling and needs the
    // runtime wrapper.
    fail(fmt::format(fmt::runtime(route.failure), e.what()));
  }
  save(*doc, target);
  // Must come after the save; any earlier throw then leaves the claimed name unkept.
  if (claimed) claimed->keep();
  return convert::import_text::lossy_utf8(target);
}

}  // namespace quira::app
