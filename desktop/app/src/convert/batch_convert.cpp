/*
 * Turns each input path into an output file, or a series of page images, and tallies the outcome,
 * while a shared atomic flag can stop the run. batch_convert hands each path to convert_one, which
 * claims a free name, then either passes the input to the PDF importer or opens it as a document
 * and exports or draws it. Engine and file errors become CommandError on the way, so one handler
 * in the loop can record them and go on to the next path. Cancellation travels as BatchCancelled
 * instead and ends the whole run. A claimed name must be kept once its content is written.
 */
#include "convert/batch_convert.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "convert/convert_file.h"
#include "convert/export_formats.h"
#include "convert/import_text.h"
#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "platform/claimed_name.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "render/page_render.h"
#include "session/command_error.h"

namespace quira::app {

namespace {

namespace fs = std::filesystem;
using convert::import_text::is_valid_utf8;
using convert::import_text::lossy_utf8;

// A name added here, other than "pdf" and "png", also needs an entry in document_export's table:
// convert_one dereferences that lookup on the strength of this list.
constexpr std::array<std::string_view, 12> kTargets{"pdf", "png",  "txt",  "md",   "csv",  "rtf",
                                                     "ofd", "docx", "xlsx", "pptx", "html", "json"};
constexpr std::string_view kCancelled = "Batch cancelled";

// Thrown from inside one file's work when a cancel request is seen.
struct BatchCancelled {};

// "/a/report.docx" gives "report.docx". When the file name is not valid UTF-8, the whole input
// path with its bad bytes replaced is used instead.
std::string label_of(const std::string& input) {
  const std::string name = fs::path(input).filename().string();
  return is_valid_utf8(name) ? name : lossy_utf8(input);
}

// Only the last extension is dropped, so "/a/notes.v2.txt" gives "notes.v2".
std::string stem_of(const std::string& input) {
  const std::string stem = fs::path(input).stem().string();
  return !stem.empty() && is_valid_utf8(stem) ? stem : "output";
}

Document open_input(const std::string& path) {
  Bytes bytes;
  try {
    bytes = read_document_file(path);
  } catch (const FileReadError& e) {
    fail(fmt::format("Failed to open: {}", PdfError::io(e.what()).message()));
  }
  std::optional<Document> doc;
  try {
    doc.emplace(Document::from_bytes(bytes));
  } catch (const PdfError& e) {
    fail(fmt::format("Failed to open: {}", e.message()));
  }
  // Marks laid but never applied keep their text out of what the file
  // becomes, as they do in the export commands.
  try {
    // This changes the document in memory, not the input file. If the marks cannot be applied the
    // file fails, rather than being exported with the marked text still in it.
    if (redaction::pending_redaction_total(*doc) > 0) redaction::apply_all_redactions(*doc);
  } catch (const PdfError& e) {
    fail("Failed to apply pending redactions: " + e.message());
  }
  return *std::move(doc);
}

void write_output(const std::string& path, ByteView bytes) {
  try {
    write_file_replacing(path, bytes);
  } catch (const FileWriteError& e) {
    fail(e.what());
  }
}

// Only PdfError is translated; any other exception from the work passes through unchanged.
Bytes run_engine(const std::function<Bytes()>& work) {
  try {
    return work();
  } catch (const PdfError& e) {
    fail(e.message());
  }
}

// Page 1 to the claimed name, page k to "{base}-{k}.png" beside it, each
// replacing what was there; no page, no file. A cancel removes the pages
// written so far.
void write_png_pages(const Document& doc, ClaimedName& first, const fs::path& folder,
                     const std::atomic<bool>& cancel) {
  RenderOptions options;  // 150 dpi, opaque white, supersampled
  std::vector<std::string> written;
  const std::size_t count = doc.page_count();
  for (std::size_t k = 0; k < count; ++k) {
    // Page 1 is drawn without a test, so a cancel during it is seen before page 2 is rendered. The
    // removal covers page 1 too, although its name was already kept.
    if (k > 0 && cancel.load()) {
      for (const std::string& path : written) ::unlink(path.c_str());
      throw BatchCancelled{};
    }
    const Bytes png = run_engine([&] { return renderer::render_page_to_png(doc, k, options); });
    // The index counts from 0 and the names from 1: with base "scan", k = 1 writes "scan-2.png".
    const std::string path =
        k == 0 ? first.path() : (folder / fmt::format("{}-{}.png", first.base(), k + 1)).string();
    write_output(path, png);
    if (k == 0) first.keep();  // written pages stay when a later one fails
    written.push_back(path);
  }
}

std::string convert_to_pdf(const std::string& input, const std::string& output, const std::atomic<bool>& cancel) {
  convert::ImportControl control;
  control.cancelled = [&cancel] { return cancel.load(); };
  try {
    return convert_file_to_pdf(input, output, control);
  } catch (const CommandError&) {
    // A stopped import arrives as an ordinary CommandError, so the flag tells the two apart. Any
    // import failure while the flag is set therefore counts as a cancel.
    if (cancel.load()) throw BatchCancelled{};
    throw;
  }
}

// The output string of one converted file; CommandError with the file's
// error text.
std::string convert_one(const std::string& input, const std::string& format,
                        const std::optional<std::string>& output_dir, const std::atomic<bool>& cancel) {
  if (std::find(kTargets.begin(), kTargets.end(), format) == kTargets.end())
    fail(fmt::format("Unknown target format: {}", format));
  const std::string stem = stem_of(input);
  const fs::path folder = output_dir ? fs::path(*output_dir) : fs::path(input).parent_path();
  const fs::path preferred = folder / (stem + "." + format);
  // The name is claimed before the input is read and stays held during the conversion. Each throw
  // below leaves without keep(), which gives the name up.
  std::optional<ClaimedName> name;
  try {
    name.emplace(preferred, stem, format);
  } catch (const FileWriteError& e) {
    fail(e.what());
  }
  if (!name->claimed()) fail(fmt::format("No free name for {}", lossy_utf8(preferred.string())));

  // Only the reported text has bad bytes replaced; the writes below use the path as claimed.
  std::string output = lossy_utf8(name->path());
  if (format == "pdf") {
    output = convert_to_pdf(input, name->path(), cancel);
  } else {
    const Document doc = open_input(input);
    if (format == "png") {
      write_png_pages(doc, *name, folder, cancel);
      return output;  // page 1 kept its name if there was a page 1
    }
    const DocumentExport& run = *document_export(format);
    write_output(name->path(), run_engine([&] { return run(doc); }));
  }
  name->keep();
  return output;
}

}  // namespace

BatchResult batch_convert(const std::vector<std::string>& paths, const std::string& format,
                          const std::optional<std::string>& output_dir, const BatchEvents& events,
                          std::atomic<bool>& cancel) {
  if (paths.empty()) fail("No files selected");
  // A cancel requested before this point is forgotten.
  cancel.store(false);
  BatchResult result;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string label = label_of(paths[i]);
    const auto report = [&](std::string status, std::optional<std::string> message,
                            std::optional<std::string> output) {
      events({i + 1, paths.size(), label, std::move(status), std::move(message), std::move(output)});
    };
    try {
      if (cancel.load()) throw BatchCancelled{};
      report("converting", std::nullopt, std::nullopt);
      std::string output = convert_one(paths[i], format, output_dir, cancel);
      ++result.succeeded;
      // Copied here, because the report below moves the string away.
      result.outputs.push_back(output);
      report("done", std::nullopt, std::move(output));
    } catch (const BatchCancelled&) {
      report("cancelled", std::string(kCancelled), std::nullopt);
      // Thrown inside a handler, this is not caught by the handler below it: it leaves the
      // function, and the partial result is not returned.
      fail(std::string(kCancelled));
    } catch (const std::exception& e) {
      const std::string error = lossy_utf8(e.what());
      ++result.failed;
      result.errors.push_back(fmt::format("{}: {}", label, error));
      report("error", error, std::nullopt);
    }
  }
  return result;
}

}  // namespace quira::app
