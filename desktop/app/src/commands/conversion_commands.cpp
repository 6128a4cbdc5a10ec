// The conversion commands (one file to PDF, scanned images to one PDF, a
// batch of files to a format, the batch's stop request, a web page to PDF):
// decode, call, encode.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/webpage_pdf.h"
#include "commands/registry.h"
#include "commands/values.h"
#include "convert/batch_convert.h"
#include "convert/convert_file.h"
#include "ipc/runtime.h"
#include "session/app_state.h"
#include "session/scan_import.h"

namespace quira::app::commands {

namespace {

std::string progress_json(const BatchProgress& p) {
  const ipc::Json event{{"current", p.current},
                        {"total", p.total},
                        {"file", p.file},
                        {"status", p.status},
                        {"message", nullable(p.message)},
                        {"output", nullable(p.output)}};
  return event.dump();
}

ipc::Json result_json(const BatchResult& r) {
  return {{"succeeded", r.succeeded}, {"failed", r.failed}, {"outputs", r.outputs}, {"errors", r.errors}};
}

}  // namespace

void bind_conversion_commands(ipc::CommandTable& t) {
  t.bind("convert_file_to_pdf", [](ipc::Args& a) {
    const auto input = a.get<std::string>("inputPath");
    const auto output = a.get<std::optional<std::string>>("outputPath");
    return ipc::ok_json(ipc::Json(convert_file_to_pdf(input, output)));
  });
  t.bind("import_scans_as_pdf", [](ipc::Args& a) {
    const auto state = a.state();
    const auto paths = a.get<std::vector<std::string>>("paths");
    const auto save_path = a.get<std::optional<std::string>>("savePath");
    return ipc::ok_text(import_scans_as_pdf(*state, paths, save_path));
  });
  // A task: the files are converted on the blocking pool, so the window
  // keeps answering, cancel_batch included.
  t.bind("batch_convert", [](ipc::Args& a) {
    const ipc::Window window = a.window();
    const auto state = a.state();
    const auto paths = a.get<std::vector<std::string>>("paths");
    const auto format = a.get<std::string>("format");
    const auto output_dir = a.get<std::optional<std::string>>("outputDir");
    const auto events = [&window](const BatchProgress& p) { window.emit("batch-progress", progress_json(p)); };
    const BatchResult result =
        ipc::run_blocking([&] { return batch_convert(paths, format, output_dir, events, *state->batch_cancel); });
    return ipc::ok_json(result_json(result));
  });
  t.bind("cancel_batch", [](ipc::Args& a) {
    a.state()->batch_cancel->store(true);
    return ipc::ok_json(ipc::Json());
  });
  // A task: the wait for the browser runs on the blocking pool, so
  // cancel_capture is answered meanwhile.
  t.bind("webpage_to_pdf", [](ipc::Args& a) {
    const auto state = a.state();
    const auto url = a.get<std::string>("url");
    const auto output = a.get<std::optional<std::string>>("outputPath");
    const webpage_pdf::CaptureControl control{state->capture_cancel.get()};
    return ipc::ok_json(
        ipc::Json(ipc::run_blocking([&] { return webpage_pdf::webpage_to_pdf(url, output, control); })));
  });
}

}  // namespace quira::app::commands
