/*
 * Runs each input through open, recognise, serialise, claim a name and write, strictly one file at
 * a time. The steps turn their expected errors into FileFailure, which the loop in batch_ocr
 * records before it goes on to the next file, while BatchStopped ends the whole batch. One
 * OutputNames lives for the batch, so a later file sees the names claimed by earlier ones.
 * Progress events go out before and after each file.
 */
#include "session/ocr_batch.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "ocr/recognition_pool.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/ocr_run.h"
#include "session/opening.h"

namespace quira::app {
namespace {

namespace fs = std::filesystem;

// One file's failure: its text goes into the summary and its event.
class FileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stop request, seen between files or between the pages of one.
struct BatchStopped {};

// Lossy decoding replaces bad bytes and leaves valid text alone, so an unchanged result means
// valid UTF-8.
bool is_utf8(const std::string& text) { return utf8_lossy(text) == text; }

// The final component when it is UTF-8, else the whole path.
std::string file_label(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return is_utf8(name) ? name : path;
}

std::string file_stem(const std::string& path) {
  // "/in/scan.pdf" gives "scan"; a path ending in a slash has no file name and gives "output".
  const fs::path name = fs::path(path).filename();
  const std::string stem = name.stem().string();
  if (name.empty() || stem.empty() || !is_utf8(stem)) return "output";
  return stem;
}

void emit_batch_progress(const ipc::Window& window, std::size_t current, std::size_t total,
                         const std::string& file, const char* status,
                         const std::optional<std::string>& message,
                         const std::optional<std::string>& output) {
  ipc::Json json;
  json["current"] = current;
  json["total"] = total;
  json["file"] = file;
  json["status"] = status;
  json["message"] = message ? ipc::Json(*message) : ipc::Json(nullptr);
  json["output"] = output ? ipc::Json(*output) : ipc::Json(nullptr);
  // The label can be a raw path that is not UTF-8; without the replace handler dump would throw on
  // it.
  window.emit("batch-ocr-progress", json.dump(-1, ' ', false, ipc::Json::error_handler_t::replace));
}

// Output paths as the batch claims them: a name it already wrote gets
// " (n)" before its extension, so no result replaces another; a file that
// was there before the batch is replaced.
class OutputNames {
 public:
  fs::path claim(const fs::path& folder, const std::string& base) {
    fs::path path = folder / (base + ".pdf");
    // With one output folder, a/scan.pdf and b/scan.pdf become "scan_ocr.pdf" and "scan_ocr
    // (1).pdf".
    for (unsigned n = 1; written_.count(key(path)) > 0; ++n)
      path = folder / fmt::format("{} ({}).pdf", base, n);
    written_.insert(key(path));
    return path;
  }

 private:
  static std::string key(const fs::path& path) {
    std::error_code ec;
    // Two spellings of one file, through ".." or a linked folder, must give the same key. The weak
    // form accepts a file that does not exist yet; on an error the path is only tidied as text.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return (ec ? path.lexically_normal() : canonical).string();
  }
  std::set<std::string> written_;
};

// Holds references to the locals of batch_ocr and to the session's stop flag, so a job must not
// outlive that call.
struct FileJob {
  const BatchOcrRequest& request;
  const ocr_runtime::ResolvedOcrEngine& engine;
  unsigned workers = 1;
  const std::atomic<bool>& stop;
  OutputNames& names;
};

Document open_input_document(const std::string& path) {
  try {
    return open_document_file(path);
  } catch (const FileReadError& e) {
    throw FileFailure(e.what());
  } catch (const PdfError& e) {
    throw FileFailure(e.message());
  }
}

void recognise_pages(Document& doc, const FileJob& job) {
  std::vector<std::size_t> pages(doc.page_count());
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
  ocr::OcrPagesOptions options;
  options.dpi = kOcrDpi;
  options.enhance = enhance_options(job.request.enhance);
  options.workers = job.workers;
  ocr::OcrPagesResult result;
  try {
    result = ocr::ocr_pages(doc, pages, job.engine.worker_factory(), options, {}, &job.stop);
  } catch (const std::exception& e) {
    throw FileFailure(e.what());
  }
  // A stop comes back as a result, not as an exception. Throwing here leaves run_file before a
  // name is claimed or anything is written.
  if (result.cancelled) throw BatchStopped{};
}

// The output path written; FileFailure with the file's text.
std::string run_file(const std::string& input, const FileJob& job) {
  Document doc = open_input_document(input);
  recognise_pages(doc, job);
  // A bare input name such as "scan.pdf" has an empty parent, so its output lands in the working
  // directory.
  const fs::path folder =
      job.request.output_dir ? fs::path(*job.request.output_dir) : fs::path(input).parent_path();
  Bytes bytes;
  try {
    bytes = doc.to_bytes();
  } catch (const PdfError& e) {
    throw FileFailure(e.message());
  }
  // Claimed only once the bytes exist, so a file that fails earlier uses up no name; a failed
  // write keeps its claim.
  const fs::path output =
      job.names.claim(folder, file_stem(input) + (job.request.editable ? "_ocr_editable" : "_ocr"));
  try {
    write_file_replacing(output.string(), bytes);
  } catch (const FileWriteError& e) {
    throw FileFailure(std::string("I/O error: ") + e.what());
  }
  return utf8_lossy(output.string());
}

}  // namespace

BatchOcrResult batch_ocr(AppState& state, const ipc::Window& window, const BatchOcrRequest& request) {
  // Clears a stop left over from an earlier batch. It comes before the engine is chosen, so a stop
  // that arrives during that step still counts.
  state.batch_cancel->store(false);
  const ocr_runtime::ResolvedOcrEngine engine = chosen_ocr_engine(state);
  if (request.paths.empty()) fail("No files selected");
  OutputNames names;
  const FileJob job{request, engine, engine.worker_count(*state.ocr_system), *state.batch_cancel, names};
  BatchOcrResult result;
  const std::size_t total = request.paths.size();
  for (std::size_t k = 1; k <= total; ++k) {
    const std::string& input = request.paths[k - 1];
    const std::string label = file_label(input);
    try {
      // Thrown inside the try so that a stop between files ends in the same handler, with the same
      // event, as a stop between pages.
      if (state.batch_cancel->load()) throw BatchStopped{};
      emit_batch_progress(window, k, total, label, "converting", "Running OCR\u2026", std::nullopt);
      const std::string output = run_file(input, job);
      ++result.succeeded;
      result.outputs.push_back(output);
      emit_batch_progress(window, k, total, label, "done", std::nullopt, output);
    } catch (const FileFailure& e) {
      ++result.failed;
      result.errors.push_back(fmt::format("{}: {}", label, e.what()));
      emit_batch_progress(window, k, total, label, "error", std::string(e.what()), std::nullopt);
    } catch (const BatchStopped&) {
      emit_batch_progress(window, k, total, label, "cancelled", kBatchCancelled, std::nullopt);
      // Leaves the function from the handler, so the counts and outputs gathered so far are not
      // returned; the caller knows them only from the events.
      fail(kBatchCancelled);
    }
  }
  // Reached only when no stop was seen; succeeded and failed then add up to the number of paths.
  return result;
}

std::string to_json_text(const BatchOcrResult& result) {
  ipc::Json json;
  json["succeeded"] = result.succeeded;
  json["failed"] = result.failed;
  json["outputs"] = result.outputs;
  json["errors"] = result.errors;
  // Error lines begin with the file's label, which may hold bytes that are not UTF-8, hence the
  // replace handler again.
  return json.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
}

}  // namespace quira::app
