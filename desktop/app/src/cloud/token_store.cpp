/*
 * Keeps the sign-in records of two cloud drives and hands out access tokens, renewing them when
 * needed. Tokens go to the platform's secret store, while cloud_tokens.json holds the rest of each
 * record and decides who counts as signed in; load_tokens() joins the two halves and save_tokens()
 * splits them. A request for a token holds one recursive lock from the load, through a possible
 * renewal over the network, to the save. Token replies are checked by parse_token_response(), for
 * renewals here and for the sign-in's code exchange alike.
 */
#include "cloud/token_store.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/client_config.h"
#include "cloud/endpoints.h"
#include "cloud/http_client.h"
#include "platform/file_write.h"
#include "settings/settings.h"

namespace quira::app::cloud_oauth {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kTokenRequestTimeout{30};
constexpr std::string_view kNoStoreForSaving = "No secret store is available, so the cloud sign-in cannot be saved.";

// One lock for every read-modify-write of the file and the store, so that two
// renewals never both spend a refresh token that the provider rotates.
std::recursive_mutex& store_lock() {
  // Recursive because access_token(), logout() and auth_status() hold it while they call
  // load_tokens() and save_tokens(), which take it again. A plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

// Ties a provider's key to its member of TokenStore, so that loops over kProviders can read, write
// and blank both records with the same code.
struct Provider {
  // Used as the member name in the file and inside the secret names, so changing it would cut
  // existing sign-ins off from their records.
  const char* key;
  std::optional<ProviderTokens> TokenStore::*record;
};
constexpr Provider kProviders[] = {{"google", &TokenStore::google}, {"onedrive", &TokenStore::onedrive}};

const Provider* find_provider(std::string_view key) {
  for (const Provider& p : kProviders)
    if (key == p.key) return &p;
  return nullptr;
}

// For Google and "access_token" this gives "cloud.google.access_token". require_secret_store() in
// the sign-in spells out the same pattern.
std::string secret_name(const Provider& p, const char* kind) { return fmt::format("cloud.{}.{}", p.key, kind); }

std::int64_t now_of(const CloudEnv& env) { return env.now(); }

// nlohmann keeps the last of two equal keys; the file must not have them.
Json parse_unique(const std::string& text) {
  // One set of names per open object, innermost last. {"a":{"a":1}} passes because the inner
  // object has its own set; {"a":1,"a":2} fails on the second insert.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  const auto note = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    // True keeps the value; the callback only observes and never filters.
    return true;
  };
  Json parsed = Json::parse(text, note, false);
  // Gives duplicates the same result as malformed text, so the caller needs a single test.
  if (duplicate) return Json(Json::value_t::discarded);
  return parsed;
}

// The limit counts bytes, not characters, and a text of exactly kMaxTokenBytes still passes.
bool short_text(const Json& v) { return v.is_string() && v.get_ref<const std::string&>().size() <= kMaxTokenBytes; }

// Missing and null both mean absent and are fine. A wrong type or an overlong text clears `valid`,
// which is never set back to true, so one flag can collect the verdict on several members and
// records.
std::optional<std::string> optional_text(const Json& record, const char* name, bool& valid) {
  const auto it = record.find(name);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!short_text(*it)) {
    valid = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<ProviderTokens> read_record(const Json& record, bool& valid) {
  // Null is how token_file_text() writes a provider that is not signed in.
  if (record.is_null()) return std::nullopt;
  if (!record.is_object()) {
    valid = false;
    return std::nullopt;
  }
  ProviderTokens t;
  const auto access = record.find("access_token");
  const auto expires = record.find("expires_at");
  // is_number_integer() is also true for unsigned values, and one above INT64_MAX would turn
  // negative when read as int64, hence the extra test. A negative expires_at is accepted and
  // simply lies in the past.
  if (access == record.end() || !short_text(*access) || expires == record.end() || !expires->is_number_integer() ||
      (expires->is_number_unsigned() && expires->get<std::uint64_t>() > INT64_MAX)) {
    valid = false;
    return std::nullopt;
  }
  t.access_token = access->get<std::string>();
  t.expires_at = expires->get<std::int64_t>();
  t.refresh_token = optional_text(record, "refresh_token", valid);
  t.account_name = optional_text(record, "account_name", valid);
  // A record without this member keeps the field's default. The parser stores whole numbers from
  // zero up as unsigned, so a negative version is refused here.
  if (const auto scope = record.find("scope_version"); scope != record.end() && !scope->is_null()) {
    if (!scope->is_number_unsigned() || scope->get<std::uint64_t>() > UINT32_MAX) valid = false;
    else t.scope_version = scope->get<std::uint32_t>();
  }
  return t;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // The size is tested before anything is read, so an oversized file is never loaded into memory.
  if (error || size > kMaxTokenFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit without eofbit and gives none; an empty file gives
  // an empty text.
  if (!in.good() && !in.eof()) return std::nullopt;
  return text;
}

// Keeps two cases apart: a store that cannot be reached throws, while an entry that is missing or
// too long gives none. auth_status() relies on this to avoid deleting a sign-in just because the
// store is locked or absent.
std::optional<std::string> stored_secret(const CloudEnv& env, const std::string& name) {
  std::optional<std::string> value;
  try {
    if (env.secrets) value = env.secrets->get(name);
  } catch (const platform::SecretStoreError&) {
    throw SecretsUnreachable(std::string(kNoSecretStoreText));
  }
  if (!env.secrets) throw SecretsUnreachable(std::string(kNoSecretStoreText));
  if (value && value->size() > kMaxTokenBytes) return std::nullopt;
  return value;
}

void store_secrets(const CloudEnv& env, const TokenStore& store) {
  if (!env.secrets) throw std::runtime_error(std::string(kNoStoreForSaving));
  try {
    for (const Provider& p : kProviders) {
      const auto& record = store.*(p.record);
      const std::string access = secret_name(p, "access_token"), refresh = secret_name(p, "refresh_token");
      // A provider without a record loses both entries, which is how logout() clears its tokens.
      if (!record) {
        env.secrets->remove(access);
        env.secrets->remove(refresh);
        continue;
      }
      env.secrets->set(access, record->access_token);
      // An absent refresh token must be removed, not skipped: load_tokens() fills a missing one
      // from the store and would bring the old one back.
      if (record->refresh_token)
        env.secrets->set(refresh, *record->refresh_token);
      else
        env.secrets->remove(refresh);
    }
  } catch (const platform::SecretStoreError&) {
    throw std::runtime_error(std::string(kNoStoreForSaving));
  }
}

const Provider& known_provider(std::string_view provider) {
  const Provider* p = find_provider(provider);
  if (!p) throw std::runtime_error(fmt::format("Unknown cloud provider: {}", provider));
  return *p;
}

// For callers that cannot go on without the store; auth_status() calls load_tokens() itself and
// reports "not connected" instead.
TokenStore load_or_fail(const CloudEnv& env) {
  try {
    return load_tokens(env);
  } catch (const SecretsUnreachable& e) {
    throw std::runtime_error(e.what());
  }
}

// The refresh request of step 9 and what its reply makes of the record.
void renew(const CloudEnv& env, const Provider& p, ProviderTokens& record) {
  // The client settings are read anew for each renewal, so a changed client ID or secret takes
  // effect without a restart.
  const settings::AppSettings s = settings::load_app_settings(*env.secrets);
  const std::int64_t now = now_of(env);
  const auto ids = cloud_oauth_defaults::resolve_builtin_ids(env.endpoints, now);
  const bool google = std::string_view(p.key) == "google";
  const ClientId client = google ? resolve_google_client_id(s.google_oauth_client_id, ids.google)
                                 : resolve_microsoft_client_id(s.microsoft_oauth_client_id, ids.microsoft);
  // The refresh token is dereferenced here, so the caller must have checked that there is one, as
  // access_token() does.
  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "refresh_token"}, {"refresh_token", *record.refresh_token}, {"client_id", client.id}};
  // The providers differ in the last field: Google gets the client secret if one is set, Microsoft
  // the scope.
  if (google) {
    const std::string secret =
        resolve_google_client_secret(s.google_oauth_client_secret, env.endpoints.default_google_client_secret);
    if (!secret.empty()) form.emplace_back("client_secret", secret);
  } else {
    form.emplace_back("scope", microsoft_scope(env.endpoints));
  }
  http::Request request;
  request.method = "POST";
  request.url = google ? google_token_endpoint(env.endpoints) : microsoft_token_endpoint(env.endpoints);
  request.headers = {{"Content-Type", std::string(http::kFormContentType)}};
  request.body = http::form_encode(form);
  request.total_timeout = kTokenRequestTimeout;
  request.max_body_bytes = kMaxTokenReplyBytes;
  http::Reply reply;
  try {
    reply = http::send(std::move(request));
  } catch (const http::HttpError& e) {
    if (e.kind() == http::HttpError::Kind::too_large) throw std::runtime_error("Token refresh reply too large");
    throw std::runtime_error(e.what());
  }
  if (!reply.ok()) throw std::runtime_error(fmt::format("Token refresh failed (HTTP {})", reply.status_text()));
  TokenResponse tokens;
  try {
    tokens = parse_token_response(reply.body);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(fmt::format("Token refresh JSON: {}", e.what()));
  }
  // Reached only after the reply has been parsed, so a failed renewal leaves the record as it was.
  record.access_token = tokens.access_token;
  // The clock is read again, since the lifetime counts from the reply and the request may have
  // taken up to 30 seconds.
  record.expires_at = now_of(env) + tokens.expires_in.value_or(kDefaultExpiresIn);
  // A reply may leave the refresh token out, which means the old one stays in use; overwriting it
  // with nothing would end the session at the next expiry.
  if (tokens.refresh_token) record.refresh_token = tokens.refresh_token;
}

}  // namespace

CloudEnv CloudEnv::from_environment() {
  CloudEnv env;
  env.endpoints = load_endpoints();
  env.secrets = &platform::system_secret_store();
  env.now = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Whole seconds since the epoch, the unit of expires_at. A clock set before 1970 counts as 0.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  };
  env.data_dir = settings::app_data_dir();
  return env;
}

fs::path token_file_path(const CloudEnv& env) { return env.data_dir / "cloud_tokens.json"; }

// Both records share one `valid` flag, so a fault in either rejects the whole file. A provider
// that is not mentioned is simply not signed in, and unknown members are ignored.
std::optional<TokenStore> read_token_file(const std::string& text) {
  const Json parsed = parse_unique(text);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  TokenStore store;
  bool valid = true;
  for (const Provider& p : kProviders)
    if (const auto it = parsed.find(p.key); it != parsed.end()) store.*(p.record) = read_record(*it, valid);
  if (!valid) return std::nullopt;
  return store;
}

// Writes whatever tokens the store holds, so save_tokens() must pass the blanked copy. Absent
// values are written as null, which read_record() and optional_text() accept.
std::string token_file_text(const TokenStore& store) {
  ipc::Json out = ipc::Json::object();
  for (const Provider& p : kProviders) {
    const auto& r = store.*(p.record);
    if (!r) {
      out[p.key] = nullptr;
      continue;
    }
    ipc::Json record = ipc::Json::object();
    record["access_token"] = r->access_token;
    record["refresh_token"] = r->refresh_token ? ipc::Json(*r->refresh_token) : ipc::Json(nullptr);
    record["expires_at"] = r->expires_at;
    record["account_name"] = r->account_name ? ipc::Json(*r->account_name) : ipc::Json(nullptr);
    record["scope_version"] = r->scope_version;
    out[p.key] = record;
  }
  return out.dump(2);
}

TokenStore load_tokens(const CloudEnv& env) {
  std::lock_guard lock(store_lock());
  const auto text = read_small_file(token_file_path(env));
  auto store = text ? read_token_file(*text) : std::nullopt;
  // No file, an unreadable one and one that fails its checks all count as nobody signed in.
  if (!store) return {};
  for (const Provider& p : kProviders) {
    auto& record = (*store).*(p.record);
    // Without a record in the file the secret store is not asked, even if it still has entries for
    // the provider.
    if (!record) continue;
    // Saved files have these fields blank, so the values normally come from the secret store. A
    // token present in the file is used as it is and moves to the store with the next save. If
    // neither has an access token it stays empty, which auth_status() reports as not connected.
    if (record->access_token.empty())
      record->access_token = stored_secret(env, secret_name(p, "access_token")).value_or("");
    if (!record->refresh_token) record->refresh_token = stored_secret(env, secret_name(p, "refresh_token"));
  }
  return *store;
}

void save_tokens(const CloudEnv& env, const TokenStore& store) {
  std::lock_guard lock(store_lock());
  // Secrets go first: if the store refuses them, this throws and the file keeps its former
  // content.
  store_secrets(env, store);
  // A copy, because the caller goes on using the tokens in `store`.
  TokenStore blanked = store;
  for (const Provider& p : kProviders) {
    if (auto& r = blanked.*(p.record)) {
      r->access_token.clear();
      r->refresh_token.reset();
    }
  }
  const std::string text = token_file_text(blanked);
  try {
    write_file_replacing(token_file_path(env).string(),
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         FileAccess::Private);
  } catch (const FileWriteError& e) {
    throw std::runtime_error(e.what());
  }
}

void invalidate_stale_google_tokens(const CloudEnv& env, TokenStore& store) {
  std::lock_guard lock(store_lock());
  // A Google record is stale if its access token is empty, even with a refresh token left, or if
  // it was made for an older scope version. A renewal would not widen the scope the user agreed
  // to, so only a new sign-in helps.
  if (!store.google || (!store.google->access_token.empty() && store.google->scope_version >= kGoogleScopeVersion))
    return;
  store.google.reset();
  // The caller's store is already reset, so a failed save is ignored; the next load finds a stale
  // record again and repeats the attempt.
  try {
    save_tokens(env, store);
  } catch (const std::runtime_error&) {
  }
}

// Expiry plays no part in "connected": an expired token still counts, since it can be renewed on
// use. "Configured" comes from the client settings and does not depend on a sign-in.
CloudAuthStatus auth_status(const CloudEnv& env) {
  std::lock_guard lock(store_lock());
  TokenStore store;
  try {
    store = load_tokens(env);
    invalidate_stale_google_tokens(env, store);
  } catch (const SecretsUnreachable&) {
    store = {};  // not connected; nothing removed or saved
  }
  const CloudOAuthConfig config = oauth_config(env.endpoints, *env.secrets, now_of(env));
  CloudAuthStatus s;
  s.google_connected = store.google && !store.google->access_token.empty() &&
                       store.google->scope_version >= kGoogleScopeVersion;
  if (store.google) s.google_account = store.google->account_name;
  s.google_configured = config.google_configured;
  s.onedrive_connected = store.onedrive && !store.onedrive->access_token.empty();
  if (store.onedrive) s.onedrive_account = store.onedrive->account_name;
  s.onedrive_configured = config.onedrive_configured;
  return s;
}

ipc::Json to_json(const CloudAuthStatus& s) {
  const auto text = [](const std::optional<std::string>& v) { return v ? ipc::Json(*v) : ipc::Json(nullptr); };
  ipc::Json out = ipc::Json::object();
  out["google_connected"] = s.google_connected;
  out["google_account"] = text(s.google_account);
  out["google_configured"] = s.google_configured;
  out["onedrive_connected"] = s.onedrive_connected;
  out["onedrive_account"] = text(s.onedrive_account);
  out["onedrive_configured"] = s.onedrive_configured;
  return out;
}

// Removes the record here and sends nothing to the provider. The other provider's record is loaded
// and saved again unchanged, and logging out twice does no harm.
void logout(const CloudEnv& env, std::string_view provider) {
  std::lock_guard lock(store_lock());
  TokenStore store = load_or_fail(env);
  const Provider& p = known_provider(provider);
  (store.*(p.record)).reset();
  save_tokens(env, store);
}

namespace {

// Renews unless `keep` says the stored token may serve.
std::string access_token(const CloudEnv& env, std::string_view provider,
                         const std::function<bool(const ProviderTokens&)>& keep) {
  // Held during the network request too. A second caller waits, then loads the record the first
  // one saved, and its `keep` test can accept that token without another renewal.
  std::lock_guard lock(store_lock());
  TokenStore store = load_or_fail(env);
  const Provider& p = known_provider(provider);
  // This may drop the Google record, and the request then ends with "Not signed in" below.
  if (std::string_view(p.key) == "google") invalidate_stale_google_tokens(env, store);
  auto& record = store.*(p.record);
  if (!record) throw std::runtime_error(fmt::format("Not signed in to {}. Connect in Open from Cloud.", p.key));
  if (keep(*record)) return record->access_token;
  if (!record->refresh_token) throw std::runtime_error(fmt::format("{} session expired. Sign in again.", p.key));
  // Renewed on a copy, so that a renewal that throws changes neither the loaded store nor what is
  // saved.
  ProviderTokens renewed = *record;
  renew(env, p, renewed);
  record = renewed;
  // Saved before the token is returned: the provider may have replaced the refresh token, and
  // losing the new one would force a new sign-in.
  save_tokens(env, store);
  return renewed.access_token;
}

}  // namespace

std::string get_valid_access_token(const CloudEnv& env, std::string_view provider) {
  // A token must outlast the margin to be kept. If the margin were 60, then at time 1000 a token
  // ending at 1060 would be renewed and one ending at 1061 would serve.
  const std::int64_t renew_before = now_of(env) + kRenewWithinSeconds;
  return access_token(env, provider, [&](const ProviderTokens& t) { return t.expires_at > renew_before; });
}

// For a token the service turned down although it may not have expired, so the expiry time is not
// considered. If A was refused and the store holds B, B is returned without a request; if it still
// holds A, a renewal follows.
std::string renew_refused_access_token(const CloudEnv& env, std::string_view provider, const std::string& refused) {
  // Another request may have renewed it already: its token serves.
  return access_token(env, provider, [&](const ProviderTokens& t) { return t.access_token != refused; });
}

// Reports each fault as std::invalid_argument, which the code exchange and renew() catch to add
// their own wording. An empty access token passes.
TokenResponse parse_token_response(const std::string& body) {
  Json parsed;
  try {
    parsed = Json::parse(body);
  } catch (const Json::exception& e) {
    throw std::invalid_argument(e.what());
  }
  if (!parsed.is_object()) throw std::invalid_argument("the reply is not a JSON object");
  TokenResponse r;
  const auto access = parsed.find("access_token");
  if (access == parsed.end() || !access->is_string()) throw std::invalid_argument("access_token missing or not a text");
  r.access_token = access->get<std::string>();
  // id_token is checked like the others although it is not returned. Null is allowed for the
  // optional two; for access_token the test above has already refused it.
  for (const char* name : {"access_token", "refresh_token", "id_token"}) {
    const auto it = parsed.find(name);
    if (it != parsed.end() && !it->is_null() && !it->is_string())
      throw std::invalid_argument(fmt::format("{} is not a text", name));
    if (it != parsed.end() && it->is_string() && it->get_ref<const std::string&>().size() > kMaxTokenBytes)
      throw std::invalid_argument(fmt::format("{} longer than {} bytes", name, kMaxTokenBytes));
  }
  if (const auto it = parsed.find("refresh_token"); it != parsed.end() && it->is_string())
    r.refresh_token = it->get<std::string>();
  if (const auto it = parsed.find("expires_in"); it != parsed.end() && !it->is_null()) {
    // 3600 passes, while 3600.5 and "3600" are refused. A missing or null value leaves the field
    // empty, and callers then use kDefaultExpiresIn.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
      throw std::invalid_argument("expires_in is not a whole number");
    r.expires_in = it->get<std::int64_t>();
  }
  return r;
}

// Works on the raw text and not on parsed JSON, because error replies and malformed bodies have to
// be shown too. {"access_token": "abc"} becomes {"access_token": "…"}.
std::string redact_tokens(const std::string& body) {
  std::string out = body;
  for (const std::string key : {"\"access_token\"", "\"refresh_token\"", "\"id_token\""}) {
    std::size_t at = 0;
    while ((at = out.find(key, at)) != std::string::npos) {
      std::size_t i = at + key.size();
      while (i < out.size() && (out[i] == ' ' || out[i] == '\t' || out[i] == '\r' || out[i] == '\n')) ++i;
      // Without a colon the match is not a member name, so the search goes on behind it.
      if (i >= out.size() || out[i] != ':') {
        at = i;
        continue;
      }
      ++i;
      while (i < out.size() && (out[i] == ' ' || out[i] == '\t' || out[i] == '\r' || out[i] == '\n')) ++i;
      if (i >= out.size() || out[i] != '"') {
        at = i;
        continue;
      }
      // A backslash skips two characters, so an escaped quote does not end the value. `end` can
      // thus pass the end of a cut-off text, which the std::min below corrects; an unclosed value
      // is replaced up to the end.
      std::size_t end = i + 1;
      while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
      out.replace(i + 1, std::min(end, out.size()) - (i + 1), "\u2026");
      // Continues inside the replaced value, so that later occurrences of the same key are found
      // as well.
      at = i + 1;
    }
  }
  return out;
}

}  // namespace quira::app::cloud_oauth
