// The assistant's settings: the chosen service, one API key per service, the
// voice, the image size and the chat model. The file ai_settings.json holds
// everything but the keys, which live in the secret store (items
// "ai.openai_key", "ai.gemini_key", "ai.claude_key"); a key an older file
// holds in clear is still used and moves to the store at the next save.
// Nothing is cached: each request loads the settings afresh.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/decode.h"
#include "ipc/json_fwd.h"
#include "platform/secret_store.h"

namespace quira::app::ai {

struct AiSettings {
  std::string provider = "openai";
  std::string openai_key;
  std::string gemini_key;
  std::string claude_key;
  std::string tts_voice = "alloy";
  std::string image_size = "1024x1024";
  std::string summary_model = "gpt-4o-mini";
  friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;
inline constexpr const char* kNoSecretStore = "No secret store is available, so the API key cannot be read.";

// "quira/ai_settings.json" under the per-user configuration folder; the
// folder is created (0700) each time, a failure left to the next step.
std::filesystem::path settings_path();

// The settings with the keys filled in from the store.
struct LoadedSettings {
  AiSettings settings;
  // The store could not be asked; a key it might hold is unknown.
  bool store_unavailable = false;
};
LoadedSettings load_settings_checked(platform::SecretStore& store = platform::system_secret_store());
// The same record alone. Never fails: a missing, unreadable or invalid file
// is the defaults, all seven at once.
AiSettings load_settings(platform::SecretStore& store = platform::system_secret_store());

// Stores the keys (an empty key removes its item, kSecretMask keeps the
// stored one), then writes the other fields. Throws std::runtime_error with
// the system's text when the file cannot be written; without a store the
// other fields are written and a changed key is refused after.
void save_settings(const AiSettings& settings,
                   platform::SecretStore& store = platform::system_secret_store());

// The chosen service's key: "Unknown provider", "No API key configured for
// {provider}" (or kNoSecretStore when the store could not be asked), and a
// key holding CR, LF or NUL is refused, as it would break the request's
// headers. Throws CommandError.
std::string get_active_key(const LoadedSettings& loaded);

// The strict reading of a record, for the file and the command: an object
// with all seven keys, each a string, none twice (as the context saw), other
// keys ignored; or an array of exactly seven strings in field order. Throws
// ipc::DecodeError with the reader's text.
AiSettings read_settings_record(ipc::Value& value, const ipc::DecodeContext& context);

// The record for the interface: the set keys shown as settings::kSecretMask.
ipc::Json settings_json_for_interface(const AiSettings& settings);

}  // namespace quira::app::ai
