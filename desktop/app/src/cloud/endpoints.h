// The program's cloud settings that are not user settings: the providers'
// hosts, the maker's server and the default client identifiers. Compiled
// defaults (the public production hosts, no identifiers), replaced key by
// key by a JSON file that is read strictly, so that a user who points the
// program at a private provider never silently reaches the public one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quira::app::cloud_oauth {

// A base is scheme, host and optional port; the fixed paths are appended.
struct Endpoints {
  std::string google_auth_base = "https://accounts.google.com";
  std::string google_token_base = "https://oauth2.googleapis.com";
  std::string google_scope_base = "https://www.googleapis.com";
  std::string google_drive_base = "https://www.googleapis.com";
  std::string microsoft_login_base = "https://login.microsoftonline.com";
  std::string microsoft_graph_base = "https://graph.microsoft.com";
  std::string microsoft_scope_base = "https://graph.microsoft.com";
  std::string public_config_base;  // empty: no public configuration
  std::string default_google_client_id;
  std::string default_google_client_secret;
  std::string default_microsoft_client_id;
};

inline constexpr std::size_t kMaxEndpointFileBytes = 64u << 10;

// The file QUIRA_CLOUD_ENDPOINTS names, else cloud_endpoints.json in
// "quira" under $XDG_CONFIG_HOME (else ~/.config).
std::filesystem::path endpoints_path();

class EndpointSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The defaults with the file's keys applied; no file at the default place
// means the defaults. Throws EndpointSettingsError "Cloud endpoint settings {path}:
// {reason}" for a file named but missing, unreadable, too large, not a JSON
// object, a key unknown or given twice, a value not a text, or a base that
// is neither https nor http on this computer.
Endpoints load_endpoints();
// The same reading of a file's text; throws std::invalid_argument(reason).
Endpoints read_endpoints(const std::string& text);

std::string google_authorization_endpoint(const Endpoints& e);
std::string google_token_endpoint(const Endpoints& e);
std::string google_scope(const Endpoints& e);
std::string microsoft_authorization_endpoint(const Endpoints& e);
std::string microsoft_token_endpoint(const Endpoints& e);
// Two scopes, one space between.
std::string microsoft_scope(const Endpoints& e);
std::string public_config_url(const Endpoints& e);

// A token endpoint's reply past this is refused.
inline constexpr std::size_t kMaxTokenReplyBytes = 1u << 20;

}  // namespace quira::app::cloud_oauth
