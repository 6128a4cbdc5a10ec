// Signing in to a cloud drive: OAuth 2.0 authorization code with PKCE (S256)
// and a loopback redirect. Prepares the values, runs the redirect listener,
// opens the browser, exchanges the code, looks up the account's name and
// stores the tokens. The command layer runs it on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/token_store.h"

namespace quira::app::cloud_oauth {

inline constexpr std::uint16_t kGoogleCallbackPort = 38473;
inline constexpr std::size_t kMaxAccountReplyBytes = 64u << 10;

struct SignInHooks {
  // Opens the browser; throws std::runtime_error with the system's text.
  std::function<void(const std::string& url)> open_url;
  std::chrono::milliseconds browser_wait{300'000};
  std::uint16_t google_port = kGoogleCallbackPort;
  static SignInHooks from_environment();
};

using Form = std::vector<std::pair<std::string, std::string>>;

// Throws std::runtime_error with the user's text; the token store is
// untouched then. A newer sign-in for the same provider cancels this one.
CloudAuthStatus login(const CloudEnv& env, std::string_view provider, const SignInHooks& hooks);

// The address the browser opens, parameters in the fixed order, each value
// percent-encoded.
std::string authorization_url(const std::string& endpoint, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& scope, const std::string& state,
                              const std::string& challenge);

// Throw std::runtime_error with the exchange's texts.
TokenResponse exchange_oauth_tokens(const std::string& token_url, const Form& form);
TokenResponse exchange_google_tokens(const std::string& token_url, const Form& form, const std::string& client_id);

// The account's name, or none for any failure.
std::optional<std::string> fetch_account_hint(const CloudEnv& env, std::string_view provider,
                                              const std::string& access_token);

}  // namespace quira::app::cloud_oauth
