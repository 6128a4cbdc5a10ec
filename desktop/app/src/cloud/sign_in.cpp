/*
 * Takes one OAuth sign-in from the provider's settings to a saved token record. login() collects
 * client and endpoints, binds a loopback listener and moves it to a detached thread, then opens
 * the browser and blocks until that thread delivers the callback through a promise. The code from
 * the callback is traded for tokens with a form POST, and the record is stored beside the other
 * provider's. One process-wide table keeps the newest listener per provider, so that a later
 * sign-in can end it before binding. Expected failures are thrown as std::runtime_error with text
 * meant for the user.
 */
#include "cloud/sign_in.h"

#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/client_config.h"
#include "cloud/endpoints.h"
#include "cloud/http_client.h"
#include "cloud/loopback_listener.h"
#include "cloud/pkce.h"
#include "cloud/url_coding.h"
#include "platform/url_opener.h"
#include "settings/settings.h"

namespace quira::app::cloud_oauth {

namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kRequestTimeout{30};
// The 5 minutes are written out here and match the default browser_wait of 300'000 ms (300 s); a
// change to one needs the other.
constexpr std::string_view kTimedOut = "OAuth timed out. Complete sign-in in your browser within 5 minutes.";

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// The listener of a sign-in that waits, per provider: a newer sign-in ends it
// and waits for its sockets to close before binding.
struct Waiting {
  // Null means that no listener is registered, and end() then leaves `closed` alone.
  std::shared_ptr<ListenerCancel> cancel;
  // Becomes ready once the listener call in run_listener() has returned.
  std::shared_future<void> closed;
};

class WaitingSignIns {
 public:
  // Swaps the entry under the lock but ends the old one after releasing it: end() blocks until a
  // listener has closed, and a sign-in to the other provider must not wait for that.
  void replace(const std::string& provider, Waiting next) {
    Waiting old;
    {
      std::lock_guard lock(mutex_);
      // operator[] makes an empty entry for a provider seen for the first time, so a first sign-in
      // finds nothing to end.
      old = std::exchange(waiting_[provider], std::move(next));
    }
    end(old, "OAuth sign-in was cancelled by a newer sign-in.");
  }
  // Leaves an empty entry behind, so that the same listener is not ended twice, and returns only
  // after it has closed.
  void end_waiting(const std::string& provider) {
    Waiting old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(waiting_[provider], Waiting{});
    }
    end(old, std::string(kTimedOut));
  }
  // A newer one first ends whatever waits, before it binds.
  void end_before_binding(const std::string& provider) { replace(provider, Waiting{}); }

 private:
  static void end(const Waiting& w, const std::string& text) {
    // An empty entry holds a shared_future without state, and waiting on that is undefined, so
    // this test comes first.
    if (!w.cancel) return;
    // Cancel before waiting; otherwise the wait would last until the listener ended by itself.
    w.cancel->cancel(text);
    w.closed.wait();
  }
  std::mutex mutex_;
  std::map<std::string, Waiting> waiting_;
};

WaitingSignIns& waiting_sign_ins() {
  static WaitingSignIns w;
  return w;
}

// What differs between the two providers, gathered once so that login() needs few branches.
// `secret` stays empty for OneDrive.
struct ProviderPlan {
  std::string client_id, secret, auth_endpoint, token_endpoint, scope;
  bool google;
};

ProviderPlan plan_for(const CloudEnv& env, std::string_view provider) {
  const settings::AppSettings s = settings::load_app_settings(*env.secrets);
  const auto ids = cloud_oauth_defaults::resolve_builtin_ids(env.endpoints, env.now());
  if (provider != "google" && provider != "onedrive") fail(fmt::format("Unknown provider: {}", provider));
  ProviderPlan p;
  p.google = provider == "google";
  if (p.google) {
    p.client_id = resolve_google_client_id(s.google_oauth_client_id, ids.google).id;
    // Found here, a missing client ID is reported before a port is bound or a browser opened.
    if (p.client_id.empty())
      fail("Google OAuth client ID is not configured. Add it in Settings \u2192 Cloud sign-in.");
    p.secret = resolve_google_client_secret(s.google_oauth_client_secret, env.endpoints.default_google_client_secret);
    p.auth_endpoint = google_authorization_endpoint(env.endpoints);
    p.token_endpoint = google_token_endpoint(env.endpoints);
    p.scope = google_scope(env.endpoints);
  } else {
    p.client_id = resolve_microsoft_client_id(s.microsoft_oauth_client_id, ids.microsoft).id;
    if (p.client_id.empty())
      fail("Microsoft OAuth client ID is not configured. Add it in Settings \u2192 Cloud sign-in.");
    p.auth_endpoint = microsoft_authorization_endpoint(env.endpoints);
    p.token_endpoint = microsoft_token_endpoint(env.endpoints);
    p.scope = microsoft_scope(env.endpoints);
  }
  return p;
}

// Without a store the tokens could not be kept: say so before the browser.
void require_secret_store(const CloudEnv& env, std::string_view provider) {
  // Reads one entry just to learn whether the store answers. The value is dropped, and an entry
  // that does not exist yet is no failure.
  try {
    if (env.secrets) {
      (void)env.secrets->get(fmt::format("cloud.{}.access_token", provider));
      return;
    }
  } catch (const platform::SecretStoreError&) {
  }
  fail("No secret store is available, so the cloud sign-in cannot be saved.");
}

LoopbackListener bind_listener(bool google, std::uint16_t google_port) {
  try {
    return google ? LoopbackListener::bind_ipv4(google_port) : LoopbackListener::bind_localhost();
  } catch (const std::system_error& e) {
    const std::string reason = e.code().message();
    if (google)
      fail(fmt::format("Cannot bind OAuth callback on {}:{}. Close other apps using that port, then try again. ({})",
                       "127.0.0.1", google_port, reason));
    fail(fmt::format("Cannot bind {}:0 for OAuth callback: {}", "localhost", reason));
  }
}

// Keeps the last 24 characters of a longer ID. With 30 characters `starts` has 30 offsets and the
// cut is at starts[6], which drops the first six.
std::string shortened_client_id(const std::string& id) {
  // 24 characters counted as UTF-8 scalars, so that "…" never splits one.
  std::vector<std::size_t> starts;
  // UTF-8 continuation bytes have the form 10xxxxxx, so a byte with other top bits begins a
  // character.
  for (std::size_t i = 0; i < id.size(); ++i)
    if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= 24) return id;
  return "\u2026" + id.substr(starts[starts.size() - 24]);
}

// Empty unless the reply complains of a missing secret. The form that was sent then decides the
// advice: replace the secret if there was one, add one if not.
std::string google_secret_hint(const std::string& body, const Form& form, const std::string& client_id) {
  if (body.find("client_secret is missing") == std::string::npos) return "";
  const std::string shown = shortened_client_id(client_id);
  const bool sent_secret =
      std::any_of(form.begin(), form.end(), [](const auto& field) { return field.first == "client_secret"; });
  if (sent_secret)
    return fmt::format(
        "\n\nGoogle rejected the client secret for OAuth client {}. In Google Cloud Console open this client \u2192 "
        "Client secrets \u2192 Add secret, then paste the new secret in Settings \u2192 Cloud sign-in and save "
        "before signing in again.",
        shown);
  return fmt::format(
      "\n\nGoogle requires a client secret for OAuth client {} (even for Desktop clients). 1) Google Cloud Console "
      "\u2192 APIs & Services \u2192 Credentials \u2192 open \"Velora Desktop\" 2) Client secrets \u2192 Add secret "
      "\u2192 copy the value 3) Velora Settings \u2192 Cloud sign-in \u2192 Google client secret \u2192 paste \u2192 "
      "Save 4) Try sign-in again",
      shown);
}

// Both exchanges; `google_client_id` set for the Google variant.
TokenResponse exchange(const std::string& token_url, const Form& form, const std::string* google_client_id) {
  http::Request request;
  request.method = "POST";
  request.url = token_url;
  request.headers = {{"Content-Type", std::string(http::kFormContentType)}};
  request.body = http::form_encode(form);
  request.total_timeout = kRequestTimeout;
  request.max_body_bytes = kMaxTokenReplyBytes;
  http::Reply reply;
  try {
    reply = http::send(std::move(request));
  } catch (const http::HttpError& e) {
    // A reply above max_body_bytes gets its own text; other transport errors carry the HTTP
    // layer's.
    if (e.kind() == http::HttpError::Kind::too_large) fail("Token reply too large");
    fail(fmt::format("Token request failed: {}", e.what()));
  }
  // The error texts below quote this copy, so that token values do not reach the user's screen.
  // The secret hint still searches the raw body.
  const std::string shown = redact_tokens(reply.body);
  if (!reply.ok())
    fail(fmt::format("OAuth token exchange failed (HTTP {}): {}{}", reply.status_text(), shown,
                     google_client_id ? google_secret_hint(reply.body, form, *google_client_id) : ""));
  TokenResponse tokens;
  try {
    tokens = parse_token_response(reply.body);
  } catch (const std::invalid_argument& e) {
    fail(fmt::format("Token JSON parse error: {} \u2014 response: {}", e.what(), shown));
  }
  // parse_token_response() accepts an empty string as access token, so that case is refused here.
  if (tokens.access_token.empty()) fail(fmt::format("OAuth token exchange returned no access token: {}", shown));
  return tokens;
}

// A member of another type counts as missing, because get<std::string>() would throw on it.
std::optional<std::string> text_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Runs the listener and tells the waiting sign-ins when its sockets are shut.
void run_listener(std::promise<CallbackResult> sender, std::string state, std::string redirect_uri,
                  LoopbackListener listener, ListenerTimes times, std::shared_ptr<ListenerCancel> cancel,
                  std::shared_ptr<std::promise<void>> closed) {
  start_loopback_listener(std::move(sender), std::move(state), std::move(redirect_uri), std::move(listener), times,
                          std::move(cancel));
  // Must follow the call above: end() wakes on it, and the sign-in behind it may bind the same
  // port next.
  closed->set_value();
}

}  // namespace

SignInHooks SignInHooks::from_environment() {
  SignInHooks hooks;
  hooks.open_url = platform::open_url;
  return hooks;
}

// `endpoint` goes in as it stands, so it must not bring a query of its own. Only the challenge is
// sent here; the verifier follows in the token request. Offline access with a consent prompt makes
// Google issue a refresh token on a repeated sign-in too.
std::string authorization_url(const std::string& endpoint, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& scope, const std::string& state,
                              const std::string& challenge) {
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256&access_type=offline&prompt=consent",
      endpoint, url_encode(client_id), url_encode(redirect_uri), url_encode(scope), url_encode(state),
      url_encode(challenge));
}

TokenResponse exchange_oauth_tokens(const std::string& token_url, const Form& form) {
  return exchange(token_url, form, nullptr);
}

TokenResponse exchange_google_tokens(const std::string& token_url, const Form& form, const std::string& client_id) {
  return exchange(token_url, form, &client_id);
}

// Prefers the address-like name and falls back to the display name. The HTTP status is not
// examined: an error reply lacks the expected members and so gives none.
std::optional<std::string> fetch_account_hint(const CloudEnv& env, std::string_view provider,
                                              const std::string& access_token) {
  const bool google = provider == "google";
  if (!google && provider != "onedrive") return std::nullopt;
  http::Request request;
  request.url = google ? env.endpoints.google_drive_base + "/drive/v3/about?fields=user"
                       : env.endpoints.microsoft_graph_base + "/v1.0/me?$select=displayName,userPrincipalName";
  request.headers = {{"Authorization", "Bearer " + access_token}};
  request.total_timeout = kRequestTimeout;
  request.max_body_bytes = kMaxAccountReplyBytes;
  try {
    // With exceptions off, text that is not JSON becomes a discarded value, which is_object()
    // refuses.
    const Json reply = Json::parse(http::send(std::move(request)).body, nullptr, false);
    if (!reply.is_object()) return std::nullopt;
    if (!google) {
      if (auto name = text_member(reply, "userPrincipalName")) return name;
      return text_member(reply, "displayName");
    }
    const auto user = reply.find("user");
    if (user == reply.end() || !user->is_object()) return std::nullopt;
    if (auto email = text_member(*user, "emailAddress")) return email;
    return text_member(*user, "displayName");
  } catch (const http::HttpError&) {
    return std::nullopt;
  }
}

CloudAuthStatus login(const CloudEnv& env, std::string_view provider_text, const SignInHooks& hooks) {
  const std::string provider(provider_text);
  const ProviderPlan plan = plan_for(env, provider);
  require_secret_store(env, provider);

  // The verifier stays in this process until the code is exchanged; the browser sees only the
  // challenge. `state` goes to both the address and the listener, so that a callback can be
  // matched to this sign-in.
  const std::string verifier = random_string(kVerifierLength);
  const std::string challenge = code_challenge(verifier);
  const std::string state = random_string(kStateLength);

  // Must precede the bind: Google's port is fixed, and an older listener still holding it would
  // make the bind fail.
  waiting_sign_ins().end_before_binding(provider);
  LoopbackListener listener = bind_listener(plan.google, hooks.google_port);
  // Read now, as the listener is moved into the thread below.
  const std::uint16_t port = listener.port();
  const std::string redirect_uri =
      plan.google ? fmt::format("http://127.0.0.1:{}/callback", port) : fmt::format("http://localhost:{}/callback", port);

  std::promise<CallbackResult> sender;
  std::future<CallbackResult> received = sender.get_future();
  auto cancel = std::make_shared<ListenerCancel>();
  auto closed = std::make_shared<std::promise<void>>();
  // Registered before the thread starts and the browser opens, so that a newer sign-in can end
  // this one while it waits.
  waiting_sign_ins().replace(provider, {cancel, closed->get_future().share()});
  const ListenerTimes times{hooks.browser_wait, kRequestReadTimeout};
  // The thread may outlive this call, so it owns the promise and the listener and gets copies of
  // the strings and shared pointers, with no reference to a local.
  std::thread(run_listener, std::move(sender), state, redirect_uri, std::move(listener), times, cancel, closed)
      .detach();

  try {
    hooks.open_url(authorization_url(plan.auth_endpoint, plan.client_id, redirect_uri, plan.scope, state, challenge));
  } catch (const std::runtime_error&) {
    waiting_sign_ins().end_waiting(provider);  // the port is free again at once
    throw;
  }
  // The listener has the same limit through `times`. If this wait runs out first, ending the
  // listener frees the port before the error is thrown.
  if (received.wait_for(hooks.browser_wait) != std::future_status::ready) {
    waiting_sign_ins().end_waiting(provider);
    fail(std::string(kTimedOut));
  }
  const CallbackResult result = received.get();
  // A string in the result is an error text and is passed on unchanged.
  if (const auto* error = std::get_if<std::string>(&result)) fail(*error);
  const std::string code = std::get<OAuthCallback>(result).code;

  // The token endpoint compares redirect_uri with the one in the authorization request and checks
  // the verifier against the challenge, so both must be the very values used above.
  Form form = {{"grant_type", "authorization_code"},
               {"code", code},
               {"redirect_uri", redirect_uri},
               {"client_id", plan.client_id},
               {"code_verifier", verifier}};
  TokenResponse tokens;
  if (plan.google) {
    if (!plan.secret.empty()) form.emplace_back("client_secret", plan.secret);
    // The added advice begins with "If" because this handler catches each kind of exchange
    // failure, a timeout as well as a refused redirect.
    try {
      tokens = exchange_google_tokens(plan.token_endpoint, form, plan.client_id);
    } catch (const std::runtime_error& e) {
      fail(fmt::format(
          "{}\n\nIf Google rejected the redirect URI, register this in Google Cloud Console \u2192 Credentials "
          "\u2192 your OAuth client \u2192 Authorized redirect URIs:\n{}",
          e.what(), redirect_uri));
    }
  } else {
    tokens = exchange_oauth_tokens(plan.token_endpoint, form);
  }

  const auto account = fetch_account_hint(env, provider, tokens.access_token);
  // With a clock of 1000 and expires_in of 3600 the record ends at 4600. The scope version lets
  // invalidate_stale_google_tokens() recognise Google records made for an older scope; OneDrive
  // has no such check and stores 0.
  ProviderTokens record{tokens.access_token, tokens.refresh_token,
                        env.now() + tokens.expires_in.value_or(kDefaultExpiresIn), account,
                        plan.google ? kGoogleScopeVersion : 0u};
  TokenStore store;
  try {
    // save_tokens() writes both providers, so the present store is loaded and one record replaced.
    // Saving a fresh TokenStore would sign the other provider out.
    store = load_tokens(env);
  } catch (const SecretsUnreachable&) {
    fail("No secret store is available, so the cloud sign-in cannot be saved.");
  }
  (plan.google ? store.google : store.onedrive) = std::move(record);
  save_tokens(env, store);
  return auth_status(env);
}

}  // namespace quira::app::cloud_oauth
