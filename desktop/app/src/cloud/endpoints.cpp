/*
 * Builds the cloud hosts and client identifiers from compiled defaults overlaid with a JSON file,
 * and derives the OAuth addresses and scopes from them. load_endpoints picks the path,
 * read_bounded limits the size, and read_endpoints looks up each key in a table and stores its
 * value through a member pointer. These readers report a bad file as std::invalid_argument, which
 * load_endpoints rethrows with the path in front. One bad key rejects the whole file, so partly
 * applied settings never reach a caller.
 */
#include "cloud/endpoints.h"

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/http_client.h"

namespace quira::app::cloud_oauth {

namespace fs = std::filesystem;

namespace {

// `base` must pass valid_base, `optional_base` may also be empty, and `text` is stored unchecked.
enum class ValueKind { base, optional_base, text };

struct Key {
  const char* name;
  std::string Endpoints::*field;
  ValueKind kind;
};

// A new setting needs a member in Endpoints and a row here; without the row its key is refused as
// unknown.
constexpr Key kKeys[] = {
    {"google_auth_base", &Endpoints::google_auth_base, ValueKind::base},
    {"google_token_base", &Endpoints::google_token_base, ValueKind::base},
    {"google_scope_base", &Endpoints::google_scope_base, ValueKind::base},
    {"google_drive_base", &Endpoints::google_drive_base, ValueKind::base},
    {"microsoft_login_base", &Endpoints::microsoft_login_base, ValueKind::base},
    {"microsoft_graph_base", &Endpoints::microsoft_graph_base, ValueKind::base},
    {"microsoft_scope_base", &Endpoints::microsoft_scope_base, ValueKind::base},
    {"public_config_base", &Endpoints::public_config_base, ValueKind::optional_base},
    {"default_google_client_id", &Endpoints::default_google_client_id, ValueKind::text},
    {"default_google_client_secret", &Endpoints::default_google_client_secret, ValueKind::text},
    {"default_microsoft_client_id", &Endpoints::default_microsoft_client_id, ValueKind::text},
};

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "scheme://host[:port]" and nothing more, allowed by the client's rule.
bool valid_base(const std::string& base) {
  const std::size_t start = base.find("://");
  if (start == std::string::npos) return false;
  std::string_view rest = std::string_view(base).substr(start + 3);
  std::string_view host = rest;
  // Handled before the search for a colon, since this address contains colons itself. host_char
  // allows no brackets, so no other bracketed address gets through.
  if (rest.rfind("[::1]", 0) == 0) {
    host = rest.substr(0, 5);
    rest.remove_prefix(5);
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    // `rest` keeps the colon: "host:8443" splits into "host" and ":8443", and a host without a
    // port leaves it empty.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    // "/", "@" and "?" are not host characters, so a path, a user name or even a trailing slash is
    // refused.
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return false;
  }
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    if (rest[0] != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  }
  // Nothing above looked at the text before "://"; the scheme is judged here, on a complete
  // address with a path.
  return http::address_allowed(base + "/");
}

// nlohmann keeps the last of two equal keys; the file must not have them.
nlohmann::json parse_object(const std::string& text) {
  // One set for each object still open, so that equal keys count as duplicates only within the
  // same object. In {"a":"1","a":"2"} the second insert fails and `duplicate` becomes "a"; later
  // duplicates do not replace it.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  const auto note = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) keys.emplace_back();
    if (event == E::object_end && !keys.empty()) keys.pop_back();
    if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
        duplicate.empty())
      duplicate = parsed.get<std::string>();
    // Returning false would drop the value from the result.
    return true;
  };
  // The last argument turns exceptions off; a syntax error gives a discarded value instead, tested
  // next.
  nlohmann::json parsed = nlohmann::json::parse(text, note, false);
  if (parsed.is_discarded()) throw std::invalid_argument("not valid JSON");
  if (!duplicate.empty()) throw std::invalid_argument(fmt::format("key {} given twice", duplicate));
  if (!parsed.is_object()) throw std::invalid_argument("not a JSON object");
  return parsed;
}

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset. Without HOME as well, the path is relative to the working
  // directory.
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config";
}

std::string read_bounded(const fs::path& path) {
  std::error_code error;
  // The size is checked before anything is loaded. This is also where a file that was named but
  // does not exist turns into an error.
  const auto size = fs::file_size(path, error);
  if (error) throw std::invalid_argument(fmt::format("cannot be read: {}", error.message()));
  if (size > kMaxEndpointFileBytes)
    throw std::invalid_argument(fmt::format("larger than {} bytes", kMaxEndpointFileBytes));
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets failbit and leaves `text` empty; without this test the user would be told
  // of invalid JSON instead.
  if (!in.good() && !in.eof()) throw std::invalid_argument("cannot be read");
  return text;
}

}  // namespace

fs::path endpoints_path() {
  const char* named = std::getenv("QUIRA_CLOUD_ENDPOINTS");
  if (named && *named) return named;
  return config_home() / "quira" / "cloud_endpoints.json";
}

Endpoints read_endpoints(const std::string& text) {
  const nlohmann::json object = parse_object(text);
  // Starts from the compiled defaults, so a key the file leaves out keeps its default.
  Endpoints endpoints;
  for (const auto& [name, value] : object.items()) {
    const Key* key = nullptr;
    for (const Key& k : kKeys)
      if (name == k.name) key = &k;
    if (!key) throw std::invalid_argument(fmt::format("unknown key {}", name));
    if (!value.is_string()) throw std::invalid_argument(fmt::format("{} must be a text", name));
    const std::string text_value = value.get<std::string>();
    // An empty public_config_base skips the check and means no public configuration; any other
    // base left empty fails in valid_base for want of "://".
    const bool base = key->kind == ValueKind::base || (key->kind == ValueKind::optional_base && !text_value.empty());
    if (base && !valid_base(text_value))
      throw std::invalid_argument(
          fmt::format("{} must be https://host[:port], or http:// to 127.0.0.1, [::1] or localhost", name));
    endpoints.*(key->field) = text_value;
  }
  return endpoints;
}

Endpoints load_endpoints() {
  const char* named = std::getenv("QUIRA_CLOUD_ENDPOINTS");
  const fs::path path = endpoints_path();
  std::error_code error;
  // Only the default place may lack a file; a named one goes on to read_bounded and fails there.
  // The emptiness test has to match the one in endpoints_path, or the default path could pass for
  // a named one.
  if (!(named && *named) && !fs::exists(path, error)) return Endpoints{};
  try {
    return read_endpoints(read_bounded(path));
  } catch (const std::invalid_argument& e) {
    throw EndpointSettingsError(fmt::format("Cloud endpoint settings {}: {}", path.string(), e.what()));
  }
}

// The fixed paths start with a slash and are simply appended, which is why valid_base refuses a
// base that ends in one.
std::string google_authorization_endpoint(const Endpoints& e) { return e.google_auth_base + "/o/oauth2/v2/auth"; }
std::string google_token_endpoint(const Endpoints& e) { return e.google_token_base + "/token"; }
// The scope has a base of its own, so moving google_drive_base to another host leaves the
// requested scope unchanged.
std::string google_scope(const Endpoints& e) { return e.google_scope_base + "/auth/drive"; }
std::string microsoft_authorization_endpoint(const Endpoints& e) {
  return e.microsoft_login_base + "/common/oauth2/v2.0/authorize";
}
std::string microsoft_token_endpoint(const Endpoints& e) {
  return e.microsoft_login_base + "/common/oauth2/v2.0/token";
}
// The base belongs to the first scope only; offline_access stands alone and asks for a refresh
// token.
std::string microsoft_scope(const Endpoints& e) { return e.microsoft_scope_base + "/Files.ReadWrite offline_access"; }
// With an empty public_config_base this is a bare path and no usable address, so callers must test
// the base first.
std::string public_config_url(const Endpoints& e) { return e.public_config_base + "/api/oauth/desktop-config"; }

}  // namespace quira::app::cloud_oauth
