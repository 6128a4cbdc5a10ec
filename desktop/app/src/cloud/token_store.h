// The cloud drives' tokens between runs: cloud_tokens.json in the data
// folder holds each provider's record with its two tokens blanked, the
// tokens themselves live in the secret store only. Also the renewal of an
// expiring access token, the sign-in status and signing out. Every
// read-modify-write of the store runs under one process-wide lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/endpoints.h"
#include "ipc/json_fwd.h"
#include "platform/secret_store.h"

namespace quira::app::cloud_oauth {

inline constexpr std::size_t kMaxTokenFileBytes = 64u << 10;
inline constexpr std::size_t kMaxTokenBytes = 16u << 10;
inline constexpr std::int64_t kRenewWithinSeconds = 60;
inline constexpr std::int64_t kDefaultExpiresIn = 3600;
inline constexpr std::uint32_t kGoogleScopeVersion = 2;
inline constexpr std::string_view kNoSecretStoreText =
    "No secret store is available, so the cloud sign-in cannot be read.";

struct ProviderTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;
  std::optional<std::string> account_name;
  std::uint32_t scope_version = 0;
  friend bool operator==(const ProviderTokens&, const ProviderTokens&) = default;
};

struct TokenStore {
  std::optional<ProviderTokens> google;
  std::optional<ProviderTokens> onedrive;
  friend bool operator==(const TokenStore&, const TokenStore&) = default;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};

struct CloudAuthStatus {
  bool google_connected = false;
  std::optional<std::string> google_account;
  bool google_configured = false;
  bool onedrive_connected = false;
  std::optional<std::string> onedrive_account;
  bool onedrive_configured = false;
};

// What reaches the outside, in one place, so that tests can inject it.
struct CloudEnv {
  Endpoints endpoints;
  platform::SecretStore* secrets = nullptr;
  std::function<std::int64_t()> now;  // whole Unix seconds
  std::filesystem::path data_dir;
  // From the endpoint settings (which may throw), the system's secret
  // store, the system clock and the data folder.
  static CloudEnv from_environment();
};

// The secret store could not be reached or refused: the sign-in cannot be
// read, which is not the same as no sign-in.
class SecretsUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::filesystem::path token_file_path(const CloudEnv& env);

// The strict reading of the file's text: none for anything but a valid
// store (a member twice, a record without access_token or expires_at, a
// token past kMaxTokenBytes, a wrong type).
std::optional<TokenStore> read_token_file(const std::string& text);
// Two-space JSON, both providers and all five members always written.
std::string token_file_text(const TokenStore& store);

// The file's records with their tokens from the secret store; a missing,
// unreadable, too large or invalid file is no sign-in. Throws
// SecretsUnreachable when a record needs the store and it cannot be read.
TokenStore load_tokens(const CloudEnv& env);
// Tokens into the secret store first, then the file (0600) with them
// blanked. Throws std::runtime_error with the failure's text; the file is
// untouched when the store fails.
void save_tokens(const CloudEnv& env, const TokenStore& store);
// Drops a Google record with an empty token or a scope version below 2,
// and saves (a failed save is ignored).
void invalidate_stale_google_tokens(const CloudEnv& env, TokenStore& store);

CloudAuthStatus auth_status(const CloudEnv& env);
ipc::Json to_json(const CloudAuthStatus& status);
// Throws std::runtime_error with the user's text.
void logout(const CloudEnv& env, std::string_view provider);
// The bearer token of "google" or "onedrive", renewed when it expires within
// 60 s. Throws std::runtime_error with the user's text.
std::string get_valid_access_token(const CloudEnv& env, std::string_view provider);
// After a 401 for `refused`: a renewal however long it had to live, unless
// the store holds another token by now. Throws as above.
std::string renew_refused_access_token(const CloudEnv& env, std::string_view provider, const std::string& refused);

// A token endpoint's JSON reply; throws std::invalid_argument(reason).
TokenResponse parse_token_response(const std::string& body);
// A reply body fit to quote: the values of access_token, refresh_token and
// id_token replaced by "…".
std::string redact_tokens(const std::string& body);

}  // namespace quira::app::cloud_oauth
