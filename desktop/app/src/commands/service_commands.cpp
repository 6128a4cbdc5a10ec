// Scanning, printing, recent-file, settings and AI commands: decode, call,
// encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "ipc/runtime.h"
#include "print/printing.h"
#include "scan/scanning.h"
#include "session/file_open.h"
#include "session/print_job.h"
#include "session/scan_import.h"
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

// The nine job settings, every one required.
template <>
struct Decode<print::PrintJobOptions> {
  static print::PrintJobOptions from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "PrintJobOptions", [](RecordReader& r) {
      print::PrintJobOptions o;
      o.printer = r.field<std::string>("printer");
      o.copies = r.field<std::uint16_t>("copies");
      o.grayscale = r.field<bool>("grayscale");
      o.page_indices = r.field<std::vector<std::uint64_t>>("pageIndices");
      o.scale_mode = r.field<std::string>("scaleMode");
      o.custom_scale = r.field<double>("customScale");
      o.duplex = r.field<bool>("duplex");
      o.flip_short_edge = r.field<bool>("flipShortEdge");
      o.orientation = r.field<std::string>("orientation");
      return o;
    });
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
  // Both captures (scan_from_device, webpage_to_pdf) run on the
  // asynchronous arm, so this answers while one of them waits on its program.
  t.bind("cancel_capture", [](ipc::Args& a) {
    a.state()->capture_cancel->store(true);
    return ipc::ok_json(ipc::Json());
  });
  // A task: the scan waits on the blocking pool; its progress goes through
  // the calling window.
  t.bind("scan_from_device", [](ipc::Args& a) {
    const ipc::Window window = a.window();
    const auto state = a.state();
    ScanRequest request;
    request.device_id = a.get<std::optional<std::string>>("deviceId");
    request.dpi = a.get<std::optional<std::uint32_t>>("dpi");
    request.save_path = a.get<std::optional<std::string>>("savePath");
    const auto progress = [&window](double percent) {
      window.emit("scan-progress", ipc::Json{{"percent", percent}}.dump());
    };
    const auto result = ipc::run_blocking([&] { return scan_from_device(*state, request, progress); });
    return ipc::Result(to_json_text(result));
  });
  t.bind("scan_temp_dir", [](ipc::Args&) { return ipc::ok_text(scan_folder_text()); });
  t.bind("list_scanners", [](ipc::Args&) {
    ipc::Json list = ipc::Json::array();
    for (const auto& device : scanner::list_scanners())
      list.push_back({{"id", device.id}, {"name", device.name}, {"backend", device.backend}});
    return ipc::ok_json(list);
  });
  t.bind("list_printers", [](ipc::Args&) {
    ipc::Json list = ipc::Json::array();
    for (const auto& printer : print::list_printers())
      list.push_back({{"name", printer.name}, {"is_default", printer.is_default}});
    return ipc::ok_json(list);
  });
  // A task: the job and the wait for lp run on the blocking pool.
  t.bind("print_pdf", [](ipc::Args& a) {
    const auto state = a.state();
    const auto options = a.get<print::PrintJobOptions>("options");
    return ipc::ok_text(ipc::run_blocking([&] { return print_pdf_job(*state, options); }));
  });
}

}  // namespace quira::app::commands
