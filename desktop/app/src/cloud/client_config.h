// Where the sign-in's client identifiers and secret come from: the
// environment, the user's settings, or the program's defaults, which may
// come from the public configuration the maker's server publishes (cached
// for seven days in oauth_public_config.json). Also the Google sign-in
// configuration the interface reads through get_cloud_oauth_config.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/endpoints.h"
#include "ipc/json_fwd.h"
#include "platform/secret_store.h"

namespace quira::app {

namespace cloud_oauth_defaults {

struct ClientId {
  std::string id;
  bool using_builtin = false;  // taken from the program's defaults
};

struct BuiltinIds {
  std::string google, microsoft;
};

struct RemoteOAuthConfig {
  std::string google_client_id;
  std::string microsoft_client_id;
  std::int64_t fetched_at = 0;
};

// A cache is used while now - fetched_at is below this (a future time too).
inline constexpr std::int64_t kCacheLifetimeSeconds = 604800;
inline constexpr std::chrono::seconds kFetchTimeout{8};
// A fetch that got no reply is not tried again this long in one process, so
// that the status calls of an off-line machine do not each wait 8 s.
inline constexpr std::chrono::minutes kNoReplyPause{5};
// The maker's server's reply and the cache file: past it, no configuration.
inline constexpr std::size_t kMaxConfigReplyBytes = 1u << 20;

// The trimmed settings value when not empty; else the trimmed default, when
// not empty, as a default; else nothing.
ClientId pick_client_id(std::string_view settings_value, std::string_view default_id);

std::filesystem::path remote_cache_path();
// None for a missing, unreadable or malformed file.
std::optional<RemoteOAuthConfig> load_remote_cache();
// Two-space JSON in member order, no final newline.
std::string remote_cache_text(const RemoteOAuthConfig& config);

// The Google and Microsoft default identifiers (either may be empty); never
// fails. `now` is whole Unix seconds.
BuiltinIds resolve_builtin_ids(const cloud_oauth::Endpoints& endpoints, std::int64_t now);
// The same with the endpoint settings read afresh (they may throw) and the
// system clock.
BuiltinIds resolve_builtin_ids();

}  // namespace cloud_oauth_defaults

namespace cloud_oauth {

using cloud_oauth_defaults::ClientId;

struct CloudOAuthConfig {
  std::string google_client_id;
  bool google_has_secret = false;
  bool google_builtin_ready = false;
  std::string microsoft_client_id;  // always empty
  bool google_configured = false;
  bool onedrive_configured = false;  // always false
  bool google_using_builtin = false;
  bool microsoft_using_builtin = false;  // always false
  std::string setup_hint;
};

// QUIRA_GOOGLE_CLIENT_ID (trimmed, when valid UTF-8 and not blank), else
// pick_client_id with the settings value and the default identifier.
ClientId resolve_google_client_id(std::string_view settings_value, std::string_view default_id);
ClientId resolve_microsoft_client_id(std::string_view settings_value, std::string_view default_id);
// QUIRA_GOOGLE_CLIENT_SECRET, else the settings value, else the program's
// default secret, each trimmed; possibly empty.
std::string resolve_google_client_secret(std::string_view settings_value, std::string_view program_default);

// Throws EndpointSettingsError for bad endpoint settings; nothing else.
CloudOAuthConfig oauth_config(platform::SecretStore& store = platform::system_secret_store());
// The same with the endpoint settings and the time given.
CloudOAuthConfig oauth_config(const Endpoints& endpoints, platform::SecretStore& store, std::int64_t now);
ipc::Json to_json(const CloudOAuthConfig& config);

}  // namespace cloud_oauth

}  // namespace quira::app
