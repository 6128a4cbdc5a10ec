/*
 * Settings live in two places: plain fields in a JSON file inside a private data folder, secrets
 * in the platform's secret store. Loading reads the file strictly, falls back to defaults as a
 * whole when it is unusable, then lays the stored secrets over the result. Saving goes the other
 * way: secrets are offered to the store first, and the file is written afterwards without them,
 * except for a clear value it already held that the store could not take. The interface sees a
 * mask in place of each secret, and saving turns that mask back into the current value.
 */
#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "pdf/object.h"
#include "pdf/text_string.h"
#include "platform/file_write.h"

namespace quira::app::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFolderName = "quira";
constexpr const char* kSettingsFileName = "app_settings.json";
constexpr const char* kModelsFolderName = "paddle-ocr";

// The secret fields: the key (also the name of the store's item) and the
// words a refusal uses.
struct SecretField {
  const char* key;
  std::string AppSettings::*member;
  const char* label;
};
// Loading, saving and masking loop over this table, but reading and writing the JSON name the
// fields one by one, so a new secret has to be added there too.
constexpr SecretField kSecretFields[] = {
    {"azure_ocr_key", &AppSettings::azure_ocr_key, "cloud OCR key"},
    {"google_oauth_client_secret", &AppSettings::google_oauth_client_secret, "Google sign-in client secret"},
};

// Created with its missing parents and made private to the user; a failure
// is the next file operation's to report.
fs::path private_folder(fs::path folder) {
  // The error is dropped on purpose. The mode is set on each call, so a folder that already
  // existed with wider access is narrowed as well.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so an empty HOME does not yield a path relative to
  // the root.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Relative XDG paths are to be ignored, as the base directory rules say.
fs::path data_root() {
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
  if (auto home = environment("HOME")) return fs::path(*home) / ".local" / "share";
  // With neither variable usable, data goes below the current working directory.
  return ".";
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (!c.value) return false;
    i += c.length;
  }
  return true;
}

// The pointer refers into the object and is good only while that object lives unchanged; null
// means the key is absent.
const ipc::Value* member(const ipc::Value& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

[[noreturn]] void wrong_type(const char* key, const char* expected) {
  throw SettingsFormatError(std::string("invalid type: expected ") + expected + " for `" + key + "`");
}

// An absent optional key leaves the target at its default, whereas a key present with the wrong
// type, null included, is an error either way.
void read_text(const ipc::Value& object, const char* key, bool required, std::string& out) {
  const ipc::Value* value = member(object, key);
  if (value == nullptr) {
    if (required) throw SettingsFormatError(std::string("missing field `") + key + "`");
    return;
  }
  if (!value->is_string()) wrong_type(key, "a string");
  out = value->get<std::string>();
}

// The file's object, parsed strictly: any syntax error, bytes that are no
// UTF-8, text after the object or a key given twice is none.
std::optional<ipc::Value> parse_settings_file(const std::string& text) {
  // One set of keys per object currently open, so the same key may appear in two different objects
  // but not twice in one. The parser itself would quietly keep a single value for a repeated key,
  // which is why the events are watched.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  const auto note = [&](int, ipc::Value::parse_event_t event, ipc::Value& parsed) {
    if (event == ipc::Value::parse_event_t::object_start) keys.emplace_back();
    if (event == ipc::Value::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == ipc::Value::parse_event_t::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // The last argument turns parse exceptions off; a syntax error then yields a discarded value,
  // tested next.
  ipc::Value parsed = ipc::Value::parse(text, note, false);
  if (parsed.is_discarded() || duplicate) return std::nullopt;
  return parsed;
}

std::optional<std::string> read_settings_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // The size is checked before reading, so an oversized file is never pulled into memory.
  if (error || size > kMaxSettingsFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without end of file, and would
  // otherwise read as empty text.
  if (!in.good() && !in.eof()) return std::nullopt;
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

// The file's settings, or the defaults (secrets as the file held them).
AppSettings load_file_settings() {
  const auto text = read_settings_file(settings_path());
  const auto object = text ? parse_settings_file(*text) : std::nullopt;
  if (!object) return AppSettings{};
  try {
    // Repeated keys were already refused while parsing, so the callback has nothing to report
    // here. One wrong field discards the whole file's settings, not just that field.
    return read_settings_object(*object, [](std::string_view) { return false; });
  } catch (const SettingsFormatError&) {
    return AppSettings{};
  }
}

using SecretKeys = std::set<std::string, std::less<>>;

// A store that holds nothing, for readers of the plain keys.
class NoSecrets : public platform::SecretStore {
 public:
  std::optional<std::string> get(std::string_view) override { return std::nullopt; }
  void set(std::string_view, std::string_view) override {}
  void remove(std::string_view) override {}
};

// The record in field order, holding only the secrets named.
ipc::Json record_json(const AppSettings& s, const SecretKeys& secrets) {
  ipc::Json out = ipc::Json::object();
  out["ocr_engine"] = s.ocr_engine;
  out["sync_enabled"] = s.sync_enabled;
  out["sync_folder"] = s.sync_folder;
  out["dms_folders"] = s.dms_folders;
  out["azure_ocr_endpoint"] = s.azure_ocr_endpoint;
  // A secret that is not named leaves its key out altogether instead of writing an empty string.
  if (secrets.count("azure_ocr_key")) out["azure_ocr_key"] = s.azure_ocr_key;
  out["google_oauth_client_id"] = s.google_oauth_client_id;
  if (secrets.count("google_oauth_client_secret"))
    out["google_oauth_client_secret"] = s.google_oauth_client_secret;
  out["microsoft_oauth_client_id"] = s.microsoft_oauth_client_id;
  out["paddle_model_base_url"] = s.paddle_model_base_url;
  out["paddle_dict_base_url"] = s.paddle_dict_base_url;
  return out;
}

}  // namespace

fs::path data_home() { return data_root(); }
fs::path app_data_dir() { return private_folder(data_root() / kDataFolderName); }
// Asking for the path also creates the folder and sets its mode, even when the caller only wants
// to read.
fs::path settings_path() { return app_data_dir() / kSettingsFileName; }
fs::path paddle_models_dir() { return private_folder(app_data_dir() / kModelsFolderName); }

std::string device_id() {
  char name[256] = {};
  // The last byte is kept back and stays zero, so the name is terminated even if the call cuts it
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  const std::string host(name);
  return valid_utf8(host) ? host : "unknown";
}

AppSettings read_settings_object(const ipc::Value& object,
                                 const std::function<bool(std::string_view key)>& duplicated) {
  if (!object.is_object()) throw SettingsFormatError("invalid type: expected an object");
  // A parsed object holds each key once, so only the caller can know that its source repeated one.
  // Keys unknown to this reader are checked for repeats too, but otherwise ignored.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (duplicated(it.key())) throw SettingsFormatError("duplicate field `" + it.key() + "`");
  }
  // Engine, sync switch and sync folder must be present; the remaining fields may be missing and
  // then keep their defaults.
  AppSettings s;
  read_text(object, "ocr_engine", true, s.ocr_engine);
  const ipc::Value* sync = member(object, "sync_enabled");
  if (sync == nullptr) throw SettingsFormatError("missing field `sync_enabled`");
  if (!sync->is_boolean()) wrong_type("sync_enabled", "a boolean");
  s.sync_enabled = sync->get<bool>();
  read_text(object, "sync_folder", true, s.sync_folder);
  if (const ipc::Value* folders = member(object, "dms_folders")) {
    if (!folders->is_array()) wrong_type("dms_folders", "a list of strings");
    for (const auto& folder : *folders) {
      if (!folder.is_string()) wrong_type("dms_folders", "a list of strings");
      s.dms_folders.push_back(folder.get<std::string>());
    }
  }
  read_text(object, "azure_ocr_endpoint", false, s.azure_ocr_endpoint);
  read_text(object, "azure_ocr_key", false, s.azure_ocr_key);
  read_text(object, "google_oauth_client_id", false, s.google_oauth_client_id);
  read_text(object, "google_oauth_client_secret", false, s.google_oauth_client_secret);
  read_text(object, "microsoft_oauth_client_id", false, s.microsoft_oauth_client_id);
  read_text(object, "paddle_model_base_url", false, s.paddle_model_base_url);
  read_text(object, "paddle_dict_base_url", false, s.paddle_dict_base_url);
  return s;
}

AppSettings load_app_settings(platform::SecretStore& store) {
  AppSettings s = load_file_settings();
  // The store is the secrets' home even when the file is gone or refused.
  for (const auto& field : kSecretFields) {
    try {
      // A stored value wins over one in the file; when the store has no such item, the file's
      // value stays.
      if (auto stored = store.get(field.key)) s.*field.member = *std::move(stored);
    } catch (const platform::SecretStoreError&) {
      // No store: what the file held, if anything, stands.
    }
  }
  return s;
}

// Goes through the same loading with a store that is always empty, so a secret still held in clear
// by the file does appear in the result.
AppSettings load_plain_settings() {
  NoSecrets none;
  return load_app_settings(none);
}

std::optional<fs::path> sync_app_folder(bool sync_enabled, const std::string& sync_folder) {
  if (!sync_enabled) return std::nullopt;
  // True for an empty string as well, so a blank folder setting counts as no sync. The unsigned
  // char parameter matters, since isspace is undefined for negative values.
  if (std::all_of(sync_folder.begin(), sync_folder.end(), [](unsigned char c) { return std::isspace(c); }))
    return std::nullopt;
  const fs::path folder = fs::path(sync_folder) / "Velora";
  const fs::path older = fs::path(sync_folder) / "Quira";
  std::error_code error;
  // The older folder is renamed only when the newer one does not exist; if both do, the newer is
  // used and the older left alone. When the rename fails the older path is returned, so its
  // contents stay in use instead of an empty new folder being started.
  if (!fs::exists(folder, error) && fs::exists(older, error)) {
    fs::rename(older, folder, error);
    if (error) return older;
  }
  fs::create_directories(folder, error);
  return folder;
}

void save_app_settings(const AppSettings& settings, platform::SecretStore& store) {
  // Read before the store is touched, because a masked field below has to resolve to the value
  // held until now.
  const AppSettings current = load_app_settings(store);
  AppSettings written = settings;
  SecretKeys kept_in_file;
  std::optional<std::string> unavailable;
  for (const auto& field : kSecretFields) {
    const std::string& given = settings.*field.member;
    // The interface sends the mask back for a secret the user did not edit. With "k1" stored and
    // the mask given, "k1" is saved again, not the mask; any other text, empty included, is taken
    // as the new value.
    const std::string& value = given == kSecretMask ? current.*field.member : given;
    try {
      store.set(field.key, value);
    } catch (const platform::SecretStoreUnavailable&) {
      // Nothing falls back to clear text. A value an older file already
      // holds in clear stays there until a store can take it.
      if (value.empty()) continue;
      if (!unavailable) unavailable = field.label;
      const AppSettings in_file = load_file_settings();
      // Only the very value already in the file may stay there. If the file holds "k1" and the
      // user enters "k2", neither is written: "k2" is not put in clear, and "k1" is no longer
      // current.
      if (!(in_file.*field.member).empty() && in_file.*field.member == value) {
        kept_in_file.insert(field.key);
        // The given settings may carry the mask here, which must not reach the file in place of
        // the secret.
        written.*field.member = value;
      }
    } catch (const platform::SecretStoreError& e) {
      // Leaves before the file is written, so the file stays as it was, though secrets handled
      // earlier in the loop are already in the store.
      throw std::runtime_error(std::string("The secret store refused the ") + field.label + ": " + e.what());
    }
  }
  // Once the store has taken a secret, rewriting the file without it removes a clear copy left
  // there. This has to follow the loop, or a failing store could cost the only copy.
  const std::string text = record_json(written, kept_in_file).dump(2);
  try {
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    write_file_replacing(settings_path().string(), bytes, FileAccess::Private);
  } catch (const FileWriteError& e) {
    throw std::runtime_error(e.what());
  }
  // Reported only after the write, so the plain settings are kept even though the call ends in an
  // error. The message names the first secret affected.
  if (unavailable) {
    throw std::runtime_error(std::string("No secret store is available, so the ") + *unavailable +
                             " was not saved; the other settings were saved.");
  }
}

ipc::Json settings_json_for_interface(const AppSettings& settings) {
  AppSettings shown = settings;
  for (const auto& field : kSecretFields) {
    // An empty secret stays empty, which lets the interface tell unset from set without seeing the
    // value.
    if (!(shown.*field.member).empty()) shown.*field.member = std::string(kSecretMask);
  }
  SecretKeys all;
  for (const auto& field : kSecretFields) all.insert(field.key);
  return record_json(shown, all);
}

std::string settings_file_text(const AppSettings& settings) { return record_json(settings, {}).dump(2); }

}  // namespace quira::app::settings
