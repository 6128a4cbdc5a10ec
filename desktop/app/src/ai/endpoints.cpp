/*
 * Lays the keys of a JSON file over the compiled-in defaults. load_endpoints picks the file and
 * reads it, then read_endpoints checks every key and gives up at the first one it cannot accept,
 * so a caller gets either a complete set or an exception. Reasons travel as std::invalid_argument,
 * and a single handler puts the file's path in front.
 */
#include "ai/endpoints.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ai/strict_json.h"
#include "cloud/http_client.h"

namespace quira::app::ai {

namespace fs = std::filesystem;

namespace {

// Null means the name is no base; read_endpoints then tries it as a time-out before refusing it as
// unknown.
std::string AiEndpoints::*base_field(std::string_view name) {
  if (name == "openai_base") return &AiEndpoints::openai_base;
  if (name == "anthropic_base") return &AiEndpoints::anthropic_base;
  if (name == "gemini_base") return &AiEndpoints::gemini_base;
  return nullptr;
}

std::chrono::seconds AiEndpoints::*timeout_field(std::string_view name) {
  if (name == "connect_timeout_seconds") return &AiEndpoints::connect_timeout;
  if (name == "request_timeout_seconds") return &AiEndpoints::request_timeout;
  return nullptr;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool all_digits(std::string_view text) {
  // Five digits suffice for the highest port, 65535. Empty text fails, so a base ending in a bare
  // colon is refused.
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "scheme://host[:port]" and nothing more (no user, path or query), allowed
// by the client's address rule.
bool valid_base(const std::string& base) {
  const std::size_t start = base.find("://");
  if (start == std::string::npos) return false;
  std::string_view rest = std::string_view(base).substr(start + 3);
  // The IPv6 loopback is handled apart because its own colons would be taken for the port's. Other
  // bracketed addresses fail host_char at the bracket.
  if (rest.rfind("[::1]", 0) == 0) {
    rest.remove_prefix(5);
  } else {
    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return false;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
  }
  if (!rest.empty() && (rest[0] != ':' || !all_digits(rest.substr(1)))) return false;
  return http::address_allowed(base + "/");
}

}  // namespace

fs::path endpoints_path() {
  const char* named = std::getenv("QUIRA_AI_ENDPOINTS");
  if (named && *named) return named;
  return config_home() / "quira" / "ai_endpoints.json";
}

AiEndpoints read_endpoints(const std::string& text) {
  std::string duplicate;
  const auto parsed = parse_strict(text, &duplicate);
  if (!parsed) {
    if (!duplicate.empty()) throw std::invalid_argument(fmt::format("key {} given twice", duplicate));
    throw std::invalid_argument("not valid JSON");
  }
  if (!parsed->is_object()) throw std::invalid_argument("not a JSON object");
  AiEndpoints endpoints;
  for (const auto& [name, value] : parsed->items()) {
    if (const auto field = base_field(name)) {
      // The type is tested first because get on another type throws nlohmann's own exception,
      // which load_endpoints does not catch.
      if (!value.is_string() || !valid_base(value.get<std::string>()))
        throw std::invalid_argument(
            fmt::format("{} must be https://host[:port], or http:// to 127.0.0.1, [::1] or localhost", name));
      endpoints.*field = value.get<std::string>();
    } else if (const auto timeout = timeout_field(name)) {
      // Both 30.0 and "30" are refused, as neither is a JSON integer.
      if (!value.is_number_integer() || value.get<long long>() < 1 ||
          value.get<long long>() > kMaxTimeoutSeconds)
        throw std::invalid_argument(
            fmt::format("{} must be a whole number from 1 to {}", name, kMaxTimeoutSeconds));
      endpoints.*timeout = std::chrono::seconds(value.get<long long>());
    } else {
      throw std::invalid_argument(fmt::format("unknown key {}", name));
    }
  }
  return endpoints;
}

AiEndpoints load_endpoints() {
  const char* named = std::getenv("QUIRA_AI_ENDPOINTS");
  const fs::path path = endpoints_path();
  std::error_code error;
  // Only the default place may be empty; a missing file that the variable names goes on to
  // read_small_file and is reported.
  if (!(named && *named) && !fs::exists(path, error)) return AiEndpoints{};
  try {
    std::string reason;
    const auto text = read_small_file(path, kMaxEndpointFileBytes, &reason);
    if (!text) throw std::invalid_argument(reason);
    return read_endpoints(*text);
  } catch (const std::invalid_argument& e) {
    throw EndpointSettingsError(fmt::format("AI endpoint settings {}: {}", path.string(), e.what()));
  }
}

}  // namespace quira::app::ai
