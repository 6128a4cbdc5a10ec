// The OCR commands: set-up, model pack, the open document's OCR and the
// file batch, with their stop requests. Decode, call, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "ipc/runtime.h"
#include "ocr_runtime/model_pack.h"
#include "ocr_runtime/setup_status.h"
#include "session/app_state.h"
#include "session/ocr_batch.h"
#include "session/ocr_run.h"
#include "settings/settings.h"

namespace quira::app::commands {

// Reports whether OCR is ready, downloads the model pack, and runs OCR on the open document or on
// a batch of files. The set-up commands start from the stored settings, which give the list of
// pack files to look for in the models directory or to download into it. The long commands first
// copy their window, handles and arguments into locals, then work inside ipc::run_blocking and
// encode its result. A stop request travels separately, as a flag in the session that cancel_ocr
// raises.
void bind_ocr_commands(ipc::CommandTable& t) {
  t.bind("check_ocr_setup", [](ipc::Args& a) {
    const auto state = a.state();
    const auto chosen = settings::load_app_settings();
    const auto pack = ocr_runtime::paddle_pack_status(settings::paddle_models_dir(),
                                                      ocr_runtime::paddle_pack_files(chosen));
    // Needs the pack status worked out above, and combines it with the same settings the pack list
    // came from, so both parts of the answer describe one configuration.
    const auto status = ocr_runtime::check_ocr_setup_extended(chosen, *state->ocr_system, pack);
    // The status arrives as JSON text and is parsed back, since ok_json takes a JSON value.
    return ipc::ok_json(ipc::Json::parse(ocr_runtime::to_json_text(status)));
  });
  t.bind("get_paddle_ocr_status", [](ipc::Args&) {
    const auto files = ocr_runtime::paddle_pack_files(settings::load_plain_settings());
    const auto pack = ocr_runtime::paddle_pack_status(settings::paddle_models_dir(), files);
    return ipc::ok_json(ipc::Json::parse(ocr_runtime::to_json_text(pack)));
  });
  // A task: its requests wait on the blocking pool, its events go through
  // the calling window.
  t.bind("download_paddle_ocr_pack", [](ipc::Args& a) {
    const ipc::Window window = a.window();
    const auto files = ocr_runtime::paddle_pack_files(settings::load_plain_settings());
    // Borrows window by reference and is itself borrowed by the download, so both must outlive the
    // run_blocking call below.
    const auto emit = [&](unsigned current, unsigned total, const std::string& file) {
      window.emit("paddle-ocr-download", ocr_runtime::download_event_json(current, total, file));
    };
    const auto result = ipc::run_blocking([&] {
      return ocr_runtime::download_paddle_pack(settings::paddle_models_dir(), files,
                                               ocr_runtime::http_pack_fetch(), emit);
    });
    // A closing event with zero counts follows the download, before the command's own answer. An
    // exception from the download skips it.
    emit(0, 0, "");
    return ipc::ok_json(ipc::Json::parse(ocr_runtime::to_json_text(result)));
  });
  // Tasks on the blocking pool: the main thread stays free for the stop
  // requests and for every other command.
  t.bind("ocr_document", [](ipc::Args& a) {
    const ipc::Window window = a.window();
    const auto state = a.state();
    const bool editable = a.get<bool>("editable");
    // A missing enhance means true, while an explicit false is kept. editable has no such default.
    const bool enhance = a.get<std::optional<bool>>("enhance").value_or(true);
    const auto result = ipc::run_blocking([&] { return ocr_document(*state, window, editable, enhance); });
    // The text is already JSON, so it becomes the result directly, without the parse that the
    // set-up commands make.
    return ipc::Result(to_json_text(result));
  });
  t.bind("batch_ocr", [](ipc::Args& a) {
    const ipc::Window window = a.window();
    const auto state = a.state();
    BatchOcrRequest request;
    request.paths = a.get<std::vector<std::string>>("paths");
    request.editable = a.get<bool>("editable");
    request.output_dir = a.get<std::optional<std::string>>("outputDir");
    request.enhance = a.get<std::optional<bool>>("enhance").value_or(true);
    const auto result = ipc::run_blocking([&] { return batch_ocr(*state, window, request); });
    return ipc::Result(to_json_text(result));
  });
  t.bind("cancel_ocr", [](ipc::Args& a) {
    // Raises the flag and answers at once, without waiting for a running job to end.
    a.state()->ocr_cancel->store(true);
    return ipc::ok();
  });
  t.bind("ocr_page_for_editing", [](ipc::Args& a) {
    const auto state = a.state();
    return ipc::ok(ocr_page_for_editing(*state, a.get<std::uint64_t>("pageIndex")));
  });
  t.bind("is_scanned_page", [](ipc::Args& a) {
    const auto state = a.state();
    return ipc::ok(is_scanned_page(*state, a.get<std::uint64_t>("pageIndex")));
  });
  t.bind("detect_scanned_pages", [](ipc::Args& a) {
    const auto state = a.state();
    return ipc::ok_json(ipc::Json(detect_scanned_pages(*state)));
  });
}

}  // namespace quira::app::commands
