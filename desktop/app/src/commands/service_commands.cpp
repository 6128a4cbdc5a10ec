// Scanning, printing, recent-file, settings and AI commands: decode, call,
// encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "session/file_open.h"
#include "settings/settings.h"

namespace quira::app::ipc {

// The settings record by the strict reading of the settings file, except
// that a failure rejects the call instead of giving the defaults.
template <>
struct Decode<settings::AppSettings> {
  static settings::AppSettings from(Value& v, const DecodeContext& c) {
    try {
      settings::AppSettings read =
          settings::read_settings_object(v, [&](std::string_view key) { return c.duplicated(v, key); });
      if (!read.azure_ocr_key.empty() || !read.google_oauth_client_secret.empty()) c.note_secret();
      return read;
    } catch (const settings::SettingsFormatError& e) {
      throw DecodeError(e.what());
    }
  }
};

}  // namespace quira::app::ipc

namespace quira::app::commands {

void bind_service_commands(ipc::CommandTable& t) {
  t.bind("get_startup_file",
         [](ipc::Args& a) { return ipc::ok_json(to_json(get_startup_file(*a.state()))); });
  t.bind("get_app_settings", [](ipc::Args&) {
    return ipc::ok_json(settings::settings_json_for_interface(settings::load_app_settings()));
  });
  t.bind("save_app_settings", [](ipc::Args& a) {
    settings::save_app_settings(a.get<settings::AppSettings>("settings"));
    return ipc::ok();
  });
}

}  // namespace quira::app::commands
