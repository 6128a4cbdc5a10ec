// The per-user data folder and the settings record kept in it as
// app_settings.json. Nothing is cached: every reader loads the file again.
// The two secret fields live in the system's secret store, never in the
// file; a value an older file still holds in clear is read and moves to the
// store with the next save.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json_fwd.h"
#include "platform/secret_store.h"

namespace quira::app::settings {

// The model repository's files ("resolve/main/<path>") and the OCR source
// repository's raw files ("<branch>/<path>").
inline constexpr std::string_view kPaddleModelBaseUrl = "https://huggingface.co/SWHL/RapidOCR/";
inline constexpr std::string_view kPaddleDictBaseUrl = "https://raw.githubusercontent.com/PaddlePaddle/PaddleOCR/";

struct AppSettings {
  std::string ocr_engine = "tesseract";
  bool sync_enabled = false;
  std::string sync_folder;
  std::vector<std::string> dms_folders;
  std::string azure_ocr_endpoint;
  std::string azure_ocr_key;  // secret
  std::string google_oauth_client_id;
  std::string google_oauth_client_secret;  // secret
  std::string microsoft_oauth_client_id;
  // Where the OCR model pack is fetched from; each ends with "/".
  std::string paddle_model_base_url = std::string(kPaddleModelBaseUrl);
  std::string paddle_dict_base_url = std::string(kPaddleDictBaseUrl);
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// What get_app_settings shows for a secret that is set; saving it back
// keeps the stored value.
inline constexpr std::string_view kSecretMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// A settings file larger than this is not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

// $XDG_DATA_HOME when absolute, else ~/.local/share, else the current
// folder: where per-user application data folders live. Not created.
std::filesystem::path data_home();
// "quira" under $XDG_DATA_HOME, else under ~/.local/share, else under the
// current folder; created (0700) when missing. Never fails.
std::filesystem::path app_data_dir();
std::filesystem::path settings_path();
// The OCR model folder "paddle-ocr" in the data folder, created (0700).
std::filesystem::path paddle_models_dir();
// The host name when it is valid UTF-8, else "unknown".
std::string device_id();

// The stored settings, or the defaults for a missing or unreadable file or
// one the strict reading refuses. Never fails.
AppSettings load_app_settings(platform::SecretStore& store = platform::system_secret_store());
// The same without asking the secret store, for readers of the plain keys.
AppSettings load_plain_settings();
// The program's folder inside the sync folder ("Velora", or an older
// "Quira" renamed to it, or kept when the rename fails), its creation
// attempted; none while sync is off or the folder setting is blank.
std::optional<std::filesystem::path> sync_app_folder(bool sync_enabled, const std::string& sync_folder);
// Stores the secrets, then writes the other fields (0600, through a
// temporary file). A secret given as kSecretMask keeps its stored value.
// Throws std::runtime_error with the failure's text; without a secret
// store a changed secret is refused while the other fields are written.
void save_app_settings(const AppSettings& settings,
                       platform::SecretStore& store = platform::system_secret_store());

// The strict reading of a settings object, shared by the file and the
// command: ocr_engine, sync_enabled and sync_folder are required, the other
// known keys optional, unknown keys skipped, no null, no wrong type, no key
// twice (`duplicated` tells). Throws SettingsFormatError.
class SettingsFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
AppSettings read_settings_object(const ipc::Value& object,
                                 const std::function<bool(std::string_view key)>& duplicated);

// The record as the interface receives it, the set secrets masked.
ipc::Json settings_json_for_interface(const AppSettings& settings);
// The file's text: two-space pretty JSON in field order, no secrets, no
// final newline.
std::string settings_file_text(const AppSettings& settings);

}  // namespace quira::app::settings
