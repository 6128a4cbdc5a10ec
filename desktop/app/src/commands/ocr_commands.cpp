// The OCR set-up commands: decode, call, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "ipc/runtime.h"
#include "ocr_runtime/model_pack.h"
#include "ocr_runtime/setup_status.h"
#include "session/app_state.h"
#include "settings/settings.h"

namespace quira::app::commands {

void bind_ocr_commands(ipc::CommandTable& t) {
  t.bind("check_ocr_setup", [](ipc::Args& a) {
    const auto state = a.state();
    const auto chosen = settings::load_app_settings();
    const auto pack = ocr_runtime::paddle_pack_status(settings::paddle_models_dir(), ocr_runtime::paddle_pack_files(chosen));
    const auto status = ocr_runtime::check_ocr_setup_extended(chosen, *state->ocr_system, pack);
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
    const auto emit = [&](unsigned current, unsigned total, const std::string& file) {
      window.emit("paddle-ocr-download", ocr_runtime::download_event_json(current, total, file));
    };
    const auto result = ipc::run_blocking([&] {
      return ocr_runtime::download_paddle_pack(settings::paddle_models_dir(), files, ocr_runtime::http_pack_fetch(),
                                               emit);
    });
    emit(0, 0, "");
    return ipc::ok_json(ipc::Json::parse(ocr_runtime::to_json_text(result)));
  });
}

}  // namespace quira::app::commands
