#include "batch/batch_cli.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "convert/convert_file.h"
#include "convert/docx_layout.h"
#include "ipc/limits.h"
#include "ocr/recognition_pool.h"
#include "ocr_runtime/engine_choice.h"
#include "pdf/document.h"
#include "pdf/text_string.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "render/page_render.h"
#include "session/command_error.h"
#include "settings/settings.h"

namespace quira::app::batch_cli {
namespace {

namespace fs = std::filesystem;

constexpr double kPngDpi = 150;
constexpr std::uint32_t kOcrDpi = 300;

constexpr std::string_view kUsage =
    "Velora batch automation (headless)\n"
    "\n"
    "Usage:\n"
    "velora --batch-ocr [--editable] [--out DIR] FILE [FILE...]\n"
    "velora --batch-convert --to pdf|docx|png FILE [FILE...]\n"
    "\n"
    "Examples:\n"
    "velora --batch-ocr scans/*.pdf --out ./ocr-out\n"
    "velora --batch-convert --to docx report.pdf\n"
    "\n";

// A failure of the batch: its message follows the mode's error prefix.
class BatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool is_flag(const std::string& arg) { return arg.rfind("--", 0) == 0; }

[[noreturn]] void unknown_flag(const std::string& arg) { throw BatchError("Unknown flag: " + arg); }

bool is_cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

void stop_if_cancelled(const std::atomic<bool>* cancel) {
  if (is_cancelled(cancel)) throw BatchError("Cancelled");
}

struct OcrRequest {
  bool editable = false;
  std::optional<std::string> out_dir;
  std::vector<std::string> inputs;
};

struct ConvertRequest {
  std::string target = "docx";
  std::vector<std::string> inputs;
};

// An option that takes the next argument takes it whatever it is; as the
// very last argument it falls back to its default.
OcrRequest parse_ocr(const std::vector<std::string>& args) {
  OcrRequest request;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--editable") {
      request.editable = true;
    } else if (arg == "--out") {
      request.out_dir = i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt;
    } else if (is_flag(arg)) {
      unknown_flag(arg);
    } else {
      request.inputs.push_back(arg);
    }
  }
  if (request.inputs.empty()) throw BatchError("No input PDFs specified.");
  return request;
}

ConvertRequest parse_convert(const std::vector<std::string>& args) {
  ConvertRequest request;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--to") {
      request.target = i + 1 < args.size() ? args[++i] : "docx";
    } else if (is_flag(arg)) {
      unknown_flag(arg);
    } else {
      request.inputs.push_back(arg);
    }
  }
  if (request.inputs.empty()) throw BatchError("No input files specified.");
  return request;
}

// The input's name without its last extension; "output" when the path has no
// usable name.
std::string output_stem(const std::string& input) {
  const fs::path name = fs::path(input).filename();
  const std::string stem = name.stem().string();
  if (name.empty() || stem.empty() || utf8_lossy(stem) != stem) return "output";
  return stem;
}

// The folder part as written: empty for a bare name, so the output lands in
// the current folder.
fs::path input_folder(const std::string& input) { return fs::path(input).parent_path(); }

// Read whole and parsed; a read failure carries only the system's text.
Document open_input(const std::string& input) {
  Bytes bytes;
  try {
    bytes = read_document_file(input);
  } catch (const FileReadError& e) {
    throw BatchError(e.what());
  }
  return Document::from_bytes(bytes);
}


// The engine chosen once for the whole batch. The secret store is asked
// only when the cloud engine, which needs its key, is chosen.
ocr_runtime::ResolvedOcrEngine batch_engine() {
  settings::AppSettings chosen = settings::load_plain_settings();
  if (chosen.ocr_engine == "azure") chosen = settings::load_app_settings();
  auto engine = ocr_runtime::resolve_ocr_engine_headless(chosen, ocr_runtime::linux_ocr_system());
  if (auto* error = std::get_if<std::string>(&engine)) throw BatchError(*error);
  return std::get<ocr_runtime::ResolvedOcrEngine>(std::move(engine));
}

// Every page through the recognition pool, all five clean-up steps on; a
// cancel stops it before the next page.
void ocr_document(Document& doc, const ocr_runtime::ResolvedOcrEngine& engine,
                  const std::atomic<bool>* cancel) {
  std::vector<std::size_t> pages(doc.page_count());
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
  ocr::OcrPagesOptions options;
  options.dpi = kOcrDpi;
  options.enhance = ocr::ScanEnhanceOptions::all(true);
  options.workers = engine.worker_count(ocr_runtime::linux_ocr_system());
  const ocr::OcrPagesResult result = ocr::ocr_pages(doc, pages, engine.worker_factory(), options, {}, cancel);
  if (result.cancelled) throw BatchError("Cancelled");
}

void run_ocr(const std::vector<std::string>& args, std::ostream& out, const std::atomic<bool>* cancel) {
  const OcrRequest request = parse_ocr(args);
  const ocr_runtime::ResolvedOcrEngine engine = batch_engine();
  for (const std::string& input : request.inputs) {
    stop_if_cancelled(cancel);
    Document doc = open_input(input);
    ocr_document(doc, engine, cancel);
    const std::string name = output_stem(input) + (request.editable ? "_ocr_editable" : "_ocr") + ".pdf";
    const fs::path output = (request.out_dir ? fs::path(*request.out_dir) : input_folder(input)) / name;
    stop_if_cancelled(cancel);
    doc.save(output);
    out << output.string() << '\n' << std::flush;
  }
}

Bytes render_first_page(const Document& doc) {
  const page::PageInfo info = doc.page_info(0);
  if (auto error = ipc::render_budget_error(info.visual_width() * info.user_unit,
                                            info.visual_height() * info.user_unit, kPngDpi, false)) {
    throw BatchError(*error);
  }
  return renderer::render_page_to_png(doc, 0, RenderOptions{kPngDpi, Rgba{1, 1, 1, 1}, false});
}

void write_output(const fs::path& path, ByteView bytes) {
  try {
    write_file_replacing(path.string(), bytes);
  } catch (const FileWriteError& e) {
    throw BatchError(e.what());
  }
}

// Office, image and text files through the conversion command's importers,
// each written under a free name beside it (an existing PDF is never
// replaced); a PDF input is refused.
std::string convert_to_pdf(const std::string& input, const std::atomic<bool>* cancel) {
  convert::ImportControl control;
  control.cancelled = [cancel] { return is_cancelled(cancel); };
  try {
    return convert_file_to_pdf(input, std::nullopt, control);
  } catch (const CommandError&) {
    stop_if_cancelled(cancel);
    throw;
  }
}

void run_convert(const std::vector<std::string>& args, std::ostream& out, const std::atomic<bool>* cancel) {
  const ConvertRequest request = parse_convert(args);
  for (const std::string& input : request.inputs) {
    stop_if_cancelled(cancel);
    if (request.target == "pdf") {
      out << convert_to_pdf(input, cancel) << '\n' << std::flush;
      continue;
    }
    const Document doc = open_input(input);
    if (request.target != "png" && request.target != "docx") {
      throw BatchError("Unsupported --to format: " + request.target);
    }
    const fs::path output = input_folder(input) / (output_stem(input) + "." + request.target);
    write_output(output, request.target == "docx" ? convert::to_docx(doc, {}) : render_first_page(doc));
    out << output.string() << '\n' << std::flush;
  }
}

// Runs one mode, turning any failure into its single error line.
template <class Mode>
int run_mode(std::string_view prefix, Mode mode, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err, const std::atomic<bool>* cancel) {
  try {
    mode(args, out, cancel);
    return 0;
  } catch (const std::exception& e) {
    err << prefix << " error: " << e.what() << '\n' << std::flush;
    return 1;
  }
}

// Set by SIGINT and SIGTERM while a CancelOnSignals lives: a handler can
// reach nothing else, and a lock-free atomic store is safe in one.
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void note_signal(int) { g_signalled.store(true); }

}  // namespace

CancelOnSignals::CancelOnSignals() {
  g_signalled.store(false);
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int_);
  sigaction(SIGTERM, &action, &previous_term_);
}

CancelOnSignals::~CancelOnSignals() {
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
}

const std::atomic<bool>& CancelOnSignals::flag() const { return g_signalled; }

std::optional<int> run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                             const std::atomic<bool>* cancel) {
  if (args.empty()) return std::nullopt;
  const std::string& mode = args.front();
  if (mode == "--batch-ocr") return run_mode("batch-ocr", run_ocr, args, out, err, cancel);
  if (mode == "--batch-convert") return run_mode("batch-convert", run_convert, args, out, err, cancel);
  if (mode == "--batch-help" || mode == "--help-batch") {
    err << kUsage << std::flush;
    return 0;
  }
  return std::nullopt;
}

bool try_run_batch_cli(int argc, char** argv) {
  // Raw bytes: a file name need not be UTF-8.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty() || !args.front().starts_with("--")) return false;
  const CancelOnSignals signals;
  const auto status = run_batch(args, std::cout, std::cerr, &signals.flag());
  if (!status) return false;
  if (*status != 0) std::exit(*status);
  return true;
}

}  // namespace quira::app::batch_cli
