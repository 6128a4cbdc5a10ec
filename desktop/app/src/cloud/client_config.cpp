/*
 * Settles which client identifier and secret a cloud sign-in uses, falling from the environment to
 * the user's settings to the program's defaults. A default missing from the endpoint settings is
 * filled from a public configuration, read from a cache file or fetched over HTTP and cached
 * again. oauth_config runs this path for Google and reports the outcome as flags and a hint. Calls
 * share the cache file and a process-wide record of addresses that recently gave no reply.
 */
#include "cloud/client_config.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "cloud/http_client.h"
#include "pdf/text_string.h"
#include "platform/file_write.h"
#include "settings/settings.h"
#include "strings/ascii_space.h"

namespace quira::app {

namespace fs = std::filesystem;

namespace {

// A set variable holding valid UTF-8 with something left after trimming.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  const std::string_view raw(value);
  // utf8_lossy changes invalid bytes, so a result that differs from the input means the variable
  // was not valid UTF-8; it then counts as unset and the callers try their next source.
  if (utf8_lossy(raw) != raw) return std::nullopt;
  std::string text = std::string(trim_ascii_space(raw));
  if (text.empty()) return std::nullopt;
  return text;
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // The size is checked before reading, so an oversized file is not loaded: 1048576 bytes pass,
  // 1048577 do not. A missing file ends here too, through the error code.
  if (error || size > cloud_oauth_defaults::kMaxConfigReplyBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // istreambuf_iterator reads the buffer directly and leaves the stream's flags alone, so this
  // catches a file that could not be opened, which would otherwise pass as empty text.
  if (!in.good() && !in.eof()) return std::nullopt;
  return text;
}

// Addresses of the maker's server that gave no reply, and when.
class NoReplyMemo {
 public:
  bool paused(const std::string& url) {
    std::lock_guard lock(mutex_);
    const auto it = failed_.find(url);
    // The steady clock keeps the length of the pause right when the system time is changed.
    return it != failed_.end() && std::chrono::steady_clock::now() - it->second < cloud_oauth_defaults::kNoReplyPause;
  }
  void record(const std::string& url) {
    std::lock_guard lock(mutex_);
    failed_[url] = std::chrono::steady_clock::now();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> failed_;
};

NoReplyMemo& no_reply_memo() {
  static NoReplyMemo memo;
  return memo;
}

// The server's answer: absent or null members count as empty, a member of
// another type makes the whole reply unreadable.
std::optional<cloud_oauth_defaults::RemoteOAuthConfig> read_api_response(const std::string& body) {
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  cloud_oauth_defaults::RemoteOAuthConfig config;
  // True means the reply can still be used, whether or not the member was there: a null Google
  // member beside a Microsoft "m" gives "" and "m", while a number in either place refuses the
  // reply.
  const auto member = [&](const char* name, std::string& out) {
    const auto it = parsed.find(name);
    if (it == parsed.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!member("google_client_id", config.google_client_id) ||
      !member("microsoft_client_id", config.microsoft_client_id))
    return std::nullopt;
  return config;
}

bool has_an_id(const cloud_oauth_defaults::RemoteOAuthConfig& c) {
  return !c.google_client_id.empty() || !c.microsoft_client_id.empty();
}

// The public configuration to use for this call, if any.
std::optional<cloud_oauth_defaults::RemoteOAuthConfig> public_configuration(const cloud_oauth::Endpoints& endpoints,
                                                                            std::int64_t now) {
  using namespace cloud_oauth_defaults;
  // Loaded even when it may be stale, since an old cache is still the answer when the server
  // replies with an error status or names no identifier.
  const auto cache = load_remote_cache();
  // With now at 1000000 the limit is 395200: a cache fetched at 395201 is used, one fetched at
  // 395200 is stale.
  if (cache && cache->fetched_at > now - kCacheLifetimeSeconds && has_an_id(*cache)) return cache;
  if (endpoints.public_config_base.empty()) return std::nullopt;
  const std::string url = cloud_oauth::public_config_url(endpoints);
  // Within the pause the call gives up at once, without falling back to a stale cache.
  if (no_reply_memo().paused(url)) return std::nullopt;

  http::Request request;
  request.url = url;
  request.total_timeout = kFetchTimeout;
  request.max_body_bytes = kMaxConfigReplyBytes;
  http::Reply reply;
  try {
    reply = http::send(request);
  } catch (const http::HttpError& e) {
    // An oversized reply shows that the server answers, so its address is not paused; other errors
    // pause it.
    if (e.kind() == http::HttpError::Kind::too_large) {
      spdlog::warn("Public sign-in configuration reply too large");
    } else {
      spdlog::warn("Public sign-in configuration: no reply: {}", e.what());
      no_reply_memo().record(url);
    }
    return std::nullopt;
  }
  if (!reply.ok()) return cache;
  auto fetched = read_api_response(reply.body);
  if (!fetched) return std::nullopt;
  // A reply without identifiers is not written, so it cannot replace useful ones in the cache
  // file.
  if (!has_an_id(*fetched)) return cache;
  // read_api_response leaves the time at 0, which would make the cache stale at once.
  fetched->fetched_at = now;
  try {
    const std::string text = remote_cache_text(*fetched);
    write_file_replacing(remote_cache_path().string(),
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         FileAccess::Private);
  } catch (const FileWriteError& e) {
    // The fetched identifiers are still returned; without a fresh cache file a later call has to
    // fetch again.
    spdlog::warn("Public sign-in configuration not cached: {}", e.what());
  }
  return fetched;
}

}  // namespace

namespace cloud_oauth_defaults {

ClientId pick_client_id(std::string_view settings_value, std::string_view default_id) {
  if (std::string own = std::string(trim_ascii_space(settings_value)); !own.empty()) return {own, false};
  if (std::string builtin = std::string(trim_ascii_space(default_id)); !builtin.empty())
    return {builtin, true};
  return {};
}

fs::path remote_cache_path() { return settings::app_data_dir() / "oauth_public_config.json"; }

std::optional<RemoteOAuthConfig> load_remote_cache() {
  const auto text = read_small_file(remote_cache_path());
  if (!text) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto google = parsed.find("google_client_id");
  const auto microsoft = parsed.find("microsoft_client_id");
  const auto fetched_at = parsed.find("fetched_at");
  // The parser stores non-negative integers as unsigned, and one above INT64_MAX would not fit the
  // signed field, so 9223372036854775808 makes the file malformed. Both identifiers must be
  // strings here, unlike in a server reply, since remote_cache_text writes both even when empty.
  if (google == parsed.end() || !google->is_string() || microsoft == parsed.end() || !microsoft->is_string() ||
      fetched_at == parsed.end() || !fetched_at->is_number_integer() ||
      (fetched_at->is_number_unsigned() && fetched_at->get<std::uint64_t>() > INT64_MAX))
    return std::nullopt;
  return RemoteOAuthConfig{google->get<std::string>(), microsoft->get<std::string>(),
                           fetched_at->get<std::int64_t>()};
}

std::string remote_cache_text(const RemoteOAuthConfig& config) {
  ipc::Json out = ipc::Json::object();
  out["google_client_id"] = config.google_client_id;
  out["microsoft_client_id"] = config.microsoft_client_id;
  out["fetched_at"] = config.fetched_at;
  return out.dump(2);
}

BuiltinIds resolve_builtin_ids(const cloud_oauth::Endpoints& endpoints, std::int64_t now) {
  BuiltinIds ids{std::string(trim_ascii_space(endpoints.default_google_client_id)),
                 std::string(trim_ascii_space(endpoints.default_microsoft_client_id))};
  // With both defaults in the endpoint settings, neither the cache file nor the network is
  // touched.
  if (!ids.google.empty() && !ids.microsoft.empty()) return ids;
  const auto config = public_configuration(endpoints, now);
  if (!config) return ids;
  if (ids.google.empty()) ids.google = std::string(trim_ascii_space(config->google_client_id));
  if (ids.microsoft.empty()) ids.microsoft = std::string(trim_ascii_space(config->microsoft_client_id));
  return ids;
}

BuiltinIds resolve_builtin_ids() { return resolve_builtin_ids(cloud_oauth::load_endpoints(), unix_now()); }

}  // namespace cloud_oauth_defaults

namespace cloud_oauth {

ClientId resolve_google_client_id(std::string_view settings_value, std::string_view default_id) {
  if (auto own = environment_value("QUIRA_GOOGLE_CLIENT_ID")) return {*own, false};
  return cloud_oauth_defaults::pick_client_id(settings_value, default_id);
}

ClientId resolve_microsoft_client_id(std::string_view settings_value, std::string_view default_id) {
  if (auto own = environment_value("QUIRA_MICROSOFT_CLIENT_ID")) return {*own, false};
  return cloud_oauth_defaults::pick_client_id(settings_value, default_id);
}

std::string resolve_google_client_secret(std::string_view settings_value, std::string_view program_default) {
  if (auto own = environment_value("QUIRA_GOOGLE_CLIENT_SECRET")) return *own;
  if (std::string own = std::string(trim_ascii_space(settings_value)); !own.empty()) return own;
  return std::string(trim_ascii_space(program_default));
}

CloudOAuthConfig oauth_config(platform::SecretStore& store) { return oauth_config(load_endpoints(), store, unix_now()); }

CloudOAuthConfig oauth_config(const Endpoints& endpoints, platform::SecretStore& store, std::int64_t now) {
  const settings::AppSettings s = settings::load_app_settings(store);
  // This may wait on the network, up to the fetch timeout, before the environment or the user's
  // own identifier is considered.
  const auto ids = cloud_oauth_defaults::resolve_builtin_ids(endpoints, now);
  const ClientId google = resolve_google_client_id(s.google_oauth_client_id, ids.google);
  const std::string secret =
      resolve_google_client_secret(s.google_oauth_client_secret, endpoints.default_google_client_secret);
  CloudOAuthConfig c;
  c.google_client_id = google.id;
  c.google_has_secret = !secret.empty();
  // The program's own identifier is ready only with a secret, but that secret may come from the
  // environment or the settings as well as from the program.
  c.google_builtin_ready = google.using_builtin && !google.id.empty() && !secret.empty();
  c.google_configured = !google.id.empty();
  c.google_using_builtin = google.using_builtin;
  if (c.google_builtin_ready)
    c.setup_hint = "Sign in with Google Drive to browse, edit, and save PDFs online.";
  else if (!google.id.empty())
    c.setup_hint = "Google Drive sign-in needs a client secret in Settings \u2192 Cloud sign-in.";
  else
    c.setup_hint = "Google Drive sign-in is not configured in this build.";
  return c;
}

ipc::Json to_json(const CloudOAuthConfig& c) {
  ipc::Json out = ipc::Json::object();
  out["google_client_id"] = c.google_client_id;
  out["google_has_secret"] = c.google_has_secret;
  out["google_builtin_ready"] = c.google_builtin_ready;
  out["microsoft_client_id"] = c.microsoft_client_id;
  out["google_configured"] = c.google_configured;
  out["onedrive_configured"] = c.onedrive_configured;
  out["google_using_builtin"] = c.google_using_builtin;
  out["microsoft_using_builtin"] = c.microsoft_using_builtin;
  out["setup_hint"] = c.setup_hint;
  return out;
}

}  // namespace cloud_oauth

}  // namespace quira::app
