/*
 * Combines two sources into one settings record: a JSON file and a secret store that is asked for
 * each key field, a stored key replacing the one from the file. Saving goes the other way, keys to
 * the store first and the remaining fields to the file after, so the refusal for an unavailable
 * store is thrown once the file has been written. Both directions start from the same strict file
 * reading, which yields the defaults when it fails.
 */
#include "ai/ai_settings.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "ai/strict_json.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "settings/settings.h"

namespace quira::app::ai {

namespace fs = std::filesystem;

namespace {

// A key field: its name in the record, which is also the store item's
// name after "ai.", and the words a refusal uses.
struct KeyField {
  const char* name;
  const char* item;
  std::string AiSettings::*member;
  const char* label;
};
// Loading, saving and masking loop over this table, but record_json, read_settings_record and
// get_active_key name the key fields themselves, so a new key has to be added there too.
constexpr KeyField kKeyFields[] = {
    {"openai_key", "ai.openai_key", &AiSettings::openai_key, "OpenAI API key"},
    {"gemini_key", "ai.gemini_key", &AiSettings::gemini_key, "Gemini API key"},
    {"claude_key", "ai.claude_key", &AiSettings::claude_key, "Claude API key"},
};

// The record in field order, the key fields as given.
ipc::Json record_json(const AiSettings& s) {
  ipc::Json out = ipc::Json::object();
  out["provider"] = s.provider;
  out["openai_key"] = s.openai_key;
  out["gemini_key"] = s.gemini_key;
  out["claude_key"] = s.claude_key;
  out["tts_voice"] = s.tts_voice;
  out["image_size"] = s.image_size;
  out["summary_model"] = s.summary_model;
  return out;
}

// What the file holds, keys included where an older file kept them.
AiSettings load_file_settings() {
  const auto text = read_small_file(settings_path(), kMaxSettingsFileBytes);
  auto parsed = text ? parse_strict(*text) : std::nullopt;
  if (!parsed) return AiSettings{};
  try {
    // An empty context is enough here, because parse_strict has already turned down a text with a
    // repeated key.
    const ipc::DecodeContext no_duplicates;
    return read_settings_record(*parsed, no_duplicates);
  } catch (const ipc::DecodeError&) {
    return AiSettings{};
  }
}

bool breaks_headers(std::string_view key) {
  // The length 3 is given because the literal contains a NUL; without it the view would end there
  // and only CR and LF would be searched for.
  return key.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

fs::path settings_path() {
  const fs::path folder = config_home() / "quira";
  std::error_code ignored;
  // The chmod after this also runs when the folder already existed, so wider permissions are
  // narrowed at each call.
  fs::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  return folder / "ai_settings.json";
}

AiSettings read_settings_record(ipc::Value& value, const ipc::DecodeContext& context) {
  return ipc::read_record(value, context, "AiSettings", [](ipc::RecordReader& r) {
    AiSettings s;
    s.provider = r.field<std::string>("provider");
    s.openai_key = r.field<std::string>("openai_key");
    s.gemini_key = r.field<std::string>("gemini_key");
    s.claude_key = r.field<std::string>("claude_key");
    s.tts_voice = r.field<std::string>("tts_voice");
    s.image_size = r.field<std::string>("image_size");
    s.summary_model = r.field<std::string>("summary_model");
    return s;
  });
}

LoadedSettings load_settings_checked(platform::SecretStore& store) {
  LoadedSettings loaded{load_file_settings()};
  for (const KeyField& field : kKeyFields) {
    try {
      // Each field is asked for on its own, so a failure at one still lets the others load. Where
      // the store has no item, the key from the file stays.
      if (auto stored = store.get(field.item)) loaded.settings.*field.member = *std::move(stored);
    } catch (const platform::SecretStoreError&) {
      // What the file held, if anything, stands.
      loaded.store_unavailable = true;
    }
  }
  return loaded;
}

AiSettings load_settings(platform::SecretStore& store) { return load_settings_checked(store).settings; }

void save_settings(const AiSettings& settings, platform::SecretStore& store) {
  // Both are read before anything changes: current resolves a mask to the key in use, while
  // in_file tells whether that key already lies in the file in clear.
  const AiSettings current = load_settings(store);
  const AiSettings in_file = load_file_settings();
  AiSettings written = settings;
  const char* refused = nullptr;
  for (const KeyField& field : kKeyFields) {
    const std::string& given = settings.*field.member;
    const std::string& value = given == settings::kSecretMask ? current.*field.member : given;
    // Cleared first, so a key the store accepts disappears from the file with this save; only the
    // unavailable branch below puts one back.
    written.*field.member = "";
    try {
      if (value.empty()) {
        store.remove(field.item);
      } else {
        store.set(field.item, value);
      }
    } catch (const platform::SecretStoreUnavailable&) {
      // Nothing falls back to clear text; a key an older file already
      // holds in clear stays there until a store can take it.
      if (!value.empty() && value == in_file.*field.member) {
        written.*field.member = value;
      } else if (!value.empty() && !refused) {
        refused = field.label;
      }
    } catch (const platform::SecretStoreError& e) {
      // This leaves before the file is written, so the file stays as it was, though keys earlier
      // in the table may already be in the store.
      throw std::runtime_error(std::string("The secret store refused the ") + field.label + ": " + e.what());
    }
  }
  const std::string text = record_json(written).dump(2);
  try {
    write_file_replacing(settings_path().string(),
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         FileAccess::Private);
  } catch (const FileWriteError& e) {
    throw std::runtime_error(e.what());
  }
  if (refused) {
    throw std::runtime_error(std::string("No secret store is available, so the ") + refused +
                             " was not saved; the other settings were saved.");
  }
}

std::string get_active_key(const LoadedSettings& loaded) {
  const AiSettings& s = loaded.settings;
  const std::string* key = s.provider == "openai"   ? &s.openai_key
                           : s.provider == "gemini" ? &s.gemini_key
                           : s.provider == "claude" ? &s.claude_key
                                                    : nullptr;
  // fail has to leave by exception, since the next line dereferences key. Names are compared
  // exactly, so "OpenAI" is unknown.
  if (!key) fail("Unknown provider");
  if (key->empty())
    fail(loaded.store_unavailable ? kNoSecretStore : "No API key configured for " + s.provider);
  if (breaks_headers(*key))
    fail("The API key for " + s.provider +
         " holds a line break or NUL character; enter it again in Settings.");
  return *key;
}

ipc::Json settings_json_for_interface(const AiSettings& settings) {
  AiSettings shown = settings;
  // An empty key stays empty, so the interface can tell unset from set; a mask sent back unchanged
  // is what save_settings takes as keeping the key.
  for (const KeyField& field : kKeyFields)
    if (!(shown.*field.member).empty()) shown.*field.member = std::string(settings::kSecretMask);
  return record_json(shown);
}

}  // namespace quira::app::ai
